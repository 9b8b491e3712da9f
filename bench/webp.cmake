# WebP decoding: CWebpIO::Decode against bare libwebp (WebPDecodeRGB / WebPDecodeRGBA)
# on the same files, made at start-up by our encoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP_BENCH REQUIRED IMPORTED_TARGET libwebp)
tessera_bench(webp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/webp_bench.cpp LINK Webp image platform PkgConfig::WEBP_BENCH)
