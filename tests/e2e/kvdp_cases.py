"""kvdp end to end: whole HP-GL stream, standard error and exit status."""

import os
import shutil
import subprocess
import sys
import tempfile

from kvtest import Case, WAIT, private_tmp, private_tmp_unavailable, run_table

# kvdp deletes /tmp/kvpllock. Each run gets a /tmp of its own, so that no
# other run (of these tests or anything else on the machine) shares it.
NO_PRIVATE_TMP = private_tmp_unavailable()
SETUP = b"\x1b.T7436;0;0;0;0;0:\x1b.I512;;17:\x1b.N0;19:DF;AP3;"
FINISH = b"PU;SP;NR;"
WINDOW = b"SC0,152,0,106;IP-8652,-5632,4597,4967;"
ABNORMAL = b"Abnormal program termination\r\n"


def plot(text):
    return {"plot.plt": text.encode("latin-1") if isinstance(text, str) else text}


def lock_path(directory):
    """Where the run's /tmp/kvpllock lies for the test."""
    return os.path.join(directory, "tmp", "kvpllock")


def with_lock(directory):
    if not NO_PRIVATE_TMP:
        os.makedirs(os.path.join(directory, "tmp"), exist_ok=True)
        with open(lock_path(directory), "w"):
            pass


def lock_gone(directory):
    if NO_PRIVATE_TMP:
        return None
    return "lock file still there" if os.path.exists(lock_path(directory)) else None


def lock_kept(directory):
    if NO_PRIVATE_TMP:
        return None
    return None if os.path.exists(lock_path(directory)) else "lock file was deleted"


def own_tmp(directory):
    """A preexec_fn giving the run directory/tmp as its /tmp, where one can
    be made."""
    if NO_PRIVATE_TMP:
        return None
    os.makedirs(os.path.join(directory, "tmp"), exist_ok=True)
    return private_tmp(os.path.join(directory, "tmp"), keep=[directory])


def complete(name, text, body, stderr=b"", args=()):
    """A complete run: set-up, body, finishing, lock file deleted."""
    return Case(name, ["-f", "plot.plt", *args], SETUP + body + FINISH, stderr, 0,
                files=plot(text), setup=with_lock, check=lock_gone)


def aborted(name, text, body, stderr, args=()):
    """A run ended at a bad line: no finishing, lock file kept."""
    return Case(name, ["-f", "plot.plt", *args], SETUP + body, stderr, 3,
                files=plot(text), setup=with_lock, check=lock_kept)


def refused(name, args, stderr, stdin=b""):
    return Case(name, args, b"", stderr, 1, files=plot("m 1 1\n"), stdin=stdin,
                setup=with_lock, check=lock_kept)


W_TRACE = (b"scaling sx 121 sy 106 to P1 (-9976, -6956) P2 (9976, 6956) px 19952.000000 py 13912.000000\n"
           b"sx 121 sy 106 pu 131.245285\n"
           b"sx 152 sy 106\n"
           b"P1 (-9976, -6956) P2 (9976, 6956) py 13912.000000\n"
           b"105 USER UNITS == 132.495239 PLOTTER UNITS\n"
           b"P1 (-9976, -6956) P2 (9976, 6956) px 19952.000000\n"
           b"120 USER UNITS == 166.266663 PLOTTER UNITS\n"
           b"P1 (-9976, -6956) P2 (9976, 6956) py 13912.000000\n"
           b"105 USER UNITS == 132.495239 PLOTTER UNITS\n"
           b"x 100 y 80 PU 132.495239 IP-8652,-5632,4597,4967;")

WHOLE = "# sample\nw 100 80 10 15\ns 50 40\nm 0 0\nn 1 1\nc 0 0 0.5\n"
WHOLE_BODY = (WINDOW + b"SC-5000,5000,-4000,4000;IW-5000,-4000,5000,4000;" + b"PU;PA0,0;"
              + b"SP4;PD;PA100,100;" + b"PU;PA0.000000,0.000000;CI50.000000,0.5;")

