#!/usr/bin/env python3
"""Writes the seed corpus of the webp_load fuzz target: one small file per kind of
WebP the reader handles (lossy, lossless, alpha in both, an animation whose first
frame sits inside the canvas, a file with ICCP, EXIF and XMP chunks, a raw VP8L
bitstream without its RIFF container), made with Pillow over libwebp, and headers at
the edge of the format's sizes (16383 x 16383 lossy and lossless, a VP8X canvas of
16383 x 16383 animation canvas around a 1 x 1 frame); the first two stop after a few
bytes, so that mutations reach the large-canvas paths at the cost of a refusal.
Run from the repository root with Debian's Pillow: /usr/bin/python3 fuzz/webp_seeds.py"""
import io
import os
import struct

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "webp_load")


def chunk(fourcc, payload):
    return fourcc + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def riff(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vp8l_header(width, height, alpha):
    # Signature 0x2f, then 14 bits width - 1, 14 bits height - 1, 1 bit alpha, 3 bits version 0.
    bits = (width - 1) | (height - 1) << 14 | (1 if alpha else 0) << 28
    return b"\x2f" + struct.pack("<I", bits)


def vp8_header(width, height, partition0):
    # Frame tag: key frame, version 0, shown, first partition size; start code; sides.
    tag = 0 | 0 << 1 | 1 << 4 | partition0 << 5
    return struct.pack("<I", tag)[:3] + b"\x9d\x01\x2a" + struct.pack("<HH", width, height)


def vp8x(flags, width, height):
    return chunk(b"VP8X", struct.pack("<I", flags) + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3])


def pillow(im, **kw):
    out = io.BytesIO()
    im.save(out, "WEBP", **kw)
    return out.getvalue()


def picture(mode, w, h):
    g = Image.linear_gradient("L").resize((w, h))
    bands = [g, g.transpose(Image.Transpose.FLIP_LEFT_RIGHT), g.rotate(90)]
    if mode == "RGBA":
        bands.append(g.transpose(Image.Transpose.FLIP_TOP_BOTTOM))
    return Image.merge(mode, bands)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    seeds["lossy.webp"] = pillow(picture("RGB", 24, 16), quality=70)
    seeds["lossless.webp"] = pillow(picture("RGB", 24, 16), lossless=True)
    seeds["alpha_lossy.webp"] = pillow(picture("RGBA", 24, 16), quality=70)
    seeds["alpha_lossless.webp"] = pillow(picture("RGBA", 24, 16), lossless=True, exact=True)
    frames = [Image.new("RGBA", (20, 14), (0, 0, 0, 0)) for _ in range(2)]
    frames[0].paste((200, 30, 40, 255), (4, 2, 12, 10))
    frames[1].paste((20, 200, 40, 128), (0, 0, 20, 14))
    out = io.BytesIO()
    frames[0].save(out, "WEBP", save_all=True, append_images=frames[1:], duration=50, lossless=True)
    seeds["animated.webp"] = out.getvalue()
    exif = Image.Exif()
    exif[271] = "Tessera"
    seeds["metadata.webp"] = pillow(picture("RGB", 8, 8), lossless=True, icc_profile=b"\0" * 40,
                                    exif=exif.tobytes(), xmp=b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
    lossless = seeds["lossless.webp"]
    seeds["raw_vp8l.bin"] = lossless[20:20 + struct.unpack("<I", lossless[16:20])[0]]
    seeds["limit_lossless_16383_square.webp"] = riff([chunk(b"VP8L", vp8l_header(16383, 16383, True) + bytes(8))])
    seeds["limit_lossy_16383_square.webp"] = riff([chunk(b"VP8 ", vp8_header(16383, 16383, 8) + bytes(16))])
    one = pillow(Image.new("RGB", (1, 1), (9, 99, 199)), lossless=True)[12:]  # its VP8L chunk
    anmf = struct.pack("<I", 0)[:3] * 2 + struct.pack("<I", 0)[:3] * 2 + struct.pack("<I", 100)[:3] + b"\0" + one
    seeds["limit_canvas_16383_square.webp"] = riff([vp8x(0x02, 16383, 16383), chunk(b"ANIM", bytes(6)),
                                                    chunk(b"ANMF", anmf)])
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
