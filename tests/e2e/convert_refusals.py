"""kvpictopnm and pnmtokvpic end to end: whole outputs of small fixtures,
and every refusal with its message and status; --help and --version as
every program here answers them."""

import os
import struct
import subprocess
import sys

import help_version
import kvtest
from kvtest import Case, run_checks
from picture import colour_map, header, make_picture
from pnmlib import parse_pnm, pnm, ppm_of

TO_PNM = "kvpictopnm"
TO_PIC = "pnmtokvpic"


def picture(rows, colours, variant="int", version=None, data=None, width=None, height=None):
    return make_picture(rows, variant=variant, version=version, colours=colours, data=data,
                        width=width, height=height)


# A 5 x 3 picture of distinct colours per channel: red on blue, a green dot.
COLOURS = [(1000, 0, 0), (0, 0, 1000), (0, 1000, 0), (500, 250, 125)]
ROWS = [[0, 0, 1, 1, 3], [1, 2, 1, 0, 0], [3, 3, 3, 3, 2]]
RGB = {0: (255, 0, 0), 1: (0, 0, 255), 2: (0, 255, 0), 3: (128, 64, 32)}
PIC = picture(ROWS, COLOURS)


def ppm_rows(rows, colours=RGB, height=None):
    """The raw PPM of `rows`; `height` for a header that promises more."""
    pixels = [colours[i] for row in rows for i in row]
    image = ppm_of(len(rows[0]), len(rows), pixels)
    head = b"P6\n%d %d\n" % (len(rows[0]), len(rows))
    return b"P6\n%d %d\n" % (len(rows[0]), height or len(rows)) + image[len(head):]


def plain_samples(want):
    def check(got):
        try:
            magic, w, h, maxval, samples = parse_pnm(got)
        except (ValueError, IndexError) as e:
            return f"not a plain PPM: {e}"
        if (magic, w, h, maxval, samples) != want:
            return f"got {(magic, w, h, maxval, samples)}, want {want}"
        return None
    return check


def converted(name, args, stdin, stdout, stderr=b""):
    return Case(name, args, stdout, stderr, 0, stdin=stdin)


def refused(name, args, stderr, stdin=b"", stdout=b"", files=None, env=None):
    """A failure: its message, status 1, and only what is said on stdout."""
    return Case(name, args, stdout, stderr, 1, stdin=stdin, files=files, env=env)


def missing_rows(n, height, source=b"standard input"):
    return b"kvpictopnm: %s is cut short: %d of its %d rows are missing\n" % (source, n, height)


def no_picture(word):
    return (b"kvpictopnm: standard input is no picture file: its first word is %d, "
            b"where 16 to 20 or 1024 to 1028 would be a version\n" % word)


FLOAT_PIC = picture(ROWS, [tuple(c / 1000 for c in e) for e in COLOURS], variant="float",
                    version=1028)
CLAMPED = [(-5, 1200, 500), (0, 0, 0), (2000, 0, 0)]

