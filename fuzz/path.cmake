# Path: rasterization of random paths, with the scan converters linked in as objects
# so that the fast one is checked against the reference.
tessera_fuzz_target(path_raster
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_raster.cpp
  LINK Path_objects PathReference_objects
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/path_raster)
