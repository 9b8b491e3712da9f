#!/usr/bin/env bash
# The command-line benchmark: tessera against vipsthumbnail (libvips) and ImageMagick
# on the same generated files, timed by hyperfine in one run, each ratio printed and a
# Markdown table written (results.md in the work folder).
#
#   bench/cli/cli_bench.sh TESSERA WORKDIR
#
# Inputs (made once, reproducibly, kept in WORKDIR/inputs): 200 JPEGs of 1600 x 1200
# from ImageMagick's plasma fractal with seeds 1 to 200, quality 90, and one 6000 x 4000
# JPEG (seed 7). Tasks:
#   thumbs  the 200 JPEGs to fit 256 x 256: tessera thumbnail -j N (N = cores);
#           vipsthumbnail in one process and under xargs -P N; mogrify -thumbnail
#   large   the 6000 x 4000 JPEG to 160 px and to 1500 px wide: tessera against
#           vipsthumbnail, with peak memory (/usr/bin/time -f %M, a separate run)
#   info    the header of the 200 JPEGs: tessera info, identify, vipsheader
# RUNS sets hyperfine's runs per command (default 5; the 200-file tasks take 3).
set -euo pipefail
tessera=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
runs=${RUNS:-5}
batchRuns=${RUNS:-3}
inputs=$work/inputs
out=$work/out
results=$work/results
mkdir -p "$inputs/small" "$out" "$results"

# ---- inputs ----
if [ ! -e "$inputs/small/done" ]; then
  echo "making 200 JPEGs of 1600 x 1200 in $inputs/small"
  seq 1 200 | xargs -P "$jobs" -I{} sh -c \
    'convert -seed {} -size 1600x1200 plasma:fractal -blur 0x1 -quality 90 "$0/$(printf %03d {}).jpg"' "$inputs/small"
  touch "$inputs/small/done"
fi
if [ ! -e "$inputs/large.jpg" ]; then
  echo "making a 6000 x 4000 JPEG"
  convert -seed 7 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90 "$inputs/large.tmp.jpg"
  mv "$inputs/large.tmp.jpg" "$inputs/large.jpg"
fi
small=("$inputs"/small/*.jpg)

# ---- the tessera command lines ----
# `tessera thumbnail --size N` fits into N x N; a tool without it is timed through
# `tessera resize --size NxN` (the exact size, no aspect kept), said in the table.
if "$tessera" thumbnail --help >/dev/null 2>&1; then
  thumb() { echo "$tessera thumbnail --size $1 -j $jobs --out-dir $2"; }
  thumbName="tessera thumbnail -j $jobs"
else
  thumb() { echo "$tessera resize --size $1x$1 --to jpg --out-dir $2"; }
  thumbName="tessera resize (no thumbnail command)"
fi
largeThumb() { # size out-dir: one file, one thread count left to the tool
  if "$tessera" thumbnail --help >/dev/null 2>&1; then
    echo "$tessera thumbnail --size $1 --out-dir $2 $inputs/large.jpg"
  else
    echo "$tessera resize --size $1x$(($1 * 2 / 3)) --to jpg --out-dir $2 $inputs/large.jpg"
  fi
}
fresh() { echo "rm -rf $out/$1 && mkdir -p $out/$1"; }

# ---- thumbnails of 200 files ----
hyperfine --style basic --warmup 1 --runs "$batchRuns" --export-json "$results/thumbs.json" \
  --prepare "$(fresh t)" \
  -n "$thumbName" "$(thumb 256 "$out/t") ${small[*]}" \
  -n "vipsthumbnail (one process)" "vipsthumbnail -s 256 -o $out/t/%s.jpg ${small[*]}" \
  -n "vipsthumbnail (xargs -P $jobs)" \
  "ls $inputs/small/*.jpg | xargs -P $jobs -n 10 vipsthumbnail -s 256 -o $out/t/%s.jpg" \
  -n "mogrify -thumbnail" "mogrify -path $out/t -thumbnail 256x256 ${small[*]}"

# ---- one large JPEG ----
for size in 160 1500; do
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$results/large$size.json" \
    --prepare "$(fresh l$size)" \
    -n "tessera" "$(largeThumb $size "$out/l$size")" \
    -n "vipsthumbnail" "vipsthumbnail -s $size -o $out/l$size/%s.jpg $inputs/large.jpg"
  # Peak memory of one run of each, in KiB.
  rm -rf "$out/l$size" && mkdir -p "$out/l$size"
  /usr/bin/time -f %M -o "$results/large$size-tessera.kib" $(largeThumb $size "$out/l$size") >/dev/null
  /usr/bin/time -f %M -o "$results/large$size-vipsthumbnail.kib" \
    vipsthumbnail -s $size -o "$out/l$size/%s.jpg" "$inputs/large.jpg"
done

# ---- headers of 200 files ----
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$results/info.json" \
  -n "tessera info" "$tessera info ${small[*]}" \
  -n "identify" "identify ${small[*]}" \
  -n "vipsheader" "vipsheader ${small[*]}"

/usr/bin/python3 "$here/summary.py" "$results" "$jobs" | tee "$work/results.md"
