"""--help and --version of every program: on standard output with status 0,
and only when the first word is exactly one of them."""

import os
import subprocess
import sys
import tempfile

import pexpect

from kvtest import WAIT, run_checks
from product import VERSION

# program -> its option letters
PROGRAMS = {"kvdp": "fv", "kvplottops": "fpv", "kvpjettoppm": "n", "kvps": "f", "kvpjet": "fntv", "kvcfg": "v", "install": "",
            "doscmd": "", "kvinstall": "d"}
USAGE = {"install": "usage: INSTALL.EXE", "doscmd": "usage: doscmd /C "}


def run(program, args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL):
    """Runs in an empty directory, which is also the installer's drive C."""
    with tempfile.TemporaryDirectory(prefix="kvhelp.") as directory:
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOS_")}
        return subprocess.run([os.path.join(BINDIR, program)] + args, stdout=stdout,
                              stderr=subprocess.PIPE, stdin=stdin, timeout=WAIT, cwd=directory,
                              env=env)


def help_check(program, letters):
    def check():
        p = run(program, ["--help", "-f", "ignored"])
        text = p.stdout.decode()
        lines = text.splitlines()
        errors = []
        if p.returncode != 0 or p.stderr:
            errors.append(f"status {p.returncode}, stderr {p.stderr!r}")
        if not lines or not lines[0].startswith(USAGE.get(program, f"usage: {program} ")):
            errors.append(f"first line {lines[:1]}")
        for letter in letters:
            if not any(line.startswith(f"  -{letter} ") for line in lines):
                errors.append(f"no line for -{letter}")
        if not any(line.startswith("Exit status:") for line in lines):
            errors.append("no exit statuses")
        return "; ".join(errors) or None
    return check


def version_check(program):
    def check():
        p = run(program, ["--version"])
        if (p.returncode, p.stdout, p.stderr) != (0, f"{program} {VERSION}\n".encode(), b""):
            return f"got {p.returncode} {p.stdout!r} {p.stderr!r}"
        return None
    return check


def full_disk_check(program):
    def check():
        with open("/dev/full", "wb") as full:
            p = run(program, ["--help"], stdout=full)
        # The shell's printf gives the reason on a line of its own.
        last = p.stderr.splitlines()[-1:]
        want = [f"{program}: error writing output".encode()]
        if program != "kvinstall":
            want[0] += b": No space left on device"
        if p.returncode != 1 or last != want:
            return f"status {p.returncode}, stderr {p.stderr!r}"
        return None
    return check


def not_first_word_check(program):
    """Later, or only similar, words go to the option scanner as before."""
    def check():
        for args in (["--helpx"], ["-f", "x", "--help"], ["--HELP"]):
            p = run(program, args)
            if p.returncode == 0 or p.stdout.startswith(b"usage:") or \
                    p.stdout == f"{program} {VERSION}\n".encode():
                return f"{args}: status {p.returncode}, stdout {p.stdout[:60]!r}"
        return None
    return check


def kvpjet_terminal_notice():
    child = pexpect.spawn(os.path.join(BINDIR, "kvpjet"), [], timeout=WAIT)
    try:
        child.expect_exact("kvpjet: reading the picture from standard input\r\n")
        child.sendeof()
        child.expect_exact("fread error")
        child.expect(pexpect.EOF)
    finally:
        child.close()
    if child.exitstatus != 255:
        return f"status {child.exitstatus}"
    piped = run("kvpjet", [], stdin=subprocess.DEVNULL)
    if b"reading the picture" in piped.stderr:
        return "the notice also appears when standard input is no terminal"
    return None


if __name__ == "__main__":
    BINDIR = os.path.abspath(sys.argv[1])
    checks = []
    for program, letters in PROGRAMS.items():
        checks += [(f"{program} --help", help_check(program, letters)),
                   (f"{program} --version", version_check(program)),
                   (f"{program} --help on a full disk", full_disk_check(program)),
                   (f"{program}: only the first word counts", not_first_word_check(program))]
    checks.append(("kvpjet at a terminal says it reads standard input", kvpjet_terminal_notice))
    run_checks(checks)
