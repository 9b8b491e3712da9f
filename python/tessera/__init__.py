"""Tessera: images read by their content, written by extension, resized, turned and
rasterized by a C++ toolkit, with NumPy access to the pixels.

    import tessera, numpy
    img = tessera.open("photo.jpg")              # turned upright as its EXIF asks
    small = img.resize("1500x1500")               # fit inside, aspect ratio kept
    small.save("small.webp", quality=80)          # EXIF, ICC, XMP kept
    pixels = numpy.asarray(img)                   # (height, width, 3) uint8, no copy

Modes are named as Pillow names them: "L" (8-bit grey), "LA", "P" (palette), "PA",
"RGB", "RGBA", "I;16" (16-bit grey); and "LA;16", "RGB;16", "RGBA;16" (16-bit colour,
which Pillow lacks), "HLS", "HSV", "YCbCr".

Pixels: numpy.asarray(img) views the image's own memory for modes without alpha
(grey (h, w), colour (h, w, 3); uint8, or uint16 for 16-bit modes): writing into the
array writes the image. Images with alpha keep it first in memory (A, R, G, B); NumPy
users expect it last, so numpy.asarray gives a reordered copy (R, G, B, A or L, A),
and img.view() gives the memory itself, alpha first, without a copy.

Errors: FileNotFoundError, PermissionError, IsADirectoryError (OSError with errno and
file name) for files; FormatError (a ValueError) with the reader's reason for content
that is not an image, unsupported or damaged; MemoryError beyond the pixel limit or
memory; ValueError for arguments.

Heavy calls (open, save, encode, convert, resize, rotate, rasterize, crc) release the
GIL: threads run them side by side on every core.
"""

import os as _os
import warnings as _warnings

from . import _tessera
from ._tessera import FormatError

__version__ = _tessera.__version__
FormatError.__module__ = __name__
FormatError.__doc__ = """Content that is not an image, in a format tessera does not read, damaged, or
beyond a limit. A ValueError; str(error) is the reader's reason ("not an image
file", "PNG: CRC mismatch in chunk IDAT")."""

__all__ = [
    "FormatError",
    "PartialImageWarning",
    "Image",
    "Path",
    "open",
    "save",
    "crc",
    "thumbnail",
    "geometry_size",
    "formats",
    "resize",
    "get_pixel_limit",
    "set_pixel_limit",
    "TURNS",
]

#: The lossless turns Image.turn() takes.
TURNS = (
    "identity",
    "rotate90",
    "rotate180",
    "rotate270",
    "flip_left_right",
    "flip_top_bottom",
    "transpose",
    "transverse",
)


def _min_size(min_size):
    if min_size is None:
        return 0, 0
    w, h = min_size
    return int(w), int(h)


