# PNG reader fuzz target. Seeds: small files of every colour type, depth and interlace,
# with metadata chunks, written by fuzz/png_seeds.py.
tessera_fuzz_target(png_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_load.cpp LINK Png
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/png_load)
