"""doscmd end to end: one command line over a small drive tree; the whole
standard output, standard error, exit status and every file afterwards."""

import errno
import os
import re
import resource
import signal
import stat
import subprocess

from kvtest import RunCase, run_table, write_files

COPIED = b"        %d file(s) copied\n"
NOT_FOUND = b"File not found\n" + COPIED % 0
ONTO_ITSELF = b"File cannot be copied onto itself\n"
REFUSED = b"Cannot redirect onto a file the command changes\n"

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


def dos(name, line, stdout=b"", status=0, files=None, after=None, stderr=b"",
        drives=None, current=None, cwd="outside", args=None, links=(), dirs=(),
        hardlinks=(), file_limit=None, full_stdout=False, setup=None, check=None,
        paused=None, mount=None, signal_at_limit=False, timeout=60, named_private=False,
        private_left=None):
    """One line run over a drive tree laid out in the case's directory (the
    top); afterwards every file and link below the top must be as `after`
    makes of the tree before the run (unchanged without it).

    files: name -> bytes below the top; drives: letter -> directory;
    current: ("C", {"C": "\\KELVANE"}) handed down, or None; cwd: the
    working directory below the top; links: (link name, target relative to
    the top, or absolute); hardlinks: (new name, existing file); dirs: empty
    directories; file_limit: bytes any one file may grow to (with SIGXFSZ
    ignored, unless signal_at_limit); paused: (point, callable(top, pid)) run while the test build
    is stopped at that point; mount: (directory, bytes) a tmpfs of that size
    laid over the directory before its files are written; named_private:
    the test build's private files get names, as where the file system
    has no unnamed ones; private_left: a directory where one of those is
    to be left behind, whatever its number."""
    files = DISK if files is None else files
    drives = DRIVES if drives is None else drives
    mounted = mount[0] + "/" if mount else None
    later = {k: v for k, v in files.items() if mounted and k.startswith(mounted)}
    expected = {}

    def lay_out(top):
        if mount:
            point = os.path.join(top, mount[0])
            os.makedirs(point, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={mount[1]}", "tmpfs", point],
                           check=True)
        write_files(top, later)
        for directory in dirs + ("a", "c", "outside"):
            os.makedirs(os.path.join(top, directory), exist_ok=True)
        for link, target in links:
            os.symlink(target if target.startswith("/") else os.path.join(top, target),
                       os.path.join(top, link))
        for new, existing in hardlinks:
            os.link(os.path.join(top, existing), os.path.join(top, new))
        if setup:
            setup(top)
        expected[top] = after(tree(top)) if after else tree(top)

    def environment(top):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOS_")}
        for letter, directory in drives.items():
            env["DOS_DRIVE_" + letter] = os.path.join(top, directory)
        if current:
            drive, cwds = current
            env["DOS_CURRENT_DRIVE"] = drive
            for letter, directory in cwds.items():
                env["DOS_CWD_" + letter] = directory
        if paused:
            env["DOSCMD_PAUSE"] = paused[0]
        if named_private:
            env["DOSCMD_NAMED_PRIVATE"] = "1"
        return env

    def compare_tree(top):
        errors = []
        got, want = tree(top), expected.pop(top)
        if private_left:
            left = [n for n in got if re.fullmatch(re.escape(private_left) + r"/\.doscmd-\d+-\d+", n)]
            if len(left) != 1:
                errors.append(f"private files left in {private_left}: {left}, want one")
            for n in left:
                del got[n]
        for entry in sorted(set(got) | set(want)):
            if got.get(entry) != want.get(entry):
                errors.append(f"{entry}: got {shown(got.get(entry))}, want {shown(want.get(entry))}")
        if check:
            error = check(top)
            if error:
                errors.append(error)
        return "\n".join(errors) or None

    def unmount(top):
        # Whatever the case laid over its tree, deepest first.
        with open("/proc/self/mounts") as f:
            points = [line.split()[1] for line in f if line.split()[1].startswith(top + "/")]
        for point in sorted(points, reverse=True):
            subprocess.run(["umount", point], check=False)

    return RunCase(name, ["/C", line] if args is None else args, stdout=stdout, stderr=stderr,
                   status=status, files={k: v for k, v in files.items() if k not in later},
                   setup=lay_out, check=compare_tree, env=environment, cwd=cwd,
                   preexec=limit_files(file_limit, not signal_at_limit) if file_limit else None,
                   stdout_to="/dev/full" if full_stdout else None,
                   program="doscmd_pausing" if paused or named_private else None,
                   paused=paused[1] if paused else None, cleanup=unmount,
                   timeout=timeout)