class _ImageMethods:
    """An image: pixels in one mode, resolution, palette and the metadata of its file.

    Made by tessera.open(), Image.from_array() or an operation on another Image.
    Attributes: mode (str), size ((width, height)), width, height, bits (per sample),
    dpi (float, settable), palette (list of (r, g, b) for "P"/"PA", else None;
    settable), metadata (dict with keys exif, icc (bytes or None), xmp, comment (str or
    None), transparent_index (int or None), frames (int); settable with such a dict).
    """

    @property
    def __array_interface__(self):
        """The image's own memory for NumPy (modes without alpha only)."""
        if self.mode in _ALPHA_MODES:
            raise AttributeError("images with alpha are reordered by __array__")
        return self._store_interface

    def __array__(self, dtype=None, copy=None):
        """The pixels as NumPy expects them: alpha last (a copy) for alpha modes."""
        import numpy

        if self.mode in _ALPHA_MODES:
            a = self._alpha_last()
        else:
            a = self.view()
            if copy:
                a = a.copy()
        return a if dtype is None else a.astype(dtype, copy=False)

    def view(self):
        """The image's memory as a NumPy array, without a copy, in the stored order:
        (height, width) for one plane, else (height, width, planes), alpha FIRST for
        alpha modes (A, R, G, B). Writing into it writes the image; the array keeps
        the image alive."""
        import numpy

        return numpy.asarray(_StoreView(self))

    def to_array(self):
        """A copy of the pixels as NumPy expects them: (h, w) grey, (h, w, 3) RGB,
        (h, w, 4) RGBA, (h, w, 2) LA (alpha last)."""
        import numpy

        return numpy.array(self, copy=True)

    @classmethod
    def from_array(cls, array, mode=None, dpi=72.0):
        """An image copied from a NumPy array (alpha last, as NumPy users keep it).

        uint8 arrays: (h, w) or (h, w, 1) -> "L", (h, w, 2) -> "LA", (h, w, 3) ->
        "RGB", (h, w, 4) -> "RGBA"; uint16 the 16-bit modes ("I;16", "LA;16",
        "RGB;16", "RGBA;16"). mode may ask for "P" (indices, then set .palette; a
        grey ramp until then), "PA", "HLS", "HSV" or "YCbCr" of the same shape.
        """
        import numpy

        a = numpy.asarray(array)
        if a.ndim == 3 and a.shape[2] == 1:
            a = a[:, :, 0]
        return _tessera._from_array(a, mode, float(dpi))

    def copy(self):
        """A copy of the image with its metadata."""
        return (self._copy())

    def convert(self, mode):
        """The image in another mode: "RGB", "RGBA", "L" or "LA".

        Palettes, grey, HLS, HSV, YCbCr and 16-bit images become 8-bit RGB (16-bit
        samples keep their high byte); "RGB" and "L" drop alpha, "RGBA" adds an
        opaque one when there is none; "L" weighs red, green and blue as Pillow does
        (0.299, 0.587, 0.114, rounded).
        """
        return (self._convert(mode))

    def turn(self, turn):
        """The image turned without loss: one of tessera.TURNS ("rotate90" is
        clockwise, "flip_left_right" mirrors about the vertical axis, "transpose"
        about the top-left diagonal). Any mode; metadata kept."""
        return (self._turn(turn))

    def resize(self, size, *, crop=False, nearest=False, threads=0):
        """The image resized, as `tessera resize` does (cubic filter when enlarging,
        the cubic stretched over the reduction when shrinking, alpha premultiplied,
        palette indices never blended).

        size: (width, height), or a geometry text as the tool and ImageMagick take it:
        "640x480" (fit inside, aspect kept), "640x480!" (exactly), "640x480^" (fill
        the box, aspect kept), "640" (width), "x480" (height), "50%", and a trailing
        ">" (only shrink) or "<" (only enlarge). crop: fill the box (WxH, or N for
        N x N) and cut it out of the centre, as the tool's --crop. nearest: the
        nearest source pixel instead of filtering. threads: 0 for every core.
        Metadata is kept. Loading with open(min_size=) or thumbnail() first makes a
        large JPEG much cheaper.
        """
        return _tessera._resize(self, size, bool(crop), bool(nearest), int(threads))

    def rotate(self, degrees, *, background=None, threads=0):
        """The image turned clockwise by any angle about its centre, on a canvas that
        holds all of it, as `tessera rotate` does (bicubic; whole quarter turns move
        the pixels exactly). background: (r, g, b) or (r, g, b, a) for the corners;
        None gives black, or transparent for images with alpha."""
        if not _tessera.HAVE_ROTATE:
            q, r = divmod(float(degrees), 90.0)
            if r == 0:
                return self.turn(("identity", "rotate90", "rotate180", "rotate270")[int(q) % 4])
            raise NotImplementedError("this build of tessera turns by quarter turns only")
        return _tessera._rotate(self, float(degrees), background, int(threads))

    def save(self, dest, format=None, **options):
        """Writes the image; see tessera.save."""
        save(self, dest, format, **options)

    def encode(self, format, **options):
        """The file bytes of the image in format ("png", "jpeg", "webp", "gif",
        "tiff", "bmp"); options as tessera.save takes them."""
        return self._encode(format.lower().lstrip("."), *_save_args(options))

    def __repr__(self):
        return "<tessera.Image %s %dx%d>" % (self.mode, self.width, self.height)


