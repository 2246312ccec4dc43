"""doscmd end to end: one command line over a small drive tree; the whole
standard output, standard error, exit status and every file afterwards."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import kvtest

COPIED = b"        %d file(s) copied\n"
NOT_FOUND = b"File not found\n" + COPIED % 0
ONTO_ITSELF = b"File cannot be copied onto itself\n"

# The disks and the hard disk of most cases: drive A holds a floppy, C a
# product directory with one file of its own.
DISK = {
    "a/One.txt": b"one\n",
    "a/TWO": b"two, no extension\n",
    "a/LOUD.TXT": b"LOUD\n",
    "a/HELP/Kv.hlp": b"help\n",
    "a/HELP/INDEX": b"index\n",
    "c/KELVANE/KEEP.DAT": b"keep\n",
    "outside/secret": b"secret\n",
}
DRIVES = {"A": "a", "C": "c"}


class DosCase:
    def __init__(self, name, line, stdout=b"", status=0, files=None, after=None, stderr=b"",
                 drives=None, current=None, cwd="outside", args=None, links=(), dirs=(),
                 hardlinks=(), file_limit=None, full_stdout=False, setup=None, check=None):
        self.name = name
        self.args = ["/C", line] if args is None else args
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.files = DISK if files is None else files
        self.after = after           # callable(files before) -> files expected after
        self.drives = DRIVES if drives is None else drives
        self.current = current       # ("C", {"C": "\\KELVANE"}) handed down, or None
        self.cwd = cwd               # the host working directory, below the top
        self.links = links           # (link name, target), target relative to the top
        self.hardlinks = hardlinks  # (new name, existing file): one file on both drives
        self.dirs = dirs             # empty directories to make
        self.file_limit = file_limit  # bytes any one file may grow to
        self.full_stdout = full_stdout
        self.setup = setup           # callable(top) before the run
        self.check = check           # callable(top) -> error text or None, after it


def added(names):
    """After the run: the files before plus these."""
    def change(files):
        return {**files, **names}
    return change


def removed(*names):
    def change(files):
        return {k: v for k, v in files.items() if k not in names}
    return change


def unchanged(files):
    return dict(files)


def tree(top):
    """Every file under top with its bytes, and every link with its target."""
    found = {}
    for directory, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                found[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


OLD_TIME = 466344000  # 12 Oct 1984


def date_the_disk(top):
    os.utime(os.path.join(top, "a/One.txt"), (OLD_TIME, OLD_TIME))


def copy_keeps_the_date(top):
    got = os.stat(os.path.join(top, "c/One.txt")).st_mtime
    return None if got == OLD_TIME else f"c/One.txt dated {got}, want {OLD_TIME}"


def make_program(top):
    os.chmod(os.path.join(top, "a/One.txt"), 0o755)


def copy_keeps_the_mode(top):
    got = os.stat(os.path.join(top, "c/One.txt")).st_mode & 0o777
    want = 0o755 & ~CURRENT_UMASK
    return None if got == want else f"c/One.txt mode {got:o}, want {want:o}"


CURRENT_UMASK = os.umask(0o022)
os.umask(CURRENT_UMASK)


def shown(content):
    """A file's content for a message, long ones cut short."""
    if isinstance(content, bytes) and len(content) > 40:
        return f"{content[:40]!r}... ({len(content)} bytes)"
    return repr(content)