def added(names):
    """After the run: the files before plus these."""
    def change(files):
        return {**files, **names}
    return change


def moved(directory, aside, link_to):
    """After the run: the directory's files under its name moved aside, and
    a link to link_to (below the top) in its place."""
    def change(files):
        out = {}
        for name, data in files.items():
            if name.startswith(directory + "/"):
                name = aside + name[len(directory):]
            out[name] = data
        out[directory] = "-> @" + link_to
        return out
    return change


def then(*changes):
    def change(files):
        for c in changes:
            files = c(files)
        return files
    return change


def swap_for_link(directory, target):
    """While stopped: the directory moved aside to OLD beside it and a link
    to target (below the top) put in its place, as an attacker would."""
    def act(top, _pid):
        path = os.path.join(top, directory)
        os.rename(path, os.path.join(os.path.dirname(path), "OLD"))
        os.symlink(os.path.join(top, target), path)
    return act


def swap_for_special(name, kind, target=None):
    """While stopped: a file replaced by a FIFO, a device or a link to
    target (below the top) of that name."""
    def act(top, _pid):
        path = os.path.join(top, name)
        os.unlink(path)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "link":
            os.symlink(os.path.join(top, target), path)
        else:
            try:
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError:
                # A user namespace's root may not make one, but may show one there.
                open(path, "w").close()
                subprocess.run(["mount", "--bind", "/dev/null", path], check=True)
    return act


def make_file(name, data):
    """While stopped: a new file of that name."""
    def act(top, _pid):
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    return act


def kill(top, pid):
    os.kill(pid, signal.SIGKILL)


def relative_links(top):
    os.symlink("HELP/INDEX", os.path.join(top, "a/REL"))
    os.symlink("../outside/secret", os.path.join(top, "a/CLIMB"))
    os.symlink("HELP/../TWO", os.path.join(top, "a/ROUND"))
    # Inside again in the end, but by way of the root's parent.
    os.symlink("../a/TWO", os.path.join(top, "a/AWAY"))
    # Above the root onto a name the root holds: a walk that stopped at the
    # root would find TWO.
    os.symlink("../TWO", os.path.join(top, "a/STAY"))


def fill(name):
    """Before the run: a file that takes what room its disk has left."""
    def act(top):
        with open(os.path.join(top, name), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * 4096)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
    return act


def removed(*names):
    def change(files):
        return {k: v for k, v in files.items() if k not in names}
    return change


def tree(top):
    """Every file under top with its bytes, and every link with its target."""
    found = {}
    for directory, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                target = os.readlink(path)
                # Links into the top by their place below it, which the cases know.
                if target.startswith(top + "/"):
                    target = "@" + os.path.relpath(target, top)
                found[rel] = "-> " + target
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


def limit_files(size, ignore_signal=True):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


# A source directory and, outside the drives, files of the same names.
SWAP_FILES = {"a/SRC/F1.DAT": b"inside 1", "a/SRC/F2.DAT": b"inside 2", "a/SRC/F3.DAT": b"inside 3",
              "outside/F1.DAT": b"outside 1", "outside/F2.DAT": b"outside 2",
              "outside/F3.DAT": b"outside 3"}

IN_KELVANE = ("C", {"C": "\\KELVANE", "A": "\\"})
ONE_MEG = b"x" * (1 << 20)

