# The content-sniffing entry over every codec. Seeds: one small file per format and
# the signatures of formats it names but does not read (fuzz/image_file_seeds.py).
tessera_fuzz_target(image_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp LINK IO
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/image_file)
