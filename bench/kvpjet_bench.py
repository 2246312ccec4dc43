#!/usr/bin/env python3
"""Times kvpjet against the netpbm pipeline that does the same work on the
same picture (enlarge each pixel to an n x n cell, ordered dither to one bit
per colour, PCL raster out) and against a floor, the job's least work:
reading the picture once, writing and reading back the scratch strips'
bytes (one a pixel, in unnamed files of the same directory) and writing the
stream's bytes to the same place (bench/floor.cc, compiled here). Prints
the times, kvpjet's ratio to each and the peak memory of each, and kvpjet's
time with one thread (KV_THREADS=1).

    bench/kvpjet_bench.py [BINDIR] [--sizes 480x1000,480x4000,2048x4000]
                          [--runs 5] [--peer-runs 1] [--baseline OLD_BINDIR]
                          [--form plain|sse2|ssse3|avx2|avx512vbmi]

BINDIR defaults to build/bin. kvpjet and the floor take the median of
alternating runs; the peer, which needs seconds and gigabytes at the large
sizes, the median of --peer-runs runs (timed through bash and GNU time,
which its seconds dwarf). The peer's memory is the sum of its
three stages' peaks, since they run at the same time. Output goes to
/dev/null. With --baseline, an earlier build's kvpjet runs on the same work
too, and its stream is compared with ours byte for byte."""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import compile_floor, spawn_seconds

HERE = os.path.dirname(os.path.abspath(__file__))
COLOURS = [((i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256) for i in range(256)]
TIMED = "/usr/bin/time -f %M -o"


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


def scratch_bytes(width, height, n):
    """The bytes of each scratch strip: one a pixel of the columns past the
    first strip of 1440 / n."""
    strip = 1440 // n
    if width <= strip:
        return []
    return [min(strip, width - strip * (i + 1)) * height for i in range((width - 1) // strip)]


def threads_used():
    """As many as kvpjet takes by default on this machine."""
    count = len(os.sched_getaffinity(0))
    return 1 if count < 3 else min(count, 8)


def peak_kib(path):
    with open(path) as f:
        return int(f.read().split()[-1])


def once(command, stage_files):
    """Wall time of a shell command; peak memory (KiB) of its stages."""
    start = time.perf_counter()
    subprocess.run(["bash", "-o", "pipefail", "-c", command], check=True,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, sum(peak_kib(f) for f in stage_files)


def alternate(commands, runs, directory):
    """commands: name -> (argv, environment variables to set). Median time
    over `runs` rounds, the commands taking turns, each spawned straight so
    that no wrapper's time counts; peak memory from one more run under GNU
    time, whose small fork does not lend the child Python's own peak."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (argv, extra) in commands.items():
            times[name].append(spawn_seconds(argv, dict(os.environ, **extra)))
    report = os.path.join(directory, "peak")
    return {name: (statistics.median(times[name]),
                   once(" ".join(f"{k}={v}" for k, v in extra.items()) +
                        f" {TIMED} {report} " + " ".join(argv) + " > /dev/null", [report])[1])
            for name, (argv, extra) in commands.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default="build/bin")
    parser.add_argument("--sizes", default="480x1000,480x4000,2048x4000")
    parser.add_argument("--sizes-n", default="2,3,4", help="dither sizes")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer-runs", type=int, default=1)
    parser.add_argument("--baseline", help="an earlier build's bin directory")
    parser.add_argument("--form", help="the CPU form kvpjet (and the baseline) run in, as "
                        "KV_CPU names it (default: the widest this CPU has)")
    args = parser.parse_args()
    form = {"KV_CPU": args.form} if args.form else {}
    kvpjet = os.path.abspath(os.path.join(args.bindir, "kvpjet"))
    baseline = os.path.abspath(os.path.join(args.baseline, "kvpjet")) if args.baseline else None
    for program in [kvpjet] + ([baseline] if baseline else []):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build first (scripts/build.sh build)")
    for tool in ("pamenlarge", "ppmdither", "ppmtopj", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup.sh")
    d = tempfile.mkdtemp(prefix="kvbench.")
    try:
        floor = compile_floor(d)
        m = [os.path.join(d, f"m{i}") for i in range(4)]
        print(f"kvpjet {kvpjet}" + (f"\nbaseline {baseline}" if baseline else "") +
              (f"\nin the CPU form {args.form}" if args.form else ""))
        print(f"medians of {args.runs} alternating runs (netpbm: {args.peer_runs}), "
              "output to /dev/null; floor: the picture read, the scratch bytes written and "
              "read back, the stream's bytes written")
        print("picture       n  kvpjet s  netpbm s  floor s  /netpbm  /floor  "
              "kvpjet KiB  netpbm KiB  1 thread s  /floor" +
              ("  baseline s  /baseline  same" if baseline else ""))
        for width, height in (map(int, s.split("x")) for s in args.sizes.split(",")):
            pic, ppm = write_pictures(d, width, height)
            for n in map(int, args.sizes_n.split(",")):
                ours_cmd = f"{kvpjet} -n {n} -t {d} -f {pic}"
                stream = os.path.join(d, "stream.pcl")
                subprocess.run(["bash", "-c", f"{ours_cmd} > {stream}"], check=True,
                               env=dict(os.environ, **form))
                size = os.path.getsize(stream)
                same = ""
                if baseline:
                    old = os.path.join(d, "old.pcl")
                    subprocess.run(["bash", "-c", f"{baseline} -n {n} -t {d} -f {pic} > {old}"],
                                   check=True, env=dict(os.environ, **form))
                    same = "yes" if filecmp.cmp(stream, old, shallow=False) else "NO"
                    os.remove(old)
                os.remove(stream)
                floor_cmd = [floor, "job", pic, str(size), d] + \
                    [str(b) for b in scratch_bytes(width, height, n)]
                commands = {"ours": (ours_cmd.split(), form),
                            "one": (ours_cmd.split(), dict(form, KV_THREADS="1")),
                            "floor": (floor_cmd, {})}
                if baseline:
                    commands["baseline"] = ([baseline, "-n", str(n), "-t", d, "-f", pic], form)
                r = alternate(commands, args.runs, d)
                peer = [once(f"{TIMED} {m[1]} pamenlarge {n} {ppm} | "
                             f"{TIMED} {m[2]} ppmdither -red 2 -green 2 -blue 2 | "
                             f"{TIMED} {m[3]} ppmtopj > /dev/null", m[1:4])
                        for _ in range(args.peer_runs)]
                peer = (statistics.median(p[0] for p in peer), max(p[1] for p in peer))
                ours, low = r["ours"][0], r["floor"][0]
                line = (f"{width:>4} x {height:<5}  {n}  {ours:8.4f}  {peer[0]:8.3f}  "
                        f"{low:7.4f}  {ours / peer[0]:7.3f}  {ours / low:6.2f}  "
                        f"{r['ours'][1]:10d}  {peer[1]:10d}  {r['one'][0]:10.4f}  "
                        f"{r['one'][0] / low:6.2f}")
                if baseline:
                    line += f"  {r['baseline'][0]:10.4f}  {ours / r['baseline'][0]:9.3f}  {same}"
                print(line, flush=True)
            os.remove(pic)
            os.remove(ppm)
        print("(/netpbm, /floor, /baseline: kvpjet's time over theirs; below 1, kvpjet "
              "is faster. kvpjet shares a picture of a million pixels or more among "
              f"{threads_used()} threads here; 1 thread: KV_THREADS=1)")
    finally:
        shutil.rmtree(d, ignore_errors=True)


main()
