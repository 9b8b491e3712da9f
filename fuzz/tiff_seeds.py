#!/usr/bin/env python3
"""Writes the seed corpus of the tiff_load fuzz target (fuzz/corpus/tiff_load) and the
tiff_load-* regression fixtures.

One small file per kind of TIFF the reader handles: grey 8 and 16 bits and palette
built here byte by byte with the directory before the data; CMYK, planar RGB, grey
with alpha in PackBits, RGB in LZW, RGBA in Deflate, 16-bit RGB in tiles and YCbCr in
JPEG written by libtiff itself (through ctypes, so libtiff's own encoders make the
data; the files are the same bytes for one libtiff version, 4.5 when committed).

And the hostile-size seeds (limit-*.tif) and the regression fixtures: files near the reader's limits (rows of 2^26 to 2^28 pixels, the
pixel limit plus one row, tiles far longer than the image, byte counts beyond the
file) kept small by giving them only the first part of their data, so that each one
costs milliseconds and still reaches the large-dimension paths.

Run from the repository root: python3 fuzz/tiff_seeds.py (needs libtiff's shared
library, Debian libtiff6). With --full DIR it also writes the full crafted files (every row's data present, 33 KB
to 261 KB; decoding them allocates the whole image) into DIR, for measurements.

Files are little-endian classic TIFF, one page, built here byte by byte:
  header  "II" 42 <first IFD offset>
  data    strips or tiles, in order
  IFD     <count> { tag type count value } ... <0>, then any out-of-line arrays
"""
import ctypes
import ctypes.util
import os
import struct
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "tiff_load")
REGRESS = os.path.join(ROOT, "tests", "data", "regress")

SHORT, LONG = 3, 4
WIDTH, LENGTH, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
STRIP_OFFSETS, SPP, ROWS_PER_STRIP, STRIP_BYTE_COUNTS = 273, 277, 278, 279
PLANAR, TILE_WIDTH, TILE_LENGTH, TILE_OFFSETS, TILE_BYTE_COUNTS = 284, 322, 323, 324, 325
EXTRA_SAMPLES = 338
DEFLATE = 8
MINISBLACK, RGB = 1, 2


def deflate_run(count, value=0):
    """A zlib stream of count copies of value, built in 1 MiB pieces."""
    z = zlib.compressobj(6)
    piece = bytes([value]) * (1 << 20)
    out = []
    while count > 0:
        n = min(count, len(piece))
        out.append(z.compress(piece[:n]))
        count -= n
    out.append(z.flush())
    return b"".join(out)


def deflate_prefix(count, value, keep):
    """The first `keep` bytes of deflate_run(count, value) (a stream that stops early)."""
    z = zlib.compressobj(6)
    piece = bytes([value]) * (1 << 20)
    out = b""
    while count > 0 and len(out) < keep:
        n = min(count, len(piece))
        out += z.compress(piece[:n]) + z.flush(zlib.Z_FULL_FLUSH)
        count -= n
    return out[:keep]


def tiff(tags, blocks, tiled=False, byte_counts=None):
    """tags: {tag: (type, [values])}; blocks: the strips or tiles, written in order.
    byte_counts, when given, replaces the true byte counts (a lying header)."""
    data = b""
    offsets = []
    for b in blocks:
        offsets.append(8 + len(data))
        data += b
        if len(data) % 2:
            data += b"\0"
    tags = dict(tags)
    counts = byte_counts if byte_counts is not None else [len(b) for b in blocks]
    tags[TILE_OFFSETS if tiled else STRIP_OFFSETS] = (LONG, offsets)
    tags[TILE_BYTE_COUNTS if tiled else STRIP_BYTE_COUNTS] = (LONG, counts)
    ifd_at = 8 + len(data)
    entries = sorted(tags.items())
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd, extra = b"", b""
    for tag, (kind, values) in entries:
        fmt = "<H" if kind == SHORT else "<I"
        raw = b"".join(struct.pack(fmt, v) for v in values)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            field = struct.pack("<I", extra_at + len(extra))
            extra += raw
        ifd += struct.pack("<HHI", tag, kind, len(values)) + field
    return (b"II" + struct.pack("<HI", 42, ifd_at) + data + struct.pack("<H", len(entries)) + ifd +
            struct.pack("<I", 0) + extra)


def page(width, height, bits=8, spp=1, photometric=MINISBLACK, planar=1, extras=(), rows=None, tile=None):
    tags = {WIDTH: (LONG, [width]), LENGTH: (LONG, [height]), BITS: (SHORT, [bits] * spp),
            COMPRESSION: (SHORT, [DEFLATE]), PHOTOMETRIC: (SHORT, [photometric]), SPP: (SHORT, [spp]),
            PLANAR: (SHORT, [planar])}
    if extras:
        tags[EXTRA_SAMPLES] = (SHORT, list(extras))
    if tile:
        tags[TILE_WIDTH] = (LONG, [tile[0]])
        tags[TILE_LENGTH] = (LONG, [tile[1]])
    else:
        tags[ROWS_PER_STRIP] = (LONG, [rows or height])
    return tags