_ALPHA_MODES = frozenset(("LA", "PA", "RGBA", "LA;16", "RGBA;16", "HLSA", "HSVA", "YCbCrA"))


class _StoreView:
    """Carries the store's array interface for any mode, alpha first."""

    __slots__ = ("__array_interface__", "image")

    def __init__(self, image):
        self.image = image
        self.__array_interface__ = image._store_interface


# The methods written in Python join the compiled class, so that every image, made
# in C++ or here, is a tessera.Image.
Image = _tessera.Image
for _name, _value in vars(_ImageMethods).items():
    if _name not in ("__dict__", "__weakref__", "__module__", "__qualname__"):
        setattr(Image, _name, _value)
Image.__module__ = __name__
Image.__qualname__ = "Image"
del _name, _value


class PartialImageWarning(UserWarning):
    """An image file ended early: open() returned the rows that arrived (the rest
    filled in) and says so with this warning; strict=True raises FormatError instead."""


def _checked(img, strict):
    if img.partial is not None:
        text = "image data ends early: %d of %d rows" % img.partial
        if strict:
            raise FormatError(text)
        _warnings.warn(text, PartialImageWarning, stacklevel=3)
    return img


def open(source, *, auto_orient=True, min_size=None, strict=False):
    """Reads an image by its content (BMP, GIF, JPEG, TIFF, PNG, WebP), whatever its
    name says, with its metadata.

    source: a path (str or os.PathLike), the file's bytes (bytes, bytearray,
    memoryview), or a file object with read().
    auto_orient: turn the pixels upright as the EXIF orientation asks and set it to 1
    (as the tool does); False keeps the pixels as stored.
    min_size: (width, height), the smallest upright size you need, for a reduction to
    come: JPEG and WebP then decode at 1/2, 1/4 or 1/8 scale when that still gives at
    least this size (0 leaves a side free). To reduce to W x H, ask for 2W x 2H.
    strict: a file that ends early (a cut GIF, JPEG or TIFF whose first rows arrived)
    raises FormatError ("image data ends early: 40 of 300 rows"); by default it loads
    with the rows that arrived, a PartialImageWarning saying so and img.partial set.

    Raises FileNotFoundError, PermissionError, IsADirectoryError; FormatError with
    the reader's reason ("not an image file", "PNG: CRC mismatch in chunk IDAT");
    MemoryError for an image beyond the pixel limit or memory.
    """
    mw, mh = _min_size(min_size)
    if isinstance(source, (str, _os.PathLike)):
        return _checked(_tessera._open_path(_os.fsdecode(source), bool(auto_orient), mw, mh), strict)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _checked(_tessera._decode(source, bool(auto_orient), mw, mh), strict)
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("open() takes a path, bytes or a file object, not %s" % type(source).__name__)
    return _checked(_tessera._decode(read(), bool(auto_orient), mw, mh), strict)


def _setting_text(value):
    if isinstance(value, bool):
        return "yes" if value else "no"
    return str(value)


def _save_args(options):
    """save()'s keywords as the pipeline takes them: the format's settings by name (as
    the tool's --quality, --compression, ... give them, checked against the format's
    declarations, so a setting the format does not have is an error), strip, and the
    background as text."""
    options = dict(options)
    strip = bool(options.pop("strip", False))
    background = options.pop("background", None)
    if background is None:
        background = ""
    elif not isinstance(background, str):
        rgb = tuple(background)
        if len(rgb) != 3 or not all(isinstance(c, int) and 0 <= c <= 255 for c in rgb):
            raise ValueError("background is an (r, g, b) tuple of 0..255")
        background = "#%02x%02x%02x" % rgb
    settings = {name: _setting_text(value) for name, value in options.items() if value is not None}
    return settings, strip, background


