# WebP reader fuzz target. Seeds: fuzz/corpus/webp_load, written by fuzz/webp_seeds.py.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP_FUZZ REQUIRED IMPORTED_TARGET libwebp)
tessera_fuzz_target(webp_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/webp_load.cpp LINK Webp PkgConfig::WEBP_FUZZ
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/webp_load)
