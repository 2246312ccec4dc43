"""kvps and kvpjet give the same bytes in every CPU form: each form this CPU
runs, forced through KV_CPU, against the plain one, on pictures that take
every path (short and long runs of both kinds, lines cut anywhere, a file
cut inside a run, a wide picture with scratch strips)."""

import os
import random
import subprocess
import sys
import tempfile

from kvtest import compare, run_checks
from picture import make_picture

# KV_CPU names and the /proc/cpuinfo flags each needs.
FORMS = {"sse2": ["sse2"], "ssse3": ["ssse3"], "avx2": ["avx2"],
         "avx512vbmi": ["avx512f", "avx512bw", "avx512vbmi"]}
COLOURS = [((i * 37) % 1001, (i * 91) % 1001, (1000 - i * 13) % 1001) for i in range(256)]


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def rows_of(width, height, seed):
    """Rows of runs of a colour, short and long ones mixed."""
    rnd = random.Random(seed)

    def row():
        pixels = []
        while len(pixels) < width:
            pixels.extend([rnd.randrange(256)] * rnd.choice((1, 1, 2, 3, 17, 130)))
        return pixels[:width]
    return [row() for _ in range(height)]


def pictures():
    big = make_picture(rows_of(1001, 40, 1), colours=COLOURS)
    return {
        "one pixel": make_picture([[7]], colours=COLOURS),
        "64 pixels": make_picture(rows_of(8, 8, 2), colours=COLOURS),
        "odd rows of both kinds": big,
        "literal runs only": make_picture(rows_of(333, 21, 3), colours=COLOURS,
                                          coding="literal"),
        "cut inside a run": big[:len(big) - 50],
    }


def run(argv, form, stdin=None):
    env = dict(os.environ, KV_CPU=form)
    return subprocess.run(argv, env=env, capture_output=True, check=False, input=stdin)


def without_date(document):
    return b"\n".join(line for line in document.split(b"\n")
                      if not line.startswith(b"%%CreationDate:"))


def same_as_plain(argv, form, keep=lambda out: out):
    def check():
        plain, forced = run(argv, "plain"), run(argv, form)
        if forced.returncode != plain.returncode:
            return f"status {forced.returncode}, plain {plain.returncode}"
        return compare("stdout", keep(forced.stdout), keep(plain.stdout))
    return check


def main():
    bindir = os.path.abspath(sys.argv[1])
    flags = cpu_flags()
    forms = [name for name, needs in FORMS.items() if all(f in flags for f in needs)]
    for name in FORMS:
        if name not in forms:
            print(f"note: this CPU has no {name}; that form is left out")
    with tempfile.TemporaryDirectory() as d:
        checks = []
        for title, data in pictures().items():
            path = os.path.join(d, title.replace(" ", "_") + ".pic")
            with open(path, "wb") as f:
                f.write(data)
            for form in forms:
                checks.append((f"kvps, {title}, {form}",
                               same_as_plain([f"{bindir}/kvps", "-f", path], form,
                                             without_date)))
                for n in ("2", "3", "4"):
                    checks.append((f"kvpjet -n {n}, {title}, {form}",
                                   same_as_plain([f"{bindir}/kvpjet", "-n", n, "-t", d,
                                                  "-f", path], form)))
        run_checks(checks)


if __name__ == "__main__":
    main()
