# Type stubs of the tessera package (the compiled part and the Python around it).
import os
from typing import IO, Any, Dict, List, Literal, Optional, Sequence, Tuple, TypedDict, Union

import numpy
import numpy.typing

__version__: str

Mode = Literal[
    "L", "LA", "P", "PA", "RGB", "RGBA", "I;16", "LA;16", "RGB;16", "RGBA;16",
    "HLS", "HLSA", "HSV", "HSVA", "YCbCr", "YCbCrA",
]
TurnName = Literal[
    "identity", "rotate90", "rotate180", "rotate270",
    "flip_left_right", "flip_top_bottom", "transpose", "transverse",
]
TURNS: Tuple[TurnName, ...]
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, IO[bytes]]
Size = Union[Tuple[int, int], str]
Colour = Union[Tuple[int, int, int], Tuple[int, int, int, int]]

class Metadata(TypedDict):
    exif: Optional[bytes]
    icc: Optional[bytes]
    xmp: Optional[str]
    comment: Optional[str]
    transparent_index: Optional[int]
    frames: int

class FormatError(ValueError):
    """Content that is not an image, an unsupported format, or a damaged file; the
    message is the reader's reason."""

class PartialImageWarning(UserWarning):
    """An image file ended early; open() returned the rows that arrived."""

class Image:
    """An image: pixels in one mode, resolution, palette and its file's metadata."""

    @property
    def mode(self) -> str: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def bits(self) -> int: ...
    @property
    def partial(self) -> Optional[Tuple[int, int]]: ...
    dpi: float
    palette: Optional[list[Tuple[int, int, int]]]
    metadata: Metadata
    @property
    def __array_interface__(self) -> dict[str, Any]: ...
    def __array__(self, dtype: Any = ..., copy: Optional[bool] = ...) -> numpy.ndarray: ...
    def view(self) -> numpy.ndarray: ...
    def to_array(self) -> numpy.ndarray: ...
    @classmethod
    def from_array(
        cls, array: numpy.typing.ArrayLike, mode: Optional[Mode] = ..., dpi: float = ...
    ) -> Image: ...
    def copy(self) -> Image: ...
    def convert(self, mode: Literal["RGB", "RGBA", "L", "LA"]) -> Image: ...
    def turn(self, turn: TurnName) -> Image: ...
    def resize(
        self, size: Size, *, crop: bool = ..., nearest: bool = ..., threads: int = ...
    ) -> Image: ...
    def rotate(self, degrees: float, *, background: Optional[Colour] = ..., threads: int = ...) -> Image: ...
    def save(
        self,
        dest: Union[str, os.PathLike[str], IO[bytes]],
        format: Optional[str] = ...,
        *,
        quality: Optional[int] = ...,
        lossless: bool = ...,
        compression: Union[int, Literal["none", "lzw", "deflate"], None] = ...,
        progressive: bool = ...,
        strip: bool = ...,
        background: Optional[Tuple[int, int, int]] = ...,
        rle: bool = ...,
        dither: bool = ...,
        optimize: bool = ...,
        subsampling: Literal["4:2:0", "4:2:2", "4:4:4"] = ...,
        exif_raw_profile: bool = ...,
        predictor: bool = ...,
        effort: int = ...,
        near_lossless: int = ...,
        alpha_quality: int = ...,
    flavour: Literal["auto", "pbm", "pgm", "ppm", "pam"] = ...,
    plain: bool = ...,
        flavour: Literal["auto", "pbm", "pgm", "ppm", "pam"] = ...,
        plain: bool = ...,
        max_colors: int = ...,
    ) -> None: ...
    def encode(
        self,
        format: str,
        *,
        quality: Optional[int] = ...,
        lossless: bool = ...,
        compression: Union[int, Literal["none", "lzw", "deflate"], None] = ...,
        progressive: bool = ...,
        strip: bool = ...,
        background: Optional[Tuple[int, int, int]] = ...,
        rle: bool = ...,
        dither: bool = ...,
        optimize: bool = ...,
        subsampling: Literal["4:2:0", "4:2:2", "4:4:4"] = ...,
        exif_raw_profile: bool = ...,
        predictor: bool = ...,
        effort: int = ...,
        near_lossless: int = ...,
        alpha_quality: int = ...,
    flavour: Literal["auto", "pbm", "pgm", "ppm", "pam"] = ...,
    plain: bool = ...,
        flavour: Literal["auto", "pbm", "pgm", "ppm", "pam"] = ...,
        plain: bool = ...,
        max_colors: int = ...,
    ) -> bytes: ...

class Path:
    """A vector outline of lines and cubic curves in pixels, rasterized into coverage."""

    def __init__(self) -> None: ...
    def move_to(self, x: float, y: float) -> Path: ...
    def line_to(self, x: float, y: float) -> Path: ...
    def curve_to(self, c1x: float, c1y: float, c2x: float, c2y: float, x: float, y: float) -> Path: ...
    def close(self) -> Path: ...
    def add_svg(self, d: str) -> Path: ...
    @classmethod
    def from_svg(cls, d: str) -> Path: ...
    def clear(self) -> None: ...
    def bounds(self) -> Tuple[float, float, float, float]: ...
    def rasterize(
        self,
        width: int,
        height: int,
        *,
        rule: Literal["nonzero", "evenodd"] = ...,
        level: int = ...,
        origin: Tuple[int, int] = ...,
    ) -> numpy.ndarray: ...

def open(
    source: Source, *, auto_orient: bool = ..., min_size: Optional[Tuple[int, int]] = ..., strict: bool = ...
) -> Image: ...
def save(
    image: Image,
    dest: Union[str, os.PathLike[str], IO[bytes]],
    format: Optional[str] = ...,
    *,
    quality: Optional[int] = ...,
    lossless: bool = ...,
    compression: Union[int, Literal["none", "lzw", "deflate"], None] = ...,
    progressive: bool = ...,
    strip: bool = ...,
    background: Optional[Tuple[int, int, int]] = ...,
    rle: bool = ...,
    dither: bool = ...,
    optimize: bool = ...,
    subsampling: Literal["4:2:0", "4:2:2", "4:4:4"] = ...,
    exif_raw_profile: bool = ...,
    predictor: bool = ...,
    effort: int = ...,
    near_lossless: int = ...,
    alpha_quality: int = ...,
    flavour: Literal["auto", "pbm", "pgm", "ppm", "pam"] = ...,
    plain: bool = ...,
    max_colors: int = ...,
) -> None: ...
def thumbnail(
    source: Source,
    size: Union[int, Tuple[int, int], str],
    *,
    crop: bool = ...,
    enlarge: bool = ...,
    auto_orient: bool = ...,
    nearest: bool = ...,
    threads: int = ...,
    strict: bool = ...,
) -> Image: ...
def resize(
    source: Source, size: str, *, crop: bool = ..., nearest: bool = ..., auto_orient: bool = ..., strict: bool = ...
) -> Image: ...
def formats() -> List[Dict[str, Any]]: ...
def geometry_size(geometry: str, size: Tuple[int, int]) -> Tuple[int, int]: ...
def crc(path: Union[str, os.PathLike[str]]) -> int: ...
def get_pixel_limit() -> int: ...
def set_pixel_limit(pixels: int) -> None: ...
