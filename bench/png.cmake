# PNG decoding and encoding against bare libspng and libpng's classic path, both in
# the same binary (libpng-dev: scripts/packages/png.bench).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PNG_BENCH_PEERS REQUIRED IMPORTED_TARGET spng libpng)
tessera_bench(png_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_bench.cpp
  LINK Png image platform PkgConfig::PNG_BENCH_PEERS)
