#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/:
small files made the way the end-to-end tables make theirs, and the
smaller sample files. Run again after changing it; the seeds are kept in
the repository."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))

from picture import make_picture  # noqa: E402


def write_set(target, seeds):
    directory = os.path.join(HERE, "corpus", target)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def sample(name):
    with open(os.path.join(ROOT, "examples", name), "rb") as f:
        return f.read()


# kvdp: the first byte picks the trace level (0, 1 or 9 for 0, 1, 2 mod 3).
WHOLE = b"# sample\nw 100 80 10 15\ns 50 40\nm 0 0\nn 1 1\nc 0 0 0.5\n"
plots = {
    "house": b"\x00" + sample("house.plt"),
    "nested-trace1": b"\x01" + sample("nested.plt"),
    "whole-trace9": b"\x02" + WHOLE,
    "whole-crlf": b"\x00" + WHOLE.replace(b"\n", b"\r\n") + b"\x1am 9 9\n",
    "every-command": b"\x01" + b"f x\nl 0.333 0 1 1\np 1.5 2\na 0 0 1 0 90\nm -2 -0.024\n"
                              b"s -1 2\nw 100 100 0 0\nw 100 50 0 0\nM 1 1\n\n",
    "abnormal": b"\x00m 1 1\nm 2\n",
    "out-of-range": b"\x00w 30000 80 2000 15\n",
    "long-line": b"\x02#" + b"x" * 126 + b"m 3 4" + b" " * 122 + b"\nm 1e37 2\n",
}

