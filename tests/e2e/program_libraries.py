"""Every program starts without loading a C++ runtime (libstdc++, libgcc_s):
loading it took a C++ program's start-up to twice kvdp's, and the installer
starts doscmd for every COPY. The output programs and doscmd need the C
library alone; the interactive ones ncurses besides, the converters netpbm."""

import os
import subprocess
import sys

from kvtest import elf_machine, run_checks

C_ONLY = {"libc.so.6"}
# Linking the C++ runtime in makes the loader a needed library of its own
# (LOADER: the program's interpreter, whose name each architecture has its
# own of: ld-linux-x86-64.so.2 on amd64, ld64.so.2 on ppc64el).
LOADER = "the loader"
INTERACTIVE = C_ONLY | {LOADER, "libtinfo.so.6", "libncursesw.so.6"}
# The converters read and write through netpbm's C library.
NETPBM = C_ONLY | {LOADER, "libnetpbm.so.11"}
# Threads take the loader's thread-local storage.
THREADED = C_ONLY | {LOADER}
# The scratch file's code brings the C++ runtime's exception state, which
# is thread-local; the plot page's arcs take the maths library too.
SCRATCH = C_ONLY | {LOADER}
PLOTPAGE = SCRATCH | {"libm.so.6"}
# The installer starts doscmd for every COPY: it takes the break signals
# alone, not the terminal, so no ncurses; its C++ runtime's state is the
# loader's.
DOSCMD = C_ONLY | {LOADER}
PROGRAMS = {"kvdp": C_ONLY, "kvplottops": PLOTPAGE, "kvpjettoppm": SCRATCH, "kvps": C_ONLY, "kvpjet": THREADED,
            "kvpictopnm": NETPBM, "pnmtokvpic": NETPBM,
            "kvcfg": INTERACTIVE, "install": INTERACTIVE, "doscmd": DOSCMD}


def readelf(option, program):
    return subprocess.run(["readelf", "-W", option, program], capture_output=True, check=True,
                          text=True).stdout.splitlines()


def needed(program):
    """The DT_NEEDED entries of an ELF file, as readelf lists them."""
    return {line.split("[", 1)[1].split("]", 1)[0]
            for line in readelf("-d", program) if "(NEEDED)" in line}


def loader(program):
    """The name of the program's interpreter, the dynamic loader."""
    for line in readelf("-l", program):
        if "Requesting program interpreter:" in line:
            return os.path.basename(line.split(":", 1)[1].strip().rstrip("]"))
    return None


# The functions of libm that are calls, not instructions, on a CPU: 32-bit
# ARM and RISC-V have no instruction that rounds to a whole number (the
# C++ runtime's hash tables, linked in, take floor); on POWER and z, the
# builds of Debian 13 call frexp.
LIBRARY_CALLS = {"arm": {"floor", "trunc"}, "riscv": {"floor", "trunc"},
                 "ppc64": {"frexp"}, "s390": {"frexp"}}


def from_library(program, library):
    """The functions the program takes from library, by the version
    indexes that readelf gives each symbol and each needed file."""
    indexes, file = set(), None
    for line in readelf("-V", program):
        words = line.split()
        if "File:" in words:
            file = words[words.index("File:") + 1]
        elif "Name:" in words and "Version:" in words and file == library:
            indexes.add(words[words.index("Version:") + 1])
    return {s[7].split("@")[0] for s in (line.split() for line in readelf("--dyn-syms", program))
            if len(s) > 8 and s[6] == "UND" and s[8].strip("()") in indexes}


def besides(program):
    """What some processors take besides, by no choice of ours: libm where
    the program's calls into it are calls on that CPU; on ARM the stack
    protector's guard is a variable of the loader's, where x86-64 keeps it
    in thread-local storage."""
    extra = set()
    calls = from_library(program, "libm.so.6")
    if calls and calls <= LIBRARY_CALLS.get(elf_machine(program)[0], set()):
        extra.add("libm.so.6")
    symbols = [line.split() for line in readelf("--dyn-syms", program)]
    if any(len(s) > 7 and s[6] == "UND" and s[7].startswith("__stack_chk_guard@") for s in symbols):
        extra.add(loader(program))
    return extra


def only(program, allowed):
    def check():
        extra = needed(program) - allowed
        if "libm.so.6" in extra:
            extra = extra - {"libm.so.6"} | {f"libm.so.6 for {sorted(from_library(program, 'libm.so.6'))}"}
        return f"needs {sorted(extra)}" if extra else None
    return check


def main():
    bindir = os.path.abspath(sys.argv[1])
    checks = []
    for name, allowed in PROGRAMS.items():
        program = os.path.join(bindir, name)
        allowed = {loader(program) if a == LOADER else a for a in allowed} | besides(program)
        checks.append((f"{name} needs no more than {sorted(allowed)}", only(program, allowed)))
    run_checks(checks)


if __name__ == "__main__":
    main()