to_pnm = [
    converted("integer picture", [], PIC, ppm_rows(ROWS)),
    converted("float picture from -f", ["-f", "p.pic"], b"", ppm_rows(ROWS)),
    converted("float picture of version 1028", [], FLOAT_PIC, ppm_rows(ROWS)),
    converted("maxval 1000 keeps thousandths", ["-maxval", "1000"], PIC,
              ppm_of(5, 3, [COLOURS[i] for row in ROWS for i in row], 1000)),
    converted("maxval 1 rounds to nearest", ["-max=1"], PIC,
              ppm_of(5, 3, [tuple(round(c / 1000 + 0.001) for c in COLOURS[i])
                            for row in ROWS for i in row], 1)),
    converted("-plain", ["--plain", "-maxval", "7"], PIC,
              plain_samples((b"P3", 5, 3, 7, [round(c * 7 / 1000 + 1e-9) for row in ROWS
                                               for i in row for c in COLOURS[i]]))),
    converted("rows after the last are not read", [], PIC + b"\x00\x01garbage",
              ppm_rows(ROWS)),
    converted("a clamped entry that no pixel uses is not mentioned", [],
              picture([[1, 1]], CLAMPED), ppm_of(2, 1, [(0, 0, 0)] * 2)),
    Case("components outside the scale are clamped, and said once", [],
         ppm_of(3, 2, [(0, 255, 128), (0, 0, 0), (255, 0, 0)] * 2),
         b"kvpictopnm: standard input: colour map components outside 0 to 1000 were clamped\n",
         0, stdin=picture([[0, 1, 2], [0, 1, 2]], CLAMPED)),
    Case("a float component of NaN is clamped to 0", [], ppm_of(1, 1, [(0, 255, 0)]),
         b"kvpictopnm: standard input: colour map components outside 0.0 to 1.0 were clamped\n",
         0, stdin=picture([[0]], [(float("nan"), 1.0, -0.0)], variant="float")),

    # cut short: the whole rows go out, the header promises all of them
    refused("cut inside the second row", [], missing_rows(2, 3), stdin=PIC[:-10],
            stdout=ppm_rows(ROWS[:1], height=3)),
    refused("cut inside a literal run of the last row", [], missing_rows(1, 3),
            stdin=picture(ROWS, COLOURS, data=bytes([1, 0, 1, 1, 128, 3, 130, 1, 2, 1, 1, 0,
                                                     3, 3, 129, 2])),
            stdout=ppm_rows(ROWS[:2], height=3)),
    refused("no rows at all", ["-f", "p.pic"], missing_rows(3, 3, b"p.pic"),
            files={"p.pic": PIC[:16 + 3072]}, stdout=ppm_rows(ROWS[:1], height=3)[:11]),

    # not a picture, or not a whole header
    refused("a PPM is no picture", [], no_picture(13904), stdin=ppm_rows(ROWS)),
    refused("version 15", [], no_picture(15), stdin=picture(ROWS, COLOURS, version=15)),
    refused("version 21", [], no_picture(21), stdin=picture(ROWS, COLOURS, version=21)),
    refused("version 1029", [], no_picture(1029),
            stdin=picture(ROWS, COLOURS, variant="float", version=1029)),
    refused("first word -1", [], no_picture(-1), stdin=b"\xff\xff" + PIC[2:]),
    refused("empty", [], b"kvpictopnm: standard input is empty\n"),
    refused("one byte", [], b"kvpictopnm: standard input ends inside its header\n",
            stdin=b"\x10"),
    refused("inside the header", [], b"kvpictopnm: standard input ends inside its header\n",
            stdin=PIC[:9]),
    refused("inside the colour map", [],
            b"kvpictopnm: standard input ends inside its colour map, at entry 5\n",
            stdin=PIC[:16 + 5 * 12 + 7]),
    refused("width 0", [], b"kvpictopnm: standard input: bad picture size 0 x 3\n",
            stdin=picture(ROWS, COLOURS, width=0)),
    refused("height -2", [], b"kvpictopnm: standard input: bad picture size 5 x -2\n",
            stdin=picture(ROWS, COLOURS, height=-2)),
    refused("missing file", ["-f", "gone.pic"],
            b"kvpictopnm: cannot open gone.pic: No such file or directory\n"),
    refused("a directory", ["-f", "."], b"kvpictopnm: error reading .: Is a directory\n"),
    # Reading /proc/self/mem at offset 0 fails with EIO: a read error, not an end.
    refused("a read error", ["-f", "/proc/self/mem"],
            b"kvpictopnm: error reading /proc/self/mem: Input/output error\n"),

    # options
    refused("-maxval 0", ["-maxval", "0"],
            b"kvpictopnm: -maxval takes a whole number from 1 to 65535, not '0'\n", stdin=PIC),
    refused("-maxval 65536", ["-maxval=65536"],
            b"kvpictopnm: -maxval takes a whole number from 1 to 65535, not '65536'\n"),
    refused("-maxval 8x", ["-maxval", "8x"],
            b"kvpictopnm: -maxval takes a whole number from 1 to 65535, not '8x'\n"),
    refused("unknown option", ["-q"], b"kvpictopnm: unknown option -q\n", stdin=PIC),
    refused("-f without its file", ["-f"], b"kvpictopnm: option -f needs a value\n"),
    refused("a file name without -f", ["p.pic"],
            b"kvpictopnm: unexpected word 'p.pic' (the picture goes with -f)\n"),
]
to_pnm[1].files = {"p.pic": FLOAT_PIC}

