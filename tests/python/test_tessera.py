# The Python module: NumPy and Pillow round trips, exceptions per cause, the
# operations against the tool, and the GIL released by heavy calls.
import errno
import gc
import io
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy
import pytest
from PIL import Image as PILImage

import tessera
from conftest import smooth_rgb


def test_version_is_the_project_version():
    assert tessera.__version__.count(".") == 2
    assert isinstance(tessera.FormatError("x"), ValueError)


# ---- NumPy ----

RNG = numpy.random.default_rng(11)
ARRAYS = [
    # array, mode, zero-copy through numpy.asarray
    (RNG.integers(0, 256, (7, 13), dtype=numpy.uint8), "L", True),
    (RNG.integers(0, 256, (7, 13, 2), dtype=numpy.uint8), "LA", False),
    (RNG.integers(0, 256, (7, 13, 3), dtype=numpy.uint8), "RGB", True),
    (RNG.integers(0, 256, (7, 13, 4), dtype=numpy.uint8), "RGBA", False),
    (RNG.integers(0, 65536, (7, 13), dtype=numpy.uint16), "I;16", True),
    (RNG.integers(0, 65536, (5, 3, 3), dtype=numpy.uint16), "RGB;16", True),
    (RNG.integers(0, 65536, (5, 3, 4), dtype=numpy.uint16), "RGBA;16", False),
]


@pytest.mark.parametrize("array,mode,zero_copy", ARRAYS, ids=[a[1] for a in ARRAYS])
def test_arrays_round_trip_with_alpha_last_and_views_share_memory(array, mode, zero_copy):
    img = tessera.Image.from_array(array)
    assert img.mode == mode and img.size == (array.shape[1], array.shape[0])
    back = numpy.asarray(img)
    assert back.dtype == array.dtype
    numpy.testing.assert_array_equal(back, array)
    # The store itself: alpha first, shared with the image.
    store = img.view()
    expected_store = numpy.concatenate([array[..., -1:], array[..., :-1]], axis=2) if not zero_copy else array
    numpy.testing.assert_array_equal(store, expected_store)
    store.flat[0] = store.flat[0] ^ 1
    assert numpy.asarray(img).flat[0 if zero_copy else array.shape[-1] - 1] != (array.flat[0 if zero_copy else array.shape[-1] - 1])
    assert numpy.shares_memory(numpy.asarray(img), img.view()) == zero_copy


def test_array_outlives_its_image():
    # The array's base holds the image: under AddressSanitizer a freed store fails here.
    a = numpy.asarray(tessera.Image.from_array(numpy.full((64, 64, 3), 77, numpy.uint8)))
    gc.collect()
    assert a.base is not None and int(a.sum()) == 77 * 64 * 64 * 3
    v = tessera.Image.from_array(numpy.full((8, 8, 4), 9, numpy.uint8)).view()
    gc.collect()
    assert int(v.sum()) == 9 * 8 * 8 * 4


@pytest.mark.parametrize(
    "bad,error",
    [
        (numpy.zeros((4, 4), numpy.float32), TypeError),
        (numpy.zeros((4, 4, 5), numpy.uint8), ValueError),
        (numpy.zeros((4,), numpy.uint8), ValueError),
        (numpy.zeros((0, 4), numpy.uint8), ValueError),
    ],
)
def test_from_array_refuses_what_no_mode_holds(bad, error):
    with pytest.raises(error):
        tessera.Image.from_array(bad)


