"""What the benchmarks share: spawning a run and timing it, and the floor
program they measure themselves against."""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def spawn_seconds(argv, env=None):
    """Wall time of one run, spawned straight (no shell, no GNU time), in
    the environment `env` (default ours)."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ if env is None else env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: status {os.waitstatus_to_exitcode(status)}")
    return elapsed


def best_seconds(argv, runs):
    """The shortest wall time of `runs` runs."""
    return min(spawn_seconds(argv) for _ in range(runs))


def peer(program, package):
    """The path of the peer program a benchmark runs ours beside; the run
    ends when it is not installed."""
    path = shutil.which(program)
    if not path:
        sys.exit(f"{program} is not installed (scripts/setup.sh installs {package})")
    return path


def compile_floor(directory):
    """The floor, with the programs' own private-file module for its
    scratch files. It loads no C++ runtime at start, as the programs load
    none."""
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        sys.exit("no C++ compiler for the floor program")
    floor = os.path.join(directory, "floor")
    common = os.path.join(HERE, "..", "common")
    subprocess.run([compiler, "-std=c++20", "-O2", "-fno-exceptions", "-Wl,--as-needed",
                    "-I", common, "-o", floor,
                    os.path.join(HERE, "floor.cc"), os.path.join(common, "privatefile.cc")],
                   check=True)
    return floor


# KV_CPU's names for the forms of the programs' vector routines, widest
# last, and the /proc/cpuinfo flags each needs.
CPU_FORMS = {"plain": [], "sse2": ["sse2"], "ssse3": ["ssse3"], "avx2": ["avx2"],
             "avx512vbmi": ["avx512f", "avx512bw", "avx512vbmi"]}


def cpu_forms():
    """The forms this CPU runs."""
    flags = set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                break
    return [name for name, needs in CPU_FORMS.items() if all(f in flags for f in needs)]
