#!/usr/bin/env python3
"""plottops_bench.py BINDIR [--lines N] [--runs R]: kvplottops beside
hp2xx -m eps on the same plots: each sample plot and a plot of a million
drawing lines (--lines), kvplottops reading the plot file, hp2xx reading
kvdp's HP-GL of it (made first, not timed), both writing to /dev/null.
Prints the best of R runs of each and the ratio hp2xx / kvplottops.
kvdp deletes /tmp/kvpllock, so it runs with a /tmp of its own (as root)."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from benchlib import HERE, best_seconds, peer

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "lib"))
from kvtest import private_tmp, private_tmp_unavailable  # noqa: E402

KINDS = ["m {a:.3f} {b:.3f}", "n {a:.3f} {b:.3f}", "l {a:.3f} {b:.3f} {b:.3f} {a:.3f}",
         "c {a:.3f} {b:.3f} 2.5", "a {a:.3f} {b:.3f} {b:.3f} {a:.3f} 90", "p {a:.3f} {b:.3f}"]


def big_plot(path, lines):
    """kvdp_bench.sh's plot: every drawing command in turn."""
    with open(path, "w") as f:
        f.write("# benchmark plot\nw 100 80 10 15\ns 50 40\n")
        for i in range(lines):
            a, b = (i % 9000) / 100.0 - 45, (i % 7000) / 100.0 - 35
            f.write(KINDS[i % len(KINDS)].format(a=a, b=b) + "\n")


def hpgl_of(kvdp, plot, work):
    own = os.path.join(work, "tmp")
    os.makedirs(own, exist_ok=True)
    out = plot + ".hpgl"
    with open(out, "wb") as f:
        subprocess.run([kvdp, "-f", plot], stdout=f, check=True,
                       preexec_fn=private_tmp(own, keep=[work, plot, kvdp]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bindir)
    hp2xx = peer("hp2xx", "hp2xx")
    reason = private_tmp_unavailable()
    if reason:
        print(f"(ratio: not measured; kvdp's lock file needs a /tmp of its own: {reason})")
        return
    with tempfile.TemporaryDirectory() as work:
        plots = []
        for sample in sorted(glob.glob(os.path.join(HERE, "..", "examples", "*.plt"))):
            copy = os.path.join(work, os.path.basename(sample))
            shutil.copy(sample, copy)
            plots.append((os.path.basename(sample), copy, args.runs))
        big = os.path.join(work, "big.plt")
        big_plot(big, args.lines)
        plots.append((f"{args.lines} lines", big, 1 if args.lines >= 100_000 else args.runs))
        print(f"{'plot':<16} {'kvplottops':>12} {'hp2xx -m eps':>14} {'ratio':>8}")
        for name, plot, runs in plots:
            hpgl = hpgl_of(os.path.join(bindir, "kvdp"), plot, work)
            ours = best_seconds([os.path.join(bindir, "kvplottops"), "-f", plot], runs)
            theirs = best_seconds([hp2xx, "-q", "-m", "eps", "-f", "-", hpgl], runs)
            print(f"{name:<16} {ours * 1e3:10.1f} ms {theirs * 1e3:12.1f} ms {theirs / ours:8.1f}")
    print("(ratio: hp2xx's time over kvplottops'; best of the runs, output to /dev/null)")


if __name__ == "__main__":
    main()