def test_palette_images_from_indices_and_pillow():
    idx = numpy.arange(12, dtype=numpy.uint8).reshape(3, 4) % 3
    img = tessera.Image.from_array(idx, mode="P")
    img.palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
    data = img.encode("png")
    pil = PILImage.open(io.BytesIO(data))
    assert pil.mode == "P" and pil.getpalette()[:9] == [255, 0, 0, 0, 255, 0, 0, 0, 255]
    numpy.testing.assert_array_equal(numpy.asarray(pil), idx)
    back = tessera.open(data)
    assert back.mode == "P" and back.palette[:3] == [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
    with pytest.raises(ValueError):
        tessera.Image.from_array(idx).palette = [(1, 2, 3)]


# ---- files, through Pillow both ways ----

PILLOW_CASES = [
    # Pillow mode, array maker, extension
    ("L", lambda: smooth_rgb(33, 21)[..., 0], "png"),
    ("RGB", lambda: smooth_rgb(33, 21), "png"),
    ("RGBA", lambda: numpy.dstack([smooth_rgb(33, 21), smooth_rgb(33, 21, 5)[..., :1]]), "png"),
    ("I;16", lambda: smooth_rgb(33, 21)[..., 0].astype(numpy.uint16) * 257 + 3, "png"),
    ("RGB", lambda: smooth_rgb(33, 21), "bmp"),
    ("RGB", lambda: smooth_rgb(33, 21), "tif"),
    ("RGBA", lambda: numpy.dstack([smooth_rgb(33, 21), smooth_rgb(33, 21, 5)[..., :1]]), "tif"),
    ("RGBA", lambda: numpy.dstack([smooth_rgb(33, 21), smooth_rgb(33, 21, 5)[..., :1]]), "webp"),
]


@pytest.mark.parametrize("mode,make,ext", PILLOW_CASES, ids=["%s-%s" % (c[0], c[2]) for c in PILLOW_CASES])
def test_lossless_files_round_trip_through_pillow(tmp_path, mode, make, ext):
    array = make()
    options = {"lossless": True} if ext == "webp" else {}
    # tessera writes, Pillow reads.
    ours = tmp_path / ("ours." + ext)
    tessera.Image.from_array(array).save(ours, **options)
    with PILImage.open(ours) as pil:
        numpy.testing.assert_array_equal(numpy.asarray(pil), array)
    # Pillow writes, tessera reads; and Pillow takes our array as it is.
    theirs = tmp_path / ("theirs." + ext)
    PILImage.fromarray(array).save(theirs, **options)
    img = tessera.open(theirs)
    assert img.mode == mode
    numpy.testing.assert_array_equal(numpy.asarray(img), array)
    numpy.testing.assert_array_equal(numpy.asarray(PILImage.fromarray(numpy.asarray(img))), array)


def test_jpeg_decodes_as_pillow_does_and_metadata_survives(tmp_path, photo):
    ours = tessera.open(photo)
    with PILImage.open(photo) as pil:
        diff = numpy.abs(numpy.asarray(ours).astype(int) - numpy.asarray(pil).astype(int))
    assert ours.mode == "RGB" and diff.max() <= 1
    # EXIF orientation 6 (turned a quarter counter-clockwise), comment and XMP.
    exif = PILImage.Exif()
    exif[0x0112] = 6
    src = tmp_path / "turned.jpg"
    PILImage.fromarray(smooth_rgb(40, 30)).save(src, exif=exif.tobytes(), comment=b"hello")
    upright = tessera.open(src)
    assert upright.size == (30, 40)
    assert tessera.open(src, auto_orient=False).size == (40, 30)
    md = upright.metadata
    assert md["exif"][:4] in (b"II*\0", b"MM\0*") and md["comment"] == "hello"
    md["xmp"] = '<x:xmpmeta xmlns:x="adobe:ns:meta/">é</x:xmpmeta>'
    upright.metadata = md
    out = tmp_path / "out.jpg"
    upright.save(out)
    again = tessera.open(out, auto_orient=False)
    assert again.metadata["comment"] == "hello" and again.metadata["xmp"] == md["xmp"]
    with PILImage.open(out) as pil:
        assert pil.getexif().get(0x0112) == 1
    assert tessera.open(out).metadata["exif"] is not None
    assert tessera.open(out, auto_orient=False).size == (30, 40)
    # strip drops it all.
    upright.save(out, strip=True)
    stripped = tessera.open(out).metadata
    assert stripped["exif"] is None and stripped["comment"] is None and stripped["xmp"] is None


def test_open_takes_bytes_and_file_objects_and_save_writes_them(photo):
    data = photo.read_bytes()
    a = numpy.asarray(tessera.open(data))
    for source in (bytearray(data), memoryview(data), io.BytesIO(data)):
        numpy.testing.assert_array_equal(numpy.asarray(tessera.open(source)), a)
    buf = io.BytesIO()
    tessera.open(data).save(buf, format="PNG")
    assert buf.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    numpy.testing.assert_array_equal(numpy.asarray(tessera.open(buf.getvalue())), a)
    with pytest.raises(ValueError):
        tessera.open(data).save(io.BytesIO())


def test_save_converts_to_what_the_format_holds(tmp_path):
    rgba = numpy.zeros((4, 4, 4), numpy.uint8)
    rgba[..., 0] = 200  # red, fully transparent: flattened onto the background
    img = tessera.Image.from_array(rgba)
    img.save(tmp_path / "a.jpg", background=(0, 0, 255), quality=100)
    with PILImage.open(tmp_path / "a.jpg") as pil:
        px = numpy.asarray(pil)[1, 1]
    assert pil.mode == "RGB" and px[2] > 240 and px[0] < 16
    deep = tessera.Image.from_array(numpy.full((2, 2), 0xFF00, numpy.uint16))
    deep.save(tmp_path / "d.bmp")
    assert numpy.asarray(tessera.open(tmp_path / "d.bmp")).flat[0] == 254


def test_shrink_on_load_gives_at_least_the_size_asked(photo):
    img = tessera.open(photo, min_size=(150, 110))
    assert 150 <= img.width <= 640 and 110 <= img.height <= 480
    assert img.width * 480 == img.height * 640


# ---- exceptions ----


def _unreadable_check(target):
    """PermissionError for a file its user cannot read; as root, checked as nobody."""
    code = (
        "import errno, tessera, sys\n"
        "try:\n"
        "    tessera.open(sys.argv[1])\n"
        "except PermissionError as e:\n"
        "    sys.exit(0 if e.errno == errno.EACCES and e.filename == sys.argv[1] else 3)\n"
        "sys.exit(2)\n"
    )
    if os.geteuid() != 0:
        return subprocess.run([sys.executable, "-c", code, target]).returncode
    return subprocess.run([sys.executable, "-c", code, target], user=65534, group=65534).returncode


def test_os_errors_name_the_cause_and_the_file(tmp_path):
    missing = str(tmp_path / "missing.png")
    with pytest.raises(FileNotFoundError) as e:
        tessera.open(missing)
    assert e.value.errno == errno.ENOENT and e.value.filename == missing
    with pytest.raises(IsADirectoryError):
        tessera.open(tmp_path)
    with pytest.raises(FileNotFoundError):
        tessera.crc(missing)
    img = tessera.Image.from_array(numpy.zeros((2, 2), numpy.uint8))
    with pytest.raises(FileNotFoundError):
        img.save(tmp_path / "no" / "such" / "folder.png")
    with pytest.raises(IsADirectoryError):
        os.mkdir(tmp_path / "dir.png")
        img.save(tmp_path / "dir.png")
    # Unreadable file, in a folder everyone may enter.
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        secret = os.path.join(folder, "secret.png")
        img.save(secret)
        os.chmod(secret, 0o000)
        assert _unreadable_check(secret) == 0
    finally:
        os.chmod(secret, 0o600)
        os.remove(secret)
        os.rmdir(folder)


@pytest.mark.parametrize(
    "content,words",
    [
        (b"just some text, not a picture\n" * 4, "not an image"),
        (b"\x89PNG\r\n\x1a\n" + b"\0" * 40, "PNG"),
        (b"\xff\xd8\xff\xe0" + b"\0" * 40, "JPEG"),
        (b"GIF89a\x01\x00", "GIF"),
    ],
    ids=["text", "png-damaged", "jpeg-damaged", "gif-truncated"],
)
def test_content_errors_raise_format_error_with_the_readers_reason(tmp_path, content, words):
    path = tmp_path / "bad.png"
    path.write_bytes(content)
    for source in (path, content):
        with pytest.raises(tessera.FormatError) as e:
            tessera.open(source)
        assert words in str(e.value)


@pytest.mark.parametrize("fmt", ["JPEG", "GIF"])
def test_a_cut_file_loads_its_first_rows_with_a_warning_or_fails_when_strict(fmt):
    buf = io.BytesIO()
    PILImage.fromarray(smooth_rgb(256, 192)).save(buf, fmt, interlace=False)  # rows top down
    whole = buf.getvalue()
    cut = whole[: len(whole) * 6 // 10]
    assert tessera.open(whole).partial is None
    with pytest.warns(tessera.PartialImageWarning, match=r"image data ends early: \d+ of 192 rows"):
        img = tessera.open(cut)
    rows, declared = img.partial
    assert declared == 192 and 0 < rows < 192 and img.size == (256, 192)
    numpy.testing.assert_array_equal(numpy.asarray(img)[:rows], numpy.asarray(tessera.open(whole))[:rows])
    with pytest.raises(tessera.FormatError, match="image data ends early: %d of 192 rows" % rows):
        tessera.open(cut, strict=True)
    with pytest.raises(tessera.FormatError):
        tessera.thumbnail(cut, 16, strict=True)


def test_pixel_limit_refuses_before_decoding():
    data = tessera.Image.from_array(numpy.zeros((40, 40), numpy.uint8)).encode("png")
    old = tessera.get_pixel_limit()
    tessera.set_pixel_limit(1000)
    try:
        with pytest.raises(tessera.FormatError) as e:
            tessera.open(data)
        assert "limit" in str(e.value)
    finally:
        tessera.set_pixel_limit(old)
    assert tessera.open(data).size == (40, 40)


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda img, d: img.save(os.path.join(d, "x.heic")), ValueError),
        (lambda img, d: img.encode("pdf"), ValueError),
        (lambda img, d: img.save(os.path.join(d, "x.png"), format="jpeg"), ValueError),
        (lambda img, d: img.save(os.path.join(d, "x.jpg"), quality=0), ValueError),
        (lambda img, d: img.convert("CMYK"), ValueError),
        (lambda img, d: img.turn("sideways"), ValueError),
        (lambda img, d: img.resize("12xy"), ValueError),
        (lambda img, d: img.resize((0, 5)), ValueError),
        (lambda img, d: tessera.open(12), TypeError),
        (lambda img, d: tessera.Path().move_to(1, 1).line_to(5, 5).rasterize(10, 10, rule="winding"), ValueError),
    ],
)
def test_bad_arguments_raise_value_errors(tmp_path, call, error):
    img = tessera.Image.from_array(numpy.zeros((3, 3, 3), numpy.uint8))
    with pytest.raises(error):
        call(img, str(tmp_path))


