#!/usr/bin/env bash
# Sets up, builds (release) and runs the tessera tool: scripts/run.sh [COMMAND ARGS...].
# Without arguments it runs `tessera demo`, which says where it wrote its files.
# One line per set-up stage on stderr; apt's, CMake's and ninja's output go to
# build/logs/run.log. The built tool is build/release/tools/tessera.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
STAGES_OUT=2
. "$root/scripts/stages.sh"
stages_begin run
stage "packages" "$root/scripts/install-deps.sh" build
stage "configure (build/release)" cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTESSERA_TESTS=OFF
stage "build tessera" cmake --build "$root/build/release" --target tessera
echo "tool: $root/build/release/tools/tessera" >&2
# The tool alone prints its help; this script alone runs the tour.
[ $# -gt 0 ] || set -- demo
exec "$root/build/release/tools/tessera" "$@"
