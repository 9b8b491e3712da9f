# PNG reader fuzz target. Seeds: small files of every colour type, depth and interlace,
# with metadata chunks, written by fuzz/png_seeds.py.
tessera_fuzz_target(png_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_load.cpp LINK Png
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/png_load)
# The PNG row reader against the whole-image decoder, over the same seeds.
tessera_fuzz_target(png_rows SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_rows.cpp LINK Png
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/png_load)
