"""kvplottops end to end: it refuses what kvdp refuses, with kvdp's
messages and statuses and no page at all; the page it writes keeps the
document structuring conventions for the paper chosen."""

import os
import re
import subprocess
import sys
import tempfile

from kvtest import run_checks, private_tmp, private_tmp_unavailable

BIN = os.path.abspath(sys.argv[1])
WHOLE = "# sample\nw 100 80 10 15\ns 50 40\nm 0 0\nn 1 1\nc 0 0 0.5\np 1 1\na 0 0 1 0 90\nl 0 0 5 5\n"


def run(program, args, directory, stdin=b"", env=None, stdout=subprocess.PIPE):
    """A run in directory, whose tmp folder is its /tmp where one can be
    made (kvdp deletes /tmp/kvpllock)."""
    own = os.path.join(directory, "tmp")
    os.makedirs(own, exist_ok=True)
    return subprocess.run([program, *args], executable=os.path.join(BIN, program), input=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, cwd=directory, timeout=120,
                          env=env, preexec_fn=None if private_tmp_unavailable()
                          else private_tmp(own, keep=[directory]))


def in_directory(files, check):
    with tempfile.TemporaryDirectory(prefix="kvtest.") as d:
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data.encode("latin-1") if isinstance(data, str) else data)
        return check(d)


def as_kvdp(d, args, stdin=b""):
    """kvplottops' run beside kvdp's: the same messages (each naming its own
    program) and status, and no page where kvdp's plot is not complete."""
    ours = run("kvplottops", args, d, stdin)
    theirs = run("kvdp", args, d, stdin)
    want = theirs.stderr.replace(b"kvdp", b"kvplottops")
    if (ours.returncode, ours.stderr) != (theirs.returncode, want):
        return f"status {ours.returncode}, stderr {ours.stderr!r}; kvdp: {theirs.returncode}, {want!r}"
    if theirs.returncode != 0 and ours.stdout:
        return f"{len(ours.stdout)} bytes on standard output for a refused plot"
    if theirs.returncode == 0 and not ours.stdout.endswith(b"%%EOF\n"):
        return "no whole page for a complete plot"
    return None


# Plots kvdp refuses half-way (status 3) or reports lines of and draws.
KVDP_PLOTS = [
    ("a move lacks its y after drawing", "w 100 80 10 15\ns 50 40\nn 1 1\nm 2\nm 3 3\n"),
    ("draw-to without numbers", "n\n"),
    ("window lacks a number", "w 100 80 10\n"),
    ("scale with a word for a number", "s 50 x\n"),
    ("circle lacks its radius", "c 1 1\n"),
    ("arc lacks its sweep", "a 1 1 1 1\n"),
    ("window without extent", "m 1 1\nw 0 80 0 15\n"),
    ("window beyond 16 bits", "w 40000 80 10 15\n"),
    ("move beyond 16 bits", "l 0 0 1 1\nm 327.68 0\n"),
    ("line beyond single precision", "l 1e37 0 0 0\n"),
    ("circle beyond 32 bits", "c 0 0 3e7\n"),
    ("nan is no number", "p nan 1\n"),
    ("error lines are reported, and the plot drawn", "m 1 1\n\n M 1 1\nX\nn 2 2\n"),
]


def kvdp_plot_case(text):
    return lambda: in_directory({"plot.plt": text}, lambda d: as_kvdp(d, ["-f", "plot.plt"]))


def traces_case(level):
    return lambda: in_directory({"plot.plt": WHOLE + "f\nX\n"},
                                lambda d: as_kvdp(d, ["-v", level, "-f", "plot.plt"]))


def refused(args, stderr, files=None):
    def check(d):
        p = run("kvplottops", args, d)
        if (p.returncode, p.stderr, p.stdout) != (1, stderr, b""):
            return f"status {p.returncode}, stderr {p.stderr!r}, {len(p.stdout)} bytes out"
        return None
    return lambda: in_directory(files or {"plot.plt": WHOLE}, check)


def dsc(page, paper, width, height):
    """What CUPS and a viewer read of the page: its comments in order, the
    bounding box inside the paper and the media named."""
    text = page.decode("latin-1")
    if not text.startswith("%!PS-Adobe-3.0\n"):
        return "no %!PS-Adobe-3.0 first line"
    if not text.endswith("%%EOF\n"):
        return "no %%EOF at the end"
    order = ["%%BoundingBox:", "%%Pages: 1\n", "%%EndComments\n", "%%BeginProlog\n",
             "%%EndProlog\n", "%%BeginSetup\n", "%%EndSetup\n", "%%Page: 1 1\n",
             "%%PageTrailer\n", "%%Trailer\n", "%%EOF\n"]
    at = 0
    for comment in order:
        i = text.find(comment, at)
        if i < 0:
            return f"{comment.strip()} missing or out of order"
        at = i
    if text.count("%%Page:") != 1 or text.count("showpage") != 1:
        return "more than one page"
    box = [int(v) for v in re.search(r"%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)\n",
                                     text).groups()]
    if not (0 <= box[0] < box[2] <= width and 0 <= box[1] < box[3] <= height):
        return f"bounding box {box} is not on a {width} x {height} page"
    if f"%%DocumentMedia: {paper} {width} {height} " not in text:
        return f"no %%DocumentMedia for {paper}"
    if f"*PageSize {paper}\n" not in text or f"/PageSize [{width} {height}]" not in text:
        return f"no PageSize feature for {paper}"
    if any(len(line) > 255 for line in text.split("\n")):
        return "a line longer than 255 characters"
    return None


