#!/usr/bin/env python3
"""Writes the first seeds of the jpeg_load fuzz target (fuzz/corpus/jpeg_load): one
small file per kind of JPEG the reader takes, made by the peers' own tools from
pictures built here:

  grey.jpg         16 x 8 grey, baseline          cjpeg -quality 75
  rgb.jpg          24 x 16 colour, 4:4:4, comment  cjpeg -quality 75 -sample 1x1,
                                                   then wrjpgcom -comment seed
  h2v2.jpg         24 x 16 colour, 4:2:0, 300 dpi  convert -quality 60 -sampling-factor
                                                   2x2 -density 300 -units PixelsPerInch
  progressive.jpg  24 x 16 colour, progressive     cjpeg -quality 75 -progressive
  cmyk.jpg         24 x 16 CMYK (Adobe, YCCK)      convert -colorspace CMYK -quality 75

cjpeg and wrjpgcom are libjpeg-turbo's (Debian libjpeg-turbo-progs), convert is
ImageMagick's (Debian imagemagick); the files are the same bytes for the same
versions (libjpeg-turbo 2.1.5 and ImageMagick 6.9.11 when committed). The other seeds
there, at the edges of the reader's limits, are written by the JpegRegress tests (see
fuzz/jpeg_load.cpp).

Run from the repository root: python3 fuzz/jpeg_seeds.py
"""
import os
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "jpeg_load")


def sample(x, y, c):
    # Ramps in both directions, a different one per channel.
    return (x * 19 + y * 23 + c * 71) & 0xFF


def netpbm(width, height, channels):
    magic = b"P5" if channels == 1 else b"P6"
    pixels = bytes(sample(x, y, c) for y in range(height) for x in range(width) for c in range(channels))
    return magic + b" %d %d 255\n" % (width, height) + pixels


def run(*command):
    subprocess.run(command, check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        grey, colour = os.path.join(work, "grey.pgm"), os.path.join(work, "colour.ppm")
        with open(grey, "wb") as f:
            f.write(netpbm(16, 8, 1))
        with open(colour, "wb") as f:
            f.write(netpbm(24, 16, 3))
        out = lambda name: os.path.join(OUT, name)
        run("cjpeg", "-quality", "75", "-outfile", out("grey.jpg"), grey)
        plain = os.path.join(work, "rgb.jpg")
        run("cjpeg", "-quality", "75", "-sample", "1x1", "-outfile", plain, colour)
        with open(plain, "rb") as src, open(out("rgb.jpg"), "wb") as dst:
            subprocess.run(["wrjpgcom", "-comment", "seed"], stdin=src, stdout=dst, check=True)
        run("convert", colour, "-quality", "60", "-sampling-factor", "2x2", "-density", "300", "-units",
            "PixelsPerInch", out("h2v2.jpg"))
        run("cjpeg", "-quality", "75", "-progressive", "-outfile", out("progressive.jpg"), colour)
        run("convert", colour, "-colorspace", "CMYK", "-quality", "75", out("cmyk.jpg"))


if __name__ == "__main__":
    main()
