#!/usr/bin/env python3
"""Writes the seed corpus of the path_raster fuzz target (fuzz/corpus/path_raster):
a triangle, a square, a closed cubic curve, a rectangle at the coordinate limits and
an open path of huge 16.16 coordinates.

Input layout, as fuzz/path_raster.cpp reads it:
  0  fill rule (0 even-odd, 1 non-zero)      4-7  rectangle: left, top (signed / 4),
  1  level + 1                                     width + 2, height + 2 (mod 48)
  2  pixel step - 1                                (with the extreme flag: corners near
  3  flags: 1 bottom-up, 2 relative,               +-32768 instead)
     4 extreme rectangle, bits 3-5 row padding
then records: an op byte (bits 0-1 move, line, curve, close; bits 6-7 the unit of
its coordinates: 0 1/64 pixel, 1 1/16 pixel, 2 whole pixels as 16-bit values, 3 raw
16.16 as 32-bit values) and the coordinates the op needs, little-endian.

Run from the repository root: python3 fuzz/path_raster_seeds.py
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "path_raster")

MOVE, LINE, CURVE, CLOSE = 0, 1, 2, 3
SIXTY_FOURTHS, SIXTEENTHS, PIXELS, FIX16 = 0, 1, 2, 3
EVEN_ODD, NON_ZERO = 0, 1
BOTTOM_UP, EXTREME = 1, 4


def header(rule, level, step, flags=0, pad=0, rect=(0, 0, 0, 0)):
    return bytes([rule, level + 1, step - 1, flags | pad << 3]) + bytes(rect)


def record(kind, unit, *coords):
    fmt = "<i" if unit == FIX16 else "<h"
    return bytes([unit << 6 | kind]) + b"".join(struct.pack(fmt, c) for c in coords)


def close():
    return record(CLOSE, SIXTEENTHS)


SEEDS = {
    # A right triangle of 4 pixels' sides in 1/64 pixels, 12 x 12, level 3.
    "triangle_l3": header(NON_ZERO, 3, 1, rect=(0, 0, 14, 14)) +
                   record(MOVE, SIXTY_FOURTHS, 0, 0) + record(LINE, SIXTY_FOURTHS, 256, 0) +
                   record(LINE, SIXTY_FOURTHS, 0, 256) + close(),
    # A 2-pixel square in whole pixels, 8 x 8, level 4.
    "square_l4": header(EVEN_ODD, 4, 1, rect=(0, 0, 10, 10)) +
                 record(MOVE, PIXELS, 1, 1) + record(LINE, PIXELS, 3, 1) + record(LINE, PIXELS, 3, 3) +
                 record(LINE, PIXELS, 1, 3) + close(),
    # A closed cubic loop in 1/16 pixels, 28 x 28, level 16, three-byte pixels,
    # bottom-up rows with 3 bytes of padding.
    "curve_l16": header(NON_ZERO, 16, 3, BOTTOM_UP, 3, rect=(0, 0, 30, 30)) +
                 record(MOVE, SIXTEENTHS, 16, 64) + record(CURVE, SIXTEENTHS, 160, -48, 160, 176, 16, 64) + close(),
    # An 8-pixel square in a 12 x 12 rectangle at the corner -32768, -32768, level 16.
    "extreme_rect": header(EVEN_ODD, 16, 1, EXTREME, rect=(0, 0, 12, 12)) +
                    record(MOVE, PIXELS, -32768, -32768) + record(LINE, PIXELS, -32760, -32768) +
                    record(LINE, PIXELS, -32760, -32760) + close(),
    # An open path whose 16.16 coordinates run far beyond the rectangle, level 8.
    "huge_open": header(NON_ZERO, 8, 1, rect=(0, 0, 40, 40)) +
                 record(MOVE, FIX16, -2000000000, -5) + record(LINE, FIX16, 2000000000, 600000) +
                 record(LINE, FIX16, 5, 2000000000),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