def test_a_path_past_the_edge_limit_is_refused_with_its_reason():
    # Curves spanning the whole coordinate range flatten to hundreds of edges each.
    path = tessera.Path().move_to(0, 0)
    for _ in range(25000):
        path.curve_to(-30000, 30000, 30000, 30000, 0, 0)
    with pytest.raises(ValueError, match="more than 4194304 edges"):
        path.rasterize(200, 200)


# ---- operations ----


def test_convert_matches_pillow():
    rgb = smooth_rgb(31, 17)
    img = tessera.Image.from_array(rgb)
    numpy.testing.assert_array_equal(numpy.asarray(img.convert("L")), numpy.asarray(PILImage.fromarray(rgb).convert("L")))
    rgba = numpy.asarray(img.convert("RGBA"))
    assert rgba.shape == (17, 31, 4) and (rgba[..., 3] == 255).all()
    numpy.testing.assert_array_equal(numpy.asarray(img.convert("RGBA").convert("RGB")), rgb)
    grey16 = tessera.Image.from_array(numpy.full((2, 3), 0x1234, numpy.uint16))
    assert numpy.asarray(grey16.convert("RGB")).tolist() == [[[0x12] * 3] * 3] * 2
    p = tessera.Image.from_array(numpy.array([[0, 1]], numpy.uint8), mode="P")
    p.palette = [(10, 20, 30), (40, 50, 60)]
    assert numpy.asarray(p.convert("RGB")).tolist() == [[[10, 20, 30], [40, 50, 60]]]


