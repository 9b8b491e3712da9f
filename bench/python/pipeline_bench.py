#!/usr/bin/env python3
"""The Python module against the tool and Pillow, in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/pipeline_bench.py \
        --tool build/release/tools/tessera [--work /tmp/tessera-bench] [--runs 5] [--photos 200]

1. open + resize to 1500 px + save of a 6000 x 4000 JPEG: tessera in Python
   (tessera.thumbnail(src, "1500"): shrink on load to at least 3000 wide, then the
   tool's resize; JPEG quality 75), the same through `tessera resize IN OUT 1500`,
   and Pillow (Image.open, draft() to the same DCT scale, resize with LANCZOS, save
   at quality 75). Median of --runs; the tool and a Python child process are timed as
   whole processes, the in-process figures without the interpreter's start.
2. numpy.asarray of a loaded 4000 x 3000 image against its load time.
3. examples/python/thumbnails_dask.py over --photos photos (2000 x 1500 JPEGs) with
   1 and 2 local workers.
Inputs are generated once into --work (a photo-like pattern with noise).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy
from PIL import Image as PILImage

import tessera

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def photo_array(width, height, seed):
    rng = numpy.random.default_rng(seed)
    y = numpy.linspace(0, 1, height, dtype=numpy.float32)[:, None]
    x = numpy.linspace(0, 1, width, dtype=numpy.float32)[None, :]
    k = 6 + seed % 5
    r = 128 + 90 * numpy.sin(k * x * 7 + 3 * y) * numpy.cos(k * y * 5)
    g = 128 + 90 * numpy.sin((x + y) * k * 4 + seed)
    b = 60 + 150 * x * y
    a = numpy.stack(numpy.broadcast_arrays(r, g, b), axis=2)
    a += rng.normal(0, 8, a.shape).astype(numpy.float32)
    return numpy.clip(a, 0, 255).astype(numpy.uint8)


def make_jpeg(path, width, height, seed=7):
    if not os.path.exists(path):
        PILImage.fromarray(photo_array(width, height, seed)).save(path, quality=90)
    return path


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def pipeline(args, work):
    src = make_jpeg(os.path.join(work, "photo-6000x4000.jpg"), 6000, 4000)
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)

    def ours():
        tessera.thumbnail(src, "1500").save(os.path.join(out, "py.jpg"), quality=75)

    def tool():
        subprocess.run([args.tool, "resize", src, os.path.join(out, "tool.jpg"), "1500", "--quality", "75"],
                       check=True)

    child = ("import tessera; tessera.thumbnail(%r, '1500').save(%r, quality=75)"
             % (src, os.path.join(out, "pychild.jpg")))

    def ours_process():
        subprocess.run([sys.executable, "-c", child], check=True)

    def pillow():
        with PILImage.open(src) as im:
            # JPEG DCT scaling to at least twice the result, as tessera asks, then
            # LANCZOS.
            height = round(1500 * im.height / im.width)
            im.draft("RGB", (3000, 2 * height))
            im.resize((1500, height), PILImage.LANCZOS).save(os.path.join(out, "pil.jpg"), quality=75)

    ours()
    tool()
    pillow()
    sizes = {n: tessera.open(os.path.join(out, n)).size for n in ("py.jpg", "tool.jpg")}
    with PILImage.open(os.path.join(out, "pil.jpg")) as im:
        sizes["pil.jpg"] = im.size
    t_py = median_time(ours, args.runs)
    t_tool = median_time(tool, args.runs)
    t_child = median_time(ours_process, args.runs)
    t_pil = median_time(pillow, args.runs)
    print("1. 6000x4000 JPEG -> 1500 px JPEG (median of %d; sizes %s)" % (args.runs, sizes))
    print("   tessera in Python (in process)   %7.1f ms" % (t_py * 1e3))
    print("   tessera in Python (python3 -c)   %7.1f ms   (%+.1f %% against the tool)"
          % (t_child * 1e3, 100 * (t_child / t_tool - 1)))
    print("   tessera tool (process)           %7.1f ms   (in-process Python %+.1f %% against it)"
          % (t_tool * 1e3, 100 * (t_py / t_tool - 1)))
    print("   Pillow (open, draft, LANCZOS, save)%7.1f ms   (tessera in Python %.2fx faster)"
          % (t_pil * 1e3, t_pil / t_py))


def zero_copy(args, work):
    src = os.path.join(work, "photo-4000x3000.png")
    if not os.path.exists(src):
        PILImage.fromarray(photo_array(4000, 3000, 5)).save(src, compress_level=1)
    img = tessera.open(src)
    t_load = median_time(lambda: tessera.open(src), args.runs)
    t_view = median_time(lambda: numpy.asarray(img), 1000)
    a = numpy.asarray(img)
    assert a.shape == (3000, 4000, 3) and numpy.shares_memory(a, img.view())
    print("2. 4000x3000 RGB PNG: load %.1f ms; numpy.asarray %.1f us = %.4f %% of the load"
          % (t_load * 1e3, t_view * 1e6, 100 * t_view / t_load))


def dask_scaling(args, work):
    folder = os.path.join(work, "photos")
    os.makedirs(folder, exist_ok=True)
    bases = [photo_array(2000, 1500, s) for s in range(8)]
    for i in range(args.photos):
        path = os.path.join(folder, "p%03d.jpg" % i)
        if not os.path.exists(path):
            PILImage.fromarray(numpy.roll(bases[i % 8], i * 37, axis=1)).save(path, quality=90)
    example = os.path.join(ROOT, "examples", "python", "thumbnails_dask.py")
    rates = {}
    for workers in (1, 2):
        out = os.path.join(work, "thumbs-%d" % workers)
        run = subprocess.run([sys.executable, example, folder, out, "--size", "256", "--workers", str(workers)],
                             check=True, capture_output=True, text=True)
        line = run.stdout.strip().splitlines()[-1]
        rates[workers] = float(line.split("files/s")[0].rsplit("(", 1)[1].split(",")[-1])
        print("3. Dask, %d worker(s): %s" % (workers, line))
    print("   2 workers: %.2fx the throughput of 1" % (rates[2] / rates[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release", "tools", "tessera"))
    parser.add_argument("--work", default="/tmp/tessera-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--photos", type=int, default=200)
    parser.add_argument("--only", choices=("pipeline", "zero-copy", "dask"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print("tessera %s from %s" % (tessera.__version__, tessera.__file__))
    if args.only in (None, "pipeline"):
        pipeline(args, args.work)
    if args.only in (None, "zero-copy"):
        zero_copy(args, args.work)
    if args.only in (None, "dask"):
        dask_scaling(args, args.work)


if __name__ == "__main__":
    main()