def save(image, dest, format=None, **options):
    """Writes an image; the file is complete or untouched (written beside, renamed).

    dest: a path, written in the format of its extension (.bmp .gif .jpg .jpeg .jpe
    .tif .tiff .png .webp), or a file object with write(), then format= is needed.
    The image becomes a mode the format holds, as the tool does: alpha flattened onto
    background where the format has none, 16-bit narrowed with rounding, RGB
    quantized for GIF. Metadata (EXIF, ICC, XMP, comment) goes where the format holds
    it.

    options: quality (1..100; JPEG default 75, WebP 90), lossless (WebP),
    compression (PNG zlib level 0..9; TIFF "none", "lzw", "deflate"), progressive
    (JPEG), strip (drop metadata), background ((r, g, b), default white), rle (BMP
    RLE8), dither and max_colors (GIF).

    Raises FileNotFoundError (no such folder), PermissionError, IsADirectoryError;
    ValueError for an unknown format or bad options; MemoryError.
    """
    args = _save_args(options)
    fmt = "" if format is None else format.lower().lstrip(".")
    if isinstance(dest, (str, _os.PathLike)):
        image._save(_os.fsdecode(dest), fmt, *args)
        return
    write = getattr(dest, "write", None)
    if write is None:
        raise TypeError("save() takes a path or a file object, not %s" % type(dest).__name__)
    if not fmt:
        name = getattr(dest, "name", None)
        if isinstance(name, str) and "." in _os.path.basename(name):
            fmt = name.rsplit(".", 1)[1].lower()
        else:
            raise ValueError("save() to a file object needs format=")
    write(image._encode(fmt, *args))


def _source_of(source, what):
    """A job's input: a path as text, or the file's bytes."""
    if isinstance(source, _os.PathLike):
        return _os.fsdecode(source)
    if isinstance(source, (str, bytes, bytearray, memoryview)):
        return source
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("%s() takes a path, bytes or a file object, not %s" % (what, type(source).__name__))
    return read()


def thumbnail(source, size, *, crop=False, enlarge=False, auto_orient=True, nearest=False, threads=0,
              strict=False):
    """Opens source and reduces it to fit size, cheaply, exactly as `tessera thumbnail`
    does (the same job through the same pipeline, so the same pixels): JPEG and WebP
    are decoded at the smallest scale that keeps twice the wanted size, then resized.
    Only the ICC profile of the file's metadata is kept (EXIF, XMP and the comment
    are dropped, as the tool's thumbnails drop them).

    size: an int N (fit inside N x N), (width, height) to fit inside, or a geometry
    text ("320x240", "320x240^", ...). Pictures already smaller are not enlarged
    unless enlarge=True. crop: fill the box and cut it out of the centre. nearest:
    the nearest source pixel (and a full decode). threads: accepted for older
    callers; the pipeline uses every core and its result does not depend on it.
    strict: as for open().
    """
    if isinstance(size, int):
        geometry = str(size)
    elif isinstance(size, str):
        geometry = size
    else:
        geometry = "%dx%d" % tuple(size)
    args = {"size": geometry, "crop": _setting_text(bool(crop)), "enlarge": _setting_text(bool(enlarge)),
            "nearest": _setting_text(bool(nearest))}
    img = _tessera._run(_source_of(source, "thumbnail"), [("thumbnail", args)], bool(auto_orient), bool(strict))
    return _checked(img, strict)