TURNS = {
    "identity": lambda a: a,
    "rotate90": lambda a: numpy.rot90(a, -1),
    "rotate180": lambda a: numpy.rot90(a, 2),
    "rotate270": lambda a: numpy.rot90(a, 1),
    "flip_left_right": lambda a: a[:, ::-1],
    "flip_top_bottom": lambda a: a[::-1],
    "transpose": lambda a: a.transpose(1, 0, 2),
    "transverse": lambda a: a[::-1, ::-1].transpose(1, 0, 2),
}


@pytest.mark.parametrize("turn", sorted(TURNS))
def test_turns_move_pixels_as_numpy_does(turn):
    a = numpy.dstack([smooth_rgb(7, 5), numpy.arange(35, dtype=numpy.uint8).reshape(5, 7, 1)])
    img = tessera.Image.from_array(a)
    img.metadata = dict(img.metadata, comment="kept")
    out = img.turn(turn)
    numpy.testing.assert_array_equal(numpy.asarray(out), TURNS[turn](a))
    assert out.metadata["comment"] == "kept"
    assert set(tessera.TURNS) == set(TURNS)


def _tool_pixels(tool, args, out):
    subprocess.run([tool] + [str(a) for a in args], check=True, capture_output=True)
    return numpy.asarray(tessera.open(out))


