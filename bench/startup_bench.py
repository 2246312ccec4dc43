#!/usr/bin/env python3
"""Start-up of kvcfg, the installer's doscmd and the installer itself
against kvdp's, side by side: kvcfg answering Exit at the main menu of a
configured run, doscmd copying one file (and doscmd --version, its start
alone), install --version, kvdp a one-line plot. Runs alternate; medians of each and the ratio to kvdp.

    bench/startup_bench.py [BINDIR] [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def spawn(argv, stdin_path, cwd, env):
    """Wall seconds of one run, spawned straight; its status is not judged
    (kvcfg's Exit is status 1) but a crash is."""
    null = os.open(os.devnull, os.O_WRONLY)
    source = os.open(stdin_path, os.O_RDONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, source, 0),
                                           (os.POSIX_SPAWN_DUP2, null, 1),
                                           (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(null)
        os.close(source)
    if os.WIFSIGNALED(status):
        sys.exit(f"{argv[0]} died of signal {os.WTERMSIG(status)}")
    return elapsed


def main():
    bindir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    with tempfile.TemporaryDirectory() as work:
        cfgdir = os.path.join(work, "cfg")
        os.mkdir(cfgdir)
        kvcfg = os.path.join(cfgdir, "kvcfg")
        subprocess.run(["cp", os.path.join(bindir, "kvcfg"), kvcfg], check=True)
        # A first configuration writes the file; later runs find it valid.
        subprocess.run([kvcfg, "-v", "3.1"], input=b"\n2\n\n0\n0\n1\n", capture_output=True)
        if not os.path.exists(os.path.join(cfgdir, "kelvane.cfg")):
            sys.exit("kvcfg wrote no kelvane.cfg")
        answers = os.path.join(work, "exit.txt")
        with open(answers, "w") as f:
            f.write("1\n")
        plot = os.path.join(work, "one.plt")
        with open(plot, "w") as f:
            f.write("m 1 1\n")
        drive = os.path.join(work, "c")
        os.mkdir(drive)
        with open(os.path.join(drive, "ONE.TXT"), "wb") as f:
            f.write(b"x" * 4096)
        os.mkdir(os.path.join(drive, "DST"))
        env = dict(os.environ, DOS_DRIVE_C=drive)
        commands = {
            "kvdp": ([os.path.join(bindir, "kvdp"), "-f", plot], os.devnull, work),
            "kvcfg": ([kvcfg, "-v", "3.1"], answers, work),
            "doscmd": ([os.path.join(bindir, "doscmd"), "/C", "COPY C:\\ONE.TXT C:\\DST"],
                       os.devnull, drive),
            # The start alone, without the copy's work in the file system.
            "doscmd -v": ([os.path.join(bindir, "doscmd"), "--version"], os.devnull, work),
            "install": ([os.path.join(bindir, "install"), "--version"], os.devnull, work),
        }
        times = {name: [] for name in commands}
        for _ in range(runs):
            for name, (argv, stdin_path, cwd) in commands.items():
                os.chdir(cwd)
                times[name].append(spawn(argv, stdin_path, cwd, env))
        base = statistics.median(times["kvdp"])
        print(f"start-up, medians of {runs} alternating runs")
        print(f"{'program':<10}{'median ms':>12}{'/kvdp':>8}")
        for name, values in times.items():
            m = statistics.median(values)
            print(f"{name:<10}{m * 1000:>12.3f}{m / base:>8.2f}")


if __name__ == "__main__":
    main()
