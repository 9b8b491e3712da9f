# Shared fixtures of the Python tests: images made at test time with NumPy and Pillow,
# the built tool for comparisons. The module comes from PYTHONPATH (ctest points it
# at <build>/python); TESSERA_TOOL names the built `tessera` program.
import os
import shutil

import numpy
import pytest
from PIL import Image as PILImage


def smooth_rgb(width, height, seed=7):
    """A photo-like RGB array: smooth gradients plus a little noise."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float64)
    r = 128 + 100 * numpy.sin(x / 17.0) * numpy.cos(y / 23.0)
    g = 128 + 100 * numpy.sin((x + y) / 31.0)
    b = 255 * x / max(width - 1, 1)
    a = numpy.stack([r, g, b], axis=2) + rng.normal(0, 6, (height, width, 3))
    return numpy.clip(a, 0, 255).astype(numpy.uint8)


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("TESSERA_TOOL") or shutil.which("tessera")
    if not path:
        pytest.fail("TESSERA_TOOL does not name the built tessera program")
    return path


@pytest.fixture(scope="session")
def photo(tmp_path_factory):
    """A 640 x 480 JPEG written by Pillow."""
    path = tmp_path_factory.mktemp("photo") / "photo.jpg"
    PILImage.fromarray(smooth_rgb(640, 480)).save(path, quality=90)
    return path


@pytest.fixture(scope="session")
def big_photo(tmp_path_factory):
    """A 2400 x 1600 JPEG, large enough that one decode takes a while."""
    path = tmp_path_factory.mktemp("big") / "big.jpg"
    PILImage.fromarray(smooth_rgb(2400, 1600, seed=3)).save(path, quality=92)
    return path
