"""kvpjettoppm end to end: kvpjet's streams back to pictures of their dots,
each strip in its place, against netpbm's pjtoppm on every block it reads,
against the dots the dither draws and, with -cells, against the picture's
own colours through the dither's cells; bad streams refused whole."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from jetmodel import THRESHOLDS, dot_image, image_difference, level, read_ppm, unit_map
from kvtest import WAIT, run_checks, source_path
from picture import make_picture

BIN = os.path.abspath(sys.argv[1])
STRIPS = source_path("scripts", "pcl-strips.py")
COLOURS = [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(256)]


def run(program, args, stdin=b"", cwd=None, env=None):
    return subprocess.run([os.path.join(BIN, program), *args], input=stdin, capture_output=True,
                          timeout=120, cwd=cwd, env=env)


def random_rows(width, height, seed):
    rnd = random.Random(seed)
    return [[rnd.randrange(256) if rnd.random() < 0.6 else (x // 7 + y) % 256
             for x in range(width)] for y in range(height)]


def sample_rows(name):
    """A sample picture's pixels as thousandths, and a colour map of them:
    the picture through kvpictopnm, each distinct colour an entry."""
    p = run("kvpictopnm", ["-maxval", "1000", "-f", source_path("examples", name)])
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+1000\s", p.stdout)
    width, height = int(m.group(1)), int(m.group(2))
    data = p.stdout[m.end():]
    values = [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]
    colours, index, rows = [], {}, []
    for y in range(height):
        row = []
        for x in range(width):
            c = tuple(values[3 * (y * width + x):3 * (y * width + x) + 3])
            if c not in index:
                index[c] = len(colours)
                colours.append(c)
            row.append(index[c])
        rows.append(row)
    assert len(colours) <= 256
    return rows, colours


def stream_of(rows, n, colours=COLOURS, work=None):
    path = os.path.join(work, "p.pic")
    with open(path, "wb") as f:
        f.write(make_picture(rows, colours=colours))
    p = run("kvpjet", ["-n", str(n), "-t", work, "-f", path])
    if p.returncode != 0:
        raise ValueError(f"kvpjet: status {p.returncode}: {p.stderr!r}")
    return p.stdout


def ppm(p, label):
    if p.returncode != 0 or p.stderr:
        raise ValueError(f"{label}: status {p.returncode}: {p.stderr.decode(errors='replace')}")
    return read_ppm(p.stdout)


def strips(width, n):
    strip = min(1440 // n, width)
    return [(x, min(strip, width - x)) for x in range(0, width, strip)]


def cell_image(rows, n, colours):
    """The picture's own colours through the dither: each component the
    share of its cell's dots that its level lights."""
    cmap = unit_map(colours)
    n2 = n * n
    return [b"".join(bytes((level(cmap[v][p], n) * 510 + n2) // (2 * n2) for p in range(3))
                     for v in row) for row in rows]


def check_picture(rows, n, colours=COLOURS):
    """The stream's blocks each through pjtoppm and through kvpjettoppm
    alike; the whole stream side by side as the picture's dot image,
    stacked as the blocks', and by cells as its colours."""
    work = tempfile.mkdtemp(prefix="kvtest.")
    try:
        stream = stream_of(rows, n, colours, work)
        whole = os.path.join(work, "whole.pcl")
        with open(whole, "wb") as f:
            f.write(stream)
        cut = subprocess.run([sys.executable, STRIPS, whole, os.path.join(work, "strip")],
                             capture_output=True, text=True, check=True).stdout.split()
        width = len(rows[0])
        if len(cut) != len(strips(width, n)):
            return f"{len(cut)} blocks, want {len(strips(width, n))}"
        stacked = []
        for block, (first, columns) in zip(cut, strips(width, n)):
            ours = ppm(run("kvpjettoppm", [block]), f"kvpjettoppm {block}")
            theirs = ppm(subprocess.run(["pjtoppm", block], capture_output=True, timeout=WAIT),
                         f"pjtoppm {block}")
            if ours != theirs:
                return image_difference(f"block from column {first} against pjtoppm", ours,
                                        theirs[2])
            part = dot_image(columns, [r[first:first + columns] for r in rows], n, colours)
            stacked += [line + b"\xff" * (3 * (min(1440 // n, width) * n) - len(line))
                        for line in part]
        want = dot_image(width, rows, n, colours)
        e = image_difference("side by side", ppm(run("kvpjettoppm", [], stdin=stream), "stdin"),
                             want)
        e = e or image_difference("-stacked",
                                  ppm(run("kvpjettoppm", ["-stacked", whole]), "-stacked"), stacked)
        cells = cell_image(rows, n, colours)
        e = e or image_difference("-cells", ppm(run("kvpjettoppm", ["-cells", whole]), "-cells"),
                                  cells)
        return e or image_difference(
            f"-c -n {n}", ppm(run("kvpjettoppm", ["-c", "-n", str(n), whole]), "-n"), cells)
    except ValueError as e:
        return str(e)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def sample_case(name, n):
    def check():
        rows, colours = sample_rows(name)
        return check_picture(rows, n, colours)
    return check


PICTURES = [
    ("n=2, 7 x 5", random_rows(7, 5, 1), 2),
    ("n=3, 100 x 4", random_rows(100, 4, 2), 3),
    ("n=4, 9 x 3", random_rows(9, 3, 3), 4),
    ("n=3, 480 columns, one full line", random_rows(480, 3, 4), 3),
    ("n=2, 1000 columns in two strips", random_rows(1000, 3, 5), 2),
    ("n=4, 1441 columns in five strips", random_rows(1441, 2, 6), 4),
    ("n=3, 961 columns, the last strip one column", random_rows(961, 2, 7), 3),
]

GOOD = (b"\x1b*t180R\n\x1b*r3U\n\x1b*r8S\n\x1b*r0A\n\x1b*b0M\n"
        b"\x1b*b2V\xff\x00\x1b*b2V\x0f\x00\x1b*b2W\xf0\x00\x1b*r0B\n\x1b*r1U\n")
START = b"\x1b*t180R\n\x1b*r3U\n\x1b*r8S\n\x1b*r0A\n\x1b*b0M\n"
ROW = b"\x1b*b1V\xff\x1b*b1V\x0f\x1b*b1W\xf0"
END = b"\x1b*r0B\n\x1b*r1U\n"

# (name, stream, words, what standard error must say)
REFUSED = [
    ("empty stream", b"", [], b"no raster block in the stream"),
    ("text", b"hello\n", [], b"byte 0x68 is no part of a raster stream, at byte 0"),
    ("cut inside a plane row", START + b"\x1b*b2V\xff", [], b"the stream ends inside a plane row"),
    ("cut after a row", START + ROW, [], b"the stream ends inside a raster block"),
    ("cut inside a command", START[:12], [], b"the stream ends inside a command"),
    ("compressed rows", START.replace(b"b0M", b"b2M") + ROW + END, [], b"compression method 2"),
    ("a plane row outside a block", ROW, [], b"a plane row outside a raster block, at byte 0"),
    ("four planes in a row", START + b"\x1b*b1V\xff" * 4 + END, [], b"a fourth plane"),
    ("one plane", START.replace(b"r3U", b"r1U") + ROW + END, [], b"a raster block of 1 plane"),
    ("width beyond the line", START.replace(b"r8S", b"r1441S") + END, [], b"raster width 1441"),
    ("no width", START.replace(b"\x1b*r8S\n", b"") + END, [], b"a raster block without a width"),
    ("a command kvpjet never sends", START + b"\x1b*b5Y" + END, [], b"ESC*bY is not one of"),
    ("end without a start", END, [], b"a raster block ends that did not start"),
    ("blocks side by side of different heights", START + ROW + END + START + ROW + ROW + END, [],
     b"block 2 has 2 dot rows, block 1 1"),
    ("no whole cells", START + ROW + END, ["-cells", "-n", "2"],
     b"block 1 of 8 x 1 dots is no whole number of 2 x 2 cells"),
    ("dots that are no dither's cells", START + b"\x1b*b1V\x80\x1b*b1V\x80\x1b*b1W\x80" * 12 + END,
     ["-cells"],
     b"the dots are no dither cells of 2, 3 or 4 dots a side"),
    ("cells of 2, 3 and 4 alike", START.replace(b"r8S", b"r12S") +
     b"\x1b*b2V\x00\x00\x1b*b2V\x00\x00\x1b*b2W\x00\x00" * 12 + END, ["-cells"],
     b"the dots fit dither cells of 2, 3 and 4 dots a side; say which with -n"),
    ("dither size 5", GOOD, ["-n", "5"], b"-n takes the dither size, 2, 3 or 4, not '5'"),
    ("unknown option", GOOD, ["-x"], b"unknown option -x"),
    ("two streams", GOOD, ["a.pcl", "b.pcl"], b"one stream at a time"),
    ("missing file", b"", ["missing.pcl"], b"cannot open missing.pcl"),
]


def refused_case(stream, words, message):
    def check():
        with tempfile.TemporaryDirectory(prefix="kvtest.") as d:
            for name in ("a.pcl", "b.pcl"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(stream)
            p = run("kvpjettoppm", words, stdin=stream, cwd=d)
            if p.returncode != 1 or p.stdout or message not in p.stderr:
                return f"status {p.returncode}, {len(p.stdout)} bytes out, stderr {p.stderr!r}"
            if not p.stderr.startswith(b"kvpjettoppm: ") and b"kvpjettoppm: " not in p.stderr:
                return f"the message does not name the program: {p.stderr!r}"
        return None
    return check


def accepted_case(stream, words, want):
    def check():
        try:
            got = ppm(run("kvpjettoppm", words, stdin=stream), "kvpjettoppm")
        except ValueError as e:
            return str(e)
        return image_difference("image", got, want)
    return check


def dots(*planes_rows):
    """Rows of (red, green, blue) plane bytes of 8 dots as PPM rows."""
    out = []
    for r, g, b in planes_rows:
        out.append(b"".join(bytes(255 if byte >> (7 - x) & 1 else 0 for byte in (r, g, b))
                            for x in range(8)))
    return out


ACCEPTED = [
    # kvpjet's one byte more is cut, a shorter row filled with no dots.
    ("the byte past the line", GOOD, [], dots((0xFF, 0x0F, 0xF0))),
    ("a plane row shorter than the line", START.replace(b"r8S", b"r8S") +
     b"\x1b*b0V\x1b*b1V\x0f\x1b*b1W\xf0" + END, [], dots((0, 0x0F, 0xF0))),
    ("a row ended after its first plane", START + b"\x1b*b1W\xaa" + END, [], dots((0xAA, 0, 0))),
    ("joined parameters and no line feeds", b"\x1b*t180R\x1b*r3u8s0A\x1b*b0M" + ROW +
     b"\x1b*rB", [], dots((0xFF, 0x0F, 0xF0))),
    ("a printer reset between blocks", b"\x1bE" + START + ROW + END + b"\x1bE", [],
     dots((0xFF, 0x0F, 0xF0))),
    # Flat colours at 2 are cells of 4 as well: 4 is taken, at half size.
    ("cells that fit 2 and 4 are taken as 4", START.replace(b"r8S", b"r4S") +
     b"\x1b*b1V\xa0\x1b*b1V\xf0\x1b*b1W\x00\x1b*b1V\x50\x1b*b1V\xf0\x1b*b1W\x00" * 2 + END,
     ["-cells"], [bytes([128, 255, 0])]),
    ("-stacked takes blocks of different heights and widths",
     START + ROW + END + START.replace(b"r8S", b"r4S") + ROW + ROW + END, ["-stacked"],
     dots((0xFF, 0x0F, 0xF0)) + [dots((0xF0, 0x00, 0xF0))[0][:12] + b"\xff" * 12] * 2),
]


def test_full_output():
    with open("/dev/full", "wb") as full:
        p = subprocess.run([os.path.join(BIN, "kvpjettoppm")], input=GOOD, stdout=full,
                           stderr=subprocess.PIPE, timeout=WAIT)
    if p.returncode != 1 or b"error writing output" not in p.stderr:
        return f"status {p.returncode}, stderr {p.stderr!r}"
    return None


def test_no_scratch_folder():
    with tempfile.TemporaryDirectory() as d:
        p = run("kvpjettoppm", [], stdin=GOOD, env=dict(os.environ, TMPDIR=f"{d}/missing"))
    if p.returncode != 1 or p.stdout or b"no scratch file in" not in p.stderr:
        return f"status {p.returncode}, stderr {p.stderr!r}"
    return None


def main():
    if shutil.which("pjtoppm") is None:
        print("SKIP: netpbm's pjtoppm is not installed (scripts/setup.sh installs it)")
        sys.exit(77)
    checks = [(name, lambda r=rows, n=n: check_picture(r, n)) for name, rows, n in PICTURES]
    checks += [(f"{name}, n={n}", sample_case(name, n))
               for name in ("jet-wide.pic", "jet-ball.pic") for n in (2, 3, 4)]
    checks += [(f"refused: {name}", refused_case(s, w, m)) for name, s, w, m in REFUSED]
    checks += [(f"read: {name}", accepted_case(s, w, want)) for name, s, w, want in ACCEPTED]
    checks += [("a full disk", test_full_output), ("no scratch folder", test_no_scratch_folder)]
    run_checks(checks)


if __name__ == "__main__":
    main()