def limit_files(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def run(bindir, case):
    top = tempfile.mkdtemp(prefix="kvtest.")
    try:
        for name, data in case.files.items():
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for name in case.dirs + ("a", "c", "outside"):
            os.makedirs(os.path.join(top, name), exist_ok=True)
        for name, target in case.links:
            os.symlink(os.path.join(top, target) if not target.startswith("/") else target,
                       os.path.join(top, name))
        for name, target in case.hardlinks:
            os.link(os.path.join(top, target), os.path.join(top, name))
        if case.setup:
            case.setup(top)
        expected = case.after(tree(top)) if case.after else tree(top)

        env = {k: v for k, v in os.environ.items() if not k.startswith("DOS_")}
        for letter, directory in case.drives.items():
            env["DOS_DRIVE_" + letter] = os.path.join(top, directory)
        if case.current:
            drive, cwds = case.current
            env["DOS_CURRENT_DRIVE"] = drive
            for letter, directory in cwds.items():
                env["DOS_CWD_" + letter] = directory
        stdout = open("/dev/full", "wb") if case.full_stdout else subprocess.PIPE
        try:
            proc = subprocess.run([os.path.join(bindir, "doscmd")] + case.args, env=env,
                                  cwd=os.path.join(top, case.cwd), stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=60,
                                  preexec_fn=limit_files(case.file_limit) if case.file_limit
                                  else None)
        finally:
            if case.full_stdout:
                stdout.close()
        errors = kvtest.compare_run(proc, case.stdout, case.stderr, case.status)
        got = tree(top)
        for name in sorted(set(got) | set(expected)):
            if got.get(name) != expected.get(name):
                errors.append(f"{name}: got {shown(got.get(name))}, want {shown(expected.get(name))}")
        if case.check:
            error = case.check(top)
            if error:
                errors.append(error)
        return "\n".join(errors) or None
    finally:
        shutil.rmtree(top, ignore_errors=True)


IN_KELVANE = ("C", {"C": "\\KELVANE", "A": "\\"})
ONE_MEG = b"x" * (1 << 20)

CASES = [
    # Copies, wildcards and targets
    DosCase("all files to the current directory, names without a dot too", "COPY A:*.*",
            COPIED % 3, current=IN_KELVANE,
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n",
                        "c/KELVANE/TWO": b"two, no extension\n"})),
    DosCase("the installer's line, messages to NUL", "COPY A:*.*>NUL", b"", current=IN_KELVANE,
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n",
                        "c/KELVANE/TWO": b"two, no extension\n"})),
    DosCase("a directory of the disk, lower case, redirected into a file",
            "copy a:\\help\\*.* >Out.txt", b"", current=IN_KELVANE,
            after=added({"c/KELVANE/Kv.hlp": b"help\n", "c/KELVANE/INDEX": b"index\n",
                        "c/KELVANE/Out.txt": COPIED % 2})),
    DosCase("a pattern matches without regard to case", "Copy A:\\*.txt C:\\", COPIED % 2,
            after=added({"c/LOUD.TXT": b"LOUD\n", "c/One.txt": b"one\n"})),
    DosCase("'?' stands for one character", "COPY A:?.T C:\\", COPIED % 1,
            files={"a/X.T": b"x", "a/XY.T": b"xy"}, after=added({"c/X.T": b"x"})),
    DosCase("a directory alone copies its files", "COPY A:\\HELP C:\\KELVANE", COPIED % 2,
            after=added({"c/KELVANE/Kv.hlp": b"help\n", "c/KELVANE/INDEX": b"index\n"})),
    DosCase("redirection before the names, a space after '>'", "COPY > nul A:ONE.TXT C:\\",
            b"", after=added({"c/One.txt": b"one\n"})),
    DosCase("a copy keeps the file's date", "COPY A:ONE.TXT C:\\", COPIED % 1,
            setup=date_the_disk, check=copy_keeps_the_date, after=added({"c/One.txt": b"one\n"})),
    DosCase("a program stays a program", "COPY A:ONE.TXT C:\\", COPIED % 1,
            setup=make_program, check=copy_keeps_the_mode, after=added({"c/One.txt": b"one\n"})),
    DosCase("one file under a new name", "COPY A:ONE.TXT C:\\KELVANE\\NEW.DAT", COPIED % 1,
            after=added({"c/KELVANE/NEW.DAT": b"one\n"})),
    DosCase("an existing target of another case is overwritten", "COPY A:ONE.TXT C:",
            COPIED % 1, files={**DISK, "c/one.TXT": b"old"}, after=added({"c/one.TXT": b"one\n"})),
    DosCase("the current directory of the handed-down drive", "COPY *.* C:\\", COPIED % 2,
            current=("A", {"A": "\\help"}),
            after=added({"c/Kv.hlp": b"help\n", "c/INDEX": b"index\n"})),
    DosCase("started inside a drive: its place is the current directory", "COPY A:*.T*",
            COPIED % 2, cwd="c/KELVANE",
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n"})),
    DosCase("without drive variables C is the working directory", "COPY \\SRC\\*.*", COPIED % 1,
            drives={}, cwd="c/KELVANE", files={"c/KELVANE/SRC/F.DAT": b"f"},
            after=added({"c/KELVANE/F.DAT": b"f"})),
    DosCase("subdirectories are not copied", "COPY A:\\*.* C:\\KELVANE", COPIED % 1,
            files={"a/HELP/x": b"x", "a/F": b"f", "c/KELVANE/KEEP.DAT": b"k"}, after=added({"c/KELVANE/F": b"f"})),

    # Copies that copy nothing
    DosCase("no file matches", "COPY A:*.EXE", NOT_FOUND, 1, current=IN_KELVANE),
    DosCase("an empty disk", "COPY A:*.*", NOT_FOUND, 1, files={}),
    DosCase("a drive that does not exist", "COPY Q:*.*", NOT_FOUND, 1),
    DosCase("a source directory that does not exist", "COPY A:\\NONE\\*.*", NOT_FOUND, 1),
    DosCase("onto itself: each file named, none counted", "COPY A:\\HELP\\*.*", 
            ONTO_ITSELF * 2 + COPIED % 0, 1, current=("A", {"A": "\\HELP"})),
    DosCase("target on the source drive: nothing copied, quietly", "COPY D:*.*>NUL", b"", 1,
            drives={"D": "c"}, current=("D", {"D": "\\KELVANE"})),
    DosCase("onto itself beside a real copy", "COPY A:*.* C:\\", ONTO_ITSELF + COPIED % 1,
            files={"a/ONE": b"1", "a/TWO": b"2"}, hardlinks=(("c/TWO", "a/TWO"),),
            after=added({"c/ONE": b"1"})),

    # Copies that fail
    DosCase("a file where a directory is expected", "COPY A:ONE.TXT C:\\KELVANE\\KEEP.DAT\\X",
            b"Path not found\n" + COPIED % 0, 1),
    DosCase("a directory that does not exist is no new file name", "COPY A:ONE.TXT C:\\NEW\\",
            b"Path not found\n" + COPIED % 0, 1),
    DosCase("several files onto one file", "COPY A:*.* C:\\ALL.TXT",
            b"Cannot copy several files onto one file\n" + COPIED % 0, 1),
    DosCase("a renaming target is not understood", "COPY A:*.TXT C:\\*.BAK",
            b"Invalid parameter\n" + COPIED % 0, 1),
    DosCase("the target fills up: the partial file goes, the earlier copy stays",
            "COPY A:*.* C:\\", b"Insufficient disk space\n" + COPIED % 1, 1,
            files={"a/A.SML": b"small", "a/B.BIG": ONE_MEG}, file_limit=100000,
            after=added({"c/A.SML": b"small"})),
    DosCase("a directory in the target's way", "COPY A:ONE.TXT C:\\",
            b"File creation error\n" + COPIED % 0, 1, dirs=("c/One.txt",)),
    DosCase("standard output that cannot be written", "COPY A:ONE.TXT C:\\", b"", 1,
            full_stdout=True, after=added({"c/One.txt": b"one\n"})),

    # No path leaves its drive
    DosCase("dot-dots stop at the root", "COPY C:\\..\\..\\etc\\passwd", NOT_FOUND, 1),
    DosCase("a host name is a name on the drive", "COPY /etc/passwd C:\\", NOT_FOUND, 1),
    DosCase("a link on the disk that leads out is not a file", "COPY A:*.* C:\\", COPIED % 1,
            files={"a/F": b"f", "outside/secret": b"s"},
            links=(("a/PASSWD", "/etc/passwd"), ("a/SECRET", "outside/secret")),
            after=added({"c/F": b"f"})),
    DosCase("a target link that leads out", "COPY A:ONE.TXT C:\\OUT",
            b"Path not found\n" + COPIED % 0, 1, links=(("c/OUT", "outside"),)),
    DosCase("a dangling target link that leads out", "COPY A:ONE.TXT C:\\NEW",
            b"Path not found\n" + COPIED % 0, 1, links=(("c/NEW", "outside/new"),)),
    DosCase("a redirection that leads out", "COPY A:ONE.TXT C:\\>C:\\OUT\\LOG", b"", 1,
            stderr=b"File creation error\n", links=(("c/OUT", "outside"),)),

    # DEL
    DosCase("the installer's own copy goes", "DEL INSTALL.EXE>NUL", b"", current=IN_KELVANE,
            files={**DISK, "c/KELVANE/install.exe": b"MZ"},
            after=removed("c/KELVANE/install.exe")),
    DosCase("wildcards delete every match", "del c:\\kelvane\\*.tmp", b"",
            files={**DISK, "c/KELVANE/A.TMP": b"", "c/KELVANE/b.tmp": b""},
            after=removed("c/KELVANE/A.TMP", "c/KELVANE/b.tmp")),
    DosCase("nothing to delete", "DEL C:\\KELVANE\\NONE.*", b"File not found\n", 1),
    DosCase("a directory is not deleted", "DEL A:\\HELP", b"File not found\n", 1),
    DosCase("a link leading out is left alone", "DEL C:\\*.*", b"File not found\n", 1,
            links=(("c/SECRET", "outside/secret"),)),
    DosCase("DEL without a name", "DEL >NUL", b"", 1),

    # The line itself
    DosCase("an unknown command", "FORMAT C:", b"Bad command or file name\n", 1),
    DosCase("an unknown command, redirected", "FORMAT C:>NUL", b"", 1),
    DosCase("an empty line does nothing", "   ", b""),
    DosCase("a redirection with no name", "COPY A:*.* >", b"Syntax error\n", 1),
    DosCase("messages appended to a file", "COPY A:Q.Q>>C:\\LOG", b"", 1,
            files={**DISK, "c/LOG": b"before\n"}, after=added({"c/LOG": b"before\n" + NOT_FOUND})),
    DosCase("COPY without a source", "COPY", b"Required parameter missing\n", 1),
    DosCase("COPY with three names", "COPY A B C", b"Too many parameters\n", 1),
    DosCase("no /C", None, b"", 1, args=["COPY A:*.*"],
            stderr=b"usage: %s /C \"command line\"\n"),
    DosCase("the line split into words", None, b"", 1, args=["/C", "COPY", "A:*.*"],
            stderr=b"usage: %s /C \"command line\"\n"),
    DosCase("lower-case /c", None, COPIED % 1, args=["/c", "COPY A:ONE.TXT C:\\"],
            after=added({"c/One.txt": b"one\n"})),
]


def main():
    bindir = os.path.abspath(sys.argv[1])
    program = os.path.join(bindir, "doscmd").encode()
    for case in CASES:
        if b"%s" in case.stderr:
            case.stderr = case.stderr.replace(b"%s", program)
    kvtest.run_checks([(case.name, lambda case=case: run(bindir, case)) for case in CASES])


if __name__ == "__main__":
    main()
