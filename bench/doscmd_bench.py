#!/usr/bin/env python3
"""Benchmark: doscmd's COPY against cp on the same trees.

    bench/doscmd_bench.py [BINDIR] [--runs 5] [--where DIR] [--only NAME,...]

The workloads, each copied into an empty directory:
  20000 files    20,000 files of 4 KB in one directory, one command
  100000 files   100,000 files of 4 KB in one directory, one command
  one 2 GB file  a single file of 2 GiB, one command
  installation   a few hundred files of a few MB in all, in eight
                 directories, one command per directory as the installer runs

doscmd runs "COPY A:*.* C:\\>NUL" with drive A the source and C the target;
cp runs "cp -r --preserve=mode,timestamps SRC/. DST", which keeps what doscmd
keeps. The two alternate, each run into a fresh empty target (emptied
untimed); the figures are medians. The trees go on a tmpfs mounted for the
run (as root) under --where, or straight into --where when none can be
mounted; mind the space: the 2 GB workload needs 4 GiB there."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchlib import spawn_seconds

HERE = os.path.dirname(os.path.abspath(__file__))
CP = shutil.which("cp") or "/bin/cp"


def make_flat(directory, count, size):
    os.makedirs(directory)
    block = bytes((i * 7 + 3) % 251 for i in range(size))
    for i in range(count):
        with open(os.path.join(directory, f"F{i:06d}.DAT"), "wb") as f:
            f.write(block)


def make_big(directory, size):
    os.makedirs(directory)
    chunk = bytes(range(256)) * 4096
    with open(os.path.join(directory, "BIG.DAT"), "wb") as f:
        written = 0
        while written < size:
            n = min(len(chunk), size - written)
            f.write(chunk[:n])
            written += n


# The installation: eight directories like the disks', with sizes between
# a few hundred bytes and a few hundred KB.
INSTALL_DIRS = [("DISK1", 40), ("HELP", 90), ("DISK2", 60), ("DISK3", 60),
                ("SAMP_IA", 30), ("SAMP_SA", 30), ("LIB", 20), ("API", 50)]


def make_installation(directory):
    for d, (name, count) in enumerate(INSTALL_DIRS):
        os.makedirs(os.path.join(directory, name))
        for i in range(count):
            size = 300 + ((i * 7919 + d * 104729) % 48) * 640
            with open(os.path.join(directory, name, f"F{i:03d}.DAT"), "wb") as f:
                f.write(bytes((i + d + k) % 256 for k in range(size)))


def empty(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)


class Tool:
    def __init__(self, doscmd):
        self.doscmd = doscmd

    def runs(self, name, pairs):
        """Seconds of one run of each copy (source, target) in turn."""
        total = 0.0
        for source, target in pairs:
            if name == "doscmd":
                os.environ["DOS_DRIVE_A"] = source
                os.environ["DOS_DRIVE_C"] = target
                total += spawn_seconds([self.doscmd, "/C", "COPY A:*.* C:\\>NUL"])
            else:
                total += spawn_seconds([CP, "-r", "--preserve=mode,timestamps",
                                        source + "/.", target])
        return total


def measure(tool, pairs, runs):
    times = {"doscmd": [], "cp": []}
    for _ in range(runs):
        for name in ("doscmd", "cp"):
            for _, target in pairs:
                empty(target)
            times[name].append(tool.runs(name, pairs))
    for _, target in pairs:
        shutil.rmtree(target, ignore_errors=True)
    return statistics.median(times["doscmd"]), statistics.median(times["cp"])


def workloads(top):
    """(name, goal, maker, pairs) for each workload."""
    def flat(name, count):
        src = os.path.join(top, name)
        return lambda: make_flat(src, count, 4096), [(src, src + ".out")]

    big = os.path.join(top, "big")
    inst = os.path.join(top, "inst")
    inst_pairs = [(os.path.join(inst, n), os.path.join(inst + ".out", n)) for n, _ in INSTALL_DIRS]
    return [
        ("20000 files", 2.5, *flat("f20k", 20000)),
        ("100000 files", 2.5, *flat("f100k", 100000)),
        ("one 2 GB file", 1.1, lambda: make_big(big, 2 << 30), [(big, big + ".out")]),
        ("installation", 1.2, lambda: make_installation(inst), inst_pairs),
    ]


def mount_tmpfs(where):
    top = tempfile.mkdtemp(prefix="doscmd_bench.", dir=where)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=5g", "tmpfs", top],
                          capture_output=True)
    return top, done.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--where", default="/tmp")
    parser.add_argument("--only", help="names of workloads, comma-separated")
    args = parser.parse_args()
    doscmd = os.path.abspath(os.path.join(args.bindir, "doscmd"))
    if not os.access(doscmd, os.X_OK):
        sys.exit(f"no doscmd in {args.bindir}")
    top, mounted = mount_tmpfs(args.where)
    tool = Tool(doscmd)
    try:
        print(f"doscmd against cp, medians of {args.runs} alternating runs, on "
              + ("a tmpfs" if mounted else args.where))
        print(f"  {'workload':<16}{'doscmd s':>10}{'cp s':>10}{'ratio':>8}{'goal':>7}")
        for name, goal, make, pairs in workloads(top):
            if args.only and name not in args.only.split(","):
                continue
            make()
            mine, theirs = measure(tool, pairs, args.runs)
            print(f"  {name:<16}{mine:>10.3f}{theirs:>10.3f}{mine / theirs:>8.2f}"
                  f"{'<= ' + str(goal):>7}  {'met' if mine / theirs <= goal else 'NOT MET'}",
                  flush=True)
            for source, _ in pairs:
                shutil.rmtree(os.path.dirname(source) if name == "installation" else source,
                              ignore_errors=True)
    finally:
        if mounted:
            subprocess.run(["umount", top], check=False)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
