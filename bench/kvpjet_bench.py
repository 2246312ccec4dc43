#!/usr/bin/env python3
"""Times kvpjet against the netpbm pipeline that does the same work on the
same picture (enlarge each pixel to a 3 x 3 cell, ordered dither to one bit
per colour, PCL raster out) and prints both times, their ratio and the peak
memory of each.

    bench/kvpjet_bench.py [BINDIR]      (default build/bin)

The peer's memory is the sum of its three stages' peaks, since they run at
the same time. Times are the best of three runs, output to /dev/null."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

REPEATS = 3
SIZES = [(480, 1000), (480, 4000), (480, 16000), (1200, 4000), (2048, 4000)]
COLOURS = [((i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256) for i in range(256)]


def row_values(width, y):
    # Diagonal bands of four-pixel runs: repeat runs and colour changes both.
    k = (y // 4) % 256
    return [(x // 4 + k) % 256 for x in range(width)]


def write_pictures(directory, width, height):
    """The same picture as a picture file and as a PPM."""
    pic = os.path.join(directory, f"p{width}x{height}.pic")
    ppm = os.path.join(directory, f"p{width}x{height}.ppm")
    header = (16).to_bytes(2, "little") + bytes(2) + width.to_bytes(2, "little") + \
        height.to_bytes(2, "little") + bytes(8)
    cmap = b"".join(b"".join((c * 1000 // 255).to_bytes(4, "little") for c in rgb)
                    for rgb in COLOURS)
    coded, plain = {}, {}
    with open(pic, "wb") as p, open(ppm, "wb") as q:
        p.write(header + cmap)
        q.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            k = (y // 4) % 256
            if k not in coded:
                row = row_values(width, y)
                out = bytearray()
                for x in range(0, width, 4):
                    n = min(4, width - x)
                    out += bytes((n - 1, row[x]))
                coded[k] = bytes(out)
                plain[k] = b"".join(bytes(COLOURS[v]) for v in row)
            p.write(coded[k])
            q.write(plain[k])
    return pic, ppm


def peak_kib(path):
    with open(path) as f:
        return int(f.read().split()[-1])


def best(command, stage_files):
    """Best wall time of a shell command; peak memory (KiB) of its stages."""
    times, peaks = [], []
    for _ in range(REPEATS):
        start = time.perf_counter()
        subprocess.run(["bash", "-o", "pipefail", "-c", command], check=True,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        peaks.append(sum(peak_kib(f) for f in stage_files))
    return min(times), max(peaks)


def main():
    bindir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    kvpjet = os.path.abspath(os.path.join(bindir, "kvpjet"))
    for tool in ("pamenlarge", "ppmdither", "ppmtopj", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")
    d = tempfile.mkdtemp(prefix="kvbench.")
    try:
        timed = "/usr/bin/time -f %M -o"
        m = [os.path.join(d, f"m{i}") for i in range(4)]
        print("picture       n  kvpjet s  netpbm s  ratio  kvpjet peak KiB  netpbm peak KiB")
        for width, height in SIZES:
            pic, ppm = write_pictures(d, width, height)
            ours = f"{timed} {m[0]} {kvpjet} -n 3 -t {d} -f {pic} > /dev/null"
            peer = (f"{timed} {m[1]} pamenlarge 3 {ppm} | "
                    f"{timed} {m[2]} ppmdither -red 2 -green 2 -blue 2 | "
                    f"{timed} {m[3]} ppmtopj > /dev/null")
            our_time, our_peak = best(ours, m[:1])
            peer_time, peer_peak = best(peer, m[1:])
            print(f"{width:>4} x {height:<5}  3  {our_time:8.3f}  {peer_time:8.3f}  "
                  f"{peer_time / our_time:5.1f}  {our_peak:15d}  {peer_peak:15d}")
            os.remove(pic)
            os.remove(ppm)
    finally:
        shutil.rmtree(d, ignore_errors=True)


main()
