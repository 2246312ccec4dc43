"""kvps end to end: the whole document for each case, the creation date
matched against its format and the clock, every message and status."""

import datetime
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import kvtest
from kvtest import Case
from picture import colour_map, encode_row, header, make_picture

DAYS = [b"Mon", b"Tue", b"Wed", b"Thu", b"Fri", b"Sat", b"Sun"]
MONTHS = [b"Jan", b"Feb", b"Mar", b"Apr", b"May", b"Jun", b"Jul", b"Aug", b"Sep", b"Oct",
          b"Nov", b"Dec"]
DATE_LINE = re.compile(rb"%%CreationDate: ([A-Z][a-z][a-z]) ([A-Z][a-z][a-z]) (\d\d) "
                       rb"(\d\d):(\d\d):(\d\d) (\d\d\d\d)\n")
DATE_MARK = b"%%CreationDate: <now>"


def single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def geometry(w, h):
    """The page geometry, worked out afresh: (bbox, translation, scale, turned)."""
    turned = w > h
    L, S = (w, h) if turned else (h, w)
    if single(L / S) < 1.38:
        s = single(468.0 / S)
        llx, urx = 72, 540
        lly = int((792 - L * s) / 2)
        ury = int(L * s + lly)
    else:
        s = single(648.0 / L)
        lly, ury = 72, 720
        llx = int((612 - S * s) / 2)
        urx = int(S * s + llx)
    translation = (llx, ury) if turned else (llx, lly)
    scale = (int((h if turned else w) * s), int((w if turned else h) * s))
    return (llx, lly, urx, ury), translation, scale, turned


def hex_lines(samples):
    if not samples:
        return [b""]
    return [b"".join(b"%02X" % (v & 0xFF) for v in samples[i:i + 64])
            for i in range(0, len(samples), 64)]


def document(title, width, height, samples, bbox=None, translation=None, scale=None,
             turned=None):
    """The whole document; the date line is a mark that `like` matches."""
    if bbox is None:
        bbox, translation, scale, turned = geometry(width, height)
    lines = [b"%!PS-Adobe-1.0",
             b"%%Title: " + title,
             b"%%Creator: Kelvane by Brennick, Inc.",
             DATE_MARK,
             b"%%Pages: 1",
             b"%%DocumentFonts:",
             b"%%BoundingBox: " + b" ".join(b"%d" % v for v in bbox),
             b"%%EndComments",
             b"%%EndProlog",
             b"/picstr %d string def" % width,
             b"gsave",
             b"/doimage {",
             b"%d %d 8 [%d 0 0 %d 0 %d]" % (width, height, width, -height, height),
             b"{currentfile picstr readhexstring pop} image",
             b"} bind def",
             b"%d %d translate" % translation,
             b"%d %d scale" % scale]
    if turned:
        lines.append(b"-90 rotate")
    lines += [b"", b"doimage"]
    lines += hex_lines(samples)
    lines += [b"", b"grestore", b"/#copies 1 def", b"showpage", b"%%trailer"]
    return b"\n".join(lines) + b"\n"


def check_date(line):
    """Format, English names, a real calendar date, and the local time now."""
    m = DATE_LINE.fullmatch(line)
    if not m:
        return f"date line {line!r} is not in the format"
    day, month = m.group(1), m.group(2)
    if day not in DAYS or month not in MONTHS:
        return f"date line {line!r}: names not English"
    try:
        when = datetime.datetime(int(m.group(7)), MONTHS.index(month) + 1, int(m.group(3)),
                                 int(m.group(4)), int(m.group(5)), int(m.group(6)))
    except ValueError:
        return f"date line {line!r} is no date"
    if DAYS[when.weekday()] != day:
        return f"date line {line!r}: wrong weekday"
    now = datetime.datetime.fromtimestamp(time.time())
    if abs((now - when).total_seconds()) > 120:
        return f"date line {line!r} is not the local time ({now})"
    return None


