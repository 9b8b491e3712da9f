# GIF reader fuzz targets. They link the library's objects (instrumented like every
# library of a fuzz build), so that gif_lzw reaches the internal code stream decoder.
tessera_fuzz_target(gif_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_load.cpp
  LINK GIF_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gif)
tessera_fuzz_target(gif_animated SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_animated.cpp
  LINK GIF_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gif)
tessera_fuzz_target(gif_lzw SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_lzw.cpp
  LINK GIF_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gif_lzw)
