"""kvpjet: the PCL stream, byte for byte, against a dot-by-dot model."""

import random

from jetmodel import END_BLOCK, expected_stream, parse_stream, start_block
from kvtest import Case, compare, run_table
from picture import encode_row, make_picture

# Distinct values per channel, so a swapped plane shows.
COLOURS = [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(256)]
FLOAT_COLOURS = [(i / 255.0, (255 - i) / 255.0, 0.7 if i % 2 else 0.25) for i in range(256)]


def rows_of(width, height, seed):
    rnd = random.Random(seed)
    # Runs of a colour, so repeat runs get used as well as literals.
    rows = []
    for _ in range(height):
        row = []
        while len(row) < width:
            row += [rnd.randrange(256)] * rnd.choice((1, 1, 2, 5, 40))
        rows.append(row[:width])
    return rows


def stream(width, rows, n, facts=None, colours=COLOURS, variant="int"):
    """stdout check: the model's bytes, and the stated facts of its blocks."""
    want = expected_stream(width, rows, n, colours, variant)

    def check(got):
        e = compare("stdout", got, want)
        if e or not facts:
            return e
        return facts(parse_stream(got))
    return check


def blocks_of(*shapes):
    """Facts: the blocks' dots, and every plane row's count and letter."""
    def facts(blocks):
        got = [(dots, len(planes)) for dots, planes in blocks]
        if got != list(shapes):
            return f"blocks (dots, plane rows) {got}, want {list(shapes)}"
        for dots, planes in blocks:
            for i, (letter, data) in enumerate(planes):
                if letter != "VVW"[i % 3] or len(data) != dots // 8 + 1:
                    return f"plane row {i} of the {dots}-dot block: {letter} {len(data)} bytes"
        return None
    return facts


def pic(width, rows, **kw):
    return {"p.pic": make_picture(rows, width=width, colours=kw.pop("colours", COLOURS), **kw)}


R480 = rows_of(480, 3, 1)
R100 = rows_of(100, 4, 2)
R1000 = rows_of(1000, 3, 3)
R960 = rows_of(960, 2, 4)
R1441 = rows_of(1441, 2, 5)
R2048 = rows_of(2048, 2, 6)
R7 = rows_of(7, 5, 7)

# Three complete rows, then half of a fourth.
cut_data = b"".join(encode_row(r) for r in R1000) + encode_row(rows_of(1000, 1, 8)[0])[:40]

# Each row coded as 16 repeat runs of 128 pixels: the last run carries the
# row past its 2000 pixels, and 48 of its pixels are dropped.
over = [[(y * 16 + i) % 256 for i in range(16) for _ in range(128)] for y in range(3)]
over_data = b"".join(bytes(b for i in range(16) for b in (127, row[i * 128])) for row in over)

# Header and pixel bytes 13 and 26, which a text-mode read would mangle.
ctl_rows = [[13, 26, 10, 13, 13, 26, 0, 255, 26, 26, 26, 13, 10]] * 13
ctl = make_picture(ctl_rows, colours=COLOURS, coding="literal")

cases = [
    Case("n=3 W=480: one block of 1440 dots, 181-byte plane rows", ["-n", "3", "-f", "p.pic"],
         files=pic(480, R480), stdout=stream(480, R480, 3, blocks_of((1440, 27)))),
    Case("n=3 W=100: one block of 300 dots, 38 bytes a plane row", ["-f", "p.pic", "-n", "3"],
         files=pic(100, R100), stdout=stream(100, R100, 3, blocks_of((300, 36)))),
    Case("dither size 3 by default", ["-f", "p.pic"],
         files=pic(100, R100), stdout=stream(100, R100, 3)),
    Case("n=2 W=7: seven two-dot cells", ["-fp.pic", "-n2"],
         files=pic(7, R7), stdout=stream(7, R7, 2, blocks_of((14, 30)))),
    Case("n=4 W=7", ["-n", "4", "-f", "p.pic"],
         files=pic(7, R7), stdout=stream(7, R7, 4, blocks_of((28, 60)))),
    Case("n=2 W=1000: blocks of 1440 and 560 dots", ["-n", "2", "-f", "p.pic"],
         files=pic(1000, R1000), stdout=stream(1000, R1000, 2, blocks_of((1440, 18), (560, 18)))),
    Case("n=3 W=960: exactly two strips, no empty block", ["-f", "p.pic"],
         files=pic(960, R960), stdout=stream(960, R960, 3, blocks_of((1440, 18), (1440, 18)))),
    Case("n=4 W=1441: strips of 360, 360, 360, 360 and 1 columns", ["-n", "4", "-f", "p.pic"],
         files=pic(1441, R1441),
         stdout=stream(1441, R1441, 4, blocks_of(*[(1440, 24)] * 4, (4, 24)))),
    Case("n=2 W=2048: the widest picture, three strips", ["-n", "2", "-f", "p.pic"],
         files=pic(2048, R2048),
         stdout=stream(2048, R2048, 2, blocks_of((1440, 12), (1440, 12), (1216, 12)))),
    Case("float variant", ["-n", "4", "-f", "p.pic"],
         files=pic(7, R7, variant="float", colours=FLOAT_COLOURS),
         stdout=stream(7, R7, 4, colours=FLOAT_COLOURS, variant="float")),
    Case("a row cut short is dropped in every strip", ["-n", "2", "-f", "p.pic"],
         files={"p.pic": make_picture([], width=1000, height=4, colours=COLOURS, data=cut_data)},
         stdout=stream(1000, R1000, 2, blocks_of((1440, 18), (560, 18)))),
    Case("no rows: each block still starts and ends", ["-n", "2", "-f", "p.pic"],
         files={"p.pic": make_picture([], width=1000, height=5, colours=COLOURS)},
         stdout=start_block(1440) + END_BLOCK + start_block(560) + END_BLOCK),
    Case("the height is not used: every complete row prints", ["-f", "p.pic"],
         files=pic(100, R100, height=1), stdout=stream(100, R100, 3)),
    Case("the version is not tested", ["-f", "p.pic"],
         files=pic(100, R100, version=3), stdout=stream(100, R100, 3)),
    Case("a last run past the row's end is cut there", ["-n", "2", "-f", "p.pic"],
         files={"p.pic": make_picture([], width=2000, height=3, colours=COLOURS, data=over_data)},
         stdout=stream(2000, [r[:2000] for r in over], 2)),
    Case("-v 7 changes nothing", ["-v", "7", "-f", "p.pic"],
         files=pic(100, R100), stdout=stream(100, R100, 3)),
    Case("standard input, bytes 13 and 26 are data", ["-n", "2"], stdin=ctl,
         stdout=stream(13, ctl_rows, 2)),
    Case("a word that is not an option ends the scan", ["-n", "4", "stray", "-n", "5"],
         stdin=make_picture(R7, colours=COLOURS), stdout=stream(7, R7, 4)),
]

run_table("kvpjet", cases)
