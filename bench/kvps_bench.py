#!/usr/bin/env python3
"""Benchmark: kvps against netpbm's pnmtops and against a floor, on the same
grey pixels.

    bench/kvps_bench.py [BINDIR] [--sizes 16x16,4000x3000,8000x6000] [--runs 5]
                        [--forms plain,ssse3,avx2,avx512vbmi]
                        [--baseline OLD_BINDIR] [--startup-runs 201]

For each size it makes a picture file and a PGM of the same samples and
turns each into PostScript, output to /dev/null. kvps runs once in each CPU
form that this machine has (forced through KV_CPU; --forms picks some), a
row each; every form's samples must be pnmtops' samples. The floor is the
job's least work: reading the picture file once and writing as many bytes
as kvps' document to the same place (bench/floor.cc, compiled here). Times
are medians of alternating runs, spawned straight; memory is each
program's peak resident set, from one more run under GNU time. With
--baseline, an earlier build's kvps runs on the same work too.

Start-up: kvps on a 16 x 16 picture against kvdp on a one-line plot,
medians of alternating runs. kvdp deletes /tmp/kvpllock after a plot, so
both run in a private mount namespace with a /tmp of their own (unshare,
as root or in a user namespace); without one the comparison is skipped
rather than touching the shared lock file."""

import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from benchlib import compile_floor, cpu_forms, spawn_seconds

GNU_TIME = "/usr/bin/time"
HERE = os.path.dirname(os.path.abspath(__file__))


def colour_map():
    # Entry k has grey level k, so the PGM can hold the very samples kvps writes.
    entries = [(round((k + 0.5) / 0.255),) * 3 for k in range(256)]
    return b"".join(struct.pack("<3i", *e) for e in entries)


def make_files(width, height, pic_path, pgm_path):
    """A shaded picture: flat bands (repeat runs) and ramps (literal runs)."""
    pgm_head = b"P5\n%d %d\n255\n" % (width, height)
    with open(pic_path, "wb") as pic, open(pgm_path, "wb") as pgm:
        pic.write(struct.pack("<hhhh4h", 16, 0, width, height, 0, 0, 0, 0))
        pic.write(colour_map())
        pgm.write(pgm_head)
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


def peak(argv, directory, env=None):
    """Peak resident memory (KiB) of one run, from GNU time, whose small
    fork does not lend the child Python's own peak."""
    report = os.path.join(directory, "time.out")
    with open(os.devnull, "wb") as null:
        proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", report] + argv, stdout=null,
                              env=env)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: status {proc.returncode}")
    with open(report) as f:
        return int(f.read().split()[-1])


