#!/usr/bin/env python3
"""Writes the seed corpora of the GIF fuzz targets and the gif_load-* regression
fixtures (tests/data/regress/gif-fixtures.txt describes them):

- fuzz/corpus/gif (gif_load, gif_animated): one small file per kind of GIF the reader
  handles (87a, minimum code sizes 0, 2, 8 and 11, one-byte sub-blocks, a full table
  without a clear, interlacing with a local table and extensions, three frames, a
  file cut in half, a code stream of garbage), built as the test encoder of
  tests/gif/GifEncoder.h builds them (its LZW encoder, colour table and random
  pictures, ported here code for code, so the files are the same bytes);
- fuzz/corpus/gif_lzw (gif_lzw): the image data (minimum code size and sub-blocks) of
  the first frame of each of those seeds but the cut one;
- the size-limit seeds limit_*.gif.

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
LZW_CORPUS = os.path.join(ROOT, "fuzz", "corpus", "gif_lzw")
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


def sub_blocks(data, size=255):
    out = bytearray()
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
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


# ---- the test encoder's files (tests/gif/GifEncoder.h, GifTestUtil.h) ----

class MT19937:
    """std::mt19937 with a 32-bit seed, as the test helpers use it."""

    def __init__(self, seed):
        self.state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            prev = self.state[-1]
            self.state.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def __call__(self):
        if self.index >= 624:
            mt = self.state
            for k in range(624):
                y = (mt[k] & 0x80000000) | (mt[(k + 1) % 624] & 0x7FFFFFFF)
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return (y ^ (y >> 18)) & 0xFFFFFFFF


def random_pixels(count, colors, seed, runiness=3):
    """giftest::RandomPixels: values below colors, with runs so that strings grow."""
    rng = MT19937(seed)
    out = bytearray(count)
    v = 0
    for i in range(count):
        if rng() % (runiness + 1) == 0:
            v = rng() % colors
        out[i] = v
    return bytes(out)


def lzw_encode(pixels, min_code=8, deferred_clear=False, literal_only=False):
    """giftest::LzwEncode with a leading clear and an end code: code widths follow
    the decoder's table; a full table is cleared unless deferred_clear."""
    K, E = 1 << min_code, (1 << min_code) + 1
    codes = []
    dec = {"n": K + 2, "width": min_code + 1, "first": True}

    def emit(code):
        codes.append((code, dec["width"]))
        if code == K:
            dec.update(n=K + 2, width=min_code + 1, first=True)
            return
        if code == E:
            return
        if dec["first"]:
            dec["first"] = False
            return
        if dec["n"] < 4096:
            dec["n"] += 1
            if dec["n"] >= (1 << dec["width"]) and dec["width"] < 12:
                dec["width"] += 1

    table = {}
    next_code = [K + 2]

    def clear():
        emit(K)
        table.clear()
        next_code[0] = K + 2

    clear()
    if pixels:
        cur = pixels[0]
        for c in pixels[1:]:
            key = cur << 8 | c
            if not literal_only and key in table:
                cur = table[key]
                continue
            emit(cur)
            if next_code[0] < 4096:
                table[key] = next_code[0]
                next_code[0] += 1
            elif not deferred_clear:
                clear()
            cur = c
        emit(cur)
    emit(E)
    return pack(codes)



def make_table(entries, seed=0):
    return b"".join(bytes(((i * 7 + seed) & 255, (255 - i + seed * 3) & 255, (i * 13 + 1 + seed * 5) & 255))
                    for i in range(entries))


def size_code(table):
    s = 0
    while (2 << s) * 3 < len(table):
        s += 1
    return s


def interlaced_order(pixels, width, height):
    rows = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, height, step)]
    return b"".join(pixels[y * width:(y + 1) * width] for y in rows)