@pytest.mark.parametrize(
    "geometry,crop,size",
    [("64x48", False, (64, 48)), ("50%", False, (320, 240)), ("x100", False, (133, 100)),
     ("100x100!", False, (100, 100)), ("90x90^", False, (120, 90)), ("90x90", True, (90, 90)),
     ("2000x2000>", False, (640, 480))],
)
def test_resize_gives_the_tools_sizes_and_bytes(tmp_path, tool, photo, geometry, crop, size):
    # On a PNG (read at full size) resize() is `tessera resize`; on the JPEG,
    # thumbnail() is the tool's reduced decode and resize.
    png = tmp_path / "photo.png"
    tessera.open(photo).save(png)
    img = tessera.open(png)
    out = img.resize(geometry, crop=crop)
    assert out.size == size
    if not crop:
        assert tessera.geometry_size(geometry, img.size) == size
    extra = ["--crop"] if crop else []
    theirs = _tool_pixels(tool, ["resize", png, tmp_path / "t.png", geometry] + extra, tmp_path / "t.png")
    numpy.testing.assert_array_equal(numpy.asarray(out), theirs)
    thumb = tessera.thumbnail(photo, geometry, crop=crop)
    theirs = _tool_pixels(tool, ["resize", photo, tmp_path / "j.png", geometry] + extra, tmp_path / "j.png")
    numpy.testing.assert_array_equal(numpy.asarray(thumb), theirs)


def test_resize_is_the_same_on_any_number_of_threads(photo):
    img = tessera.open(photo)
    one = numpy.asarray(img.resize((201, 149), threads=1))
    for threads in (2, 3):
        numpy.testing.assert_array_equal(numpy.asarray(img.resize((201, 149), threads=threads)), one)
    assert tessera.thumbnail(photo, 100).size == (100, 75)
    assert tessera.geometry_size("320x240", (1600, 1066)) == (320, 213)


