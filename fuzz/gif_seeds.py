#!/usr/bin/env python3
"""Writes the size-limit seeds of the gif_load and gif_animated fuzz targets (the
limit_*.gif files of fuzz/corpus/gif; the other seeds there predate this script) and
the gif_load-* regression fixtures (tests/data/regress/gif-fixtures.txt describes them).

The seeds declare frames near the pixel limit of 2^28 (16384 x 16384, one row past it,
65535 x 4096, 4096 x 65535 interlaced) over code streams a few codes long, so that each
costs milliseconds (the image store is mapped and only the decoded pixels touched) yet
reaches the large-dimension paths.

Run from the repository root: python3 fuzz/gif_seeds.py

Layout written here (see gif/GifIO.cpp): "GIF89a", screen descriptor (width, height,
packed, background, aspect), global table, image descriptor (0x2C, left, top, width,
height, packed), minimum code size, data sub-blocks, 0, trailer 0x3B.
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "gif")
REGRESS = os.path.join(ROOT, "tests", "data", "regress")


def pack(codes):
    """(value, bit width) pairs, LSB first, into bytes."""
    acc = nbits = 0
    out = bytearray()
    for value, width in codes:
        acc |= value << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def gif(width, height, codes, min_code=2, table=None, interlaced=False, screen=None):
    sw, sh = screen or (width, height)
    packed = 0
    pal = b""
    if table:
        size_code = max(0, (len(table) - 1).bit_length() - 1)
        packed = 0x80 | 0x70 | size_code
        pal = b"".join(bytes(c) for c in table) + bytes(3 * ((2 << size_code) - len(table)))
    out = b"GIF89a" + struct.pack("<HHBBB", sw, sh, packed, 0, 0) + pal
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlaced else 0)
    return out + bytes([min_code]) + sub_blocks(pack(codes)) + b"\x3b"


def growing_strings(count):
    """m = 2: clear, pixel 1, then codes equal to N (each string one longer than the
    last: 1, 11, 111, ...), then the end code. Widths grow as the table does."""
    codes = [(4, 3), (1, 3)]
    n, width = 6, 3
    for _ in range(count):
        codes.append((n, width))
        n += 1
        if n == 1 << width and width < 12:
            width += 1
    codes.append((5, width))
    return codes


def main():
    os.makedirs(CORPUS, exist_ok=True)
    four = [(0, 0, 0), (255, 255, 255), (200, 10, 10), (10, 10, 200)]
    one_pixel = [(4, 3), (3, 3), (5, 3)]
    seeds = {
        "limit_square_one_pixel": gif(16384, 16384, one_pixel, table=four),
        "limit_plus_row": gif(16384, 16385, one_pixel, table=four),
        "limit_widest_band": gif(65535, 4096, growing_strings(300), table=four),
        "limit_tallest_interlaced": gif(4096, 65535, growing_strings(300), table=four, interlaced=True),
        "limit_square_no_pixel": gif(16384, 16384, [(4, 3), (5, 3)], table=four),
        "limit_frame_65535_square": gif(65535, 65535, one_pixel),
    }
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name + ".gif"), "wb") as f:
            f.write(data)

    fixtures = {
        # 29 bytes: no table, a 65535 x 65535 frame with one pixel. Once a 4 GiB image
        # that "loaded"; refused by the pixel limit before allocating.
        "gif_load-frame-65535-square.gif": gif(65535, 65535, one_pixel),
        # 16384 x 16384 (within the limit) whose code data is a clear and an end code:
        # refused before the image is made.
        "gif_load-frame-16384-square-no-pixel.gif": gif(16384, 16384, [(4, 3), (5, 3)]),
    }
    for name, data in fixtures.items():
        with open(os.path.join(REGRESS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