def frame(width, height, pixels=None, min_code=8, interlaced=False, local=b"", block=255, before=b"", data=None,
          deferred_clear=False, literal_only=False):
    packed = (0x40 if interlaced else 0) | ((0x80 | size_code(local)) if local else 0)
    out = before + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, packed) + local
    if data is None:
        order = interlaced_order(pixels, width, height) if interlaced else pixels
        data = bytes([min_code]) + sub_blocks(lzw_encode(order, min_code, deferred_clear, literal_only), block)
    return out + data


def gif_file(frames, table=b"", signature=b"GIF89a", screen=None, before_trailer=b""):
    sw, sh = screen
    packed = (0x80 | 0x70 | size_code(table)) if table else 0
    return signature + struct.pack("<HHBBB", sw, sh, packed, 0, 0) + table + b"".join(frames) + before_trailer + b"\x3b"


def graphic_control(transparent=-1, delay=10, disposal=2):
    return bytes([0x21, 0xF9, 4, (disposal & 7) << 2 | (1 if transparent >= 0 else 0), delay & 255, delay >> 8,
                  transparent if transparent >= 0 else 0, 0])


def extension(label, payload):
    return bytes([0x21, label]) + sub_blocks(payload)

LOOP = bytes([0x21, 0xFF, 11]) + b"NETSCAPE2.0" + bytes([3, 1, 0, 0, 0])


def kinds():
    """The seeds of every kind, name: (file, image data of its first frame)."""
    table = make_table(256)

    def one(width, height, pixels, **options):
        image = frame(width, height, pixels, **options)
        return gif_file([image], table, screen=(width, height))

    comment = extension(0xFE, b"x" * 20)
    second = random_pixels(100, 256, 4, 5)
    seeds = {
        "plain87a": gif_file([frame(16, 12, random_pixels(192, 256, 1, 3))], table, b"GIF87a", (16, 12)),
        "m0_literal": one(12, 5, bytes(60), min_code=0, literal_only=True),
        "m2_tiny_blocks": one(9, 7, random_pixels(63, 4, 5, 2), min_code=2, block=1),
        "m11": one(30, 20, random_pixels(600, 256, 6, 2), min_code=11),
        # 4096 pixels with long runs: the table fills and codes go on at 12 bits.
        "deferred_clear": one(64, 64, random_pixels(4096, 256, 7, 8), deferred_clear=True),
        # Codes that refer to entries not yet made.
        "garbage_codes": gif_file([frame(12, 12, data=bytes([2]) + sub_blocks(bytes.fromhex("cc7d9105")))], table,
                                  screen=(12, 12)),
        "interlaced_local_ext": gif_file([frame(20, 17, random_pixels(340, 16, 2, 2), min_code=4, interlaced=True,
                                                local=make_table(16), before=LOOP + graphic_control(3) + comment)],
                                         screen=(20, 17)),
        "three_frames": gif_file([frame(10, 10, random_pixels(100, 256, 3, 1)),
                                  frame(10, 10, second, before=graphic_control()),
                                  frame(10, 10, second, before=graphic_control())], table, screen=(10, 10)),
    }
    whole = one(40, 40, random_pixels(1600, 256, 8, 2))
    seeds["cut"] = whole[:len(whole) // 2]
    return seeds


def first_image_data(data):
    """The minimum code size byte and sub-blocks of the first image, terminator included."""
    at = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while data[at] == 0x21:
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    packed = data[at + 9]
    at += 10 + (3 * (2 << (packed & 7)) if packed & 0x80 else 0)
    end = at + 1
    while data[end]:
        end += data[end] + 1
    return data[at:end + 1]


def main():
    os.makedirs(CORPUS, exist_ok=True)
    os.makedirs(LZW_CORPUS, exist_ok=True)
    for name, data in kinds().items():
        with open(os.path.join(CORPUS, name + ".gif"), "wb") as f:
            f.write(data)
        if name != "cut":
            with open(os.path.join(LZW_CORPUS, name), "wb") as f:
                f.write(first_image_data(data))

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