@pytest.mark.parametrize("degrees", [30, -12.5, 90])
def test_rotate_gives_the_tools_bytes(tmp_path, tool, photo, degrees):
    img = tessera.open(photo).resize((120, 90))
    src = tmp_path / "small.png"
    img.save(src)
    ours = img.rotate(degrees, background=(255, 255, 255))
    theirs = _tool_pixels(tool, ["rotate", src, tmp_path / "r.png", "--angle", degrees, "--background", "white"],
                          tmp_path / "r.png")
    numpy.testing.assert_array_equal(numpy.asarray(ours), theirs)


def test_paths_rasterize_as_the_tool_does(tmp_path, tool):
    p = tessera.Path().move_to(10, 10).line_to(30.5, 10).line_to(30.5, 30).line_to(10, 30).close()
    p.move_to(5, 35).curve_to(15, 25, 25, 45, 35, 35).line_to(35, 38).line_to(5, 38).close()
    assert p.bounds() == pytest.approx((5, 10, 35, 38), abs=0.6)
    for rule in ("nonzero", "evenodd"):
        mask = p.rasterize(40, 40, rule=rule)
        assert mask.shape == (40, 40) and mask.dtype == numpy.uint8
        assert mask[29, 29] == 255 and mask[5, 5] == 0 and 100 < mask[20, 30] < 160
        theirs = _tool_pixels(
            tool,
            ["raster", "M10 10 L30.5 10 L30.5 30 L10 30 Z M5 35 C15 25 25 45 35 35 L35 38 L5 38 Z", tmp_path / "m.png",
             "--size", "40x40", "--" + rule],
            tmp_path / "m.png",
        )
        numpy.testing.assert_array_equal(mask, theirs if theirs.ndim == 2 else theirs[..., 0])
    shifted = p.rasterize(20, 20, origin=(10, 10))
    numpy.testing.assert_array_equal(shifted, p.rasterize(40, 40)[10:30, 10:30])
    # The same outline from SVG path data, and a circle of arcs as the tool draws it.
    svg = tessera.Path.from_svg("M10 10 H30.5 V30 H10 Z m-5 25 c10 -10 20 10 30 0 v3 h-30 z")
    numpy.testing.assert_array_equal(svg.rasterize(40, 40), p.rasterize(40, 40))
    circle = "M20 5 A15 15 0 0 1 20 35 A15 15 0 0 1 20 5 Z"
    theirs = _tool_pixels(tool, ["raster", circle, tmp_path / "c.png", "--size", "40x40"], tmp_path / "c.png")
    numpy.testing.assert_array_equal(tessera.Path.from_svg(circle).rasterize(40, 40),
                                     theirs if theirs.ndim == 2 else theirs[..., 0])
    before = svg.bounds()
    with pytest.raises(tessera.FormatError, match="SVG path"):
        svg.add_svg("M1 1 X")
    assert svg.bounds() == before


def test_crc_is_the_tools(tool, photo):
    out = subprocess.run([tool, "crc", str(photo)], check=True, capture_output=True, text=True).stdout
    assert ("%08x" % tessera.crc(photo)) in out.lower()


def test_help_explains_every_public_call():
    for name in tessera.__all__:
        obj = getattr(tessera, name)
        if callable(obj):
            assert obj.__doc__ and len(obj.__doc__) > 40, name
    for name in ("open", "save", "resize", "rotate", "turn", "convert", "from_array", "view", "encode"):
        assert getattr(tessera.Image, name, getattr(tessera, name, None)).__doc__, name
    assert "min_size" in tessera.open.__doc__ and "FormatError" in tessera.open.__doc__


