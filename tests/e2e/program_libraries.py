"""Every program starts without loading a C++ runtime (libstdc++, libgcc_s):
loading it took a C++ program's start-up to twice kvdp's, and the installer
starts doscmd for every COPY. The output programs need the C library alone;
the interactive ones ncurses besides, the converters netpbm."""

import os
import subprocess
import sys

from kvtest import run_checks

C_ONLY = {"libc.so.6"}
# Linking the C++ runtime in makes the loader a needed library of its own.
INTERACTIVE = C_ONLY | {"ld-linux-x86-64.so.2", "libtinfo.so.6", "libncursesw.so.6"}
# The converters read and write through netpbm's C library.
NETPBM = C_ONLY | {"ld-linux-x86-64.so.2", "libnetpbm.so.11"}
# Threads take the loader's thread-local storage.
THREADED = C_ONLY | {"ld-linux-x86-64.so.2"}
PROGRAMS = {"kvdp": C_ONLY, "kvps": C_ONLY, "kvpjet": THREADED,
            "kvpictopnm": NETPBM, "pnmtokvpic": NETPBM,
            "kvcfg": INTERACTIVE, "install": INTERACTIVE, "doscmd": INTERACTIVE}


def needed(program):
    """The DT_NEEDED entries of an ELF file, as readelf lists them."""
    out = subprocess.run(["readelf", "-d", program], capture_output=True, check=True,
                         text=True).stdout
    return {line.split("[", 1)[1].split("]", 1)[0]
            for line in out.splitlines() if "(NEEDED)" in line}


def only(program, allowed):
    def check():
        extra = needed(program) - allowed
        return f"needs {sorted(extra)}" if extra else None
    return check


def main():
    bindir = os.path.abspath(sys.argv[1])
    run_checks([(f"{name} needs no more than {sorted(allowed)}",
                 only(os.path.join(bindir, name), allowed)) for name, allowed in PROGRAMS.items()])


if __name__ == "__main__":
    main()
