"""kvps and kvpjet start like the other programs: the only shared library
they need is the C library, no C++ runtime, no libm, no libgcc_s. Loading
those took kvps' start-up to half again that of kvdp."""

import os
import subprocess
import sys

from kvtest import run_checks

ALLOWED = {"libc.so.6"}


def needed(program):
    """The DT_NEEDED entries of an ELF file, as readelf lists them."""
    out = subprocess.run(["readelf", "-d", program], capture_output=True, check=True,
                         text=True).stdout
    return {line.split("[", 1)[1].split("]", 1)[0]
            for line in out.splitlines() if "(NEEDED)" in line}


def only_libc(program):
    def check():
        extra = needed(program) - ALLOWED
        return f"needs {sorted(extra)}" if extra else None
    return check


def main():
    bindir = os.path.abspath(sys.argv[1])
    run_checks([(f"{name} needs only the C library", only_libc(os.path.join(bindir, name)))
                for name in ("kvps", "kvpjet")])


if __name__ == "__main__":
    main()