def alternate(commands, runs, directory):
    """commands: name -> (argv, environment or None). Runs them in turn,
    `runs` rounds, each spawned straight so that no wrapper's time is
    counted; median time and peak memory of each."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (argv, env) in commands.items():
            times[name].append(spawn_seconds(argv, env))
    return {name: (statistics.median(times[name]), peak(argv, directory, env))
            for name, (argv, env) in commands.items()}


def form_env(form):
    return dict(os.environ, KV_CPU=form)


def document(argv, env=None):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True, env=env).stdout


def samples(doc, begin, end):
    """The hex samples of a document, lower case, without line ends."""
    body = doc.split(begin, 1)[1].split(end, 1)[0] if begin else doc
    return body.replace(b"\n", b"").lower()


def startup_child(kvps, kvdp, runs, baseline):
    """Inside the private namespace: /tmp is a folder of our own, so kvdp's
    lock file is ours alone. Prints the medians as JSON."""
    pic, pgm, plot = "/tmp/tiny.pic", "/tmp/tiny.pgm", "/tmp/one.plt"
    make_files(16, 16, pic, pgm)
    with open(plot, "w") as f:
        f.write("l 1 2 3 4\n")
    commands = {"kvps": [kvps, "-f", pic], "kvdp": [kvdp, "-f", plot]}
    if baseline:
        commands["baseline"] = [baseline, "-f", pic]
    times = {name: [] for name in commands}
    for name, argv in commands.items():  # warm the page cache
        spawn_seconds(argv)
    for _ in range(runs):
        for name, argv in commands.items():
            times[name].append(spawn_seconds(argv))
    print(json.dumps({name: statistics.median(t) for name, t in times.items()}))


def startup(kvps, kvdp, runs, baseline):
    # The test library's private /tmp keeps the folders of /tmp that hold
    # the programs, so a build under /tmp stays in sight.
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "lib"))
    from kvtest import private_tmp, private_tmp_unavailable
    reason = private_tmp_unavailable()
    if reason:
        print(f"start-up: skipped, kvdp's lock file needs a /tmp of its own: {reason}")
        return
    argv = [sys.executable, os.path.abspath(__file__), "--startup-child", kvps, kvdp, str(runs)]
    if baseline:
        argv.append(baseline)
    with tempfile.TemporaryDirectory() as own_tmp:
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=private_tmp(own_tmp, keep=[p for p in argv if p]))
    if proc.returncode != 0:
        last = proc.stderr.decode(errors="replace").strip().splitlines()
        print(f"start-up: failed: {last[-1] if last else proc.returncode}")
        return
    medians = json.loads(proc.stdout)
    print(f"start-up, medians of {runs} alternating runs:")
    print(f"  kvps 16 x 16 picture   {medians['kvps'] * 1e3:7.3f} ms")
    print(f"  kvdp one-line plot     {medians['kvdp'] * 1e3:7.3f} ms")
    print(f"  ratio kvps / kvdp: {medians['kvps'] / medians['kvdp']:.2f}")
    if "baseline" in medians:
        print(f"  baseline kvps          {medians['baseline'] * 1e3:7.3f} ms "
              f"(ratio kvps / baseline {medians['kvps'] / medians['baseline']:.2f})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--startup-child":
        startup_child(sys.argv[2], sys.argv[3], int(sys.argv[4]),
                      sys.argv[5] if len(sys.argv) > 5 else None)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir", nargs="?", default=os.path.join(HERE, "..", "build", "bin"))
    parser.add_argument("--sizes", default="16x16,4000x3000,8000x6000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--startup-runs", type=int, default=201)
    parser.add_argument("--forms", help="CPU forms to run kvps in (default: all this CPU has)")
    parser.add_argument("--baseline", help="an earlier build's bin directory")
    args = parser.parse_args()
    kvps = os.path.abspath(os.path.join(args.bindir, "kvps"))
    kvdp = os.path.abspath(os.path.join(args.bindir, "kvdp"))
    baseline = os.path.abspath(os.path.join(args.baseline, "kvps")) if args.baseline else None
    pnmtops = shutil.which("pnmtops")
    for program in [kvps, kvdp] + ([baseline] if baseline else []):
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build first (scripts/build.sh build)")
    if not pnmtops:
        sys.exit("pnmtops missing: Debian package netpbm (scripts/setup.sh)")
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time missing: Debian package time (scripts/setup.sh)")

    directory = tempfile.mkdtemp(prefix="kvbench.")
    try:
        floor = compile_floor(directory)
        forms = args.forms.split(",") if args.forms else \
            [f for f in cpu_forms() if f != "sse2"]  # kvps has no SSE2 form of its own
        print(f"kvps {kvps}\npnmtops {pnmtops}\nfloor: the picture read once, as many bytes "
              f"as the document written\nmedians of {args.runs} alternating runs, output to "
              f"/dev/null; kvps in the CPU forms {', '.join(forms)}")
        if baseline:
            print(f"baseline {baseline}")
        print("picture        Mpixel  form        kvps s    pnmtops s  floor s   /pnmtops  /floor"
              "  kvps KiB  pnmtops KiB" + ("  baseline s  /baseline" if baseline else ""))
        for size in args.sizes.split(","):
            width, height = map(int, size.split("x"))
            pic = os.path.join(directory, "bench.pic")
            pgm = os.path.join(directory, "bench.pgm")
            make_files(width, height, pic, pgm)
            theirs = samples(document([pnmtops, pgm]), b"image\n", b"\ncurrentdict")
            size_of_document = 0
            for form in forms:
                doc = document([kvps, "-f", pic], form_env(form))
                if samples(doc, b"doimage\n", b"\n\ngrestore") != theirs:
                    sys.exit(f"{size}: the samples of kvps in form {form} and of pnmtops differ")
                size_of_document = len(doc)
            commands = {form: ([kvps, "-f", pic], form_env(form)) for form in forms}
            commands["pnmtops"] = ([pnmtops, "-quiet", pgm], None)
            commands["floor"] = ([floor, "job", pic, str(size_of_document)], None)
            if baseline:
                # The earlier build in the same form, so that each row says what
                # the change did to that form.
                for form in forms:
                    commands["baseline " + form] = ([baseline, "-f", pic], form_env(form))
            r = alternate(commands, args.runs, directory)
            peer, low = r["pnmtops"][0], r["floor"][0]
            for form in forms:
                ours = r[form][0]
                line = (f"{width:>5} x {height:<5}  {width * height / 1e6:6.2f}  {form:<10}  "
                        f"{ours:8.4f}  {peer:9.4f}  {low:8.4f}  {ours / peer:8.3f}  "
                        f"{ours / low:6.2f}  {r[form][1]:8d}  {r['pnmtops'][1]:11d}")
                if baseline:
                    then = r["baseline " + form][0]
                    line += f"  {then:10.4f}  {ours / then:9.3f}"
                print(line)
        print("(/pnmtops and /floor: kvps's time over theirs; below 1, kvps is faster)")
        startup(kvps, kvdp, args.startup_runs, baseline)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
