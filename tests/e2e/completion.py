"""Bash completion of the programs on PATH: what a Tab offers after each
option, in a folder holding one file of each kind, and what an interactive
bash then puts on the line."""

import os
import re
import subprocess
import sys
import tempfile

import pexpect

from kvtest import WAIT, run_checks, source_path

SCRIPT = source_path("packaging", "kelvane.bash")
FILES = ["house.plt", "ball.pic", "ball.pcl", "photo.ppm", "notes.txt"]
FOLDERS = ["scratch", "sub dir"]

# (words on the line, the last being completed) -> what is offered
CASES = [
    (["kvpjet", "-n", ""], ["2", "3", "4"]),
    (["kvps", "-f", ""], ["ball.pic", "scratch", "sub dir"]),
    (["kvpjet", "-f", "b"], ["ball.pic"]),
    (["kvdp", "-f", ""], ["house.plt", "scratch", "sub dir"]),
    (["kvplottops", "-f", ""], ["house.plt", "scratch", "sub dir"]),
    (["kvplottops", "-p", ""], ["a4", "letter"]),
    (["kvpjettoppm", ""], ["ball.pcl", "scratch", "sub dir"]),
    (["kvpjettoppm", "-n", ""], ["2", "3", "4"]),
    (["kvpjettoppm", "-s"], ["-stacked"]),
    (["kvpjet", "-t", ""], ["scratch", "sub dir"]),
    (["kvpictopnm", "-f", ""], ["ball.pic", "scratch", "sub dir"]),
    (["pnmtokvpic", ""], ["photo.ppm", "scratch", "sub dir"]),
    (["kvinstall", "-d", ""], ["scratch", "sub dir"]),
    (["kvps", "-"], ["--help", "--version", "-f"]),
    (["kvpjet", "-"], ["--help", "--version", "-f", "-n", "-t", "-v"]),
    (["kvpictopnm", "-p"], ["-plain"]),
    (["kvdp", "-v", ""], ["0", "1", "9"]),
    (["kvpjet", "-v", ""], []),
]

# (what is typed before the Tab) -> the line bash shows after it, or (a
# list) what it lists after a second Tab
TYPED = [
    ("kvps -f ", ["ball.pic", "scratch/", "sub dir/"]),
    ("kvps -f scr", "kvps -f scratch/"),
    ("kvps -f su", "kvps -f sub\\ dir/"),
    ("kvps -f ba", "kvps -f ball.pic "),
    ("pnmtokvpic scr", "pnmtokvpic scratch/"),
    ("kvdp -v 9", "kvdp -v 9 "),
]


def offered(words, folder):
    line = " ".join(f"'{w}'" for w in words)
    program = (f'source "{SCRIPT}"; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; '
               f'_kelvane; printf "%s\\n" "${{COMPREPLY[@]}}"')
    done = subprocess.run(["bash", "-c", program], cwd=folder, capture_output=True, text=True)
    return sorted(filter(None, done.stdout.split("\n"))), done.returncode


def check(words, want, folder):
    def run():
        got, status = offered(words, folder)
        if status != 0 or got != sorted(want):
            return f"offers {got} (status {status}), want {sorted(want)}"
        return None
    return run


def interactive(folder):
    """An interactive bash without start-up files, the script sourced."""
    shell = pexpect.spawn("bash", ["--norc", "--noprofile", "-i"], cwd=folder, encoding="utf-8",
                          env={"PATH": os.environ["PATH"], "TERM": "dumb", "PS1": "$ ",
                               "INPUTRC": "/dev/null"}, timeout=WAIT)
    shell.expect_exact("$ ")
    shell.sendline(f'source "{SCRIPT}"; echo ready')
    shell.expect_exact("ready")
    shell.expect_exact("$ ")
    return shell


def typed(text, want, folder):
    """The line after text and a Tab, as readline leaves it; with a second
    Tab, the list of what it offers as readline shows it."""
    def run():
        shell = interactive(folder)
        try:
            if isinstance(want, list):
                shell.send(text + "\t\t")
                shell.expect(r"\r\n(.*?) *\r\n\$ ")
                got = re.split(r"  +", shell.match.group(1))
            else:
                # The line is shown back by printing it, quoted, after the Tab.
                shell.send(text + "\t")
                shell.send("\x01echo '\x05'\r")
                shell.expect(r"echo '(.*)'\r\n(.*)\r\n")
                got = shell.match.group(2)
            return None if got == want else f"got {got!r}, want {want!r}"
        finally:
            shell.close(force=True)
    return run


def registered():
    done = subprocess.run(["bash", "-c", f'source "{SCRIPT}"; complete -p'], capture_output=True,
                          text=True)
    missing = [p for p in ("kvdp", "kvplottops", "kvps", "kvpjettoppm", "kvpjet", "kvpictopnm", "pnmtokvpic", "kvinstall",
                           "doscmd") if f"-F _kelvane {p}" not in done.stdout]
    return f"not registered: {missing}" if missing else None


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        for name in FILES:
            open(os.path.join(folder, name), "w").close()
        for name in FOLDERS:
            os.mkdir(os.path.join(folder, name))
        run_checks([("every program on PATH is registered", registered)] +
                   [(" ".join(w) + "<Tab>", check(w, want, folder)) for w, want in CASES] +
                   [(f"bash shows {t}<Tab>", typed(t, want, folder)) for t, want in TYPED])
