"""Under a file-size limit (ulimit -f 10) a write that would pass it is a
failed write, reported in each program's own words and status, and not a
death by SIGXFSZ: the plot and picture programs writing to a file, kvpjet
also to its scratch strips, and kvcfg saving kelvane.cfg."""

import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from kvtest import WAIT, compare, run_checks
from picture import make_picture

LIMIT = 10 * 1024
BIN = os.path.abspath(sys.argv[1])

# Each far larger than the limit, in the program's output or scratch.
BIG_ROWS = [[(x * y) % 256 for x in range(300)] for y in range(200)]
BIG = make_picture(BIG_ROWS)
WIDE = make_picture([[(x // 7 + y) % 256 for x in range(1000)] for y in range(100)])
# A plot of a few hundred KiB of HP-GL.
PLOT = b"w 0 0 1000 1000\n" + b"".join(b"l %d %d %d %d\n" % (i % 1000, i % 997, i * 7 % 1000,
                                                               i * 3 % 1000)
                                     for i in range(20000))
# Coded rows past the 64 KiB that pnmtokvpic holds in memory.
SPOOLED_ROWS = [[(x * y + x // 3) % 256 for x in range(400)] for y in range(300)]


def ppm(rows):
    head = b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows))
    return head + bytes(v for row in rows for x in row for v in (x, 255 - x, x // 2))


def limit_file_size():
    # Python ignores SIGXFSZ for itself; the program starts with it at its
    # default (subprocess restores it), so only the program can ignore it.
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def failed_write(program, args, stderr, status, threads):
    """A check: the program under the limit, standard output a file in a
    fresh directory that is also the temporary and scratch directory."""
    def check():
        d = tempfile.mkdtemp(prefix="kvtest.")
        try:
            for name, data in (("big.plt", PLOT), ("big.pic", BIG), ("wide.pic", WIDE), ("big.ppm", ppm(BIG_ROWS)),
                               ("spooled.ppm", ppm(SPOOLED_ROWS))):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            env = dict(os.environ, TMPDIR=d, KV_THREADS=str(threads))
            with open(os.path.join(d, "out"), "wb") as out:
                p = subprocess.run([program] + args, executable=os.path.join(BIN, program),
                                   stdout=out, stderr=subprocess.PIPE, cwd=d, timeout=WAIT,
                                   env=env, preexec_fn=limit_file_size)
            errors = []
            if p.returncode != status:
                errors.append(f"status {p.returncode}, want {status}")
            e = stderr(p.stderr) if callable(stderr) else compare("stderr", p.stderr, stderr)
            if e:
                errors.append(e)
            size = os.path.getsize(os.path.join(d, "out"))
            if size > LIMIT:
                errors.append(f"{size} bytes of output past the limit")
            return "; ".join(errors) or None
        finally:
            shutil.rmtree(d, ignore_errors=True)
    return check


def netpbm_write_error(got):
    # The rest of the line is netpbm's own account of the short write.
    if re.fullmatch(rb"kvpictopnm: error writing output: .+\n", got):
        return None
    return f"stderr {got!r}"


# What is written past the limit, the program and its words, the status,
# and KV_THREADS (kvpjet's work on the main thread alone, or shared).
CASES = [
    ("kvdp: the plot", "kvdp", ["-f", "big.plt"],
     b"kvdp: error writing output: File too large\n", 3, 1),
    ("kvps: the document", "kvps", ["-f", "big.pic"],
     b"Error writing to postscript file.\n", 1, 1),
    ("kvpictopnm: the image", "kvpictopnm", ["-f", "big.pic"], netpbm_write_error, 1, 1),
    ("pnmtokvpic: the picture", "pnmtokvpic", ["big.ppm"],
     b"pnmtokvpic: error writing output: File too large\n", 1, 1),
    ("pnmtokvpic: its temporary file", "pnmtokvpic", ["spooled.ppm"],
     b"pnmtokvpic: error writing the temporary file: File too large\n", 1, 1),
    ("kvpjet: the stream", "kvpjet", ["-f", "big.pic"], b"kvpjet: write error\n", 255, 1),
    ("kvpjet: the stream, helper threads", "kvpjet", ["-f", "big.pic"],
     b"kvpjet: write error\n", 255, 3),
    ("kvpjet: a scratch strip", "kvpjet", ["-n", "2", "-t", ".", "-f", "wide.pic"],
     b"write failed\n", 255, 1),
    ("kvpjet: a scratch strip, helper threads", "kvpjet",
     ["-n", "2", "-t", ".", "-f", "wide.pic"], b"write failed\n", 255, 3),
]


def kvcfg_save(first):
    """kvcfg saving a kelvane.cfg that passes a 100-byte limit (a first
    configuration, or a change to one made without the limit): the save's
    own message and status, and the folder as it was."""
    def check():
        d = tempfile.mkdtemp(prefix="kvtest.")
        try:
            shutil.copy(os.path.join(BIN, "kvcfg"), d)
            run = ["./kvcfg", "-v", "3.1"]
            if not first:
                subprocess.run(run, input=b"\n2\n\n\n1\n", cwd=d, capture_output=True, timeout=WAIT)
            before = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
            keys = b"2\n2\n2\n\ny\n1\n" if first else b"2\n2\n1\n\ny\n1\n"
            p = subprocess.run(run, input=keys, cwd=d, capture_output=True, timeout=WAIT,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                                     (100, 100)))
            errors = []
            if p.returncode != 1:
                errors.append(f"status {p.returncode}, want 1")
            e = compare("stderr", p.stderr, b"Error writing ./kelvane.cfg\n")
            if e:
                errors.append(e)
            after = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
            if after != before:
                errors.append(f"the folder held {sorted(before)}, now {sorted(after)}"
                              + ("" if set(after) != set(before) else ", changed"))
            return "; ".join(errors) or None
        finally:
            shutil.rmtree(d, ignore_errors=True)
    return check


def checks():
    return [(name, failed_write(program, args, stderr, status, threads))
            for name, program, args, stderr, status, threads in CASES] + [
        ("kvcfg: kelvane.cfg, a first configuration", kvcfg_save(True)),
        ("kvcfg: kelvane.cfg, kept as it was", kvcfg_save(False))]


if __name__ == "__main__":
    run_checks(checks())
