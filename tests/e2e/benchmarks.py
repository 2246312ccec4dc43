"""Each benchmark runs through to its table on tiny work, so that one that
no longer runs is found before someone needs its figures. At these sizes
start-up swamps the times, so a goal not met is no fault here; a crash is."""

import os
import subprocess
import sys

from kvtest import run_checks, source_path

BINDIR = os.path.abspath(sys.argv[1])
BENCH = source_path("bench")

# script, its arguments after BINDIR, the start of its table's last line
BENCHMARKS = [
    ("kvps_bench.py", ["--sizes", "16x16", "--runs", "1", "--forms", "plain",
                       "--startup-runs", "1"], "(/pnmtops and /floor"),
    ("kvpjet_bench.py", ["--sizes", "48x16", "--sizes-n", "2", "--runs", "1"], "(/netpbm"),
    ("convert_bench.py", ["--size", "64x16", "--runs", "1"], "(ratio: our time"),
    ("startup_bench.py", ["1"], "install "),
    ("plottops_bench.py", ["--lines", "200", "--runs", "1"], "(ratio: "),
    ("jettoppm_bench.py", ["--heights", "16", "--runs", "1"], "(ratio: pjtoppm"),
]


def runs_through(script, args, closing):
    def check():
        done = subprocess.run([sys.executable, os.path.join(BENCH, script), BINDIR] + args,
                              capture_output=True, text=True, timeout=300)
        goal_missed = done.returncode == 1 and " NO " in done.stdout
        if done.returncode != 0 and not goal_missed:
            return f"status {done.returncode}:\n{done.stdout[-1000:]}{done.stderr[-1500:]}"
        if not any(line.startswith(closing) for line in done.stdout.splitlines()):
            return f"no line starting {closing!r}:\n{done.stdout[-1500:]}"
        return None
    return check


if __name__ == "__main__":
    run_checks([(f"{script} runs through", runs_through(script, args, closing))
                for script, args, closing in BENCHMARKS])
