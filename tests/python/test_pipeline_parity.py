# The tool and the Python module are front ends over one pipeline: the same job gives
# the same bytes through both. Each row is one job, run as a `tessera` command and
# as the Python calls that say the same thing; the two files must be equal byte for
# byte. The rows cover six formats in and out, every geometry form, crop, turns, EXIF
# orientations 1 to 8, GIF transparency, 16-bit samples, metadata kept and stripped,
# encoder settings and odd sizes, and the three places where the two once disagreed
# (a thumbnail of a small picture, a resized large JPEG, a transparent GIF to PNG).
import os
import struct
import subprocess
import zlib

import numpy
import pytest
from PIL import Image as PILImage

import tessera
from conftest import smooth_rgb


def _magick(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("parity")
    rgb = smooth_rgb(301, 203)
    PILImage.fromarray(rgb).save(d / "photo.png")
    PILImage.fromarray(rgb).save(d / "photo.bmp")
    PILImage.fromarray(rgb).save(d / "photo.tif", compression="tiff_deflate")
    PILImage.fromarray(rgb[:, :, 0] > 128).save(d / "bilevel.tif", compression="group4")
    # A PNG whose text comes after the image data, where some writers put it: a tEXt
    # chunk put before IEND.
    PILImage.fromarray(rgb[:40, :40]).save(d / "late-comment.png")
    data = (d / "late-comment.png").read_bytes()
    chunk = b"tEXt" + b"Comment\0written last"
    chunk = struct.pack(">I", len(chunk) - 4) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)
    (d / "late-comment.png").write_bytes(data[:-12] + chunk + data[-12:])
    PILImage.fromarray(rgb).save(d / "photo.webp", quality=85)
    # A JPEG with EXIF, a comment and an ICC profile carried along.
    PILImage.fromarray(smooth_rgb(640, 480, seed=5)).save(d / "photo.jpg", quality=90, comment=b"parity")
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Artist=tessera", str(d / "photo.jpg")], check=True)
    PILImage.fromarray(smooth_rgb(2000, 1400, seed=9)).save(d / "big.jpg", quality=90)
    PILImage.fromarray(smooth_rgb(100, 80, seed=2)).save(d / "small.jpg", quality=90)
    rgba = numpy.dstack([rgb, (numpy.arange(301)[None, :] * 255 // 300).repeat(203, 0).astype(numpy.uint8)])
    PILImage.fromarray(rgba, "RGBA").save(d / "alpha.png")
    # A palette GIF whose index 0 is transparent.
    _magick("-size", "40x30", "xc:red", "-fill", "blue", "-draw", "rectangle 5,5 20,20", "-transparent", "red",
            str(d / "transparent.gif"))
    _magick("-size", "64x48", "gradient:#102030-#f0e0d0", "-depth", "16", str(d / "deep.tif"))
    _magick("-size", "64x48", "gradient:#000000-#ffffff", "-depth", "16", str(d / "deep.png"))
    _magick("-size", "64x48", "gradient:#000000-#ffffff", "-depth", "16", str(d / "deep.pgm"))
    _magick("-size", "3x7", "xc:#336699", str(d / "odd.png"))
    for orientation in range(1, 9):
        PILImage.fromarray(smooth_rgb(48, 32, seed=orientation)).save(d / ("o%d.jpg" % orientation), quality=90)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-n", "-Orientation=%d" % orientation,
                        str(d / ("o%d.jpg" % orientation))], check=True)
    return d


def _convert(inp, out, **settings):
    tessera.save(tessera.open(inp), out, **settings)


def _resize(inp, out, size, crop=False):
    tessera.resize(inp, size, crop=crop).save(out)


# (name, tool arguments with IN and OUT, Python call with IN and OUT, input, output extension)
JOBS = [
    ("png to jpg", "convert IN OUT", _convert, "photo.png", "jpg"),
    ("jpg to png, metadata kept", "convert IN OUT", _convert, "photo.jpg", "png"),
    ("bmp to webp", "convert IN OUT", _convert, "photo.bmp", "webp"),
    ("webp to tiff", "convert IN OUT", _convert, "photo.webp", "tif"),
    ("jpg to bmp", "convert IN OUT", _convert, "photo.jpg", "bmp"),
    ("jpg to jpg (rows streamed)", "convert IN OUT --quality 85", lambda i, o: _convert(i, o, quality=85), "photo.jpg",
     "jpg"),
    ("rgba png to gif", "convert IN OUT", _convert, "alpha.png", "gif"),
    ("rgba png to jpg, flattened", "convert IN OUT --background navy",
     lambda i, o: _convert(i, o, background=(0, 0, 128)), "alpha.png", "jpg"),
    ("transparent gif to png", "convert IN OUT", _convert, "transparent.gif", "png"),
    ("16-bit tiff to png", "convert IN OUT", _convert, "deep.tif", "png"),
    ("png to ppm", "convert IN OUT", _convert, "photo.png", "ppm"),
    ("png to tiff (rows streamed)", "convert IN OUT --compression lzw", lambda i, o: _convert(i, o, compression="lzw"),
     "photo.png", "tif"),
    ("tiff to png (rows streamed)", "convert IN OUT", _convert, "photo.tif", "png"),
    ("bilevel tiff to tiff (rows streamed)", "convert IN OUT", _convert, "bilevel.tif", "tif"),
    ("png with a comment after its pixels", "convert IN OUT", _convert, "late-comment.png", "png"),
    ("tiff resized to jpeg (rows streamed)", "resize IN OUT 90x90", lambda i, o: _resize(i, o, "90x90"), "photo.tif",
     "jpg"),
    ("16-bit pgm to pam, resized", "resize IN OUT 40x40", lambda i, o: _resize(i, o, "40x40"), "deep.pgm", "pam"),
    ("16-bit png to jpg", "convert IN OUT", _convert, "deep.png", "jpg"),
    ("strip", "convert IN OUT --strip", lambda i, o: _convert(i, o, strip=True), "photo.jpg", "webp"),
    ("jpeg settings", "convert IN OUT --quality 90 --progressive",
     lambda i, o: _convert(i, o, quality=90, progressive=True), "photo.png", "jpg"),
    ("png compression", "convert IN OUT --compression 9", lambda i, o: _convert(i, o, compression=9), "photo.jpg",
     "png"),
    ("webp lossless", "convert IN OUT --lossless", lambda i, o: _convert(i, o, lossless=True), "photo.png", "webp"),
    ("gif colours", "convert IN OUT --max-colors 16 --no-dither",
     lambda i, o: _convert(i, o, max_colors=16, dither=False), "photo.png", "gif"),
    ("fit", "resize IN OUT 120x90", lambda i, o: _resize(i, o, "120x90"), "photo.png", "png"),
    ("exact", "resize IN OUT 100x100!", lambda i, o: _resize(i, o, "100x100!"), "photo.jpg", "jpg"),
    ("fill and crop", "resize IN OUT 80x80^ --crop", lambda i, o: _resize(i, o, "80x80^", crop=True), "photo.jpg",
     "png"),
    ("width", "resize IN OUT 77", lambda i, o: _resize(i, o, "77"), "alpha.png", "png"),
    ("height", "resize IN OUT x51", lambda i, o: _resize(i, o, "x51"), "photo.webp", "webp"),
    ("percent", "resize IN OUT 33%", lambda i, o: _resize(i, o, "33%"), "photo.bmp", "bmp"),
    ("percent pair", "resize IN OUT 50%x25%", lambda i, o: _resize(i, o, "50%x25%"), "deep.tif", "tif"),
    ("only shrink", "resize IN OUT 900x900>", lambda i, o: _resize(i, o, "900x900>"), "photo.png", "png"),
    ("only enlarge", "resize IN OUT 900x900<", lambda i, o: _resize(i, o, "900x900<"), "odd.png", "png"),
    ("odd size", "resize IN OUT 5x11!", lambda i, o: _resize(i, o, "5x11!"), "odd.png", "png"),
    ("large jpeg resized (streamed)", "resize IN OUT 500x500", lambda i, o: _resize(i, o, "500x500"), "big.jpg",
     "jpg"),
    ("large jpeg thumbnail", "thumbnail --size 500x500 IN OUT",
     lambda i, o: tessera.thumbnail(i, "500x500").save(o), "big.jpg", "jpg"),
    ("small jpeg thumbnail is not enlarged", "thumbnail --size 256 IN OUT",
     lambda i, o: tessera.thumbnail(i, 256).save(o), "small.jpg", "jpg"),
    ("thumbnail with crop", "thumbnail --size 64 --crop IN OUT", lambda i, o: tessera.thumbnail(i, 64, crop=True).save(o),
     "photo.jpg", "png"),
    ("quarter turn", "rotate IN OUT --angle 90", lambda i, o: tessera.open(i).turn("rotate90").save(o), "photo.png",
     "png"),
    ("any angle on a background", "rotate IN OUT --angle 17.5 --background navy",
     lambda i, o: tessera.open(i).rotate(17.5, background=(0, 0, 128)).save(o, background=(0, 0, 128)), "photo.jpg",
     "jpg"),
    ("any angle with alpha", "rotate IN OUT --angle -30", lambda i, o: tessera.open(i).rotate(-30).save(o),
     "alpha.png", "png"),
] + [
    ("orientation %d" % n, "convert IN OUT", _convert, "o%d.jpg" % n, "png") for n in range(1, 9)
]


@pytest.mark.parametrize("name,args,call,source,ext", JOBS, ids=[j[0] for j in JOBS])
def test_tool_and_python_write_the_same_bytes(files, tmp_path, tool, name, args, call, source, ext):
    inp = str(files / source)
    by_tool = str(tmp_path / ("tool." + ext))
    by_python = str(tmp_path / ("python." + ext))
    command = [tool] + [inp if a == "IN" else by_tool if a == "OUT" else a for a in args.split()]
    run = subprocess.run(command, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    call(inp, by_python)
    with open(by_tool, "rb") as a, open(by_python, "rb") as b:
        assert a.read() == b.read()


def test_the_disagreements_are_gone(files, tmp_path):
    # A thumbnail of a picture smaller than the size is the picture's size.
    assert tessera.thumbnail(str(files / "small.jpg"), 256).size == (100, 80)
    # A GIF's transparent colour survives open and save.
    out = tmp_path / "t.png"
    tessera.save(tessera.open(str(files / "transparent.gif")), str(out))
    assert PILImage.open(out).convert("RGBA").getpixel((0, 0))[3] == 0


def test_a_setting_the_format_lacks_fails_the_same_way(files, tmp_path, tool):
    out = str(tmp_path / "x.png")
    run = subprocess.run([tool, "convert", str(files / "photo.jpg"), out, "--quality", "80"], capture_output=True,
                         text=True)
    assert run.returncode == 2
    with pytest.raises(ValueError) as raised:
        tessera.save(tessera.open(str(files / "photo.jpg")), out, max_colors=16)
    assert str(raised.value) == "PNG has no setting 'max_colors'"
    assert "PNG has no setting 'quality'" in run.stderr
    assert not os.path.exists(out)


def test_save_keywords_and_stubs_come_from_the_declarations():
    declared = {"strip", "background"}
    for fmt in tessera.formats():
        declared |= {s["name"] for s in fmt["settings"]}
    import inspect
    import re
    stubs = open(os.path.join(os.path.dirname(tessera.__file__), "__init__.pyi")).read()
    save_stub = re.search(r"def save\(\s*image.*?\) -> None", stubs, re.S).group(0)
    stub_keywords = set(re.findall(r"\n\s+(\w+):", save_stub)) - {"image", "dest", "format"}
    assert stub_keywords == declared
    thumb = set(inspect.signature(tessera.thumbnail).parameters) - {"source", "size", "auto_orient", "strict",
                                                                     "threads"}
    ops = {op["name"]: {a["name"] for a in op["args"]} for op in tessera._tessera._operations()}
    assert thumb == ops["thumbnail"] - {"size"}
