# SVG path data: CSvgPath over arbitrary text (the library's objects, instrumented).
tessera_fuzz_target(svg_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/svg_path.cpp
  LINK Path_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/svg_path)