def resize(source, size, *, crop=False, nearest=False, auto_orient=True, strict=False):
    """Opens source and resizes it exactly as `tessera resize` does with a file (the
    same job through the same pipeline: a JPEG or WebP at least twice the result is
    decoded at a reduced scale first), keeping its metadata. size: a geometry text as
    Image.resize takes it. tessera.resize("big.jpg", "1500x1500").save("out.jpg")
    writes the bytes of `tessera resize big.jpg out.jpg 1500x1500`.
    """
    args = {"geometry": str(size), "crop": _setting_text(bool(crop)), "nearest": _setting_text(bool(nearest))}
    img = _tessera._run(_source_of(source, "resize"), [("resize", args)], bool(auto_orient), bool(strict))
    return _checked(img, strict)


def formats():
    """What tessera reads and writes: for each format its name, extensions, whether
    it keeps alpha and 16-bit samples, and its encoder settings (the keywords save()
    takes for it) with their types, ranges, defaults and help."""
    return _tessera._formats()


def geometry_size(geometry, size):
    """The (width, height) a geometry text gives for an image of size (width,
    height), as resize() computes it: geometry_size("320x240", (1600, 1066)) is
    (320, 213)."""
    if not _tessera.HAVE_RESIZE:
        raise NotImplementedError("this build of tessera has no resize")
    return _tessera._geometry_size(geometry, int(size[0]), int(size[1]))


def crc(path):
    """The toolkit's file checksum (CRC-32 of the first half of every 2048-byte
    block, as `tessera crc` prints it in hex), as an int. Raises FileNotFoundError,
    PermissionError, IsADirectoryError."""
    return _tessera._crc(_os.fsdecode(path))


def get_pixel_limit():
    """The largest width x height any reader or operation allocates (default 2**28)."""
    return _tessera._get_pixel_limit()


def set_pixel_limit(pixels):
    """Sets the pixel limit for the whole process (0: the default, 2**28). Files
    declaring more are refused with FormatError before anything is allocated."""
    _tessera._set_pixel_limit(int(pixels))


class Path(_tessera._Path):
    """A vector outline of lines and cubic curves in pixels (y down), rasterized into
    an anti-aliased 8-bit coverage array.

        p = tessera.Path().move_to(10, 10).line_to(90, 50).line_to(10, 90).close()
        mask = p.rasterize(100, 100)        # (100, 100) uint8, 255 inside
    """

    __slots__ = ()

    def move_to(self, x, y):
        """Starts a new subpath at (x, y); returns the path."""
        super().move_to(float(x), float(y))
        return self

    def line_to(self, x, y):
        """A line from the current point to (x, y); returns the path."""
        super().line_to(float(x), float(y))
        return self

    def curve_to(self, c1x, c1y, c2x, c2y, x, y):
        """A cubic Bezier curve with control points (c1x, c1y), (c2x, c2y) to (x, y);
        returns the path."""
        super().curve_to(float(c1x), float(c1y), float(c2x), float(c2y), float(x), float(y))
        return self

    def close(self):
        """A line back to the start of the subpath; returns the path."""
        super().close()
        return self

    def add_svg(self, d):
        """Adds the outline of SVG path data (the d attribute: M L H V C S Q T A Z and
        their relative forms; quadratics and arcs become cubic curves); returns the
        path. Raises FormatError with the reason when the text is not valid path data,
        leaving the path as it was."""
        super().add_svg(str(d))
        return self

    @classmethod
    def from_svg(cls, d):
        """A new path from SVG path data (see add_svg)."""
        return cls().add_svg(d)

    def bounds(self):
        """(left, top, right, bottom) of the outline in pixels."""
        return super().bounds()

    def rasterize(self, width, height, *, rule="nonzero", level=16, origin=(0, 0)):
        """The coverage of every pixel of the width x height rectangle at origin
        (left, top) as a (height, width) uint8 array (0 outside, 255 inside).
        rule: "nonzero" or "evenodd"; level: sub-scanlines per pixel row (1..16)."""
        return super().rasterize(int(width), int(height), rule, int(level), int(origin[0]), int(origin[1]))
