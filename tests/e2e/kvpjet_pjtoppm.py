"""kvpjet against a real decoder: netpbm's pjtoppm turns each raster block
back into a picture, which must be the dot image of the dither."""

import os
import random
import shutil
import subprocess
import sys
import tempfile

from jetmodel import END_BLOCK, dot_image, image_difference, read_ppm
from kvtest import WAIT, run_checks
from picture import make_picture

BIN = os.path.join(sys.argv[1], "kvpjet")
BLOCK_START = b"\x1b*t180R\n"

# Primaries, their mixes, greys, and odd intensities per channel.
COLOURS = [(1000, 0, 0), (0, 1000, 0), (0, 0, 1000), (1000, 1000, 0), (0, 1000, 1000),
           (1000, 0, 1000), (0, 0, 0), (1000, 1000, 1000), (500, 250, 750)]
COLOURS += [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(9, 256)]
FLOAT_COLOURS = [(i / 255.0, 0.7, 1.0 - i / 255.0) for i in range(256)]


def picture(width, height, seed):
    rnd = random.Random(seed)
    return [[rnd.randrange(256) if rnd.random() < 0.5 else (x + y) % 9 for x in range(width)]
            for y in range(height)]


def decode(block):
    """One block through pjtoppm, which refuses the one-plane command at the
    end of a block: the block goes without it."""
    assert block.endswith(END_BLOCK)
    p = subprocess.run(["pjtoppm"], input=block[:-len(b"\x1b*r1U\n")], capture_output=True,
                       timeout=WAIT)
    if p.returncode != 0:
        raise ValueError(f"pjtoppm: status {p.returncode}: {p.stderr.decode(errors='replace')}")
    return read_ppm(p.stdout)


def blocks(stream):
    parts = stream.split(BLOCK_START)
    if parts[0] != b"":
        raise ValueError("stream does not begin with a block")
    return [BLOCK_START + part for part in parts[1:]]


def check(name, width, rows, n, colours=COLOURS, variant="int"):
    """Every block decodes to the dot image of its strip of columns."""
    d = tempfile.mkdtemp(prefix="kvtest.")
    try:
        path = os.path.join(d, "p.pic")
        with open(path, "wb") as f:
            f.write(make_picture(rows, colours=colours, variant=variant))
        p = subprocess.run(["kvpjet", "-n", str(n), "-t", d, "-f", path], executable=BIN,
                           capture_output=True, timeout=WAIT)
        if p.returncode != 0:
            return f"kvpjet: status {p.returncode}: {p.stderr!r}"
        strip = min(1440 // n, width)
        got = blocks(p.stdout)
        firsts = list(range(0, width, strip))
        if len(got) != len(firsts):
            return f"{len(got)} blocks, want {len(firsts)}"
        for block, first in zip(got, firsts):
            part = [row[first:first + strip] for row in rows]
            e = image_difference(f"columns from {first}", decode(block),
                                 dot_image(len(part[0]), part, n, colours, variant))
            if e:
                return e
        return None
    finally:
        shutil.rmtree(d, ignore_errors=True)


CASES = [
    ("n=2, 7 x 5", 7, picture(7, 5, 1), 2),
    ("n=3, 9 x 4", 9, picture(9, 4, 2), 3),
    ("n=4, 5 x 3", 5, picture(5, 3, 3), 4),
    ("n=3, 480 columns, the full line", 480, picture(480, 3, 4), 3),
    ("n=3, 100 columns", 100, picture(100, 4, 5), 3),
    ("n=4, float variant", 11, picture(11, 2, 6), 4, FLOAT_COLOURS, "float"),
    ("n=2, 1000 columns in two strips", 1000, picture(1000, 3, 7), 2),
    ("n=4, 1441 columns in five strips", 1441, picture(1441, 2, 8), 4),
]


def guarded(name, *args):
    try:
        return check(name, *args)
    except ValueError as e:
        return str(e)


run_checks([(name, lambda name=name, args=args: guarded(name, *args)) for name, *args in CASES])
