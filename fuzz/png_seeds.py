#!/usr/bin/env python3
"""Writes the seed corpus of the png_load fuzz target: one small file per colour type
and bit depth, Adam7 copies, palette and colour-key tRNS, and every metadata chunk the
reader maps (iCCP, eXIf, tEXt, zTXt, iTXt, pHYs, ImageMagick's "Raw profile type exif",
"icc" and "xmp" texts). It
also writes the png_load-* regression fixtures (tests/data/regress/png-fixtures.txt
describes them). Files are built here with zlib, no image library.
Run from the repository root: python3 fuzz/png_seeds.py"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "png_load")
REGRESS = os.path.join(ROOT, "tests", "data", "regress")

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
# Adam7 passes: x start, y start, x step, y step.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(samples, depth):
    """Samples (ints) of one row at the given depth, big-endian, packed."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, depth, ctype, interlace=False, before=b"", after=b""):
    """A file whose sample (x, y, channel) is a simple pattern, filter 0 on every row."""
    channels = CHANNELS[ctype]
    top = (1 << depth) - 1

    def sample(x, y, c):
        return (x * 7 + y * 13 + c * 29) % (top + 1) if ctype != 3 else (x + y) % min(top + 1, 4)

    def rows(xs, ys):
        return b"".join(b"\0" + pack_row([sample(x, y, c) for x in xs for c in range(channels)], depth) for y in ys)

    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, width, dx), range(y0, height, dy)
            if len(xs) and len(ys):
                raw += rows(xs, ys)
    else:
        raw = rows(range(width), range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, 1 if interlace else 0)
    colours = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])[:3 * min(top + 1, 4)]
    plte = chunk(b"PLTE", colours) if ctype == 3 else b""
    return (SIGNATURE + chunk(b"IHDR", ihdr) + plte + before + chunk(b"IDAT", zlib.compress(raw, 9)) + after +
            chunk(b"IEND", b""))


EXIF = b"II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0"


def raw_profile(payload, name=b"exif"):
    digits = payload.hex()
    return ("\n%s\n%8d\n" % (name.decode(), len(payload)) + "\n".join(digits[i:i + 72] for i in range(0, len(digits), 72)) +
            "\n").encode()


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for ctype, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            seeds["t%d-d%d.png" % (ctype, depth)] = png(13, 7, depth, ctype)
            seeds["t%d-d%d-adam7.png" % (ctype, depth)] = png(13, 7, depth, ctype, interlace=True)
    seeds["palette-trns.png"] = png(9, 5, 2, 3, before=chunk(b"tRNS", bytes([0, 128])))
    seeds["grey-key.png"] = png(9, 5, 8, 0, before=chunk(b"tRNS", struct.pack(">H", 20)))
    seeds["rgb16-key.png"] = png(9, 5, 16, 2, before=chunk(b"tRNS", struct.pack(">HHH", 0, 29, 58)))
    meta = (chunk(b"iCCP", b"icc\0\0" + zlib.compress(bytes(range(256)) * 2)) + chunk(b"eXIf", EXIF) +
            chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)))
    text = (chunk(b"tEXt", b"Comment\0plain") + chunk(b"zTXt", b"Description\0\0" + zlib.compress(b"squeezed")) +
            chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"))
    seeds["metadata.png"] = png(6, 4, 8, 2, before=meta + text)
    seeds["text-after-idat.png"] = png(6, 4, 8, 6, after=text)
    seeds["exif-raw-profile.png"] = png(
        3, 3, 8, 0, before=chunk(b"zTXt", b"Raw profile type exif\0\0" + zlib.compress(raw_profile(b"Exif\0\0" + EXIF))))
    icc = bytes(36) + b"acsp" + bytes(range(88))
    raw_texts = (chunk(b"zTXt", b"Raw profile type icc\0\0" + zlib.compress(raw_profile(icc, b"icc"))) +
                 chunk(b"tEXt", b"Raw profile type xmp\0" + raw_profile(b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", b"xmp")))
    seeds["icc-xmp-raw-profiles.png"] = png(3, 3, 8, 2, after=raw_texts)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)

    # A 70-byte file declaring 30000 x 30000 RGBA: refused on IHDR by the pixel limit.
    huge = (SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(10))) + chunk(b"IEND", b""))
    # A zTXt comment of 16 MiB of zeros in 16 KB: refused by the chunk limits (8 MiB).
    bomb = png(1, 1, 8, 0, before=chunk(b"zTXt", b"Comment\0\0" + zlib.compress(bytes(16 << 20), 9)))
    for name, data in (("png_load-ihdr-30000-square-rgba.png", huge), ("png_load-ztxt-inflates-16mib.png", bomb)):
        with open(os.path.join(REGRESS, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
