#!/usr/bin/env bash
# The tool and the Python module are front ends over the installed API: every header
# they include from the toolkit must be installed. Usage: check-includes.sh PREFIX/include
# Headers of the front end's own folder (tools/Options.h) and system headers are theirs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
include=$1
status=0
for file in "$root"/tools/*.cpp "$root"/tools/*.h "$root"/python/*.cpp; do
  folder=$(basename "$(dirname "$file")")
  while read -r header; do
    case "$header" in "$folder"/*) continue ;; esac
    [ -f "$root/$header" ] || continue # a system or library header
    if [ ! -f "$include/tessera/$header" ] && [ ! -f "$include/$header" ]; then
      echo "${file#"$root"/} includes $header, which is not installed"
      status=1
    fi
  done < <(grep -ohE '^#include ["<][A-Za-z0-9_]+/[A-Za-z0-9_./]+[">]' "$file" | sed -E 's/^#include ["<]//; s/[">]$//')
done
exit $status
