# GIF quantize-and-write of a photo: CGifCodec::Encode against giflib's
# GifQuantizeBuffer + EGif and ImageMagick's `convert photo.png out.gif` (a subprocess).
tessera_bench(gif_write_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_write_bench.cpp LINK GIF_objects image platform)
