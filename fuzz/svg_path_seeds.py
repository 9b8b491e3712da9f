#!/usr/bin/env python3
"""Writes the seed corpus of the svg_path fuzz target (fuzz/corpus/svg_path): one
text per file, covering every command, relative forms, implicit repeats, the number
grammar (exponents, "1.5.5", flags without separators) and arcs near the limits.

Run from the repository root: python3 fuzz/svg_path_seeds.py
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "svg_path")

SEEDS = {
    "lines": "M10 10 L30 10 30 30 H10 V20 h5 v-5 l-5-5z",
    "curves": "M2 10 C2 2 10 2 10 10 S18 18 18 10 c0 4 -4 4 -4 0 s-4 4 -4 0 Z",
    "quadratics": "M0 30 Q15 0 30 30 T60 30 q5 5 10 0 t10 0 10 0",
    "arcs": "M10 0 A10 10 0 0 1 0 10 a5 5 30 1 0 10 10 A0 4 0 0 0 3 3 a1 1 0 0010 0 Z",
    "numbers": "M1e1-2E-1L.5.5 1.5.5 +3,-4e+0 m-.5-.5 z",
    "huge_arc": "M-32000 0 A32000 20000 45 1 1 32000 0 a1e6 1e6 0 0 1 1 1",
    "subpaths": "M1 1 L5 1 L5 5 Z L3 0 m2 2 h1 z Z",
    # Half turns of radius 3000 back and forth: a megabyte of these once took 800 MB.
    "arc_train": "M0 0" + " A3000 3000 0 1 0 6000 0 A3000 3000 0 1 0 0 0" * 40,
}

os.makedirs(OUT, exist_ok=True)
for name, text in SEEDS.items():
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)
