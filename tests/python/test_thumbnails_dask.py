# The Dask thumbnail example on a small folder, on a LocalCluster of two worker
# processes (localhost only): every good file gives a thumbnail of the right size, a
# damaged one is reported without stopping the others, and the exit status says so.
import os
import subprocess
import sys

import numpy
from PIL import Image as PILImage

import tessera
from conftest import smooth_rgb

SOURCE = os.environ.get("TESSERA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE = os.path.join(SOURCE, "examples", "python", "thumbnails_dask.py")


def test_thumbnails_of_a_folder_on_two_workers(tmp_path):
    src, out = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    sizes = {}
    for i, (w, h) in enumerate([(320, 200), (200, 320), (64, 48), (500, 500), (330, 210), (90, 400)]):
        ext = ("jpg", "png", "webp")[i % 3]
        PILImage.fromarray(smooth_rgb(w, h, seed=i)).save(src / ("img%d.%s" % (i, ext)))
        sizes["img%d" % i] = (w, h)
    (src / "broken.jpg").write_bytes(b"\xff\xd8\xff\xe0" + b"\0" * 64)

    run = subprocess.run(
        [sys.executable, EXAMPLE, str(src), str(out), "--size", "100", "--workers", "2"],
        capture_output=True, text=True, timeout=600,
    )
    assert run.returncode == 1, run.stderr
    assert "broken.jpg" in run.stderr and "JPEG" in run.stderr
    assert "6 thumbnails" in run.stdout and "1 failed" in run.stdout
    assert sorted(os.listdir(out)) == sorted("%s.jpg" % n for n in sizes)
    for name, (w, h) in sizes.items():
        thumb = tessera.open(out / (name + ".jpg"))
        scale = min(1.0, 100.0 / max(w, h))
        assert thumb.size == tessera.geometry_size("100x100>", (w, h))
        assert abs(thumb.width - w * scale) <= 1 and abs(thumb.height - h * scale) <= 1
        # The picture, not noise: close to the source reduced by Pillow.
        with PILImage.open(src / [n for n in os.listdir(src) if n.startswith(name + ".")][0]) as pil:
            ref = numpy.asarray(pil.convert("RGB").resize(thumb.size, PILImage.LANCZOS)).astype(int)
        assert numpy.abs(numpy.asarray(thumb).astype(int) - ref).mean() < 12
