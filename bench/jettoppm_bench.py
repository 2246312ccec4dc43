#!/usr/bin/env python3
"""jettoppm_bench.py BINDIR [--heights H,...] [--runs R]: kvpjettoppm beside
netpbm's pjtoppm on one strip: kvpjet's stream of a picture one strip wide
(480 columns at n = 3, a full 1440-dot line) of each height, cut to its
block by scripts/pcl-strips.py as pjtoppm needs it, and each reading that
same file, writing to /dev/null. Prints the best of R runs of each and the
ratio pjtoppm / kvpjettoppm."""

import argparse
import os
import random
import subprocess
import sys
import tempfile

from benchlib import HERE, best_seconds, peer

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "lib"))
from picture import make_picture  # noqa: E402

WIDTH = 480
COLOURS = [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(256)]


def strip_of(bindir, height, work):
    rnd = random.Random(height)
    rows = [[(x // 16 + y // 16 + rnd.randrange(3)) % 256 for x in range(WIDTH)]
            for y in range(height)]
    pic = os.path.join(work, f"p{height}.pic")
    with open(pic, "wb") as f:
        f.write(make_picture(rows, colours=COLOURS))
    stream = pic + ".pcl"
    with open(stream, "wb") as f:
        subprocess.run([os.path.join(bindir, "kvpjet"), "-n", "3", "-t", work, "-f", pic],
                       stdout=f, check=True)
    cut = subprocess.run([sys.executable, os.path.join(HERE, "..", "scripts", "pcl-strips.py"),
                          stream, pic], capture_output=True, text=True, check=True).stdout.split()
    assert len(cut) == 1, "one strip"
    return cut[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--heights", default="320,3000")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bindir)
    pjtoppm = peer("pjtoppm", "netpbm")
    with tempfile.TemporaryDirectory() as work:
        print(f"{'strip':<18} {'kvpjettoppm':>12} {'pjtoppm':>12} {'ratio':>8}")
        for height in (int(h) for h in args.heights.split(",")):
            block = strip_of(bindir, height, work)
            ours = best_seconds([os.path.join(bindir, "kvpjettoppm"), block], args.runs)
            theirs = best_seconds([pjtoppm, block], args.runs)
            name = f"1440 x {3 * height} dots"
            print(f"{name:<18} {ours * 1e3:10.1f} ms {theirs * 1e3:10.1f} ms {theirs / ours:8.1f}")
    print("(ratio: pjtoppm's time over kvpjettoppm's; best of the runs, output to /dev/null)")


if __name__ == "__main__":
    main()
