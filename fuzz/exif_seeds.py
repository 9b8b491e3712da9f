#!/usr/bin/env python3
"""Writes the seed corpus of the exif_parse fuzz target: TIFF-structured EXIF blocks
as CImageMetadata holds them (no "Exif\\0\\0" prefix), in both byte orders: IFD0 with
the orientation alone; a camera-like block (Make and Model by offset, an EXIF
sub-directory with DateTimeOriginal, ExposureTime, FNumber and ISO, IFD1 with a
thumbnail pointer); and damaged ones (a directory that is its own next directory, an
entry whose count runs far past the block, a sub-directory pointer to itself).
Run from the repository root: python3 fuzz/exif_seeds.py"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "exif_parse")

SHORT, LONG, ASCII, RATIONAL = 3, 4, 2, 5
SIZES = {SHORT: 2, LONG: 4, ASCII: 1, RATIONAL: 8}


class Block:
    """Lays out directories one after another; values longer than 4 bytes go after
    each directory."""

    def __init__(self, motorola):
        self.e = ">" if motorola else "<"
        self.data = bytearray((b"MM" if motorola else b"II") + struct.pack(self.e + "HI", 42, 8))

    def value(self, kind, v):
        if kind == ASCII:
            return v.encode() + b"\0", len(v) + 1
        if kind == RATIONAL:
            return struct.pack(self.e + "II", *v), 1
        return struct.pack(self.e + ("H" if kind == SHORT else "I"), v), 1

    def ifd(self, entries, next_offset=0):
        """entries: (tag, kind, value); value None means: pointer patched later."""
        start = len(self.data)
        extra_at = start + 2 + 12 * len(entries) + 4
        extra = bytearray()
        body = struct.pack(self.e + "H", len(entries))
        for tag, kind, v in entries:
            raw, count = self.value(kind, v)
            if len(raw) <= 4:
                body += struct.pack(self.e + "HHI", tag, kind, count) + raw.ljust(4, b"\0")
            else:
                body += struct.pack(self.e + "HHII", tag, kind, count, extra_at + len(extra))
                extra += raw + (b"\0" if len(raw) & 1 else b"")
        body += struct.pack(self.e + "I", next_offset)
        self.data += body + extra
        return start

    def patch(self, at, value):
        self.data[at:at + 4] = struct.pack(self.e + "I", value)


def orientation_only(motorola, value):
    b = Block(motorola)
    b.ifd([(0x0112, SHORT, value)])
    return bytes(b.data)


def camera(motorola):
    b = Block(motorola)
    ifd0 = b.ifd([(0x010F, ASCII, "Tessera"), (0x0110, ASCII, "Test Camera"), (0x0112, SHORT, 6),
                  (0x8769, LONG, 0)])
    exif_pointer_value = ifd0 + 2 + 3 * 12 + 8
    exif = b.ifd([(0x829A, RATIONAL, (1, 60)), (0x829D, RATIONAL, (28, 10)), (0x8827, SHORT, 200),
                  (0x9003, ASCII, "2024:05:06 07:08:09")])
    b.patch(exif_pointer_value, exif)
    next_pointer = ifd0 + 2 + 4 * 12
    ifd1 = b.ifd([(0x0201, LONG, 0), (0x0202, LONG, 4)])
    b.patch(next_pointer, ifd1)
    b.data += b"\xFF\xD8\xFF\xD9"
    b.patch(ifd1 + 2 + 8, len(b.data) - 4)
    return bytes(b.data)


def self_linked(motorola):
    b = Block(motorola)
    b.ifd([(0x0112, SHORT, 3)], next_offset=8)
    return bytes(b.data)


def long_count(motorola):
    b = Block(motorola)
    b.ifd([(0x010F, ASCII, "Tessera"), (0x0112, SHORT, 8)])
    e = b.e
    # The Make entry claims 2^30 characters.
    b.data[10 + 4:10 + 8] = struct.pack(e + "I", 1 << 30)
    return bytes(b.data)


def sub_directory_loop(motorola):
    b = Block(motorola)
    b.ifd([(0x0112, SHORT, 5), (0x8769, LONG, 8)])
    return bytes(b.data)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for motorola in (False, True):
        order = "mm" if motorola else "ii"
        seeds[f"{order}_orientation6.exif"] = orientation_only(motorola, 6)
        seeds[f"{order}_camera.exif"] = camera(motorola)
        seeds[f"{order}_self_linked.exif"] = self_linked(motorola)
        seeds[f"{order}_long_count.exif"] = long_count(motorola)
        seeds[f"{order}_subdirectory_loop.exif"] = sub_directory_loop(motorola)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
