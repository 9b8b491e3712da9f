#!/usr/bin/env bash
# Installs the benchmark peers, builds the benchmarks (release) and runs them all, or
# those named: scripts/bench.sh [gif_bench ...]. Extra flags go through BENCH_FLAGS.
#
# scripts/bench.sh cli: the command-line benchmark instead (bench/cli/cli_bench.sh):
# the release tool against vipsthumbnail and ImageMagick on generated JPEGs, timed by
# hyperfine; inputs, results and the Markdown table (results.md) in build/bench/cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" bench
if [ "${1:-}" = cli ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSERA_TESTS=OFF -DTESSERA_BENCH=ON >/dev/null
  cmake --build "$root/build/bench" -j "$(nproc)" --target tessera
  exec "$root/bench/cli/cli_bench.sh" "$root/build/bench/tools/tessera" "$root/build/bench/cli"
fi
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSERA_TESTS=OFF -DTESSERA_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)"
cd "$root/build/bench/bench"
if [ $# -eq 0 ]; then
  set -- $(ls *_bench 2>/dev/null)
fi
for b in "$@"; do
  echo "== $b"
  "./$b" ${BENCH_FLAGS:-}
done