# pnmtokvpic: exact pictures of small images, then refusals with nothing on stdout.
A, B, C, D = (255, 0, 0), (0, 0, 255), (0, 255, 0), (1, 2, 3)
SIX = ppm_of(6, 1, [A, A, A, B, C, D])
SIX_MAP = [(1000, 0, 0), (0, 0, 1000), (0, 1000, 0), (4, 8, 12)]
TOO_MANY = ppm_of(257, 1, [(i % 256, i // 256, 7) for i in range(257)])


def big_noise():
    """256 colours in no order: its coded rows outgrow the memory buffer."""
    import random
    rng = random.Random(5)
    return ppm_of(1000, 100, [(v, 255 - v, 3) for v in (rng.randrange(256) for _ in range(100000))])


def temporary_directory(directory):
    return dict(os.environ, TMPDIR=os.path.join(directory, "gone"))


to_pic = [
    # The row of the format's own example: 5 5 5 1 2 3 as 2, 5, 130, 1, 2, 3.
    converted("the six-pixel row in its fewest bytes", [], SIX,
              header(6, 1) + colour_map("int", SIX_MAP) + bytes([2, 0, 130, 1, 2, 3])),
    converted("float variant", ["-float"], SIX,
              header(6, 1, "float") + colour_map("float", [tuple(v / 255 for v in c)
                                                           for c in (A, B, C, D)])
              + bytes([2, 0, 130, 1, 2, 3])),
    converted("PBM: white is full intensity", [], pnm("pbm", 4, 1, [0, 1, 1, 1]),
              header(4, 1) + colour_map("int", [(1000, 1000, 1000), (0, 0, 0)])
              + bytes([128, 0, 2, 1])),
    converted("a file named '-' is standard input", ["-"], SIX,
              header(6, 1) + colour_map("int", SIX_MAP) + bytes([2, 0, 130, 1, 2, 3])),
    Case("small coded rows need no temporary file", [],
         header(6, 1) + colour_map("int", SIX_MAP) + bytes([2, 0, 130, 1, 2, 3]),
         stdin=SIX, env=temporary_directory),
    refused("more than 256 colours", [],
            b"pnmtokvpic: standard input has more than 256 colours (the 257th at row 0, column "
            b"256); reduce them first, for example with pnmquant 256\n", stdin=TOO_MANY),
    refused("width 32768", [], b"pnmtokvpic: standard input is 32768 x 1: a picture holds 1 "
            b"to 32767 pixels each way\n", stdin=b"P6\n32768 1\n255\n"),
    refused("height 32768", ["i.pgm"], b"pnmtokvpic: i.pgm is 1 x 32768: a picture holds 1 "
            b"to 32767 pixels each way\n", files={"i.pgm": b"P5 1 32768 255\n" + b"\0" * 32768}),
    refused("width 0", [], b"pnmtokvpic: standard input is 0 x 1: a picture holds 1 "
            b"to 32767 pixels each way\n", stdin=b"P5\n0 1\n255\n"),
    refused("not a PNM", [], b"pnmtokvpic: standard input: bad magic number 0x5858 - not a "
            b"PPM, PGM, PBM, or PAM file\n", stdin=b"XX"),
    refused("empty", [], b"pnmtokvpic: standard input: Error reading first byte of what is "
            b"expected to be a Netpbm magic number.  Most often, this means your input file is "
            b"empty\n"),
    refused("a PPM cut short", ["i.ppm"], b"pnmtokvpic: i.ppm: Unexpected EOF reading row of "
            b"PPM image.\n", files={"i.ppm": SIX[:-1]}),
    refused("a sample above the maxval", [], b"pnmtokvpic: standard input: Blue sample value "
            b"300 is greater than maxval (255)\n", stdin=b"P3\n1 1\n255\n1 2 300\n"),
    refused("missing file", ["gone.ppm"],
            b"pnmtokvpic: cannot open gone.ppm: No such file or directory\n"),
    refused("two files", ["a.ppm", "b.ppm"], b"pnmtokvpic: one image at a time: 'b.ppm' "
            b"after 'a.ppm'\n"),
    refused("unknown option", ["-q"], b"pnmtokvpic: unknown option -q\n", stdin=SIX),
    refused("no place for the temporary file", [],
            lambda e: None if e.startswith(b"pnmtokvpic: cannot make a temporary file in ")
            and e.endswith(b"/gone: No such file or directory\n") else f"stderr {e!r}",
            stdin=big_noise(), env=temporary_directory),
]


def output_refused(program, args, stdin):
    """A full disk or a closed standard output is a failure, said as one."""
    def check():
        errors = []
        with open("/dev/full", "wb") as full:
            p = subprocess.run([os.path.join(BINDIR, program)] + args, input=stdin,
                               stdout=full, stderr=subprocess.PIPE)
        if p.returncode != 1 or b": error writing output: " not in p.stderr:
            errors.append(f"full disk: status {p.returncode}, stderr {p.stderr!r}")
        p = subprocess.run([os.path.join(BINDIR, program)] + args, input=stdin,
                           stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
        if p.returncode != 1 or b"error writing output" not in p.stderr:
            errors.append(f"closed standard output: status {p.returncode}, stderr {p.stderr!r}")
        return "\n".join(errors) or None
    return check


def table(program, cases):
    return [(f"{program}: {c.name}",
             lambda c=c: "\n".join(kvtest.run_case(BINDIR, program, c)) or None) for c in cases]


def main():
    global BINDIR
    BINDIR = os.path.abspath(sys.argv[1])
    help_version.BINDIR = BINDIR
    checks = table(TO_PNM, to_pnm) + table(TO_PIC, to_pic)
    checks += [(f"{TO_PNM}: output errors", output_refused(TO_PNM, [], PIC)),
               (f"{TO_PIC}: output errors", output_refused(TO_PIC, [], SIX))]
    for program, words in ((TO_PNM, ["f", "maxval", "plain"]), (TO_PIC, ["float"])):
        checks += [(f"{program} --help", help_version.help_check(program, words)),
                   (f"{program} --version", help_version.version_check(program)),
                   (f"{program} --help on a full disk", help_version.full_disk_check(program)),
                   (f"{program}: only the first word counts",
                    help_version.not_first_word_check(program))]
    run_checks(checks)


if __name__ == "__main__":
    main()