CASES = [
    # Copies, wildcards and targets
    dos("all files to the current directory, names without a dot too", "COPY A:*.*",
            COPIED % 3, current=IN_KELVANE,
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n",
                        "c/KELVANE/TWO": b"two, no extension\n"})),
    dos("the installer's line, messages to NUL", "COPY A:*.*>NUL", b"", current=IN_KELVANE,
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n",
                        "c/KELVANE/TWO": b"two, no extension\n"})),
    dos("a directory of the disk, lower case, redirected into a file",
            "copy a:\\help\\*.* >Out.txt", b"", current=IN_KELVANE,
            after=added({"c/KELVANE/Kv.hlp": b"help\n", "c/KELVANE/INDEX": b"index\n",
                        "c/KELVANE/Out.txt": COPIED % 2})),
    dos("a pattern matches without regard to case", "Copy A:\\*.txt C:\\", COPIED % 2,
            after=added({"c/LOUD.TXT": b"LOUD\n", "c/One.txt": b"one\n"})),
    dos("'?' stands for one character", "COPY A:?.T C:\\", COPIED % 1,
            files={"a/X.T": b"x", "a/XY.T": b"xy"}, after=added({"c/X.T": b"x"})),
    dos("a directory alone copies its files", "COPY A:\\HELP C:\\KELVANE", COPIED % 2,
            after=added({"c/KELVANE/Kv.hlp": b"help\n", "c/KELVANE/INDEX": b"index\n"})),
    dos("redirection before the names, a space after '>'", "COPY > nul A:ONE.TXT C:\\",
            b"", after=added({"c/One.txt": b"one\n"})),
    dos("a copy keeps the file's date", "COPY A:ONE.TXT C:\\", COPIED % 1,
            setup=date_the_disk, check=copy_keeps_the_date, after=added({"c/One.txt": b"one\n"})),
    dos("a program stays a program", "COPY A:ONE.TXT C:\\", COPIED % 1,
            setup=make_program, check=copy_keeps_the_mode, after=added({"c/One.txt": b"one\n"})),
    dos("one file under a new name", "COPY A:ONE.TXT C:\\KELVANE\\NEW.DAT", COPIED % 1,
            after=added({"c/KELVANE/NEW.DAT": b"one\n"})),
    dos("an existing target of another case is overwritten", "COPY A:ONE.TXT C:",
            COPIED % 1, files={**DISK, "c/one.TXT": b"old"}, after=added({"c/one.TXT": b"one\n"})),
    dos("the current directory of the handed-down drive", "COPY *.* C:\\", COPIED % 2,
            current=("A", {"A": "\\help"}),
            after=added({"c/Kv.hlp": b"help\n", "c/INDEX": b"index\n"})),
    dos("started inside a drive: its place is the current directory", "COPY A:*.T*",
            COPIED % 2, cwd="c/KELVANE",
            after=added({"c/KELVANE/LOUD.TXT": b"LOUD\n", "c/KELVANE/One.txt": b"one\n"})),
    dos("without drive variables C is the working directory", "COPY \\SRC\\*.*", COPIED % 1,
            drives={}, cwd="c/KELVANE", files={"c/KELVANE/SRC/F.DAT": b"f"},
            after=added({"c/KELVANE/F.DAT": b"f"})),
    dos("a star matches nothing too: KV*.* takes KV", "COPY A:KV*.* C:\\", COPIED % 2,
            files={"a/KV": b"kv", "a/KVDP": b"kvdp", "a/XKV": b"x"},
            after=added({"c/KV": b"kv", "c/KVDP": b"kvdp"})),
    dos("onto a longer file: exactly the new bytes", "COPY A:ONE.TXT C:\\", COPIED % 1,
            files={**DISK, "c/One.txt": b"a much longer old file\n" * 40},
            after=added({"c/One.txt": b"one\n"})),
    dos("a redirection onto a longer file: exactly the messages", "COPY A:ONE.TXT C:\\ >C:\\LOG",
            b"", files={**DISK, "c/LOG": b"an older and longer log\n" * 40},
            after=added({"c/One.txt": b"one\n", "c/LOG": COPIED % 1})),
    dos("subdirectories are not copied", "COPY A:\\*.* C:\\KELVANE", COPIED % 1,
            files={"a/HELP/x": b"x", "a/F": b"f", "c/KELVANE/KEEP.DAT": b"k"}, after=added({"c/KELVANE/F": b"f"})),

    # Copies that copy nothing
    dos("no file matches", "COPY A:*.EXE", NOT_FOUND, 1, current=IN_KELVANE),
    dos("an empty disk", "COPY A:*.*", NOT_FOUND, 1, files={}),
    dos("a drive that does not exist", "COPY Q:*.*", NOT_FOUND, 1),
    dos("a source directory that does not exist", "COPY A:\\NONE\\*.*", NOT_FOUND, 1),
    dos("onto itself: each file named, none counted", "COPY A:\\HELP\\*.*", 
            ONTO_ITSELF * 2 + COPIED % 0, 1, current=("A", {"A": "\\HELP"})),
    dos("target on the source drive: nothing copied, quietly", "COPY D:*.*>NUL", b"", 1,
            drives={"D": "c"}, current=("D", {"D": "\\KELVANE"})),
    dos("onto itself beside a real copy", "COPY A:*.* C:\\", ONTO_ITSELF + COPIED % 1,
            files={"a/ONE": b"1", "a/TWO": b"2"}, hardlinks=(("c/TWO", "a/TWO"),),
            after=added({"c/ONE": b"1"})),

    # Copies that fail
    dos("a file where a directory is expected", "COPY A:ONE.TXT C:\\KELVANE\\KEEP.DAT\\X",
            b"Path not found\n" + COPIED % 0, 1),
    dos("a directory that does not exist is no new file name", "COPY A:ONE.TXT C:\\NEW\\",
            b"Path not found\n" + COPIED % 0, 1),
    dos("several files onto one file", "COPY A:*.* C:\\ALL.TXT",
            b"Cannot copy several files onto one file\n" + COPIED % 0, 1),
    dos("a renaming target is not understood", "COPY A:*.TXT C:\\*.BAK",
            b"Invalid parameter\n" + COPIED % 0, 1),
    dos("the target fills up: the partial file goes, the earlier copy stays",
            "COPY A:*.* C:\\", b"Insufficient disk space\n" + COPIED % 1, 1,
            files={"a/A.SML": b"small", "a/B.BIG": ONE_MEG}, file_limit=100000,
            after=added({"c/A.SML": b"small"})),
    dos("a directory in the target's way", "COPY A:ONE.TXT C:\\",
            b"File creation error\n" + COPIED % 0, 1, dirs=("c/One.txt",)),
    dos("standard output that cannot be written", "COPY A:ONE.TXT C:\\", b"", 1,
            full_stdout=True, after=added({"c/One.txt": b"one\n"})),

    # Links inside a drive: followed where they stay inside, else no file
    dos("links that stay inside are their files, one climbing out is none",
        "COPY A:*.* C:\\", COPIED % 6, setup=relative_links,
        links=(("a/ABS.TXT", "a/HELP/Kv.hlp"),),
        after=added({"c/ABS.TXT": b"help\n", "c/LOUD.TXT": b"LOUD\n", "c/One.txt": b"one\n",
                     "c/REL": b"index\n", "c/ROUND": b"two, no extension\n",
                     "c/TWO": b"two, no extension\n"})),
    dos("a target link inside: the file it names is replaced, the link stays",
        "COPY A:ONE.TXT C:\\LINK.TXT", COPIED % 1, links=(("c/LINK.TXT", "c/KELVANE/KEEP.DAT"),),
        after=added({"c/KELVANE/KEEP.DAT": b"one\n"})),
    dos("DEL takes a link inside away, not the file it names", "DEL C:\\LINK.TXT", b"",
        links=(("c/LINK.TXT", "c/KELVANE/KEEP.DAT"),), after=removed("c/LINK.TXT")),

    # The disk's label is no file of it, by any name or link
    *[dos(f"the label: {line}", line, out, 1, stderr=err, files={**DISK, "c/.volume": b"HARD DISK\n"},
          links=(("c/LABEL", "c/.volume"),))
      for line, out, err in [
          ("COPY A:ONE.TXT C:\\.volume", b"File creation error\n" + COPIED % 0, b""),
          ("COPY A:ONE.TXT C:\\.VOLUME", b"File creation error\n" + COPIED % 0, b""),
          ("COPY A:ONE.TXT C:\\LABEL", b"Path not found\n" + COPIED % 0, b""),
          ("COPY C:\\.Volume A:\\", NOT_FOUND, b""),
          ("COPY C:\\LABEL A:\\", NOT_FOUND, b""),
          ("DEL C:\\.VOLUME", b"File not found\n", b""),
          ("DEL C:\\.volume", b"File not found\n", b""),
          ("COPY A:Q.Q >C:\\.VOLUME", b"", b"File creation error\n"),
      ]],
    dos("a name of the label's in another case is no file either", "COPY C:\\*.* A:\\",
        COPIED % 1, files={"c/.VOLUME": b"not a label", "c/F": b"f"}, after=added({"a/F": b"f"})),

    # Names that differ only in case would meet on one target
    dos("two sources of one name in two cases", "COPY A:ONE.TXT C:\\",
        b"Cannot copy several files onto one file\n" + COPIED % 0, 1,
        files={**DISK, "a/one.txt": b"other one\n"}),
    dos("two of the whole disk's names in two cases", "COPY A:*.* C:\\KELVANE",
        b"Cannot copy several files onto one file\n" + COPIED % 0, 1,
        files={**DISK, "a/loud.txt": b"quiet\n"}),

    # A command that would copy onto or delete its own redirection's file
    # is refused whole: nothing changes, the old file included
    *[dos(f"onto its own redirection: {line}", line, b"", 1, stderr=REFUSED,
          files={**DISK, "c/LOG": b"old log\n"}, links=(("c/LINK.TXT", "c/KELVANE/KEEP.DAT"),),
          **more)
      for line, more in [
          ("COPY A:ONE.TXT C:\\KELVANE\\KEEP.DAT >C:\\KELVANE\\KEEP.DAT", {}),
          ("COPY A:ONE.TXT C:\\KELVANE\\KEEP.DAT >>C:\\KELVANE\\KEEP.DAT", {}),
          ("COPY A:ONE.TXT C:\\LOG >C:\\log", {}),
          ("COPY A:ONE.TXT C:\\NEW.TXT >C:\\new.txt", {}),
          ("COPY A:*.* >one.txt", {"current": IN_KELVANE}),
          ("COPY A:ONE.TXT C:\\LINK.TXT >C:\\KELVANE\\keep.dat", {}),
          ("COPY A:ONE.TXT C:\\LOG >D:\\LOG", {"drives": {**DRIVES, "D": "c"}}),
          ("DEL C:\\LOG >>C:\\LOG", {}),
          ("DEL C:\\KELVANE\\*.* >C:\\KELVANE\\KEEP.DAT", {}),
          ("COPY A:ONE.TXT C:\\LOG. >C:\\LOG", {}),
          ("COPY A:ONE.TXT C:\\LOG >C:\\LOG..", {}),
      ]],
    dos("the source as the redirection's file is read before the messages replace it",
        "COPY C:\\LOG A:\\ >C:\\LOG", b"", files={**DISK, "c/LOG": b"old log\n"},
        after=added({"a/LOG": b"old log\n", "c/LOG": COPIED % 1})),

    # Messages that cannot be written whole or named: the old file stays
    *[dos(f"messages that do not fit: {line}", line, b"", 1, stderr=b"File creation error\n",
          files={**DISK, "c/LOG": b"old log\n"}, file_limit=12, after=added({"c/X": b"one\n"}))
      for line in ("COPY A:ONE.TXT C:\\X >C:\\LOG", "COPY A:ONE.TXT C:\\X >>C:\\LOG")],
    dos("a redirection's name the host refuses", "COPY A:ONE.TXT C:\\ >C:\\" + "L" * 256, b"", 1,
        stderr=b"File creation error\n", after=added({"c/One.txt": b"one\n"})),

    # A name the host refuses is no file that can be created
    *[dos(f"a target name too long for the host{how}", "COPY A:ONE.TXT C:\\" + "N" * 300,
          b"File creation error\n" + COPIED % 0, 1, named_private=named)
      for how, named in (("", False), (", private files with names", True))],

    # A target is whole or untouched
    dos("a hard link to a file outside is broken, not written through",
        "COPY A:ONE.TXT C:\\HARD.TXT", COPIED % 1, hardlinks=(("c/HARD.TXT", "outside/secret"),),
        after=added({"c/HARD.TXT": b"one\n"})),
    dos("a redirection onto a hard link to a file outside", "COPY A:ONE.TXT C:\\ >C:\\HARD.TXT",
        b"", hardlinks=(("c/HARD.TXT", "outside/secret"),),
        after=added({"c/HARD.TXT": COPIED % 1, "c/One.txt": b"one\n"})),
    dos("appending onto a hard link to a file outside", "COPY A:Q.Q >>C:\\HARD.TXT",
        b"", 1, hardlinks=(("c/HARD.TXT", "outside/secret"),),
        after=added({"c/HARD.TXT": b"secret\n" + NOT_FOUND})),
    dos("a file-size limit: a message, status 1, the old file kept", "COPY A:BIG.DAT C:\\",
        b"Insufficient disk space\n" + COPIED % 0, 1, file_limit=100000, signal_at_limit=True,
        files={"a/BIG.DAT": ONE_MEG, "c/BIG.DAT": b"old"}),
    dos("killed during the writes: the old file kept, nothing else left", "COPY A:*.* C:\\",
        b"", -signal.SIGKILL, paused=("writing", kill),
        files={"a/BIG.DAT": ONE_MEG, "a/NEW.DAT": b"new", "c/BIG.DAT": b"old"}),
    dos("killed during the writes of a new file: no file under its name", "COPY A:*.* C:\\",
        b"", -signal.SIGKILL, paused=("writing", kill), files={"a/BIG.DAT": ONE_MEG}),
    dos("private files with names: a copy over a file leaves nothing else", "COPY A:*.* C:\\",
        COPIED % 2, named_private=True, files={"a/BIG.DAT": ONE_MEG, "a/NEW.DAT": b"new",
                                               "c/BIG.DAT": b"old"},
        after=added({"c/BIG.DAT": ONE_MEG, "c/NEW.DAT": b"new"})),
    dos("private files with names, killed during the writes: the old file kept",
        "COPY A:*.* C:\\", b"", -signal.SIGKILL, paused=("writing", kill), named_private=True,
        files={"a/BIG.DAT": ONE_MEG, "c/BIG.DAT": b"old"}, private_left="c"),

    # No path leaves its drive
    dos("dot-dots stop at the root", "COPY C:\\..\\..\\etc\\passwd", NOT_FOUND, 1),
    dos("a host name is a name on the drive", "COPY /etc/passwd C:\\", NOT_FOUND, 1),
    dos("a link on the disk that leads out is not a file", "COPY A:*.* C:\\", COPIED % 1,
            files={"a/F": b"f", "outside/secret": b"s"},
            links=(("a/PASSWD", "/etc/passwd"), ("a/SECRET", "outside/secret")),
            after=added({"c/F": b"f"})),
    dos("a target link that leads out", "COPY A:ONE.TXT C:\\OUT",
            b"Path not found\n" + COPIED % 0, 1, links=(("c/OUT", "outside"),)),
    dos("a dangling target link that leads out", "COPY A:ONE.TXT C:\\NEW",
            b"Path not found\n" + COPIED % 0, 1, links=(("c/NEW", "outside/new"),)),
    dos("a redirection that leads out", "COPY A:ONE.TXT C:\\>C:\\OUT\\LOG", b"", 1,
            stderr=b"File creation error\n", links=(("c/OUT", "outside"),)),

    # The disk changed between the listing and the first open: only what
    # the listing found is read, written or deleted
    dos("the source directory swapped for a link out", "COPY A:\\SRC\\*.* C:\\", COPIED % 3,
        files=SWAP_FILES, paused=("listed", swap_for_link("a/SRC", "outside")),
        after=then(moved("a/SRC", "a/OLD", "outside"), added(
            {"c/F1.DAT": b"inside 1", "c/F2.DAT": b"inside 2", "c/F3.DAT": b"inside 3"}))),
    dos("the target directory swapped for a link out, messages redirected into it",
        "COPY A:\\SRC\\*.* C:\\DST\\ >C:\\DST\\LOG.TXT", b"", dirs=("c/DST",),
        files=SWAP_FILES, paused=("listed", swap_for_link("c/DST", "outside")),
        after=then(moved("c/DST", "c/OLD", "outside"), added(
            {"c/OLD/F1.DAT": b"inside 1", "c/OLD/F2.DAT": b"inside 2", "c/OLD/F3.DAT": b"inside 3",
             "c/OLD/LOG.TXT": COPIED % 3}))),
    dos("the directory of a DEL swapped for a link out", "DEL C:\\DST\\*.*", b"",
        files={**{"c/DST/" + k[8:]: v for k, v in SWAP_FILES.items() if k.startswith("outside/")},
               **{k: v for k, v in SWAP_FILES.items() if k.startswith("outside/")}},
        paused=("listed", swap_for_link("c/DST", "outside")),
        after=then(removed("c/DST/F1.DAT", "c/DST/F2.DAT", "c/DST/F3.DAT"),
                   moved("c/DST", "c/OLD", "outside"))),
    dos("a source swapped for a FIFO: refused, not waited on", "COPY A:\\SRC\\*.* C:\\",
        b"Read error\n" + COPIED % 1, 1, files=SWAP_FILES,
        paused=("listed", swap_for_special("a/SRC/F2.DAT", "fifo")),
        after=then(removed("a/SRC/F2.DAT"), added({"c/F1.DAT": b"inside 1"}))),
    dos("a source swapped for a link to a file outside: refused, not followed",
        "COPY A:\\SRC\\*.* C:\\", b"Read error\n" + COPIED % 1, 1, files=SWAP_FILES,
        paused=("listed", swap_for_special("a/SRC/F2.DAT", "link", "outside/F2.DAT")),
        after=added({"a/SRC/F2.DAT": "-> @outside/F2.DAT", "c/F1.DAT": b"inside 1"})),
    dos("the target's name made in another case meanwhile: the copy goes there",
        "COPY A:ONE.TXT C:\\", COPIED % 1, paused=("writing", make_file("c/one.txt", b"other")),
        after=added({"c/one.txt": b"one\n"})),
    dos("the redirection's name made in another case meanwhile: the messages go there",
        "COPY A:ONE.TXT C:\\ >C:\\LOG.TXT", b"", paused=("listed", make_file("c/log.txt", b"other")),
        after=added({"c/One.txt": b"one\n", "c/log.txt": COPIED % 1})),

    # A name's trailing dots are no part of it
    dos("a target's trailing dot", "COPY A:ONE.TXT C:\\NEW.", COPIED % 1,
        after=added({"c/NEW": b"one\n"})),
    dos("a DEL's trailing dot", "DEL C:\\KELVANE\\KEEP.DAT.", b"",
        after=removed("c/KELVANE/KEEP.DAT")),

    # NUL in any folder and with any extension is the null device; the
    # other devices are no file names
    *[dos(f"messages to NUL: {line}", line, b"", after=added({"c/One.txt": b"one\n"}))
      for line in ("COPY A:ONE.TXT C:\\ >C:\\NUL", "COPY A:ONE.TXT C:\\ >C:\\KELVANE\\NUL",
                   "COPY A:ONE.TXT C:\\ >NUL.TXT", "COPY A:ONE.TXT C:\\ >c:nul:")],
    *[dos(f"messages to a device: {line}", line, b"", 1, stderr=b"File creation error\n")
      for line in ("COPY A:ONE.TXT C:\\ >PRN", "COPY A:ONE.TXT C:\\ >AUX",
                   "COPY A:ONE.TXT C:\\ >COM1", "COPY A:ONE.TXT C:\\ >LPT1",
                   "COPY A:ONE.TXT C:\\ >C:CON", "COPY A:ONE.TXT C:\\ >C:\\KELVANE\\con.txt")],
    *[dos(f"a copy onto NUL: {line}", line, COPIED % count)
      for line, count in (("COPY A:ONE.TXT NUL", 1), ("COPY A:*.* C:\\KELVANE\\NUL.DAT", 3),
                          ("COPY A:ONE.TXT nul:", 1))],
    *[dos(f"a copy onto a device: {line}", line, b"File creation error\n" + COPIED % 0, 1)
      for line in ("COPY A:ONE.TXT LPT1", "COPY A:ONE.TXT C:\\PRN.TXT", "COPY A:ONE.TXT com4:")],
    *[dos(f"a host file under a device's name is none of the drive's: {line}", line, out, 1,
          files={**DISK, "c/NUL": b"n", "c/aux.txt": b"a"})
      for line, out in (("DEL C:\\NUL", b"File not found\n"), ("DEL C:\\AUX.TXT", b"File not found\n"),
                        ("COPY C:\\*.* A:\\", NOT_FOUND))],

    # The run's own private files, where they have names, are in no
    # listing and no command reaches them
    dos("private files with names: a copy of the drive with its log there",
        "COPY C:\\*.* A:\\ >C:\\LOG", b"", named_private=True,
        files={**DISK, "c/LOG": b"old log\n"},
        after=added({"a/LOG": b"old log\n", "c/LOG": COPIED % 1})),
    dos("private files with names: a DEL of the dot names with its log there",
        "DEL C:\\.* >C:\\LOG", b"", named_private=True,
        files={**DISK, "c/LOG": b"old log\n", "c/.old": b"old"},
        after=then(removed("c/.old"), added({"c/LOG": b""}))),

    # DEL
    dos("the installer's own copy goes", "DEL INSTALL.EXE>NUL", b"", current=IN_KELVANE,
            files={**DISK, "c/KELVANE/install.exe": b"MZ"},
            after=removed("c/KELVANE/install.exe")),
    dos("wildcards delete every match", "del c:\\kelvane\\*.tmp", b"",
            files={**DISK, "c/KELVANE/A.TMP": b"", "c/KELVANE/b.tmp": b""},
            after=removed("c/KELVANE/A.TMP", "c/KELVANE/b.tmp")),
    dos("ERASE deletes as DEL does", "ERASE c:\\kelvane\\*.tmp", b"",
            files={**DISK, "c/KELVANE/A.TMP": b"", "c/KELVANE/b.tmp": b""},
            after=removed("c/KELVANE/A.TMP", "c/KELVANE/b.tmp")),
    dos("nothing to delete", "DEL C:\\KELVANE\\NONE.*", b"File not found\n", 1),
    dos("a directory is not deleted", "DEL A:\\HELP", b"File not found\n", 1),
    dos("a link leading out is left alone", "DEL C:\\*.*", b"File not found\n", 1,
            links=(("c/SECRET", "outside/secret"),)),
    dos("DEL without a name", "DEL >NUL", b"", 1),

    # The line itself
    dos("an unknown command", "FORMAT C:", b"Bad command or file name\n", 1),
    dos("an unknown command, redirected", "FORMAT C:>NUL", b"", 1),
    dos("an empty line does nothing", "   ", b""),
    dos("a redirection with no name", "COPY A:*.* >", b"Syntax error\n", 1),
    dos("messages appended to a file", "COPY A:Q.Q>>C:\\LOG", b"", 1,
            files={**DISK, "c/LOG": b"before\n"}, after=added({"c/LOG": b"before\n" + NOT_FOUND})),
    dos("COPY without a source", "COPY", b"Required parameter missing\n", 1),
    dos("COPY with three names", "COPY A B C", b"Too many parameters\n", 1),
    dos("no /C", None, b"", 2, args=["COPY A:*.*"],
            stderr=b"usage: doscmd /C \"command line\"\n"),
    dos("the line split into words", None, b"", 2, args=["/C", "COPY", "A:*.*"],
            stderr=b"usage: doscmd /C \"command line\"\n"),
    dos("lower-case /c", None, COPIED % 1, args=["/c", "COPY A:ONE.TXT C:\\"],
            after=added({"c/One.txt": b"one\n"})),
]


# What only root may make: a device in the tree, a disk that fills.
PRIVILEGED = [
    dos("a source swapped for a device: refused", "COPY A:\\SRC\\*.* C:\\",
        b"Read error\n" + COPIED % 0, 1, files=SWAP_FILES,
        paused=("listed", swap_for_special("a/SRC/F1.DAT", "device")),
        after=removed("a/SRC/F1.DAT")),
    dos("a full disk while a copy replaces a file: a message, status 1, the old file kept",
        "COPY A:BIG.DAT C:\\", b"Insufficient disk space\n" + COPIED % 0, 1, mount=("c", 65536),
        files={"a/BIG.DAT": ONE_MEG, "c/BIG.DAT": b"old"}),
    dos("a full disk for the copy and its messages: the old redirection's file kept",
        "COPY A:ONE.TXT C:\\X.TXT >C:\\LOG.TXT", b"", 1, stderr=b"File creation error\n",
        mount=("c", 65536), files={**DISK, "c/LOG.TXT": b"old log\n"}, setup=fill("c/FILL")),
]


if __name__ == "__main__":
    run_table("doscmd", CASES)
