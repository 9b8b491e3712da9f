"""The command-line benchmark's summary: hyperfine's JSON results (and peak memories
in KiB) from cli_bench.sh, printed as a Markdown table with each peer's ratio to
tessera, then the goals each ratio is held against.

    summary.py RESULTS_DIR CORES
"""
import json
import os
import sys

results, cores = sys.argv[1], sys.argv[2]


def load(name):
    with open(os.path.join(results, name + ".json")) as f:
        return json.load(f)["results"]


def peak(name):
    path = os.path.join(results, name + ".kib")
    try:
        with open(path) as f:
            return int(f.read().split()[-1]) / 1024.0
    except (OSError, ValueError, IndexError):
        return None


tasks = [
    ("thumbs", "200 JPEGs 1600x1200 to fit 256x256", None),
    ("large160", "one 6000x4000 JPEG to 160 px", "large160"),
    ("large1500", "one 6000x4000 JPEG to 1500 px", "large1500"),
    ("info", "header of 200 JPEGs", None),
]
print("| task | command | mean (s) | peak memory | tessera's speed-up |")
print("|---|---|---|---|---|")
best = {}
for key, title, memory in tasks:
    rows = load(key)
    ours = rows[0]["mean"]
    for i, r in enumerate(rows):
        name = r["command"]
        mib = ""
        if memory:
            kib = peak(memory + ("-tessera" if i == 0 else "-vipsthumbnail"))
            mib = "%.0f MiB" % kib if kib is not None else ""
        ratio = "-" if i == 0 else "%.2fx" % (r["mean"] / ours)
        spread = " ± %.3f" % r["stddev"] if r.get("stddev") is not None else ""
        print("| %s | `%s` | %.3f%s | %s | %s |" % (title if i == 0 else "", name, r["mean"], spread, mib, ratio))
    best[key] = (ours, rows[1:])

print()
print("Goals (ratio = peer time / tessera time; above 1 tessera is faster):")


def goal(text, ok):
    print("- %s: %s" % (text, "met" if ok else "NOT met"))


ours, peers = best["thumbs"]
vips = min(r["mean"] for r in peers if r["command"].startswith("vipsthumbnail"))
print("- thumbnails: %.2fx the better vipsthumbnail" % (vips / ours))
goal("thumbnails at least 1.5x the better vipsthumbnail", vips / ours >= 1.5)
ours, peers = best["large160"]
print("- 6000x4000 to 160 px: %.2fx vipsthumbnail" % (peers[0]["mean"] / ours))
goal("to 160 px at most vipsthumbnail's wall time", ours <= peers[0]["mean"])
m_ours, m_vips = peak("large160-tessera"), peak("large160-vipsthumbnail")
if m_ours is not None and m_vips is not None:
    print("- 6000x4000 to 160 px peak memory: tessera %.0f MiB, vipsthumbnail %.0f MiB" % (m_ours, m_vips))
    goal("to 160 px peak memory at most vipsthumbnail's", m_ours <= m_vips)
ours, peers = best["large1500"]
print("- 6000x4000 to 1500 px: %.2fx vipsthumbnail" % (peers[0]["mean"] / ours))
goal("to 1500 px at least 1.5x faster than vipsthumbnail", peers[0]["mean"] / ours >= 1.5)
ours, peers = best["info"]
identify = [r for r in peers if r["command"] == "identify"][0]["mean"]
print("- info: %.2fx identify" % (identify / ours))
goal("info at most identify's wall time", ours <= identify)
print()
print("Machine: %s cores." % cores)
