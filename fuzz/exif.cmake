# EXIF block fuzz target (fuzz/exif_seeds.py writes its seeds).
tessera_fuzz_target(exif_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/exif_parse.cpp
  LINK Exif_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/exif_parse)
