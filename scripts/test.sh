#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   0. the C++ sources checked against .clang-format;
#   1. the GoogleTest suites and fuzz replays under AddressSanitizer + UBSan;
#   2. the concurrency tests under ThreadSanitizer;
#   3. a release build installed into a temporary prefix, with the example consumer
#      built against it;
# Every fuzz target replays its seeds and regression inputs in stage 1 (ctest);
# fuzzing proper, each libFuzzer target for a while, is scripts/fuzz.sh.
# Each stage prints one line; the commands' own output (apt, CMake, ninja, the
# tests) goes to build/logs/test.log, whose last lines are printed when a stage
# fails. The script stops at the first failing stage with its status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
. "$root/scripts/stages.sh"
stages_begin test

formatting() {
  cd "$root"
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
}

sanitizer_tests() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd "$root/build/asan"
  ctest --output-on-failure -j "$jobs" --timeout 900
}

tsan_tests() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$root/build/tsan/tests/concurrency/concurrency_tests"
  TSAN_OPTIONS=halt_on_error=1 "$root/build/tsan/tests/platform/platform_tests"
}

install_and_consume() {
  cmake --install "$root/build/release" --prefix "$prefix"
  [ -f "$root/examples/CMakeLists.txt" ] || return 0
  cmake -S "$root/examples" -B "$prefix/example-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build "$prefix/example-build"
  (cd "$prefix" && LD_LIBRARY_PATH="$prefix/lib" "$prefix/example-build/tessera-example" "$prefix")
  # The same host through pkg-config, and the installed tool.
  libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
  g++ -std=c++17 "$root/examples/main.cpp" -o "$prefix/example-pc" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs tessera) -Wl,-rpath,"$(dirname "$libdir")"
  "$prefix/example-pc" "$prefix"
  "$prefix/bin/tessera" demo --out "$prefix/demo" --size 160x120
  LD_LIBRARY_PATH="$prefix/lib" "$prefix/example-build/tessera-job" "$prefix/demo/demo.png" "$prefix/job.webp" 64
  # The front ends include installed headers only.
  "$root/scripts/check-includes.sh" "$prefix/include"
}

stage "packages" "$root/scripts/install-deps.sh" test
stage "formatting (.clang-format)" formatting
stage "sanitizer build (build/asan)" eval 'cmake -S "$root" -B "$root/build/asan" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_SANITIZE=ON && cmake --build "$root/build/asan" -j "$jobs"'
stage "sanitizer tests (ctest)" sanitizer_tests
stage "ThreadSanitizer build (build/tsan)" eval 'cmake -S "$root" -B "$root/build/tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_TSAN=ON &&
  cmake --build "$root/build/tsan" -j "$jobs" --target concurrency_tests platform_tests'
stage "ThreadSanitizer tests" tsan_tests
stage "release build (build/release)" eval 'cmake -S "$root" -B "$root/build/release" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DTESSERA_TESTS=OFF && cmake --build "$root/build/release" -j "$jobs"'
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
stage "install and example consumer" install_and_consume

echo "all tests passed (log: $stages_log)"
