#!/usr/bin/env python3
"""Writes the seed corpus of the bmp_load fuzz target: one small file per kind of
BMP the reader handles (every bit count, RLE8, RLE4, bit fields, longer headers), and
files near the size limits (sides up to 32766, the pixel limit of 2^28 and one row
past it) whose RLE streams are a few items long, so that they cost milliseconds yet
reach the large-dimension paths. It also writes the bmp_load-* regression fixtures
(tests/data/regress/bmp-fixtures.txt describes them).
Run from the repository root: python3 fuzz/bmp_seeds.py"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "bmp_load")
REGRESS = os.path.join(ROOT, "tests", "data", "regress")


def bmp(width, height, bits, compression, pixels, table=(), masks=(), header_size=40, colors_used=None):
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                       len(table) if colors_used is None else colors_used, 0)
    extra = b""
    if header_size > 40:
        tail = b"".join(struct.pack("<I", m) for m in masks)
        info += (tail + bytes(header_size - 40))[: header_size - 40]
    else:
        extra = b"".join(struct.pack("<I", m) for m in masks)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in table)
    offset = 14 + len(info) + len(extra) + len(pal)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + extra + pal + pixels


def rows(data_rows, row_bytes):
    out = b""
    for r in reversed(data_rows):
        out += bytes(r) + bytes(row_bytes - len(r))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    ramp16 = [(i * 16, 255 - i * 16, i) for i in range(16)]
    ramp256 = [(i, 255 - i, 7) for i in range(256)]
    grey256 = [(i, i, i) for i in range(256)]
    seeds = {
        "1bit_bw": bmp(10, 3, 1, 0, rows([[0xA5, 0x40], [0xFF, 0xC0], [0x00, 0x80]], 4), [(0, 0, 0), (255, 255, 255)]),
        "4bit": bmp(5, 2, 4, 0, rows([[0x01, 0x23, 0x40], [0xFE, 0xDC, 0xB0]], 4), ramp16),
        "8bit_grey": bmp(3, 2, 8, 0, rows([[0, 128, 255], [1, 2, 3]], 4), grey256),
        "8bit_short_table": bmp(3, 2, 8, 0, rows([[0, 1, 2], [2, 1, 0]], 4), ramp256[:3]),
        "24bit": bmp(3, 2, 24, 0, rows([[1, 2, 3, 4, 5, 6, 7, 8, 9], [9, 8, 7, 6, 5, 4, 3, 2, 1]], 12)),
        "16bit_555": bmp(3, 1, 16, 0, rows([[0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00]], 8)),
        "16bit_565": bmp(2, 1, 16, 3, rows([[0x00, 0xF8, 0xE0, 0x07]], 4), masks=(0xF800, 0x07E0, 0x001F)),
        "32bit": bmp(2, 2, 32, 0, bytes(range(16))),
        "32bit_v5_alpha": bmp(2, 1, 32, 3, bytes([1, 2, 3, 128, 4, 5, 6, 255]), header_size=124,
                              masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        "8bit_v4": bmp(2, 1, 8, 0, rows([[1, 2]], 4), ramp256[:4], header_size=108),
        "rle8": bmp(6, 3, 8, 1, bytes([3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 0, 6, 7, 0, 0, 0, 1]),
                    ramp256),
        "rle8_grey": bmp(4, 2, 8, 1, bytes([4, 200, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1]), grey256),
        "rle4": bmp(7, 2, 4, 2, bytes([7, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 1]), ramp16),
        "rle8_tall": bmp(2, 300, 8, 1, bytes([2, 5, 0, 0] * 299 + [0, 1]), ramp256[:8]),
        # ImageMagick's RLE8: runs over each row's padding (33 pixels stored as 36).
        "rle8_padding_runs": bmp(33, 4, 8, 1, bytes([36, 0, 0, 0] + [33, 1, 3, 0, 0, 0] * 2 + [30, 2, 6, 0, 0, 0, 0, 1]),
                                 grey256),
    }
    # Near the limits: 16384 x 16384 is exactly 2^28 pixels, 16385 x 16384 one row
    # more; 32766 is the largest side. Streams: a few runs and literals, a delta up
    # 255 rows, end of line, end of bitmap.
    few_items = bytes([255, 3, 0, 4, 1, 2, 3, 4, 0, 2, 200, 255, 7, 9, 0, 0, 2, 8, 0, 1])
    rle4_items = bytes([255, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 100, 255, 0, 0, 9, 0xAB, 0, 1])
    seeds.update({
        "rle8_limit_square": bmp(16384, 16384, 8, 1, few_items, ramp256),
        "rle8_limit_plus_row": bmp(16384, 16385, 8, 1, few_items, ramp256),
        "rle8_widest": bmp(32766, 8192, 8, 1, few_items, ramp256),
        "rle8_tallest_grey": bmp(8192, 32766, 8, 1, few_items, grey256),
        "rle4_limit_square": bmp(16384, 16384, 4, 2, rle4_items, ramp16),
        "8bit_limit_square_short": bmp(16384, 16384, 8, 0, bytes(64), ramp256[:2]),
        "rle8_widest_full_rows": bmp(32766, 2, 8, 1, (bytes([255, 5] * 128 + [126, 6, 0, 0]) * 2) + bytes([0, 1]),
                                     ramp256),
    })
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".bmp"), "wb") as f:
            f.write(data)

    # 64 bytes declaring 32766 x 32766 (2^30 pixels): an end of bitmap alone. Once
    # decoded into a 1 GiB image; refused by the pixel limit before allocating.
    bw = [(0, 0, 0), (255, 255, 255)]
    fixtures = {
        "bmp_load-rle8-32766-square-64-bytes.bmp": bmp(32766, 32766, 8, 1, bytes([0, 1]), bw),
    }
    assert len(fixtures["bmp_load-rle8-32766-square-64-bytes.bmp"]) == 64
    for name, data in fixtures.items():
        with open(os.path.join(REGRESS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
