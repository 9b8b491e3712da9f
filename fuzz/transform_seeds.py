#!/usr/bin/env python3
"""Writes the seed corpus of the transform fuzz target (fuzz/corpus/transform/seed0 to
seed7): scaling and rotation in several modes, one file each, 29 header bytes then 600
sample bytes (fewer than most images take: the target reads missing bytes as 0).

Header, as fuzz/transform.cpp reads it (little-endian):
  0      operation bits: 0 rotate, 1 smooth, 2 packed form, 3-4 kernel level,
         5 interleaved source, 6 interleaved result, 7 background colour
  1      mode index (into kModes of the target)
  2-9    source width - 1, source height - 1, new width - 1, new height - 1 (16 bits each)
  10     scaler tile size - 1
  11-18  angle in radians (double)
  19-20  centre x + 64, centre y + 64
  21-28  background colour components
The samples are one stream of random.Random(7) bytes, 600 per seed in order, so
that every seed has its own picture and the corpus is reproducible.

Run from the repository root: python3 fuzz/transform_seeds.py
"""
import math
import os
import random
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "transform")

SAMPLES = 600
CENTRE = (80, 70)
COLOUR = (200, 30, 60, 90, 1, 2, 3, 4)

# operation, mode index, source w - 1, h - 1, new w - 1, h - 1, tile - 1, angle
SEEDS = [
    (0x02, 2, 99, 79, 39, 29, 255, 0.0),        # RGB reduced, smooth, one big tile
    (0x26, 4, 49, 39, 149, 119, 63, 0.0),       # RGB16 enlarged, smooth, packed, interleaved source
    (0x2A, 7, 70, 70, 30, 200, 100, 0.0),       # indexed + alpha, smooth, kernel level 1, x reduced, y enlarged
    (0x13, 2, 79, 59, 79, 59, 0, math.pi / 6),  # RGB turned 30 degrees about the centre, kernel level 2
    (0x63, 8, 59, 59, 99, 49, 0, 2.0),          # RGB + alpha turned 2 radians about the centre, colour given
    (0x01, 10, 40, 30, 40, 30, 0, math.pi / 2), # RGB16 + alpha turned a quarter
    (0x01, 1, 30, 30, 30, 30, 0, 0.0),          # indexed, not turned
    (0x01, 12, 10, 10, 10, 10, 0, 1.0),         # eight channels turned one radian
]


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(7)
    for i, (op, mode, sw, sh, nw, nh, tile, angle) in enumerate(SEEDS):
        header = struct.pack("<BBHHHHBdBB", op, mode, sw, sh, nw, nh, tile, angle, *CENTRE) + bytes(COLOUR)
        samples = bytes(rng.randrange(256) for _ in range(SAMPLES))
        with open(os.path.join(OUT, "seed%d" % i), "wb") as f:
            f.write(header + samples)


if __name__ == "__main__":
    main()