def page_case(args, paper, width, height):
    def check(d):
        p = run("kvplottops", [*args, "-f", "plot.plt"], d)
        if p.returncode != 0 or p.stderr:
            return f"status {p.returncode}, stderr {p.stderr!r}"
        return dsc(p.stdout, paper, width, height)
    return lambda: in_directory({"plot.plt": WHOLE}, check)


def body(page):
    return page[page.index(b"%%Page: 1 1"):]


def test_standard_input(d):
    """Without -f the plot comes from standard input, pipe or file alike."""
    by_name = run("kvplottops", ["-f", "plot.plt"], d)
    by_pipe = run("kvplottops", [], d, stdin=WHOLE.encode())
    if by_pipe.returncode != 0 or body(by_pipe.stdout) != body(by_name.stdout):
        return f"standard input: status {by_pipe.returncode}, another page than -f's"
    if b"%%Title: standard input\n" not in by_pipe.stdout:
        return "the title does not say standard input"
    return None


def test_lock_file_stays(d):
    """The lock file is the plotter's: printing a page leaves it."""
    if private_tmp_unavailable():
        print(f"  (no private /tmp: {private_tmp_unavailable()}; the lock file is not looked at)")
        return None
    lock = os.path.join(d, "tmp", "kvpllock")
    os.makedirs(os.path.dirname(lock), exist_ok=True)
    open(lock, "w").close()
    p = run("kvplottops", ["-f", "plot.plt"], d)
    if p.returncode != 0 or not os.path.exists(lock):
        return f"status {p.returncode}; lock file there: {os.path.exists(lock)}"
    return None


def test_full_output(d):
    with open("/dev/full", "wb") as full:
        p = run("kvplottops", ["-f", "plot.plt"], d, stdout=full)
    if p.returncode != 3 or b"error writing output" not in p.stderr:
        return f"status {p.returncode}, stderr {p.stderr!r}"
    return None


def test_no_scratch_folder(d):
    p = run("kvplottops", ["-f", "plot.plt"], d, env=dict(os.environ, TMPDIR=f"{d}/missing"))
    if (p.returncode, p.stdout) != (3, b"") or b"no scratch file in" not in p.stderr:
        return f"status {p.returncode}, stderr {p.stderr!r}, {len(p.stdout)} bytes out"
    return None


def test_pens(d):
    """The drawing pen's colour and width are those of the table in the
    manual page (pen 4: black, 0.35 mm)."""
    p = run("kvplottops", ["-f", "plot.plt"], d)
    text = p.stdout.decode("latin-1")
    m = re.search(r"/P4 \{ 0 0 0 setrgbcolor (\S+) setlinewidth \}", text)
    scale = re.search(r"\n(\S+) dup scale", text)
    if not m or not scale:
        return "no pen 4 or no scale on the page"
    mm = float(m.group(1)) * float(scale.group(1)) * 25.4 / 72
    if abs(mm - 0.35) > 0.005:
        return f"pen 4 draws {mm:.3f} mm wide"
    if "\nP4\n" not in text:
        return "the plot does not draw with pen 4"
    return None


def main():
    checks = [(f"as kvdp: {name}", kvdp_plot_case(text)) for name, text in KVDP_PLOTS]
    checks += [(f"as kvdp: traces at level {v}", traces_case(v)) for v in ("1", "9")]
    checks += [
        ("as kvdp: missing file", lambda: in_directory({}, lambda d: as_kvdp(d, ["-f", "no.plt"]))),
        ("as kvdp: unknown option", lambda: in_directory({}, lambda d: as_kvdp(d, ["-x"]))),
        ("paper other than letter or a4", refused(["-p", "legal", "-f", "plot.plt"],
                                                  b"kvplottops: paper legal: letter or a4\n"
                                                  b"kvplottops: arg err\n")),
        ("-p without its paper", refused(["-f", "plot.plt", "-p"],
                                         b"Invalid argument 'p'.\nkvplottops: arg err\n")),
        ("a word after the options", refused(["-f", "plot.plt", "plot.plt"],
                                             b"kvplottops: unexpected word 'plot.plt' (the plot file"
                                             b" goes with -f)\nkvplottops: arg err\n")),
        ("Letter by default", page_case([], "Letter", 612, 792)),
        ("-p letter", page_case(["-p", "letter"], "Letter", 612, 792)),
        ("-p A4", page_case(["-p", "A4"], "A4", 595, 842)),
    ]
    for test in (test_standard_input, test_lock_file_stays, test_full_output,
                 test_no_scratch_folder, test_pens):
        checks.append((test.__doc__.split("\n")[0] if test.__doc__ else test.__name__,
                       lambda t=test: in_directory({"plot.plt": WHOLE}, t)))
    run_checks(checks)


if __name__ == "__main__":
    main()
