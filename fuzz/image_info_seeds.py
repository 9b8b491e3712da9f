#!/usr/bin/python3
"""Writes the seed corpus of the image_info fuzz target: small files whose headers and
metadata give every ReadHeader path something to read: a progressive JPEG with EXIF,
ICC, XMP and a comment; a PNG with pHYs, iCCP and text, and a palette PNG with tRNS
and tEXt and eXIf after the image data; an animated GIF with a loop, a comment and
transparency; an animated WebP with EXIF and a still lossless one with ICC; a
two-page TIFF with a description and resolution; a 32-bit and an 8-bit BMP.
Run from the repository root with Debian's Python (Pillow, python3-pil):
/usr/bin/python3 fuzz/image_info_seeds.py"""
import io
import os
import struct
import zlib

from PIL import Image, PngImagePlugin

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "image_info")
ICC = b"\0\0\0\x80tessera-seed-profile" + bytes(108)
XMP = b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"


def picture(mode, size=(9, 6)):
    image = Image.new(mode, size)
    for y in range(size[1]):
        for x in range(size[0]):
            v = (x * 37 + y * 53) % 256
            image.putpixel((x, y), {"RGB": (v, 255 - v, x * 30), "RGBA": (v, 20, 200, y * 40),
                                    "L": v, "P": v % 8}[mode])
    return image


def encode(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def exif(orientation):
    e = Image.Exif()
    e[0x0112] = orientation
    e[0x010F] = "Seed"
    return e.tobytes()


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def main():
    os.makedirs(OUT, exist_ok=True)
    jpeg = encode(picture("RGB"), "JPEG", quality=80, progressive=True, exif=exif(6), icc_profile=ICC,
                  comment=b"seed comment")
    # XMP in its own APP1 segment after SOI.
    xmp = b"http://ns.adobe.com/xap/1.0/\0" + XMP
    write("progressive.jpg", jpeg[:2] + b"\xFF\xE1" + struct.pack(">H", len(xmp) + 2) + xmp + jpeg[2:])

    info = PngImagePlugin.PngInfo()
    info.add_text("Comment", "before the image")
    write("rgb_text.png", encode(picture("RGB"), "PNG", dpi=(96, 96), icc_profile=ICC, pnginfo=info))
    palette = encode(picture("P"), "PNG", transparency=2)
    # tEXt and eXIf after the image data, before IEND.
    late = chunk(b"tEXt", b"Description\0after the image") + chunk(b"eXIf", exif(3)[6:])
    write("palette_late_text.png", palette[:-12] + late + palette[-12:])

    frames = [picture("P"), picture("P").transpose(Image.FLIP_LEFT_RIGHT)]
    write("animated.gif", encode(frames[0], "GIF", save_all=True, append_images=frames[1:], loop=0, duration=40,
                                 transparency=1, comment=b"seed"))
    webp_frames = [picture("RGBA"), picture("RGBA").transpose(Image.FLIP_TOP_BOTTOM)]
    write("animated.webp", encode(webp_frames[0], "WEBP", save_all=True, append_images=webp_frames[1:], loop=2,
                                  duration=40, lossless=True, exif=exif(8)))
    write("lossless.webp", encode(picture("RGBA"), "WEBP", lossless=True, icc_profile=ICC))
    pages = [picture("RGB"), picture("L")]
    write("pages.tif", encode(pages[0], "TIFF", save_all=True, append_images=pages[1:], dpi=(300, 150),
                              description="seed page", compression="tiff_deflate"))
    write("rgba.bmp", encode(picture("RGBA"), "BMP"))
    write("palette.bmp", encode(picture("P"), "BMP"))


if __name__ == "__main__":
    main()
