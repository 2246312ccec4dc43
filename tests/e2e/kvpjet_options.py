"""kvpjet: the command line, and pictures it refuses before printing."""


from jetmodel import expected_stream
from kvtest import Case, run_table
from picture import colour_map, header, make_picture

ROWS = [[0, 128, 255, 64, 32], [255, 255, 0, 0, 7]]
GOOD = make_picture(ROWS)
PRINTED = expected_stream(5, ROWS, 3)
PRINTED_2 = expected_stream(5, ROWS, 2)
PRINTED_4 = expected_stream(5, ROWS, 4)


def fopen_error(name="kvpjet"):
    return f"{name}: fopen error\n".encode()


FREAD = b"kvpjet: fread error\n"
SCANNER_Q = b"Invalid argument 'q'.\nkvpjet: invalid argument '?'\n"


def dither_value(v):
    return f"kvpjet: invalid dither value {v}\n".encode()


def picture_of(width, height):
    return header(width, height) + colour_map()


cases = [
    # Dither sizes.
    Case("-n 2", ["-n", "2", "-f", "p.pic"], files={"p.pic": GOOD}, stdout=PRINTED_2),
    Case("-n 4", ["-n4", "-f", "p.pic"], files={"p.pic": GOOD}, stdout=PRINTED_4),
    Case("-n with leading blanks and a sign", ["-n", "  +4", "-f", "p.pic"],
         files={"p.pic": GOOD}, stdout=PRINTED_4),
    Case("-n 3x reads as 3", ["-n", "3x", "-f", "p.pic"], files={"p.pic": GOOD}, stdout=PRINTED),
    Case("the last -n counts", ["-n", "5", "-n", "2", "-f", "p.pic"],
         files={"p.pic": GOOD}, stdout=PRINTED_2),
    *[Case(f"-n {arg!r}: invalid dither value", ["-n", arg, "-f", "p.pic"],
           files={"p.pic": GOOD}, stderr=dither_value(v), status=1)
      for arg, v in (("0", 0), ("5", 5), ("x", 0), ("1", 1), (" -3", -3),
                     # An overlong number must not wrap round to 2.
                     ("4294967298", 2147483647), (" -99999999999", -2147483648))],
    Case("the dither is checked after the picture's first bytes", ["-n", "5"],
         stderr=FREAD, status=255),

    # Options and the scanner.
    Case("-q: the scanner's line, then ours with '?'", ["-q", "-f", "p.pic"],
         files={"p.pic": GOOD}, stderr=SCANNER_Q, status=1),
    Case("-f without a name", ["-f"], stderr=b"Invalid argument 'f'.\nkvpjet: invalid argument '?'\n",
         status=1),
    Case("-n whose argument begins with '-'", ["-n", "-3"],
         stderr=b"Invalid argument 'n'.\nkvpjet: invalid argument '?'\n", status=1),
    Case("-f opens at once: a bad name ends the scan there", ["-f", "missing.pic", "-q"],
         stderr=fopen_error(), status=255),
    Case("an invalid option before -f", ["-q", "-f", "missing.pic"],
         stderr=SCANNER_Q, status=1),
    Case("messages carry word 0 as invoked", ["-f", "missing.pic"], argv0="/opt/kv/bin/jet",
         stderr=fopen_error("/opt/kv/bin/jet"), status=255),
    Case("-t and -v take an argument and print the same", ["-t", "/nonexistent", "-v", "9",
                                                            "-f", "p.pic"],
         files={"p.pic": GOOD}, stdout=PRINTED),

    # Pictures whose first bytes, header or colour map are missing.
    Case("empty file", ["-f", "p.pic"], files={"p.pic": b""}, stderr=FREAD, status=255),
    Case("empty standard input", [], stderr=FREAD, status=255),
    Case("one byte", ["-f", "p.pic"], files={"p.pic": b"\x10"}, stderr=FREAD, status=255),
    Case("a directory reads as an error", ["-f", "."], stderr=FREAD, status=255),
    Case("a device that reads empty", ["-f", "/dev/null"], stderr=FREAD, status=255),
    Case("a device of zeros: a picture of no size", ["-f", "/dev/zero"],
         stderr=b"kvpjet: bad picture size 0 x 0\n", status=1),
    Case("header cut short", ["-f", "p.pic"], files={"p.pic": GOOD[:10]},
         stderr=FREAD, status=255),
    Case("float header cut short", ["-f", "p.pic"],
         files={"p.pic": make_picture(ROWS, variant="float")[:9]}, stderr=FREAD, status=255),
    Case("colour map cut inside an entry", ["-f", "p.pic"],
         files={"p.pic": GOOD[:16 + 12 * 100 + 5]}, stderr=FREAD, status=255),
    Case("colour map cut inside its last entry", ["-f", "p.pic"],
         files={"p.pic": GOOD[:16 + 12 * 256 - 1]}, stderr=FREAD, status=255),
    Case("cut right after the width", ["-f", "p.pic"], files={"p.pic": GOOD[:6]},
         stderr=FREAD, status=255),
    Case("ends right after the header", ["-f", "p.pic"], files={"p.pic": GOOD[:16]},
         stderr=FREAD, status=255),
    Case("float variant ends right after the header", ["-f", "p.pic"],
         files={"p.pic": make_picture(ROWS, variant="float")[:10]}, stderr=FREAD, status=255),
    Case("colour map cut between entries", ["-f", "p.pic"],
         files={"p.pic": GOOD[:16 + 12 * 40]}, stderr=FREAD, status=255),

    # Sizes the program refuses.
    *[Case(f"picture size {w} x {h}", ["-f", "p.pic"], files={"p.pic": picture_of(w, h)},
           stderr=f"kvpjet: bad picture size {w} x {h}\n".encode(), status=1)
      for w, h in ((0, 5), (5, 0), (-1, 5), (5, -32768))],
    Case("wider than the row buffer", ["-f", "p.pic"], files={"p.pic": picture_of(2049, 1)},
         stderr=b"kvpjet: picture too wide: 2049 pixels, at most 2048\n", status=1),
    Case("the widest picture is far wider than it is tall", ["-f", "p.pic"],
         files={"p.pic": picture_of(32767, 32767)},
         stderr=b"kvpjet: picture too wide: 32767 pixels, at most 2048\n", status=1),
    Case("a height of 32767 with one row of data", ["-n", "4", "-f", "p.pic"],
         files={"p.pic": make_picture(ROWS[:1], height=32767)},
         stdout=expected_stream(5, ROWS[:1], 4)),
]

run_table("kvpjet", cases)