# ---- the GIL ----
#
# Proof that a call runs without the GIL, whatever the machine's load: another
# thread executes Python code (it needs the GIL for that) while the call is under
# way. Timestamps are taken in Python around each call; a thread holding the GIL can
# lose it only between bytecodes, for about one switch interval, so only the middle
# of a window, MARGIN away from both ends, counts. With the GIL held through the
# call, no other thread's timestamp can fall there.
SWITCH = 0.001
MARGIN = 0.010

_BIG = {}


def _big(big_photo):
    if not _BIG:
        _BIG["jpeg"] = tessera.open(big_photo)
        _BIG["rgb"] = tessera.Image.from_array(numpy.tile(numpy.asarray(_BIG["jpeg"]), (2, 2, 1)))
        sparse = os.path.join(os.path.dirname(str(big_photo)), "sparse.bin")
        with open(sparse, "wb") as f:
            f.truncate(768 << 20)
        _BIG["sparse"] = sparse
    return _BIG


HEAVY = {
    "open": lambda b, path: tessera.open(path),
    "encode": lambda b, path: b["jpeg"].encode("png", compression=6),
    "resize": lambda b, path: b["rgb"].resize((4000, 2667), threads=1),
    "rotate": lambda b, path: b["jpeg"].rotate(17, threads=1),
    "convert": lambda b, path: b["rgb"].convert("L"),
    "raster": lambda b, path: tessera.Path().move_to(0, 0).curve_to(8000, 0, 0, 8000, 8000, 8000).close()
    .rasterize(8000, 8000),
    "crc": lambda b, path: tessera.crc(b["sparse"]),
}


def _inside(stamps, window):
    lo, hi = window[0] + MARGIN, window[1] - MARGIN
    return sum(1 for t in stamps if lo < t < hi)


@pytest.mark.parametrize("call", sorted(HEAVY))
def test_heavy_calls_let_other_threads_run(big_photo, call):
    b = _big(big_photo)
    stamps, started, stop = [], threading.Event(), threading.Event()

    def ticker():
        started.set()
        while not stop.is_set():
            stamps.append(time.perf_counter())
            for _ in range(200):
                pass

    old = sys.getswitchinterval()
    sys.setswitchinterval(SWITCH)
    t = threading.Thread(target=ticker)
    t.start()
    started.wait()
    try:
        t0 = time.perf_counter()
        HEAVY[call](b, big_photo)
        window = (t0, time.perf_counter())
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    assert window[1] - window[0] > 3 * MARGIN, "%s took only %.3f s: too short to tell" % (call, window[1] - window[0])
    assert _inside(stamps, window) >= 3, "%s held the GIL for %.3f s" % (call, window[1] - window[0])


def test_two_threads_decode_side_by_side(big_photo):
    # Two threads of a pool each open the same large JPEG several times: each
    # thread's Python runs between its calls while the other thread is inside one,
    # which a call holding the GIL would forbid. The throughput against one thread
    # is printed (pytest -s); it needs a quiet machine, so it is not asserted.
    from concurrent.futures import ThreadPoolExecutor

    tessera.open(big_photo)
    windows = {0: [], 1: []}

    def work(k):
        for _ in range(4):
            t0 = time.perf_counter()
            tessera.open(big_photo)
            windows[k].append((t0, time.perf_counter()))

    t0 = time.perf_counter()
    work(0)
    serial = time.perf_counter() - t0
    windows = {0: [], 1: []}
    old = sys.getswitchinterval()
    sys.setswitchinterval(SWITCH)
    try:
        t0 = time.perf_counter()
        with ThreadPoolExecutor(2) as pool:
            list(pool.map(work, (0, 1)))
        parallel = time.perf_counter() - t0
    finally:
        sys.setswitchinterval(old)
    print("\n4 decodes on one thread %.3f s; 2 x 4 on two threads %.3f s: %.2fx the throughput"
          % (serial, parallel, 2 * serial / parallel))
    stamps = {k: [t for w in windows[k] for t in w] for k in windows}
    inside = sum(_inside(stamps[1 - k], w) for k in windows for w in windows[k])
    assert inside >= 1
