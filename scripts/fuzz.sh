#!/usr/bin/env bash
# Fuzzes every decoder: builds the libFuzzer targets with AddressSanitizer and UBSan
# (build/fuzz) and runs each for FUZZ_SECONDS (default 300) over a copy of its seed
# corpus. A crash keeps the inputs and names their folder. The test command replays the
# seeds only (scripts/test.sh); this is the long run, kept apart so the tests stay short.
#   scripts/fuzz.sh [TARGET...]     all targets, or those named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
. "$root/scripts/stages.sh"
stages_begin fuzz

stage "packages" "$root/scripts/install-deps.sh" test
# One libFuzzer target over a copy of its seed corpus; a crash keeps the inputs.
fuzz_one() {
  local fuzzer=$1 corpus=${2:-} work
  work=$(mktemp -d)
  [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if (cd "$work" && "$root/build/fuzz/fuzz/$fuzzer" -max_total_time="${FUZZ_SECONDS:-300}" -rss_limit_mb=2048 \
    -timeout=10 "$work"); then
    rm -rf "$work"
  else
    echo "fuzzer $fuzzer failed; inputs in $work"
    return 1
  fi
}

if command -v clang++ >/dev/null 2>&1; then
  stage "fuzzing build (build/fuzz)" eval 'CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_FUZZ=ON -DTESSERA_TESTS=OFF -DTESSERA_SANITIZE=ON &&
    cmake --build "$root/build/fuzz" -j "$jobs"'
  while read -r fuzzer corpus; do
    [ -n "$fuzzer" ] || continue
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$fuzzer"; then continue; fi
    stage "fuzz $fuzzer (${FUZZ_SECONDS:-300} s)" fuzz_one "$fuzzer" "${corpus:-}"
  done <"$root/build/fuzz/fuzzers.txt"
else
  echo "fuzzing skipped: clang not found"
fi
echo "fuzzing done (log: $stages_log)"