def like(expected):
    """A stdout check: every byte as expected, the date line by check_date."""
    before, after = expected.split(DATE_MARK + b"\n")

    def check(got):
        if not got.startswith(before):
            return kvtest.compare("stdout", got[:len(before)], before)
        rest = got[len(before):]
        end = rest.find(b"\n") + 1
        e = check_date(rest[:end]) if end else "no date line"
        if e:
            return e
        return kvtest.compare("stdout after the date", rest[end:], after)
    return check


# Entry k of these maps has grey level k, well away from a rounding edge.
def grey_map_int():
    return [(round((k + 0.5) / 0.255),) * 3 for k in range(256)]


def grey_map_float():
    return [(round((k + 0.5) / 0.255) / 1000.0,) * 3 for k in range(256)]


def pattern(width, height):
    return [[(x * 7 + y * 3) % 256 for x in range(width)] for y in range(height)]


def flat(rows):
    return [v for r in rows for v in r]


def picture_case(name, rows, variant="int", coding="auto", title=b"p.pic", **kw):
    colours = grey_map_int() if variant == "int" else grey_map_float()
    data = make_picture(rows, variant=variant, colours=colours, coding=coding, **kw)
    w, h = len(rows[0]), len(rows)
    return Case(name, ["-f", title.decode()], files={title.decode(): data},
                stdout=like(document(title.split(b"/")[-1], w, h, flat(rows))))


