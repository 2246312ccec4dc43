"""kvinstall's refusals before the installer starts: one message on
standard error and status 1. Its work folder is named by its path, so a
TMPDIR that another user could change on the way to it is refused; a
sticky one, as /tmp is, is not, and the run reaches the installer (which
then refuses standard output that is no terminal). The same holds for
the folder that is drive C."""

import os
import re

from kvtest import Case, root_part, run_table

NOT_A_TERMINAL = b"INSTALL.EXE: cannot use the terminal: standard output is not a terminal\n"


def environment(home=True, tmpdir="tmp"):
    def env(d):
        # A name that begins with "-" is given as it is, from the case's folder.
        e = {"PATH": "/usr/bin:/bin", "TERM": "xterm",
             "TMPDIR": tmpdir if tmpdir.startswith("-") else os.path.join(d, tmpdir)}
        if home:
            e["HOME"] = os.path.join(d, "c")
        return e
    return env


def folders(**modes):
    """c/ for drive C, and each folder named with its mode."""
    def setup(d):
        os.mkdir(os.path.join(d, "c"))
        os.chmod(os.path.join(d, "c"), 0o755)  # whatever the umask
        for name, mode in modes.items():
            path = os.path.join(d, *name.split("__"))
            os.makedirs(path, exist_ok=True)
            os.chmod(path, mode)
    return setup


def owned_by_nobody(d):
    folders(tmp=0o755)(d)
    os.chown(os.path.join(d, "tmp"), 65534, 65534)


def drive_c_of_nobody(d):
    folders(u=0o755, u__home=0o755)(d)
    os.chown(os.path.join(d, "u"), 65534, 65534)


def message(pattern):
    """Standard error as one line matching pattern, where <d> stands for the
    case's folder."""
    want = re.compile(rb"kvinstall: " + pattern.replace(rb"<d>", rb"/\S+") + rb"\n")
    return lambda got: None if want.fullmatch(got) else f"stderr {got!r}, want {want.pattern!r}"


def left_empty(name):
    def check(d):
        left = os.listdir(os.path.join(d, name))
        return f"left in {name}: {left}" if left else None
    return check


UNSAFE = rb"<d>/tmp is unsafe for a work folder: "
CASES = [
    Case("HOME unset and no folder named", [], env=environment(home=False), setup=folders(),
         stderr=b"kvinstall: HOME is not set: name the folder that is drive C\n", status=1),
    Case("the folder named is missing", ["nothing"], env=environment(), setup=folders(),
         stderr=b"kvinstall: nothing is not a folder\n", status=1),
    Case("no disks in the folder named by -d", ["-d", "c"], env=environment(), setup=folders(),
         stderr=b"kvinstall: no distribution disks in c\n", status=1),
    Case("TMPDIR missing", [], env=environment(tmpdir="nothing"), setup=folders(),
         stderr=message(rb"<d>/nothing is not a folder"), status=1),
    Case("TMPDIR that everyone can write, not sticky", [], env=environment(),
         setup=folders(tmp=0o777), stderr=message(UNSAFE + rb"others can write <d>/tmp"), status=1,
         check=left_empty("tmp")),
    Case("TMPDIR that its group can write, not sticky", [], env=environment(),
         setup=folders(tmp=0o770), stderr=message(UNSAFE + rb"others can write <d>/tmp"), status=1,
         check=left_empty("tmp")),
    Case("TMPDIR in a folder that everyone can write, not sticky", [],
         env=environment(tmpdir="open/tmp"), setup=folders(open=0o777, open__tmp=0o700),
         stderr=message(rb"<d>/open/tmp is unsafe for a work folder: others can write <d>/open"),
         status=1),
    Case("a sticky TMPDIR that everyone can write is safe", [], env=environment(),
         setup=folders(tmp=0o1777), stderr=NOT_A_TERMINAL, status=255, check=left_empty("tmp")),
    # Names that begin with "-" are names, wherever they are used.
    Case("drive C named -x", ["--", "-x"], env=environment(),
         setup=folders(tmp=0o700, **{"-x": 0o700}),
         stderr=NOT_A_TERMINAL, status=255),
    Case("TMPDIR named -x", [], env=environment(tmpdir="-x"), setup=folders(**{"-x": 0o700}),
         stderr=NOT_A_TERMINAL, status=255, check=left_empty("-x")),
    Case("drive C in a folder that everyone can write, not sticky", ["open/c"],
         env=environment(), setup=folders(tmp=0o700, open=0o777, open__c=0o755),
         stderr=message(rb"<d>/open/c is unsafe for drive C: others can write <d>/open"), status=1,
         check=left_empty("tmp")),
    Case("drive C that its group can write", ["c"], env=environment(),
         setup=folders(tmp=0o700, c=0o770),
         stderr=message(rb"<d>/c is unsafe for drive C: others can write <d>/c"), status=1),
    Case("a sticky drive C that everyone can write is safe", ["c"], env=environment(),
         setup=folders(tmp=0o700, c=0o1777), stderr=NOT_A_TERMINAL, status=255),
]
# Only root can give a folder away.
ROOT_CASES = [
    Case("TMPDIR of another user", [], env=environment(), setup=owned_by_nobody,
         stderr=message(UNSAFE + rb"<d>/tmp belongs to another user"), status=1),
    Case("drive C in a folder of another user", ["u/home"], env=environment(),
         setup=drive_c_of_nobody,
         stderr=message(rb"<d>/u/home is unsafe for drive C: <d>/u belongs to another user"),
         status=1),
]

if __name__ == "__main__":
    run_table("kvinstall", ROOT_CASES if root_part() else CASES)
