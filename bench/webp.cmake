# WebP decoding: CWebpIO::Decode against bare libwebp on the same files, made at
# start-up by our encoder (RGB / RGBA, libwebp's fastest layouts, and ARGB, ours).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP_BENCH REQUIRED IMPORTED_TARGET libwebp)
tessera_bench(webp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/webp_bench.cpp LINK Webp image platform PkgConfig::WEBP_BENCH)
