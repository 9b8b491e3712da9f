# GIF codec fuzz target: decoding with metadata, and writing back what was decoded (as
# it is, and quantized from RGB with alpha). It replays the reader's seed corpus.
tessera_fuzz_target(gif_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_write.cpp
  LINK GIF_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gif)
