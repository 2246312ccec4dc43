"""Bash completion of the programs on PATH: what a Tab offers after each
option, in a folder holding one file of each kind."""

import os
import subprocess
import sys
import tempfile

from kvtest import run_checks, source_path

SCRIPT = source_path("packaging", "kelvane.bash")
FILES = ["house.plt", "ball.pic", "photo.ppm", "notes.txt"]
FOLDERS = ["scratch"]

# (words on the line, the last being completed) -> what is offered
CASES = [
    (["kvpjet", "-n", ""], ["2", "3", "4"]),
    (["kvps", "-f", ""], ["ball.pic", "scratch/"]),
    (["kvpjet", "-f", "b"], ["ball.pic"]),
    (["kvdp", "-f", ""], ["house.plt", "scratch/"]),
    (["kvplottops", "-f", ""], ["house.plt", "scratch/"]),
    (["kvplottops", "-p", ""], ["a4", "letter"]),
    (["kvpjet", "-t", ""], ["scratch"]),
    (["kvpictopnm", "-f", ""], ["ball.pic", "scratch/"]),
    (["pnmtokvpic", ""], ["photo.ppm", "scratch/"]),
    (["kvinstall", "-d", ""], ["scratch"]),
    (["kvps", "-"], ["--help", "--version", "-f"]),
    (["kvpjet", "-"], ["--help", "--version", "-f", "-n", "-t", "-v"]),
    (["kvpictopnm", "-p"], ["-plain"]),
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


def registered():
    done = subprocess.run(["bash", "-c", f'source "{SCRIPT}"; complete -p'], capture_output=True,
                          text=True)
    missing = [p for p in ("kvdp", "kvplottops", "kvps", "kvpjet", "kvpictopnm", "pnmtokvpic", "kvinstall",
                           "doscmd") if f"-F _kelvane {p}" not in done.stdout]
    return f"not registered: {missing}" if missing else None


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        for name in FILES:
            open(os.path.join(folder, name), "w").close()
        for name in FOLDERS:
            os.mkdir(os.path.join(folder, name))
        run_checks([("every program on PATH is registered", registered)] +
                   [(" ".join(w) + "<Tab>", check(w, want, folder)) for w, want in CASES])