COLOURS = [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(256)]
FLOATS = [(i / 255.0, (255 - i) / 255.0, 0.7 if i % 2 else 0.25) for i in range(256)]
rows7 = [[(x * 31 + y * 7) % 256 for x in range(7)] for y in range(5)]
runs = [[9] * 130 + [3, 4, 5] + [200] * 3 for _ in range(2)]
wide = [[(x // 7 + y) % 256 for x in range(1000)] for y in range(2)]
pictures = {
    "int-7x5": make_picture(rows7, colours=COLOURS),
    "float-7x5-literal": make_picture(rows7, variant="float", colours=FLOATS, coding="literal"),
    "int-runs": make_picture(runs, colours=COLOURS, coding="repeat"),
    "cut-row": make_picture(rows7, colours=COLOURS)[:-3],
    "bad-size": make_picture([], width=0, height=-3),
    "wide-1000": make_picture(wide, colours=COLOURS),
}

# picwrite: variant byte, width and height, then colour map bytes and pixels.
def to_write(variant, width, height, map_bytes, pixels):
    return bytes([variant, (width - 1) & 0xFF, (width - 1) >> 8, height - 1]) + map_bytes + pixels


def map_of(picture_file):
    return picture_file[16:16 + 3072] if picture_file[1] < 4 else picture_file[10:10 + 3072]


writes = {
    "one-pixel": to_write(0, 1, 1, b"", b""),
    "runs-across-128": to_write(0, 129, 3, map_of(pictures["int-runs"]), bytes([9] * 130 + [3])),
    "float-nan": to_write(1, 7, 5, b"\x00\x00\xc0\x7f" * 768, bytes(range(35))),
    "widest-row": to_write(0, 32767, 1, map_of(pictures["int-7x5"]), bytes(range(256))),
    "bars": to_write(0, 16, 8, map_of(sample("bars.pic")), sample("bars.pic")[16 + 3072:]),
}

# kvpjet: the first byte picks the dither size (1 to 4 for 0 to 3 mod 4).
jets = {name: bytes([i % 4]) + data for i, (name, data) in enumerate(pictures.items())}
jets["wide-1000-n2"] = b"\x01" + pictures["wide-1000"]

# kvpjettoppm's reader: kvpjet's streams, whole, cut short and joined up.
from jetmodel import expected_stream  # noqa: E402

ball = expected_stream(5, rows7[:3], n=3, colours=COLOURS)
streams = {
    "n3-5x3": ball,
    "n2-two-strips": expected_stream(721, [[i % 256 for i in range(721)]] * 2, n=2, colours=COLOURS),
    "n4-float": expected_stream(3, [[1, 2, 3]], n=4, colours=[(i / 255, 0.7, 1 - i / 255) for i in range(256)],
                                variant="float"),
    "cut-in-a-row": ball[:-40],
    "joined-parameters": ball.replace(b"\x1b*r3U\n\x1b*r", b"\x1b*r3u"),
    "reset-first": b"\x1bE" + ball,
}

HEADER = b"Configuration Description -- Kelvane 3.1 -- Brennick, Inc. -- v1.0\n"
FIXED = b"lc7\ncom1\nnone\ncom1\nnone\ncom1\n"
configs = {
    "vga": HEADER + b" " * 20 + b"\n" + FIXED + b"vga\n",
    "vmi-crlf-ctrlz": (HEADER + b"word two\n" + FIXED + b"VMI\n").replace(b"\n", b"\r\n") + b"\x1ajunk",
    "unknown-display": HEADER + b"x\n" + FIXED + b"EGA \n",
    "old-header": HEADER.replace(b"v1.0", b"v0.9") + b"x\n" + FIXED + b"vga\n",
    "v40.2-and-ten-lines": HEADER.replace(b"v1.0", b"v40.2") + b"x\n" + FIXED + b"vga\nten\n",
    "eight-lines": HEADER + b"x\n" + FIXED,
}


def argv(selector, *words):
    return bytes([selector]) + b"\0".join(w.encode() for w in words)


options = {
    "kvdp": argv(8, "-v", "9", "-f", "plot.plt"),
    "kvps": argv(9, "-fpic", "x", "-q"),
    "kvpjet": argv(10, "-n", "2", "-t", "/tmp", "-v", "-3", "-f"),
    "kvcfg": argv(11, "-v", "3.1", "--", "-v"),
    "flags": argv(12, "-a", "-b", "", "-c", "-", "-:", "-bx"),
}

# Typed directories and DOS paths, among them ways out of a drive.
paths = {f"path{i}": p.encode() for i, p in enumerate([
    "C:\\KELVANE\\HELP", "kv", "\\tools\\kv\\", "d:work", "D:", "C:\\..\\..\\etc",
    "C:\\OUT\\x", "C:KELVANE\\UP\\UP", "A:\\KELVANE\\IN", "c:\\mixed\\..\\KELVANE\\.\\help",
    "D:\\ETC\\passwd", "C:\\KELVANE\\PARTS.XYZ", "Q:\\X", "C:\\\\HELP"], 1)}

# Command lines of the interpreter: the installer's own and hostile ones.
lines = {f"line{i}": line.encode() for i, line in enumerate([
    "COPY A:*.*>NUL", "DEL INSTALL.EXE>NUL", "COPY A:\\HELP\\*.*>NUL",
    "copy a:one.txt c:\\kelvane\\new.dat", "COPY A:?WO C:\\", "DEL *.*",
    "COPY C:\\OUT\\*.* C:\\", "COPY A:ONE.TXT C:\\OUT", "COPY A:*.* >out.txt",
    "COPY > nul A:ONE.TXT C:\\", "DIR", "COPY A:\\..\\..\\outside\\SECRET C:\\",
    "DEL C:\\OUT\\SECRET"], 1)}


def keys(default, typed):
    """The field editor's input: the default's length, the default, the keys."""
    return bytes([len(default)]) + default + typed


fields = {
    "default-edit": keys(b"C:\\KELVANE", b"abc\b\b\x1bkv"),
    "past-width": keys(b"", b"x" * 40),
    "long-default": keys(b"L" * 80, b"\by"),
    "keys": b"\x03YES\xff\x48\xff\x3b\b\t\x7fN",
}

write_set("dospath_fuzz", paths)
write_set("typed_dir_fuzz", paths)
write_set("doscmd_fuzz", lines)
write_set("field_fuzz", fields)
write_set("kvdp_fuzz", plots)
write_set("plotpage_fuzz", plots)
write_set("picture_fuzz", pictures)
write_set("picwrite_fuzz", writes)
write_set("kvpjet_fuzz", jets)
write_set("jetstream_fuzz", streams)
write_set("config_fuzz", configs)
write_set("options_fuzz", options)
