# Header-only description over every codec's ReadHeader. Seeds: files rich in headers
# and metadata, one or more per format (fuzz/image_info_seeds.py).
tessera_fuzz_target(image_info SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_info.cpp LINK IO
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/image_info)