cases = [
    # the spine
    complete("empty file", "", b""),
    complete("comments and f lines only", "# a comment\nf 1 2 3\n#\nfoo\n", b""),
    complete("whole plot", WHOLE, WHOLE_BODY),
    complete("whole plot with CR LF line ends", WHOLE.replace("\n", "\r\n"), WHOLE_BODY),
    complete("Ctrl-Z ends the file", "m 1 1\n\x1am 2 2\n", b"PU;PA100,100;"),
    complete("Ctrl-Z inside a line", "m 1 1\nm 2 2\x1a3\n", b"PU;PA100,100;PU;PA200,200;"),
    complete("last line without line end", "m 1 1\nm 2 2", b"PU;PA100,100;PU;PA200,200;"),
    complete("bare CR stays in the line", "m 1\r2\n", b"PU;PA100,200;"),
    complete("error lines are reported and skipped",
             "m 1 1\n\n M 1 1\nM 1 1\nm 2 2\n",
             b"PU;PA100,100;PU;PA200,200;",
             b"kvdp: error line 1\nkvdp: error line 2\nkvdp: error line 3\n"),
    complete("trace level 9 lists every line",
             "# c\nf\n\nm 1 1\nX\n", b"PU;PA100,100;",
             b"CMD #\nCMD f\nCMD \n\nkvdp: error line 2\nCMD m\nCMD X\nkvdp: error line 4\n",
             args=("-v", "9")),
    complete("trace level 9 comes before the command's trace", "s 1 1\n",
             b"SC-100,100,-100,100;IW-100,-100,100,100;",
             b"CMD s\n\nh 1.000000 v 1.000000 x 100 y 100\nSC-100,100,-100,100;IW-100,-100,100,100;",
             args=("-v", "9")),
    complete("126 characters and the line end are one line", "#" + "x" * 125 + "\nm 1 1\n",
             b"PU;PA100,100;"),
    complete("127 characters leave the line end as a piece", "#" + "x" * 126 + "\nm 1 1\n",
             b"PU;PA100,100;", b"kvdp: error line 1\n"),
    complete("a long line is cut in pieces of 127",
             "#" + "x" * 126 + "m 3 4" + " " * 122 + "\n",
             b"PU;PA300,400;", b"kvdp: error line 2\n"),
    complete("number after the letter belongs to the word", "m1 2 3\n", b"PU;PA200,300;"),
    complete("text after the numbers is ignored", "m 1 2 3 junk\n", b"PU;PA100,200;"),
    complete("over-long command word is skipped whole", "mmmmmmmmmmmmmmmmmmmmmm 1 2\n", b"PU;PA100,200;"),
    Case("last -f counts", ["-f", "plot.plt", "-f", "other.plt"], SETUP + b"PU;PA500,500;" + FINISH,
         files={"plot.plt": b"m 1 1\n", "other.plt": b"m 5 5\n"}, setup=with_lock, check=lock_gone),
    complete("no options but -f; a word ends the scan", "m 1 1\n", b"PU;PA100,100;", args=("junk", "-x")),

    # window and scale
    complete("window", "w 100 80 10 15\n", WINDOW),
    complete("window trace at level 1", "w 100 80 10 15\n", WINDOW, W_TRACE, args=("-v", "1")),
    complete("trace level 7 is level 1", "w 100 80 10 15\n", WINDOW, W_TRACE, args=("-v", "7")),
    complete("trace level text that is no number is 0", "w 100 80 10 15\n", WINDOW, args=("-v", "abc")),
    complete("second window nests in the first", "w 100 80 10 15\nw 100 80 10 15\n",
             WINDOW + b"SC0,132,0,106;IP-7643,-4623,2451,3452;"),
    # The first leaves a square P1-P2: a tie fits along y, not x.
    complete("a wider window after a square one", "w 100 100 0 0\nw 100 50 0 0\n",
             b"SC0,144,0,101;IP-9976,-6956,3935,6955;SC0,50,0,51;IP-9976,-6956,3935,0;"),
    complete("scale", "s 50 40\n", b"SC-5000,5000,-4000,4000;IW-5000,-4000,5000,4000;"),
    complete("scale truncates single precision", "s 0.29 0.29\n", b"SC-28,28,-28,28;IW-28,-28,28,28;"),
    complete("negative half width doubles the minus", "s -1 2\n",
             b"SC--100,-100,-200,200;IW--100,-200,-100,200;"),
    complete("scale trace", "s 50 40\n", b"SC-5000,5000,-4000,4000;IW-5000,-4000,5000,4000;",
             b"\nh 50.000000 v 40.000000 x 5000 y 4000\nSC-5000,5000,-4000,4000;IW-5000,-4000,5000,4000;",
             args=("-v", "1")),

    # drawing
    complete("move writes no pen", "m 1.23 4.5\n", b"PU;PA123,450;"),
    complete("draw selects the pen once", "n 1.23 4.5\nn 1.23 4.5\n", b"SP4;PD;PA123,450;PD;PA123,450;"),
    complete("rounding to nearest, negative too", "m -2 -0.024\nm 12.345 0\nm -0.005 0.005\n",
             b"PU;PA-200,-2;PU;PA1235,0;PU;PA0,1;"),
    complete("line stores its products", "l 0.333 0 1 1\n",
             b"SP4;PU;PA33.299999,0.000000;PD;PA100.000000,100.000000;PU;"),
    complete("point marker takes no factor", "p 1.5 2\n", b"SP4;PU;SM+;PA1.500000,2.000000;"),
    complete("circle values", "c 1 -1 0.5\n", b"SP4;PU;PA100.000000,-100.000000;CI50.000000,0.5;"),
    # (1.125 + 0.005) * 100 is 112.99999999999999 in double, 113 at 80 bits;
    # 17000003 is no float, which has 17000004.
    complete("circle values from double steps, held to float", "c 1.125 -1.125 170000.03\n",
             b"SP4;PU;PA112.000000,-113.000000;CI17000004.000000,0.5;"),
    complete("arc", "a 0 0 1 0 90\n",
             b"SP4;PU;PA100.000000,0.000000;PD;AA0.000000,0.000000,90.000000,0.5;PU;"),
    complete("pen goes back to none at the end", "m 0 0\np 1 1\nl 0 0 1 1\n",
             b"PU;PA0,0;SP4;PU;SM+;PA1.000000,1.000000;PU;PA0.000000,0.000000;PD;PA100.000000,100.000000;PU;"),

    # command-line errors: nothing on the output, the lock file stays
    refused("no -f prints usage and ignores standard input", [], b"Usage: kvdp -f filename\n",
            stdin=b"m 1 1\n"),
    refused("missing file", ["-f", "missing.plt"], b"kvdp:can't open missing.plt\nkvdp: arg err\n"),
    refused("directory is no command file", ["-f", "."], b"kvdp:can't open .\nkvdp: arg err\n"),
    refused("unknown option", ["-x", "-f", "plot.plt"], b"Invalid argument 'x'.\nkvdp: arg err\n"),
    refused("-f without its argument", ["-f"], b"Invalid argument 'f'.\nkvdp: arg err\n"),
    refused("-v takes -f as its argument", ["-v", "-f", "plot.plt"], b"Invalid argument 'v'.\nkvdp: arg err\n"),
    refused("bad option after a good file", ["-f", "plot.plt", "-q"], b"Invalid argument 'q'.\nkvdp: arg err\n"),
    Case("program name as invoked", [], b"", b"Usage: /opt/kv/kvdp -f filename\n", 1, argv0="/opt/kv/kvdp"),

    # lines without their numbers
    aborted("move lacks its y", "m 1 1\nm 2\nm 3 3\n", b"PU;PA100,100;", ABNORMAL),
    aborted("draw to writes its pen before failing", "n\n", b"SP4;", ABNORMAL),
    aborted("window lacks a number", "w 100 80 10\n", b"", ABNORMAL),
    aborted("scale with a word for a number", "s 50 x\n", b"", ABNORMAL),
    aborted("circle lacks its radius", "c 1 1\n", b"", ABNORMAL),
    aborted("arc lacks its sweep", "a 1 1 1 1\n", b"", ABNORMAL),
    aborted("line lacks a number", "l 1 1 1\n", b"", ABNORMAL),
    aborted("point lacks its y", "p 1\n", b"", ABNORMAL),

    # values the plotter's fields cannot hold, and empty windows
    aborted("window without width", "w 0 80 0 15\n", b"", b"kvdp: window without extent in line 0\n"),
    aborted("window sum of zero", "m 1 1\nw 10 -10 0 10\n", b"PU;PA100,100;",
            b"kvdp: window without extent in line 1\n"),
    aborted("window extent of zero", "w -1 5 0 0\n", b"", b"kvdp: window without extent in line 0\n"),
    aborted("window number beyond 16 bits", "w 40000 80 10 15\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("window sum beyond 16 bits", "w 30000 80 2000 15\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("scale beyond 16 bits", "s 327.69 1\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("move beyond 16 bits", "m 327.68 0\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("draw beyond 16 bits keeps its pen", "n 0 -400\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("line product beyond single precision", "l 1e37 0 0 0\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("circle beyond 32 bits", "c 0 0 3e7\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("real beyond single precision", "p 1e39 1\n", b"", b"kvdp: value out of range in line 0\n"),
    aborted("nan is no number", "p nan 1\n", b"", ABNORMAL),
    aborted("inf is no number", "m 1 inf\n", b"", ABNORMAL),
    aborted("hexadecimal stops at the x", "m 0x10 2\n", b"", ABNORMAL),
    complete("real forms", "p +1. -.5\np 1e1 2E-1\n",
             b"SP4;PU;SM+;PA1.000000,-0.500000;PU;SM+;PA10.000000,0.200000;"),
    complete("move at the edge of 16 bits", "m 327.67 -327.68\n", b"PU;PA32767,-32768;"),

    # what else a user can hand over as a command file
    complete("a line of 5000 characters is read in 40 pieces", "x" * 5000 + "\nm 1 1\n",
             b"PU;PA100,100;", b"".join(b"kvdp: error line %d\n" % i for i in range(40))),
    complete("binary garbage lines are error lines", b"\x00\xff\x80junk\n\x7fELF\x02\x01\nm 1 1\n",
             b"PU;PA100,100;", b"kvdp: error line 0\nkvdp: error line 1\n"),
    Case("a device that reads empty is an empty plot", ["-f", "/dev/null"], SETUP + FINISH,
         setup=with_lock, check=lock_gone),
    # Reading /proc/self/mem at offset 0 fails with EIO: a read error, not an end.
    Case("a read error cuts the plot: no finishing, lock file kept, status 3",
         ["-f", "/proc/self/mem"], SETUP, b"kvdp: error reading /proc/self/mem: Input/output error\n",
         3, setup=with_lock, check=lock_kept),
    Case("closed standard output", ["-f", "plot.plt"], b"",
         b"kvdp: error writing output: Bad file descriptor\n", 3, files=plot("m 1 1\n"),
         setup=with_lock, check=lock_kept, preexec=lambda: os.close(1)),
]


def failing_output():
    """A full disk or a closed pipe on standard output is a failure."""
    errors = []
    bindir = sys.argv[1]
    plotfile = os.path.join(bindir, "..", "kvdp_write_test.plt")
    with open(plotfile, "w") as f:
        f.write("m 1 1\n" * 10)
    try:
        with open("/dev/full", "wb") as full:
            p = subprocess.run(["kvdp", "-f", plotfile], executable=os.path.join(bindir, "kvdp"),
                               stdout=full, stderr=subprocess.PIPE)
        if p.returncode != 3 or b"kvdp: error writing output" not in p.stderr:
            errors.append(f"full disk: status {p.returncode}, stderr {p.stderr!r}")
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run(["kvdp", "-f", plotfile], executable=os.path.join(bindir, "kvdp"),
                           stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        if p.returncode != 3 or b"kvdp: error writing output" not in p.stderr:
            errors.append(f"closed pipe: status {p.returncode}, stderr {p.stderr!r}")
    finally:
        os.unlink(plotfile)
    return errors


def read_error_after_data():
    """A read error after part of the file arrived (strace fails the second
    read): what was formatted stays written, no finishing, the lock file
    kept, status 3."""
    if not shutil.which("strace"):
        print("note: strace missing; the read error after data is left out")
        return []
    bindir = sys.argv[1]
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        path = os.path.join(directory, "big.plt")
        with open(path, "w") as f:
            f.write("m 1 1\n" * 12000)  # more than one read of 64 KiB
        with_lock(directory)
        p = subprocess.run(["strace", "-o", "/dev/null", "-P", path, "-e", "trace=read",
                            "-e", "inject=read:error=EIO:when=2",
                            os.path.join(bindir, "kvdp"), "-f", path], capture_output=True,
                           # LeakSanitizer cannot work under ptrace
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"), timeout=WAIT,
                           preexec_fn=own_tmp(directory))
        # The piece that the error interrupted is lost, as with fgets.
        lines = 65536 // 6
        want = SETUP + b"PU;PA100,100;" * lines
        errors = []
        if p.stdout != want:
            errors.append(f"read error: stdout of {len(p.stdout)} bytes, want {len(want)}, "
                          f"ends {p.stdout[-20:]!r}")
        if (p.returncode, p.stderr) != (3, f"{bindir}/kvdp: error reading {path}: "
                                           "Input/output error\n".encode()):
            errors.append(f"read error: status {p.returncode}, stderr {p.stderr!r}")
        e = lock_kept(directory)
        if e:
            errors.append("read error: " + e)
        return errors
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def hostile_input():
    """Random lines of command letters, numbers at the edges of every range
    and junk: the run ends with 0 or 3, never with a crash or a sanitizer
    report."""
    import random
    rng = random.Random(1234)
    tokens = ["0", "-0", "1", "-1", "32767", "-32768", "32768", "1e38", "-1e39", "3.4e38", "nan",
              "inf", "0x1p4", "1e-45", "327.675", "-327.685", "99999999999999999999", "abc", "", "--",
              "\x00", "\x1a", "\r", "\xff" * 20, "1" * 200]
    errors = []
    bindir = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="kvtest.")
    for round_ in range(40):
        lines = []
        for _ in range(rng.randint(1, 60)):
            letter = rng.choice("#fwsmnplcaWx \t")
            words = [rng.choice(tokens) for _ in range(rng.randint(0, 6))]
            lines.append(letter * rng.randint(1, 14) + " " + " ".join(words))
        data = ("\n".join(lines)).encode("latin-1")
        path = os.path.join(bindir, "..", f"kvdp_hostile_{round_}.plt")
        with open(path, "wb") as f:
            f.write(data)
        try:
            p = subprocess.run(["kvdp", "-f", path, "-v", "9"], executable=os.path.join(bindir, "kvdp"),
                               capture_output=True, timeout=WAIT, preexec_fn=own_tmp(tmp))
        finally:
            os.unlink(path)
        if p.returncode not in (0, 3) or b"Sanitizer" in p.stderr or b"runtime error" in p.stderr:
            errors.append(f"hostile round {round_}: status {p.returncode}, stderr tail {p.stderr[-300:]!r}")
    shutil.rmtree(tmp, ignore_errors=True)
    return errors


if __name__ == "__main__":
    problems = failing_output() + read_error_after_data() + hostile_input()
    for p in problems:
        print("FAIL " + p)
    if problems:
        sys.exit(1)
    print("ok   failing output is reported; hostile input ends cleanly")
    if NO_PRIVATE_TMP:
        print(f"note: the lock file is not checked: {NO_PRIVATE_TMP}")
    for case in cases:
        case.private_tmp = not NO_PRIVATE_TMP
    run_table("kvdp", cases)
