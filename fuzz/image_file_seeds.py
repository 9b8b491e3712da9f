#!/usr/bin/python3
"""Writes the seed corpus of the image_file fuzz target: one small picture per format
the entry reads (BMP, GIF, JPEG, TIFF, PNG, WebP, made with Pillow), one with an EXIF
orientation, and the first bytes of formats it recognises but does not read.
Run from the repository root with Debian's Python (Pillow, python3-pil):
/usr/bin/python3 fuzz/image_file_seeds.py"""
import io
import os

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "image_file")


def picture(mode):
    image = Image.new(mode, (7, 5))
    for y in range(5):
        for x in range(7):
            v = (x * 37 + y * 53) % 256
            image.putpixel((x, y), {"RGB": (v, 255 - v, x * 30), "RGBA": (v, 20, 200, y * 60),
                                    "L": v, "P": v % 16}[mode])
    return image


def save(name, image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(buffer.getvalue())


def main():
    os.makedirs(OUT, exist_ok=True)
    save("rgb.bmp", picture("RGB"), "BMP")
    save("palette.gif", picture("P"), "GIF", transparency=3, comment=b"seed")
    exif = Image.Exif()
    exif[0x0112] = 6
    save("rgb.jpg", picture("RGB"), "JPEG", quality=90, exif=exif.tobytes())
    save("grey.tif", picture("L"), "TIFF", compression="tiff_lzw")
    save("rgba.png", picture("RGBA"), "PNG")
    save("palette_interlaced.png", picture("P"), "PNG", interlace=1, transparency=2)
    save("lossless.webp", picture("RGBA"), "WEBP", lossless=True)
    save("lossy.webp", picture("RGB"), "WEBP", quality=80)
    signatures = {
        "heif.bin": b"\0\0\0\x18ftypheic\0\0\0\0mif1heic",
        "pdf.bin": b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n",
        "svg.bin": b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"/>\n',
        "text.bin": b"hello, this is not an image\n",
    }
    for name, data in signatures.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
