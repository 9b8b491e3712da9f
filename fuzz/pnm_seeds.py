#!/usr/bin/env python3
"""Writes the seed corpus of the pnm_load fuzz target: one tiny file per magic number
(P1 to P7), plain and raw, 8- and 16-bit maxvals, odd maxvals (1, 7, 1000), every PAM
tuple type the reader takes, header comments, two images in one file and a cut file.
It also writes the pnm_load-* regression fixtures (tests/data/regress/pnm-fixtures.txt
describes them). Files are built here byte by byte, no image library.
Run from the repository root: python3 fuzz/pnm_seeds.py"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "pnm_load")
REGRESS = os.path.join(ROOT, "tests", "data", "regress")

W, H = 5, 3  # a PBM row of 5 pixels leaves 3 padding bits


def sample(x, y, c, maxval):
    return (x * 7 + y * 13 + c * 29) % (maxval + 1)


def raw(samples, maxval):
    return bytes(samples) if maxval < 256 else b"".join(struct.pack(">H", s) for s in samples)


def grid(depth, maxval):
    return [[sample(x, y, c, maxval) for x in range(W) for c in range(depth)] for y in range(H)]


def plain(rows):
    return "".join(" ".join(str(v) for v in row) + "\n" for row in rows).encode()


def pbm_rows():
    return [[(x + y) % 2 for x in range(W)] for y in range(H)]


def pack_bits(row):
    out = bytearray((len(row) + 7) // 8)
    for x, bit in enumerate(row):
        out[x // 8] |= bit << (7 - x % 8)
    return bytes(out)


def pam(depth, maxval, tupltype, comment=b""):
    head = b"P7\n" + comment + b"WIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n" % (W, H, depth, maxval)
    if tupltype:
        head += b"TUPLTYPE " + tupltype + b"\n"
    return head + b"ENDHDR\n" + b"".join(raw(r, maxval) for r in grid(depth, maxval))


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "p1.pbm": b"P1\n# plain bits\n%d %d\n" % (W, H) + plain(pbm_rows()),
        "p1-touching.pbm": b"P1 %d %d\n" % (W, H) + b"".join(bytes(ord("0") + b for b in r) for r in pbm_rows()),
        "p4.pbm": b"P4\n%d %d\n" % (W, H) + b"".join(pack_bits(r) for r in pbm_rows()),
    }
    for maxval in (1, 7, 255, 1000, 65535):
        seeds["p2-%d.pgm" % maxval] = b"P2\n%d %d\n%d\n" % (W, H, maxval) + plain(grid(1, maxval))
        seeds["p3-%d.ppm" % maxval] = b"P3\n%d %d\n%d\n" % (W, H, maxval) + plain(grid(3, maxval))
        seeds["p5-%d.pgm" % maxval] = b"P5\n%d %d\n%d\n" % (W, H, maxval) + b"".join(raw(r, maxval) for r in grid(1, maxval))
        seeds["p6-%d.ppm" % maxval] = b"P6\n%d %d\n%d\n" % (W, H, maxval) + b"".join(raw(r, maxval) for r in grid(3, maxval))
    for name, depth, tupltype in (("bw", 1, b"BLACKANDWHITE"), ("bwa", 2, b"BLACKANDWHITE_ALPHA")):
        seeds["p7-%s.pam" % name] = pam(depth, 1, tupltype)
    for name, depth, tupltype in (("grey", 1, b"GRAYSCALE"), ("greya", 2, b"GRAYSCALE_ALPHA"), ("rgb", 3, b"RGB"),
                                  ("rgba", 4, b"RGB_ALPHA"), ("untyped", 4, b"")):
        for maxval in (255, 1000, 65535):
            seeds["p7-%s-%d.pam" % (name, maxval)] = pam(depth, maxval, tupltype)
    seeds["p7-comments.pam"] = pam(3, 255, b"RGB", b"# made by pnm_seeds.py\n")
    seeds["p5-comments.pgm"] = b"P5 # magic\n%d # width\n%d\n# maxval next\n255\n" % (W, H) + bytes(W * H)
    seeds["p6-two-images.ppm"] = seeds["p6-255.ppm"] + seeds["p6-65535.ppm"]
    seeds["p6-cut.ppm"] = seeds["p6-255.ppm"][:-4]
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)

    # DEPTH 8 without TUPLTYPE: the bound check of DEPTH (1 to 4) once let a single
    # digit above the bound through, and the tuple type was then looked up by depth
    # past the end of its table.
    depth8 = pam(4, 1000, b"").replace(b"DEPTH 4", b"DEPTH 8")
    with open(os.path.join(REGRESS, "pnm_load-pam-depth-8-without-tupltype.pam"), "wb") as f:
        f.write(depth8)


if __name__ == "__main__":
    main()