def files(full):
    wide, planar_wide = 1 << 28, 1 << 26
    # Rows of 2^28 bilevel / grey pixels and 2^26 planar RGBA pixels: the sizes that
    # once overflowed int. Seeds hold just enough data to pass the plausibility check
    # (1/16384 of the decoded size) and stop decoding early; --full holds all of it.
    if full:
        bilevel = [deflate_run(wide // 8, 0x55)]
        grey = [deflate_run(wide, 0x7E)]
        rgba = [deflate_run(planar_wide, 10 + p) for p in range(4)]
    else:
        bilevel = [deflate_prefix(wide // 8, 0x55, 2100)]
        grey = [deflate_prefix(wide, 0x7E, 16600)]
        rgba = [deflate_prefix(planar_wide, 10 + p, 4200) for p in range(4)]
    yield "bilevel-row-2p28", tiff(page(wide, 1, bits=1), bilevel)
    yield "grey-row-2p28", tiff(page(wide, 1), grey)
    yield "planar-rgba-row-2p26", tiff(page(planar_wide, 1, spp=4, photometric=RGB, planar=2, extras=[2]), rgba)
    if full:
        return
    # 16 x 16 planar RGBA16 in tiles 2^25 + 1 rows long: rows * stride once wrapped.
    long_tile = page(16, 16, bits=16, spp=4, photometric=RGB, planar=2, extras=[2], tile=(16, (1 << 25) + 1))
    yield "tile-length-wraps", tiff(long_tile, [deflate_run(64, 1)] * 4, tiled=True)
    # The same image in 256 x 256 tiles: padding a small image is allowed.
    padded = page(16, 16, bits=16, spp=4, photometric=RGB, planar=2, extras=[2], tile=(256, 256))
    yield "tiles-padded-256", tiff(padded, [deflate_run(256 * 256 * 2, 0x40)] * 4, tiled=True)
    # One pixel row over the default limit of 2^28 pixels.
    yield "pixel-limit-plus-row", tiff(page(16384, 16385), [deflate_run(16384 * 16385 // 16384 + 64, 0)])
    # A strip whose byte count runs 1 GiB past the end of the file.
    yield "byte-count-beyond-file", tiff(page(40, 30), [deflate_run(40 * 30, 9)], byte_counts=[1 << 30])
    # A strip declared 2^31 rows long on a 40 x 30 image: clamped to the image.
    yield "strip-longer-than-image", tiff(page(40, 30, rows=1 << 31), [deflate_run(40 * 30, 9)])


# ---- one file per kind ----

def ifd_first(tags, data):
    """A classic TIFF whose directory comes first (offset 8) and its data after: the
    order libtiff does not write. tags: {tag: (type, [values])}; the strip offset is
    filled in."""
    entries = sorted(tags.items()) + [(STRIP_OFFSETS, (LONG, [0]))]
    entries.sort()
    head = 8 + 2 + 12 * len(entries) + 4
    extra = b""
    arrays = {}
    for tag, (kind, values) in entries:
        fmt = "<H" if kind == SHORT else "<I"
        raw = b"".join(struct.pack(fmt, v) for v in values)
        if len(raw) > 4:
            arrays[tag] = head + len(extra)
            extra += raw
    data_at = head + len(extra)
    ifd = b""
    for tag, (kind, values) in entries:
        if tag == STRIP_OFFSETS:
            values = [data_at]
        fmt = "<H" if kind == SHORT else "<I"
        raw = b"".join(struct.pack(fmt, v) for v in values)
        field = struct.pack("<I", arrays[tag]) if tag in arrays else raw.ljust(4, b"\0")
        ifd += struct.pack("<HHI", tag, kind, len(values)) + field
    return b"II" + struct.pack("<HI", 42, 8) + struct.pack("<H", len(entries)) + ifd + b"\0\0\0\0" + extra + data


def plain_page(width, height, bits, photometric, data, extra_tags=None):
    tags = {WIDTH: (LONG, [width]), LENGTH: (LONG, [height]), BITS: (SHORT, [bits]), COMPRESSION: (SHORT, [1]),
            PHOTOMETRIC: (SHORT, [photometric]), ROWS_PER_STRIP: (LONG, [height]),
            STRIP_BYTE_COUNTS: (LONG, [len(data)]), PLANAR: (SHORT, [1])}
    tags.update(extra_tags or {})
    return ifd_first(tags, data)


class LibTiff:
    """The few libtiff calls that write a file, through ctypes. TIFFSetField is
    variadic: every argument is passed with its C type."""

    def __init__(self):
        name = ctypes.util.find_library("tiff")
        if not name:
            sys.exit("libtiff not found (Debian: libtiff6)")
        self.lib = ctypes.CDLL(name)
        self.lib.TIFFOpen.restype = ctypes.c_void_p
        self.lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]

    def write(self, fields, blocks, tiled=False):
        """fields: [(tag, C arguments...)] in order; blocks: the strips or tiles."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "t.tif")
            t = ctypes.c_void_p(self.lib.TIFFOpen(path.encode(), b"w"))
            for tag, *args in fields:
                if self.lib.TIFFSetField(t, ctypes.c_uint(tag), *args) != 1:
                    sys.exit("libtiff refused tag %d" % tag)
            write = self.lib.TIFFWriteEncodedTile if tiled else self.lib.TIFFWriteEncodedStrip
            for i, block in enumerate(blocks):
                if write(t, ctypes.c_uint(i), ctypes.c_char_p(block), ctypes.c_ssize_t(len(block))) < 0:
                    sys.exit("libtiff could not write block %d" % i)
            self.lib.TIFFClose(t)
            with open(path, "rb") as f:
                return f.read()


def u16(v):
    return ctypes.c_int(v)


def u32(v):
    return ctypes.c_uint(v)


def shorts(values):
    return (ctypes.c_uint16 * len(values))(*values)


def kinds():
    """The seeds of every kind, name: bytes."""
    w, h = 12, 9
    # A horizontal ramp over a vertical one, per channel: every sample differs from
    # its neighbours, and the channels differ from one another.
    def sample(x, y, c):
        return (x * 19 + y * 23 + c * 71) & 0xFF

    def interleaved(width, height, channels):
        return bytes(sample(x, y, c) for y in range(height) for x in range(width) for c in range(channels))

    seeds = {}
    # A vertical ramp from 14 to 241.
    seeds["grey"] = plain_page(w, h, 8, MINISBLACK, bytes(14 + (227 * y + 3) // 8 for y in range(h) for x in range(w)))
    seeds["grey16"] = plain_page(w, h, 16, MINISBLACK,
                                 b"".join(struct.pack("<H", (i * 997) & 0xFFFF) for i in range(w * h)))
    colormap = [(i * 4099) & 0xFFFF for i in range(256)] + [(i * 2053 + 7) & 0xFFFF for i in range(256)] + \
               [(65535 - i * 257) for i in range(256)]
    seeds["palette"] = plain_page(w, h, 8, 3, bytes((x + y * 3) & 15 for y in range(h) for x in range(w)),
                                  {320: (SHORT, colormap)})

    tiff = LibTiff()

    def common(width, height, bits, spp, photometric, compression, planar=1, rows=None):
        return [(256, u32(width)), (257, u32(height)), (258, u16(bits)), (277, u16(spp)),
                (259, u16(compression)), (262, u16(photometric)), (284, u16(planar)),
                (278, u32(rows or height))]

    seeds["cmyk"] = tiff.write(common(w, h, 8, 4, 5, 1) + [(332, u16(1))], [interleaved(w, h, 4)])
    seeds["planar"] = tiff.write(common(w, h, 8, 3, RGB, 1, planar=2),
                                 [bytes(sample(x, y, c) for y in range(h) for x in range(w)) for c in range(3)])
    seeds["la_packbits"] = tiff.write(common(w, h, 8, 2, MINISBLACK, 32773) + [(EXTRA_SAMPLES, u16(1), shorts([2]))],
                                      [interleaved(w, h, 2)])
    seeds["rgb_lzw"] = tiff.write(common(w, h, 8, 3, RGB, 5), [interleaved(w, h, 3)])
    seeds["rgba_deflate"] = tiff.write(common(w, h, 8, 4, RGB, DEFLATE) + [(EXTRA_SAMPLES, u16(1), shorts([2]))],
                                       [interleaved(w, h, 4)])
    # 20 x 20 in 16 x 16 tiles: three of the four tiles are padded.
    tile = common(20, 20, 16, 3, RGB, 1)[:7] + [(322, u32(16)), (323, u32(16))]
    tiles = []
    for ty in (0, 16):
        for tx in (0, 16):
            tiles.append(b"".join(struct.pack("<H", sample(tx + x, ty + y, c) * 257 ^ (x * 7 + c))
                                  for y in range(16) for x in range(16) for c in range(3)))
    seeds["tiled16"] = tiff.write(tile, tiles, tiled=True)
    # YCbCr 4:2:0 in JPEG, 16 x 16 in one strip; libtiff converts from RGB.
    ycbcr = common(16, 16, 8, 3, 6, 7) + [(65537, ctypes.c_int(75)), (65538, ctypes.c_int(1))]
    seeds["ycbcr_jpeg"] = tiff.write(ycbcr, [interleaved(16, 16, 3)])
    return seeds


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--full":
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, data in files(True):
            with open(os.path.join(sys.argv[2], name + ".tif"), "wb") as f:
                f.write(data)
        return
    # Seeds for the fuzzer; the files that once crashed or exhausted memory are also
    # replayed as regression fixtures.
    regress = {"bilevel-row-2p28", "grey-row-2p28", "planar-rgba-row-2p26", "tile-length-wraps",
               "byte-count-beyond-file"}
    os.makedirs(CORPUS, exist_ok=True)
    for name, data in kinds().items():
        with open(os.path.join(CORPUS, name + ".tif"), "wb") as f:
            f.write(data)
    for name, data in files(False):
        with open(os.path.join(CORPUS, "limit-" + name + ".tif"), "wb") as f:
            f.write(data)
        if name in regress:
            with open(os.path.join(REGRESS, "tiff_load-" + name + ".tif"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
