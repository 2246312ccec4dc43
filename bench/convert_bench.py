#!/usr/bin/env python3
"""Benchmark: kvpictopnm and pnmtokvpic against netpbm on the same image.

    bench/convert_bench.py [BINDIR] [--size 2048x4000] [--runs 5]

One 256-colour image of flat bands (repeat runs) and ramps (literal runs)
is made three ways: a picture file, a PNG and a PPM. kvpictopnm on the
picture is timed against pngtopnm on the PNG (the same image out, checked
byte for byte), and pnmtokvpic on the PPM against ppmtogif on the same PPM
(kvpictopnm must give the PPM back from what pnmtokvpic wrote). Output to
/dev/null; times are medians of alternating runs, spawned straight, memory
each program's peak resident set, from one more run under GNU time. The
goals: kvpictopnm within 1.2 times pngtopnm, pnmtokvpic within 1.5 times
ppmtogif. ppmtogif runs pamtogif through a shell and a pipe, so pnmtokvpic
is also shown against pamtogif itself, with no goal. Peak memory is also
taken at a quarter of the height, to show that it does not grow with it
(a row at a time). The peers' notices on standard error are sent to
/dev/null while they are timed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from kvps_bench import GNU_TIME, alternate, peak

HERE = os.path.dirname(os.path.abspath(__file__))
GOALS = {"kvpictopnm": 1.2, "pnmtokvpic": 1.5}


def make_ppm(width, height, path):
    """256 colours, asymmetric in their channels; bands and ramps of up to
    128 pixels, moving from row to row."""
    palette = [bytes((i, (i * 7) % 256, 255 - i)) for i in range(256)]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            row = bytearray()
            x = block = 0
            while x < width:
                n = min(128, width - x)
                v = (y // 8 + block * 37) % 256
                if (block + y // 64) % 3 == 0:
                    row += palette[v] * n
                else:
                    row += b"".join(palette[(v + i + y) % 256] for i in range(n))
                x += n
                block += 1
            f.write(row)


def output_of(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout


def files_for(directory, width, height, pnmtokvpic, pnmtopng):
    """The PPM, the picture pnmtokvpic makes of it, and the PNG."""
    ppm = os.path.join(directory, f"bench-{height}.ppm")
    pic = os.path.join(directory, f"bench-{height}.pic")
    png = os.path.join(directory, f"bench-{height}.png")
    make_ppm(width, height, ppm)
    with open(pic, "wb") as f:
        f.write(output_of([pnmtokvpic, ppm]))
    with open(png, "wb") as f:
        f.write(output_of([pnmtopng, ppm]))
    return ppm, pic, png


def quietly(work):
    """Runs work() with standard error on /dev/null, for the children too."""
    sys.stderr.flush()
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 2)
        return work()
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(null)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--size", default="2048x4000")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    ours = {name: os.path.abspath(os.path.join(args.bindir, name)) for name in GOALS}
    peers = {name: shutil.which(name)
             for name in ("pngtopnm", "ppmtogif", "pamtogif", "pnmtopng")}
    for program in ours.values():
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build first (scripts/build.sh build)")
    for name, path in peers.items():
        if not path:
            sys.exit(f"{name} missing: Debian package netpbm (scripts/setup.sh)")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time missing: Debian package time (scripts/setup.sh)")
    width, height = map(int, args.size.split("x"))

    directory = tempfile.mkdtemp(prefix="kvbench.")
    try:
        ppm, pic, png = files_for(directory, width, height, ours["pnmtokvpic"],
                                  peers["pnmtopng"])
        with open(ppm, "rb") as f:
            image = f.read()
        if not (output_of([ours["kvpictopnm"], "-f", pic]) == output_of([peers["pngtopnm"], png])
                == image):
            sys.exit("kvpictopnm, pngtopnm and the PPM differ")
        pairs = [
            ("kvpictopnm", [ours["kvpictopnm"], "-f", pic], "pngtopnm",
             [peers["pngtopnm"], png], GOALS["kvpictopnm"]),
            ("pnmtokvpic", [ours["pnmtokvpic"], ppm], "ppmtogif", [peers["ppmtogif"], ppm],
             GOALS["pnmtokvpic"]),
            ("pnmtokvpic", [ours["pnmtokvpic"], ppm], "pamtogif",
             [peers["pamtogif"], "-quiet", ppm], None),
        ]
        small = files_for(directory, width, max(1, height // 4), ours["pnmtokvpic"],
                          peers["pnmtopng"])
        small_argv = {"kvpictopnm": [ours["kvpictopnm"], "-f", small[1]],
                      "pnmtokvpic": [ours["pnmtokvpic"], small[0]]}
        print(f"{width} x {height}, 256 colours: picture {os.path.getsize(pic)} bytes, "
              f"PNG {os.path.getsize(png)}, PPM {os.path.getsize(ppm)}")
        print(f"medians of {args.runs} alternating runs, output to /dev/null")
        print("program     s        peer      s        ratio  goal  met  "
              f"KiB at {height // 4:<5}  KiB at {height:<5}  peer KiB")
        failed = False
        for name, argv, peer, peer_argv, goal in pairs:
            r = quietly(lambda: alternate({name: (argv, None), peer: (peer_argv, None)},
                                          args.runs, directory))
            (t, kib), (pt, peer_kib) = r[name], r[peer]
            ratio = t / pt
            met = goal is None or ratio <= goal
            failed |= not met
            verdict = "-" if goal is None else "yes" if met else "NO"
            print(f"{name:<10}  {t:7.4f}  {peer:<8}  {pt:7.4f}  {ratio:5.2f}  "
                  f"{goal or '-':>4}  {verdict:<3}  {peak(small_argv[name], directory):11d}  "
                  f"{kib:11d}  {peer_kib:8d}")
        print("(ratio: our time over the peer's; the goal is the largest ratio allowed)")
        sys.exit(1 if failed else 0)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
