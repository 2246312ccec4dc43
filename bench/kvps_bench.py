#!/usr/bin/env python3
"""Benchmark: kvps against netpbm's pnmtops on the same grey pixels.

    bench/kvps_bench.py [BINDIR] [--sizes 4000x3000,8000x6000] [--runs 3]

Makes a picture file and a PGM of the same samples, turns each into
PostScript (output to /dev/null), and prints the best wall time of each,
their ratio and each program's peak resident memory. A second, larger
size shows whether memory stays flat as the picture grows."""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import subprocess
import time

GNU_TIME = "/usr/bin/time"


def colour_map():
    # Entry k has grey level k, so the PGM can hold the very samples kvps writes.
    entries = [(round((k + 0.5) / 0.255),) * 3 for k in range(256)]
    return b"".join(struct.pack("<3i", *e) for e in entries)


def make_files(width, height, pic_path, pgm_path):
    """A shaded picture: flat bands (repeat runs) and ramps (literal runs)."""
    with open(pic_path, "wb") as pic, open(pgm_path, "wb") as pgm:
        pic.write(struct.pack("<hhhh4h", 16, 0, width, height, 0, 0, 0, 0))
        pic.write(colour_map())
        pgm.write(b"P5\n%d %d\n255\n" % (width, height))
        for y in range(height):
            coded = bytearray()
            pixels = bytearray()
            x = 0
            block = 0
            while x < width:
                n = min(128, width - x)
                v = (y // 8 + block * 37) % 256
                if (block + y // 64) % 3 == 0:
                    coded.append(n - 1)
                    coded.append(v)
                    pixels += bytes([v]) * n
                else:
                    ramp = bytes((v + i + y) % 256 for i in range(n))
                    coded.append(127 + n)
                    coded += ramp
                    pixels += ramp
                x += n
                block += 1
            pic.write(coded)
            pgm.write(pixels)


def run(argv, directory):
    """Wall seconds and peak resident memory (KiB) of one run. The memory
    comes from GNU time, whose small fork does not lend the child Python's
    own peak."""
    report = os.path.join(directory, "time.out")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", report] + argv, stdout=null)
        elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: status {proc.returncode}")
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def best(argv, runs, directory):
    results = [run(argv, directory) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results)


def samples(argv, begin, end):
    """The hex samples of a document, lower case, without line ends."""
    doc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True).stdout
    body = doc.split(begin, 1)[1].split(end, 1)[0]
    return body.replace(b"\n", b"").lower()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--sizes", default="4000x3000,8000x6000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    kvps = os.path.abspath(os.path.join(args.bindir, "kvps"))
    pnmtops = shutil.which("pnmtops")
    if not os.access(kvps, os.X_OK):
        sys.exit(f"no kvps at {kvps}: build first (scripts/build.sh build)")
    if not pnmtops:
        sys.exit("pnmtops missing: Debian package netpbm (scripts/setup.sh)")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time missing: Debian package time (scripts/setup.sh)")

    directory = tempfile.mkdtemp(prefix="kvbench.")
    try:
        print(f"kvps {kvps}\npnmtops {pnmtops}\nbest of {args.runs} runs, output to /dev/null")
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            pic = os.path.join(directory, "bench.pic")
            pgm = os.path.join(directory, "bench.pgm")
            make_files(width, height, pic, pgm)
            same = (samples([kvps, "-f", pic], b"doimage\n", b"\n\ngrestore") ==
                    samples([pnmtops, pgm], b"image\n", b"\ncurrentdict"))
            ours, ours_kib = best([kvps, "-f", pic], args.runs, directory)
            peer, peer_kib = best([pnmtops, "-quiet", pgm], args.runs, directory)
            print(f"{width} x {height} ({width * height / 1e6:.1f} Mpixel, picture file "
                  f"{os.path.getsize(pic) / 1e6:.1f} MB):")
            print(f"  kvps     {ours:8.3f} s  peak {ours_kib:7d} KiB")
            print(f"  pnmtops  {peer:8.3f} s  peak {peer_kib:7d} KiB")
            print(f"  ratio pnmtops / kvps: {peer / ours:.2f} (above 1: kvps is faster)")
            print(f"  same samples in both documents: {'yes' if same else 'NO'}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