def geometry_cases():
    # width, height, bounding box, translation, scale factors, turned
    table = [
        (640, 480, (72, 83, 540, 707), (72, 707), (468, 624), True),
        (480, 640, (72, 83, 540, 707), (72, 83), (468, 624), False),
        (512, 512, (72, 162, 540, 630), (72, 162), (468, 468), False),
        (320, 200, (103, 72, 508, 720), (103, 720), (405, 648), True),
        (138, 100, (72, 73, 540, 718), (72, 718), (467, 645), True),
        (1000, 720, (72, 72, 538, 720), (72, 720), (466, 648), True),
    ]
    cases = []
    for w, h, bbox, translation, scale, turned in table:
        assert geometry(w, h) == (bbox, translation, scale, turned)
        rows = [[y % 256] * (w // 2) + [(y + 100) % 256] * (w - w // 2) for y in range(h)]
        data = make_picture(rows, colours=grey_map_int(), coding="repeat")
        want = document(b"g.pic", w, h, flat(rows), bbox, translation, scale, turned)
        cases.append(Case(f"geometry {w} x {h}", ["-f", "g.pic"], files={"g.pic": data},
                          stdout=like(want)))
    return cases


def grey_cases():
    # The components in thousandths, the sample they give.
    int_entries = [((1000, 1000, 1000), 254), ((200, 200, 200), 50), ((500, 500, 500), 127),
                   ((1000, 0, 0), 76), ((0, 1000, 0), 150), ((0, 0, 1000), 28),
                   ((0, 0, 0), 0), ((40, 40, 40), 10),
                   ((-1000, -1000, -1000), -254 & 0xFF),  # toward zero, low 8 bits
                   ((2000, 2000, 2000), 509 & 0xFF)]
    float_entries = [((1.0, 1.0, 1.0), 254), ((0.2, 0.2, 0.2), 50), ((0.5, 0.5, 0.5), 127),
                     ((1.0, 0.0, 0.0), 76), ((0.0, 1.0, 0.0), 150), ((0.0, 0.0, 1.0), 28),
                     ((0.0, 0.0, 0.0), 0),
                     ((0.04, 0.04, 0.04), 9)]  # 0.04 in single is 39.99.. thousandths
    cases = []
    for variant, entries in (("int", int_entries), ("float", float_entries)):
        n = len(entries)
        colours = [c for c, _ in entries]
        rows = [list(range(n)), list(range(n - 1, -1, -1))]
        data = make_picture(rows, variant=variant, colours=colours, coding="literal")
        samples = [entries[v][1] for v in flat(rows)]
        cases.append(Case(f"grey levels, {variant} variant", ["-f", "c.pic"],
                          files={"c.pic": data}, stdout=like(document(b"c.pic", n, 2, samples))))
    return cases


WHITE = 0xFF


def cut_short(missing, width, height):
    return b"kvps: picture file cut short: %d of %d pixels missing\n" % (missing, width * height)


def data_case(name, width, height, data, samples, variant="int"):
    """Pixel data given byte for byte; the map's entry k is grey k. Data
    that ends short of width x height samples is made up with white, and
    the run fails; samples past them are left out."""
    colours = grey_map_int() if variant == "int" else grey_map_float()
    body = header(width, height, variant) + colour_map(variant, colours) + data
    missing = width * height - len(samples)
    if missing <= 0:
        return Case(name, ["-f", "d.pic"], files={"d.pic": body},
                    stdout=like(document(b"d.pic", width, height, samples[:width * height])))
    return Case(name, ["-f", "d.pic"], files={"d.pic": body},
                stdout=like(document(b"d.pic", width, height, samples + [WHITE] * missing)),
                stderr=cut_short(missing, width, height), status=1)


BIG_ROWS = pattern(700, 300)


def hex_cases():
    return [
        picture_case("100 pixels: lines of 128 and 72 digits", pattern(10, 10)),
        picture_case("64 pixels: one full line", pattern(8, 8)),
        picture_case("65 pixels", pattern(13, 5), coding="literal"),
        picture_case("one pixel", [[200]]),
        picture_case("float variant, repeat runs", pattern(37, 11), variant="float",
                     coding="repeat"),
        picture_case("many blocks of output", pattern(700, 300)),
        picture_case("runs of 128", [[9] * 256 + [3] * 128] * 3, coding="repeat"),
        data_case("no pixel data: every pixel white", 4, 2, b"", []),
        data_case("a run past the row end goes on into the next row", 3, 2,
                  bytes([4, 7, 128, 6, 1, 8]), [7, 7, 7, 7, 7, 6, 8, 8]),
        data_case("more rows than the height", 2, 1, bytes([1, 5, 1, 6, 1, 7]),
                  [5, 5, 6, 6, 7, 7]),
        data_case("a thousand rows past the height", 4, 4,
                  bytes([3, 1, 3, 2, 3, 3, 3, 4]) + bytes([3, 9]) * 1000, [1] * 4 + [2] * 4 +
                  [3] * 4 + [4] * 4 + [9] * 4000),
        data_case("a run past the last pixel", 65, 1, bytes([127, 2, 127, 3]), [2] * 128 + [3] * 128),
        data_case("fewer rows than the height", 2, 9, bytes([1, 5]), [5, 5]),
        data_case("literal run cut short", 4, 1, bytes([0, 3, 130, 1, 2]), [3, 1, 2]),
        data_case("literal run without pixels", 4, 1, bytes([0, 3, 130]), [3]),
        data_case("repeat run without its value", 4, 1, bytes([1, 3, 2]), [3, 3]),
        data_case("data ends after three full lines", 100, 2, bytes([127, 1, 255]) +
                  bytes(range(100, 164)), [1] * 128 + list(range(100, 164))),
        data_case("data ends inside a line of a big picture", 700, 300,
                  b"".join(encode_row(r) for r in BIG_ROWS[:120]) + bytes([130, 9, 8]),
                  flat(BIG_ROWS[:120]) + [9, 8]),
        data_case("data ends at the height", 3, 2, bytes([2, 4, 130, 5, 6, 7]),
                  [4, 4, 4, 5, 6, 7]),
    ]


def title_cases():
    pic = make_picture([[1, 2], [3, 4]], colours=grey_map_int())
    want = lambda t: like(document(t, 2, 2, [1, 2, 3, 4]))
    return [
        Case("title after the last slash", ["-f", "pics/house.pic"],
             files={"pics/house.pic": pic}, stdout=want(b"house.pic")),
        Case("title without a slash", ["-f", "house.pic"], files={"house.pic": pic},
             stdout=want(b"house.pic")),
        Case("title of a deep path", ["-f", "./a/b/c.d.pic"], files={"a/b/c.d.pic": pic},
             stdout=want(b"c.d.pic")),
        Case("pipe on standard input", ["-f", "/dev/stdin"], stdin=pic, stdout=want(b"stdin")),
        Case("control characters in the title cannot start PostScript lines",
             ["-f", "a\nshowpage\rx\x7f.pic"], files={"a\nshowpage\rx\x7f.pic": pic},
             stdout=want(b"a?showpage?x?.pic")),
    ]


def option_cases():
    pic = make_picture([[1, 2], [3, 4]], colours=grey_map_int())
    other = make_picture([[9]], colours=grey_map_int())
    files = {"a.pic": pic, "b.pic": other}
    usage = b"usage:  kvps -f filename\n"
    arg_error = lambda letter: b"Invalid argument '" + letter + b"'.\nkvps: arg error\n"
    a = like(document(b"a.pic", 2, 2, [1, 2, 3, 4]))
    return [
        Case("no options: usage", [], stderr=usage, status=1),
        Case("usage names the program as invoked", [], argv0="/opt/kelvane/bin/kvps",
             stderr=b"usage:  /opt/kelvane/bin/kvps -f filename\n", status=1),
        Case("arg error names the program as invoked", ["-x"], argv0="./kvps",
             stderr=b"Invalid argument 'x'.\n./kvps: arg error\n", status=1),
        Case("unknown option", ["-x", "-f", "a.pic"], files=files, stderr=arg_error(b"x"),
             status=1),
        Case("letters are exact", ["-F", "a.pic"], files=files, stderr=arg_error(b"F"),
             status=1),
        Case("-f as the last word", ["-f"], stderr=arg_error(b"f"), status=1),
        Case("-f with an argument beginning with '-'", ["-f", "-a.pic"], files=files,
             stderr=arg_error(b"f"), status=1),
        Case("-f with an empty word", ["-f", ""], stderr=arg_error(b"f"), status=1),
        Case("a lone '-'", ["-", "-f", "a.pic"], files=files, stderr=arg_error(b"\0"),
             status=1),
        Case("argument in the same word", ["-fa.pic"], files=files, stdout=a),
        Case("the last -f counts", ["-f", "b.pic", "-f", "a.pic"], files=files, stdout=a),
        Case("a word that is no option ends the scan", ["a.pic", "-f", "a.pic"],
             files=files, stderr=usage, status=1),
        Case("-- ends the scan", ["--", "-f", "a.pic"], files=files, stderr=usage, status=1),
        Case("words after the options are ignored", ["-f", "a.pic", "b.pic", "-x"],
             files=files, stdout=a),
    ]


def failure_cases():
    good = make_picture([[1, 2, 3]], colours=grey_map_int())
    good_float = make_picture([[1, 2, 3]], variant="float")
    quiet = lambda name, data: Case(name, ["-f", "f.pic"], files={"f.pic": data}, status=1)
    ok = lambda name, data: Case(name, ["-f", "f.pic"], files={"f.pic": data},
                                 stdout=lambda got: None if got.endswith(b"%%trailer\n")
                                 else "no complete document")
    size = lambda w, h: (b"kvps: bad picture size %d x %d\n" % (w, h))
    cases = [
        Case("missing file", ["-f", "none.pic"], stderr=b"Unable to open picture file.\n",
             status=1),
        Case("a directory cannot be read", ["-f", "."], stderr=b"Read error\n", status=1),
        Case("a device that reads empty", ["-f", "/dev/null"], status=1),
        Case("a device of zeros: version 0", ["-f", "/dev/zero"], status=1),
        quiet("empty file", b""),
        quiet("one byte", good[:1]),
        quiet("the first word only", good[:2]),
        quiet("integer header less one byte", good[:15]),
        quiet("float header less one byte", good_float[:9]),
        quiet("ends after the header", good[:16]),
        quiet("float variant ends after the header", good_float[:10]),
        quiet("ends after the first entry", good[:16 + 12]),
        quiet("ends inside the colour map", good[:16 + 1000]),
        quiet("ends inside the last entry", good[:16 + 3071]),
        quiet("float variant ends inside the colour map", good_float[:10 + 12 * 100 + 4]),
        quiet("version 15", make_picture([[1]], version=15)),
        quiet("version 21", make_picture([[1]], version=21)),
        quiet("version 1023 is the integer variant", make_picture([[1]], version=1023)),
        quiet("version 0xFFFF is the integer variant", make_picture([[1]], version=-1)),
        quiet("version 1029", make_picture([[1]], variant="float", version=1029)),
        quiet("version 32767", make_picture([[1]], variant="float", version=32767)),
        quiet("a bad version comes before a bad size",
              make_picture([], width=0, height=0, version=21)),
        ok("version 16", make_picture([[1]], version=16)),
        ok("version 20", make_picture([[1]], version=20)),
        ok("version 1024", make_picture([[1]], variant="float", version=1024)),
        ok("version 1028", make_picture([[1]], variant="float", version=1028)),
    ]
    for w, h in ((0, 4), (4, 0), (-5, 3), (3, -32768), (0, 0)):
        for variant in ("int", "float"):
            cases.append(Case(f"bad size {w} x {h}, {variant} variant", ["-f", "f.pic"],
                              files={"f.pic": make_picture([], variant=variant, width=w,
                                                           height=h)},
                              stderr=size(w, h), status=1))
    cases.append(Case("bad size before a cut colour map", ["-f", "f.pic"],
                      files={"f.pic": make_picture([], width=0, height=2)[:100]},
                      stderr=size(0, 2), status=1))
    return cases


KNOWN_MESSAGES = {b"", b"Read error\n", b"Error reading picture file.\n"}
KNOWN_FORMS = [rb"kvps: bad picture size -?\d+ x -?\d+\n",
               rb"kvps: picture file cut short: \d+ of \d+ pixels missing\n"]


def hostile_cases():
    """Damaged and random files end cleanly: status 0 with a whole document, or
    status 1 with at most one known message; a crash is neither."""
    rng = random.Random(1026)
    files = []
    good = make_picture(pattern(19, 7), colours=grey_map_int())
    for n in sorted(set(rng.randrange(len(good)) for _ in range(25))):
        files.append((f"cut at {n}", good[:n]))
    for i in range(25):
        variant = "int" if i % 2 else "float"
        w, h = rng.randrange(-3, 400), rng.randrange(-3, 400)
        if w == 0:
            w = 1
        files.append((f"random data {w} x {h}",
                      header(w, h, variant) + colour_map(variant) +
                      bytes(rng.randrange(256) for _ in range(rng.randrange(3000)))))
    for i in range(10):
        files.append((f"random bytes {i}",
                      bytes(rng.randrange(256) for _ in range(rng.randrange(4000)))))
    raw_map = bytes(rng.randrange(256) for _ in range(3072))
    files.append(("random float map: NaN, infinities, huge",
                  header(4, 4, "float") + raw_map + bytes([15, 0, 15, 255])))
    files.append(("random integer map", header(4, 4, "int") + raw_map + bytes([15, 0])))

    def judge(out, err, status):
        if status == 0:
            if not (out.startswith(b"%!PS-Adobe-1.0\n") and out.endswith(b"%%trailer\n")):
                return "status 0 without a whole document"
            if err:
                return f"status 0 with a message {err!r}"
            return None
        if status != 1:
            return f"status {status}"
        if err not in KNOWN_MESSAGES and not any(re.fullmatch(f, err) for f in KNOWN_FORMS):
            return f"unexpected message {err!r}"
        return None

    return [Special("hostile: " + name, ["-f", "h.pic"], {"h.pic": data}, "pipe", None, None,
                    judge=judge) for name, data in files]


# Cases that need an environment or a standard output of their own.
class Special:
    def __init__(self, name, args, files, stdout_to, stderr, status, env=None, check=None,
                 judge=None):
        self.name, self.args, self.files = name, args, files
        self.stdout_to = stdout_to  # 'pipe', 'full', 'null', 'closed', 'early-close'
        self.stderr, self.status, self.env, self.check = stderr, status, env or {}, check
        self.judge = judge  # callable(stdout, stderr, status), in place of the others


def run_special(bindir, case):
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        for name, data in case.files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        env = dict(os.environ, **case.env)
        program = os.path.join(bindir, "kvps")
        kw = dict(executable=program, cwd=directory, env=env, stderr=subprocess.PIPE)
        got = b""
        if case.stdout_to in ("full", "null"):
            with open(f"/dev/{case.stdout_to}", "wb") as sink:
                proc = subprocess.run(["kvps"] + case.args, stdout=sink, timeout=kvtest.WAIT, **kw)
            err, status = proc.stderr, proc.returncode
        elif case.stdout_to == "closed":
            proc = subprocess.run(["kvps"] + case.args, stdout=subprocess.DEVNULL,
                                  timeout=kvtest.WAIT, preexec_fn=lambda: os.close(1), **kw)
            err, status = proc.stderr, proc.returncode
        elif case.stdout_to == "early-close":
            proc = subprocess.Popen(["kvps"] + case.args, stdout=subprocess.PIPE, **kw)
            proc.stdout.read(1000)
            proc.stdout.close()
            err = proc.stderr.read()
            status = proc.wait(timeout=kvtest.WAIT)
        else:
            proc = subprocess.run(["kvps"] + case.args, stdout=subprocess.PIPE, timeout=kvtest.WAIT,
                                  **kw)
            got, err, status = proc.stdout, proc.stderr, proc.returncode
        if case.judge:
            e = case.judge(got, err, status)
            return [e] if e else []
        errors = []
        e = kvtest.compare("stderr", err, case.stderr)
        if e:
            errors.append(e)
        if status != case.status:
            errors.append(f"status {status}, want {case.status}")
        if case.check:
            e = case.check(got)
            if e:
                errors.append(e)
        return errors
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def private_german_locale(program):
    """LOCPATH and name of a German locale that the program's C library
    reads: installed, or built in a scratch directory by localedef in the
    program's byte order; None when neither is possible."""
    big_endian = kvtest.elf_machine(program)[2] == 2
    names = subprocess.run(["locale", "-a"], capture_output=True).stdout.lower().split()
    if b"de_de.utf8" in names and big_endian == (sys.byteorder == "big"):
        return {}, "de_DE.UTF-8"
    localedef = shutil.which("localedef")
    if not localedef:
        return None
    directory = tempfile.mkdtemp(prefix="kvlocale.")
    subprocess.run([localedef, "--big-endian" if big_endian else "--little-endian",
                    "-i", "de_DE", "-f", "UTF-8", os.path.join(directory, "de_DE.UTF-8")],
                   capture_output=True)
    if not os.path.isdir(os.path.join(directory, "de_DE.UTF-8")):
        return None
    return {"LOCPATH": directory}, "de_DE.UTF-8"


def special_cases(bindir, left_out):
    small = make_picture([[1, 2, 3]], colours=grey_map_int())
    big = make_picture(pattern(900, 400))
    write_error = b"Error writing to postscript file.\n"
    cases = [
        Special("full disk, small document", ["-f", "s.pic"], {"s.pic": small}, "full",
                write_error, 1),
        Special("full disk, many blocks", ["-f", "b.pic"], {"b.pic": big}, "full",
                write_error, 1),
        Special("standard output closed", ["-f", "s.pic"], {"s.pic": small}, "closed",
                write_error, 1),
        Special("reader goes away", ["-f", "b.pic"], {"b.pic": big}, "early-close",
                write_error, 1),
        Special("full disk, bad header: no output, no message", ["-f", "s.pic"],
                {"s.pic": small[:20]}, "full", b"", 1),
        # 2 GiB of document, nearly all of it white.
        Special("the largest picture, with little data", ["-f", "l.pic"],
                {"l.pic": make_picture([[5] * 300], width=32767, height=32767)}, "null",
                cut_short(32767 * 32767 - 300, 32767, 32767), 1),
        Special("full disk, a picture cut short", ["-f", "s.pic"], {"s.pic": small[:-1]}, "full",
                write_error, 1),
    ]
    doc = like(document(b"s.pic", 3, 1, [1, 2, 3]))
    for tz in ("UTC0", "XYZ-13", "ABC+11"):
        # check_date compares with this process's local time; set it alike.
        def check(got, tz=tz):
            saved = os.environ.get("TZ")
            os.environ["TZ"] = tz
            time.tzset()
            try:
                return doc(got)
            finally:
                if saved is None:
                    del os.environ["TZ"]
                else:
                    os.environ["TZ"] = saved
                time.tzset()
        cases.append(Special(f"creation date in local time, TZ={tz}", ["-f", "s.pic"],
                             {"s.pic": small}, "pipe", b"", 0, env={"TZ": tz}, check=check))
    german = private_german_locale(os.path.join(bindir, "kvps"))
    if german:
        env, name = german
        env = dict(env, LC_ALL=name, LANG=name)
        cases.append(Special("English date under a German locale", ["-f", "s.pic"],
                             {"s.pic": small}, "pipe", b"", 0, env=env, check=doc))
    else:
        left_out.append(("English date under a German locale", "no German locale can be had"))
    return cases, german


def write_calls_case(left_out):
    """Output goes in large blocks, not a system call per line."""
    if not shutil.which("strace"):
        left_out.append(("output in large blocks", "strace missing"))
        return []
    data = make_picture(pattern(1000, 720))

    def check(directory):
        proc = subprocess.run(["strace", "-f", "-e", "trace=write", "-o", "trace",
                               os.path.join(sys.argv[1], "kvps"), "-f", "w.pic"],
                              cwd=directory, capture_output=True,
                              # LeakSanitizer cannot work under ptrace
                              env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        if proc.returncode != 0:
            return f"strace run failed: {proc.stderr[-300:]!r}"
        size = len(proc.stdout)
        with open(os.path.join(directory, "trace")) as f:
            writes = sum(1 for line in f if re.search(r"\bwrite\(1,", line))
        if writes > size // 32768 + 2:
            return f"{writes} writes for {size} bytes"
        return None
    return [Case("output in large blocks", ["-f", "w.pic"], files={"w.pic": data},
                 stdout=lambda got: None if len(got) > 1400000 else "short document",
                 check=check)]


def read_error_in_pixel_data(bindir):
    """strace fails the picture's second read, inside its pixel data: the
    document formatted so far goes out before the message."""
    if not shutil.which("strace"):
        raise kvtest.Skip("strace missing")
    # Header, map and 31224 one-pixel repeat runs fill the first read of
    # 64 KiB exactly; more data follows.
    pixels = [(i * 7) % 256 for i in range(31224 + 500)]
    data = header(len(pixels), 1) + colour_map("int", grey_map_int()) + \
        b"".join(bytes((0, v)) for v in pixels)
    arrived = pixels[:31224]
    head = document(b"r.pic", len(pixels), 1, []).split(b"doimage\n")[0] + b"doimage\n"
    want = like(head + b"\n".join(hex_lines(arrived)) + b"\n" + b"\n".join(
        [b"", b"grestore", b"/#copies 1 def", b"showpage", b"%%trailer"]) + b"\n")
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        path = os.path.join(directory, "r.pic")
        with open(path, "wb") as f:
            f.write(data)
        p = subprocess.run(["strace", "-o", "/dev/null", "-P", path, "-e", "trace=read",
                            "-e", "inject=read:error=EIO:when=2", os.path.join(bindir, "kvps"),
                            "-f", path], capture_output=True, cwd=directory, timeout=kvtest.WAIT,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    if (p.returncode, p.stderr) != (1, b"Error reading picture file.\n"):
        return f"status {p.returncode}, stderr {p.stderr!r}"
    # The last line stays without its line end, and no tail follows.
    tail = b"\n\ngrestore\n/#copies 1 def\nshowpage\n%%trailer\n"
    return want(p.stdout + tail)


def out_of_memory(bindir):
    """Under ever larger address space limits the run fails to start, fails
    with "Cannot allocate ram." or succeeds; it never aborts."""
    program = os.path.join(bindir, "kvps")
    with open(program, "rb") as f:
        if b"__asan_init" in f.read():
            raise kvtest.Skip("a sanitizer build cannot run under a small address space limit")
    emulated = kvtest.emulated(program)
    if emulated:
        raise kvtest.Skip(f"{emulated}; the emulator's code buffer alone takes 128 MB "
                          "of address space")
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        path = os.path.join(directory, "m.pic")
        with open(path, "wb") as f:
            f.write(make_picture(pattern(20, 10), colours=grey_map_int()))

        def attempt(kib):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
            p = subprocess.run([program, "-f", path], capture_output=True, preexec_fn=limit,
                               timeout=kvtest.WAIT)
            if p.returncode == 127:
                return "not started"  # the dynamic loader gave up; kvps never uses 127
            if p.returncode == -signal.SIGSEGV and not p.stderr and kib < 2048:
                return "not started"  # the kernel could not set up the process
            if (p.returncode, p.stderr) == (1, b"Cannot allocate ram.\n"):
                return "no memory"
            if p.returncode == 0 and p.stdout.endswith(b"%%trailer\n") and not p.stderr:
                return "done"
            return f"status {p.returncode}, stderr {p.stderr[-200:]!r}"

        # The smallest limit at which the program starts, then upward from it.
        low, high = 256, 65536
        if attempt(low) != "not started" or attempt(high) != "done":
            return f"limits {low} and {high} KiB: {attempt(low)}, {attempt(high)}"
        while high - low > 16:
            middle = (low + high) // 2
            if attempt(middle) == "not started":
                low = middle
            else:
                high = middle
        seen = set()
        for kib in range(low, low + 4096, 8):
            got = attempt(kib)
            if got not in ("not started", "no memory", "done"):
                return f"limit {kib} KiB: {got}"
            seen.add(got)
            if got == "done":
                break
        if "no memory" not in seen:
            return f"no limit between {low} and {kib} KiB ran out of memory: {seen}"
        return None
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    bindir = sys.argv[1]
    left_out = []   # (name, reason) of the cases that cannot run here
    specials, german = special_cases(bindir, left_out)
    specials += hostile_cases()
    failed = 0
    for case in specials:
        errors = run_special(bindir, case)
        print(("FAIL " if errors else "ok   ") + case.name)
        for e in errors:
            print("  " + e.replace("\n", "\n  "))
        failed += bool(errors)
    checks = [("a read error in the pixel data", read_error_in_pixel_data),
              ("out of memory under a small address space limit", out_of_memory)]
    ran = len(specials)
    for name, check in checks:
        try:
            e = check(bindir)
        except kvtest.Skip as why:
            left_out.append((name, str(why)))
            continue
        print(("FAIL " if e else "ok   ") + name)
        if e:
            print("  " + e.replace("\n", "\n  "))
        failed += bool(e)
        ran += 1
    if german and german[0].get("LOCPATH"):
        shutil.rmtree(german[0]["LOCPATH"], ignore_errors=True)
    cases = (geometry_cases() + grey_cases() + hex_cases() + title_cases() + option_cases() +
             failure_cases() + write_calls_case(left_out))
    for name, why in left_out:
        print(f"skip {name}: {why}")
    try:
        kvtest.run_table("kvps", cases, left_out=len(left_out))
    except SystemExit as done:
        print(f"{ran - failed} passed, {failed} failed, {len(left_out)} skipped "
              "(output and environment cases)")
        sys.exit(1 if failed or done.code == 1 else kvtest.SKIP if left_out else 0)


if __name__ == "__main__":
    main()
