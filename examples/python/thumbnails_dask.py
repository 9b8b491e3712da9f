#!/usr/bin/env python3
"""Thumbnails of a folder of images on Dask: thumbnails_dask.py INPUT OUTPUT [--size N]
[--scheduler tcp://HOST:PORT] [--workers N] [--format EXT] [--quality Q]

Every image file of INPUT (read by content, whatever its name) becomes
OUTPUT/<name>.<EXT>, reduced to fit N x N pixels (never enlarged), turned upright as
its EXIF orientation asks. The work runs on dask.distributed: a LocalCluster of
--workers processes on this machine by default, or the cluster whose scheduler
--scheduler names. Workers read the input paths themselves (on a cluster, INPUT must
be visible at the same path on every worker, e.g. a shared file system) and send
back the encoded thumbnail, which this program writes as each one arrives. A file
that fails is reported on stderr and does not stop the others; the exit status is 1
when any failed, 0 otherwise.
"""

import argparse
import os
import sys
import time


def make_thumbnail(path, size, fmt, quality):
    """Runs on a worker: the thumbnail of one file, encoded, and its size."""
    import tessera

    # Each worker is one process running one task at a time: Dask spreads the files
    # over the cores, so the resize itself stays on one thread.
    small = tessera.thumbnail(path, size, threads=1)
    return small.encode(fmt, quality=quality), small.size


class Progress:
    """A one-line progress bar on stderr (plain lines when stderr is not a terminal)."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.failed = 0
        self.start = time.monotonic()
        self.tty = sys.stderr.isatty()

    def step(self, failed=False):
        self.done += 1
        self.failed += failed
        if not self.tty and self.done != self.total:
            return
        width = 30
        filled = width * self.done // max(self.total, 1)
        rate = self.done / max(time.monotonic() - self.start, 1e-9)
        line = "[%s%s] %d/%d  %.1f files/s  %d failed" % (
            "#" * filled, "." * (width - filled), self.done, self.total, rate, self.failed)
        sys.stderr.write(("\r" + line) if self.tty else (line + "\n"))
        if self.tty and self.done == self.total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="folder of images")
    parser.add_argument("output", help="folder for the thumbnails (made when missing)")
    parser.add_argument("--size", type=int, default=256, help="longest side of a thumbnail (default 256)")
    parser.add_argument("--scheduler", help="address of a running scheduler, tcp://HOST:PORT")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--format", default="jpg", help="extension of the thumbnails (default jpg)")
    parser.add_argument("--quality", type=int, default=85, help="JPEG / WebP quality (default 85)")
    args = parser.parse_args(argv)
    if args.size < 1:
        parser.error("--size must be at least 1")

    from dask.distributed import Client, LocalCluster, as_completed

    names = sorted(n for n in os.listdir(args.input) if os.path.isfile(os.path.join(args.input, n)))
    os.makedirs(args.output, exist_ok=True)
    fmt = args.format.lower().lstrip(".")

    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        # One single-threaded process per worker: decoding and encoding run side by
        # side without sharing one interpreter. No dashboard, no network beyond
        # localhost.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, host="127.0.0.1")
        client = Client(cluster)
    failures = 0
    elapsed = 0.0
    start = time.monotonic()
    try:
        paths = [os.path.abspath(os.path.join(args.input, n)) for n in names]
        futures = client.map(make_thumbnail, paths, size=args.size, fmt=fmt, quality=args.quality, pure=False)
        origin = {f.key: n for f, n in zip(futures, names)}
        progress = Progress(len(futures))
        for future in as_completed(futures):
            name = origin[future.key]
            try:
                data, _ = future.result()
                target = os.path.join(args.output, os.path.splitext(name)[0] + "." + fmt)
                with open(target + ".part", "wb") as f:
                    f.write(data)
                os.replace(target + ".part", target)
                progress.step()
            except Exception as e:  # one file's failure is reported, the rest go on
                failures += 1
                if progress.tty:
                    sys.stderr.write("\n")
                sys.stderr.write("thumbnails: %s: %s\n" % (name, e))
                progress.step(failed=True)
        elapsed = time.monotonic() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("%d thumbnails in %s, %d failed (%.2f s, %.2f files/s)"
          % (len(names) - failures, args.output, failures, elapsed, len(names) / max(elapsed, 1e-9)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
