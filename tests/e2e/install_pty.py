"""install end to end in a pseudo-terminal of 80 x 25: whole installations
from the disk folders onto a temporary hard disk, the screen as a terminal
shows it (texts, positions, colours), path completion, the keyboard break
and every abort of the error table. Each run leaves the terminal's modes as
it found them."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import kvtest
from product import VERSION
from ptyscreen import PtyScreen, Timeout, is_modes_line, modes_changed, modes_shell
from screendesign import (answer_column, answer_width, api_row, error_row, field_column,
                          field_width, key_row, message_row, product_row, prompt_column,
                          samples_row, status_row, status_width, window_columns, window_rows)

BINDIR = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(BINDIR)
DISKS = os.path.join(BUILD, "disks")
INSERT_DISK = os.path.join(BUILD, "insert-disk")
DOSCMD = os.path.join(BINDIR, "doscmd")
TIMEOUT = kvtest.WAIT  # for anything the installer is waited for
RESEND = 3          # a key a prompt may have flushed is sent again after this

TITLE = f" Kelvane Installation Program    Version {VERSION}    Brennick, Inc. "
COMPLETE = "Installation complete, type KELVANE to run Kelvane."
ABORTED = "Kelvane installation aborted."
ABORT_PROMPT = "Installation aborted.  Press any key to exit..."

# Only the drives each case sets exist.
for name in list(os.environ):
    if name.startswith("DOS_") or name == "COMSPEC":
        del os.environ[name]


class Failure(Exception):
    pass


class Run:
    """One installer run on a pty screen, in interior coordinates: interior
    (row, column) is screen (row + 1, column + 1). The shell around the
    installer records the terminal's modes before and after it."""

    def __init__(self, tmp, program, env, cwd, redirect=""):
        self.tmp = tmp
        self.pty = PtyScreen(modes_shell([program], redirect), timeout=TIMEOUT,
                             env=dict(env, KV_TTY=tmp), cwd=cwd)
        self.ended = False

    def pump(self):
        if not self.ended and not self.pty.pump():
            self.ended = True

    def wait(self, what, predicate, timeout=TIMEOUT):
        try:
            self.pty.wait_until(predicate, what, timeout)
        except Timeout as e:
            raise Failure(str(e))

    def text(self, row, column, length):
        return self.pty.text(row + 1, column + 1, length)

    def cell(self, row, column):
        return self.pty.cell(row + 1, column + 1)

    def wait_text(self, row, column, text, timeout=TIMEOUT):
        self.wait(f"{text!r} at ({row}, {column})",
                  lambda: self.text(row, column, len(text)) == text, timeout)

    def send(self, keys):
        self.pty.send(keys)

    def press_until(self, keys, what, predicate):
        """Sends keys to a prompt that drops typed-ahead keys, again while
        nothing happens, since a key can land before the prompt's flush.
        A predicate of None waits for the end of the run."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            self.send(keys)
            resend = time.monotonic() + RESEND
            while time.monotonic() < resend:
                if predicate and predicate():
                    return
                self.pump()
                if self.ended:
                    if predicate:
                        raise Failure(f"installer ended while waiting for {what}\n"
                                      + self.dump())
                    return
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}\n" + self.dump())

    def insert_disk(self, n, floppy, disks):
        self.wait_text(status_row, prompt_column, f"Insert Disk {n}:")
        done = subprocess.run([INSERT_DISK, str(n), floppy], env={"KV_DISKS": disks},
                              capture_output=True)
        if done.returncode != 0:
            raise Failure(f"insert-disk {n}: {done.stderr!r}")
        self.press_until("\r", f"disk {n} taken",
                         lambda: not self.text(status_row, prompt_column, status_width).startswith(f"Insert Disk {n}:"))

    def finish(self):
        """Waits for the end; the status, the screen's lines left standing
        and an error when the terminal's modes changed."""
        try:
            status = self.pty.wait_exit()
        except Timeout as e:
            self.pty.close()
            raise Failure(str(e))
        lines = [line.rstrip() for line in self.pty.screen.display
                 if line.strip() and not is_modes_line(line)]
        modes = modes_changed(self.pty.transcript)
        return status, lines, modes

    def dump(self):
        return self.pty.dump()


# A temporary machine: the disks copied in, a floppy link at disk 1, an empty hard disk.
class Machine:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="kvinstall.")
        self.disks = os.path.join(self.tmp, "disks")
        shutil.copytree(DISKS, self.disks, symlinks=True)
        self.floppy = os.path.join(self.tmp, "floppy")
        os.symlink(os.path.join(self.disks, "disk1"), self.floppy)
        self.c = os.path.join(self.tmp, "c")
        os.mkdir(self.c)
        # Whatever the umask: kvinstall rightly refuses a drive C others may write.
        os.chmod(self.c, 0o755)
        self.runs = []

    def disk(self, n, *names):
        return os.path.join(self.disks, f"disk{n}", *names)

    def empty(self, n, *names):
        folder = self.disk(n, *names)
        for name in os.listdir(folder):
            if os.path.isfile(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))

    def start(self, env=None, cwd=None, program=None, redirect=""):
        full = {"DOS_DRIVE_A": self.floppy, "DOS_DRIVE_C": self.c, "COMSPEC": DOSCMD}
        full.update(env or {})
        run = Run(self.tmp, program or os.path.join(self.floppy, "INSTALL.EXE"), full,
                  cwd or self.tmp, redirect)
        self.runs.append(run)
        return run

    def remove(self):
        # A check that failed half-way leaves no installer waiting for keys.
        for run in self.runs:
            run.pty.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


VOLUME_LABEL = ".volume"   # kept out of every listing and copy


def files_in(folder):
    found = {}
    for name in os.listdir(folder):
        if name == VOLUME_LABEL:
            continue
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def tree(root):
    """Every directory and file below root: (set of directories, {file: bytes})."""
    dirs, files = set(), {}
    for here, subdirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        for d in subdirs:
            dirs.add(os.path.normpath(os.path.join(rel, d)))
        for name in names:
            with open(os.path.join(here, name), "rb") as f:
                files[os.path.normpath(os.path.join(rel, name))] = f.read()
    return dirs, files


def expected_tree(m, product, disks=(1, 2, 3), help_files=True, api=None, samples=None):
    """What the disks put where, for the disks copied so far; a product of
    "" is the drive's root."""
    dirs, files = {product} if product else set(), {}
    for n in disks:
        for name, data in files_in(m.disk(n)).items():
            files[os.path.join(product, name)] = data
    files.pop(os.path.join(product, "INSTALL.EXE"), None)
    dirs.add(os.path.join(product, "HELP"))
    if help_files:
        for name, data in files_in(m.disk(1, "HELP")).items():
            files[os.path.join(product, "HELP", name)] = data
    if api:
        dirs.add(api)
        for sub in ("SAMP_IA", "SAMP_SA", "LIB", "INCLUDE", os.path.join("INCLUDE", "API")):
            dirs.add(os.path.join(api, sub))
            for name, data in files_in(m.disk(4, sub)).items():
                files[os.path.join(api, sub, name)] = data
    if samples:
        dirs.add(samples)
        for name, data in files_in(m.disk(5)).items():
            files[os.path.join(samples, name)] = data
    # Parents of nested targets are directories too.
    for d in list(dirs):
        while os.path.dirname(d):
            d = os.path.dirname(d)
            dirs.add(d)
    return dirs, files


def compare_tree(root, want):
    got_dirs, got_files = tree(root)
    want_dirs, want_files = want
    errors = []
    if got_dirs != want_dirs:
        errors.append(f"directories: extra {sorted(got_dirs - want_dirs)}, "
                      f"missing {sorted(want_dirs - got_dirs)}")
    if set(got_files) != set(want_files):
        errors.append(f"files: extra {sorted(set(got_files) - set(want_files))}, "
                      f"missing {sorted(set(want_files) - set(got_files))}")
    errors += [f"{name}: contents differ" for name in sorted(set(got_files) & set(want_files))
               if got_files[name] != want_files[name]]
    return "\n".join(errors) or None


def ended(run, status, lines):
    got_status, got_lines, modes = run.finish()
    errors = []
    if got_status != status:
        errors.append(f"status {got_status}, want {status}")
    if got_lines != lines:
        errors.append(f"left on the terminal {got_lines}, want {lines}\n" + run.dump())
    if modes:
        errors.append(modes)
    return "\n".join(errors) or None


def machine_check(body):
    """A check that runs body(machine) on a fresh machine; Failure is its error."""
    def check():
        m = Machine()
        try:
            return body(m)
        except Failure as e:
            return str(e)
        finally:
            m.remove()
    return check


def insert_and_complete(run, m, disks):
    """Each disk inserted at its prompt, then the final key."""
    for n in disks:
        run.insert_disk(n, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Installation complete, press any key to exit...")
    run.press_until("\r", "the end", None)


def answer_defaults(run, api, samples):
    """Enter at the product field, then the yes/no questions, taking the defaults."""
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    run.send("\r")
    run.wait_text(api_row, prompt_column, "Do you wish to install the API Software <Y/N> ?")
    run.send("Y\r" if api else "N\r")
    if api:
        run.wait_text(api_row, prompt_column, "Desired API Directory:")
        run.send("\r")
    run.wait_text(samples_row, prompt_column, "Do you wish to install the Sample Parts <Y/N> ?")
    run.send("y\r" if samples else "n\r")
    if samples:
        run.wait_text(samples_row, prompt_column, "Desired Sample Parts Directory:")
        run.send("\r")


def default_installation(m):
    run = m.start()
    answer_defaults(run, api=True, samples=True)
    for n in (2, 3, 4, 5):
        run.insert_disk(n, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Installation complete, press any key to exit...")
    run.press_until("x", "the end", None)
    return (ended(run, 0, [COMPLETE])
            or compare_tree(m.c, expected_tree(m, "KELVANE", api="KELVANE/API",
                                               samples="KELVANE/SAMPLE.PRD"))
            or programs_run(os.path.join(m.c, "KELVANE")))


def programs_run(product):
    """The copied programs are programs still: the user is told to type KELVANE."""
    for name in ("KELVANE", "kvdp", "kvps", "kvpjet"):
        path = os.path.join(product, name)
        if not os.access(path, os.X_OK):
            return f"{path} is not executable after the copy"
    p = subprocess.run([os.path.join(product, "kvdp"), "--version"], capture_output=True)
    return None if p.stdout == f"kvdp {VERSION}\n".encode() else f"the installed kvdp said {p.stdout!r}"


def colours(cell):
    return (cell.fg, cell.bg, cell.bold)


EDITED = ("white", "red", True)          # bright white on red
ANSWER = ("red", "white", False)         # red on light grey
WINDOW = ("black", "white", False)       # black on light grey
STATUS = ("blue", "white", False)        # blue on light grey
FRAME = ("white", "blue", False)         # light grey on blue


def expect_colours(run, what, cells, want):
    """Waits until the cells show the colours: output arrives in pieces."""
    def wrong():
        return [(row, column, colours(run.cell(row, column))) for row, column in cells
                if colours(run.cell(row, column)) != want]
    try:
        run.wait(what, lambda: not wrong())
    except Failure as e:
        raise Failure(f"{what}: cells {wrong()}, want {want}\n{e}")


def framed(run):
    display = run.pty.screen.display
    top, bottom = display[0], display[24]
    return (top[4:4 + len(TITLE)] == TITLE and bottom[1] != " "
            and top[1:4] == bottom[1] * 3 and top[0] != " " and top[79] != " "
            and all(display[r][0] != " " and display[r][79] != " " for r in range(1, 24)))


def screen_layout(m):
    run = m.start()
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    run.wait("the frame and its title on row 0", lambda: framed(run))
    expect_colours(run, "title", [(-1, 0), (-1, 3), (-1, 39)], FRAME)
    run.wait_text(product_row, prompt_column, "Desired Kelvane Directory:")
    expect_colours(run, "window", [(0, 0), (product_row, prompt_column), (window_rows - 1, window_columns - 1)], WINDOW)
    expect_colours(run, "product field while edited", [(product_row, field_column), (product_row, field_column + 9), (product_row, field_column + field_width - 1)], EDITED)
    expect_colours(run, "beyond the field", [(product_row, field_column + field_width)], WINDOW)
    run.send("\r")
    run.wait_text(api_row, prompt_column, "Do you wish to install the API Software <Y/N> ?")
    expect_colours(run, "product field after", [(product_row, field_column), (product_row, field_column + 9), (product_row, field_column + field_width - 1)], ANSWER)
    expect_colours(run, "answer field while edited", [(api_row, answer_column), (api_row, answer_column + answer_width - 1)], EDITED)
    run.send("no\r")
    run.wait_text(samples_row, prompt_column, "Do you wish to install the Sample Parts <Y/N> ?")
    run.wait_text(api_row, answer_column, "NO ")
    expect_colours(run, "answer shown back", [(api_row, answer_column), (api_row, answer_column + 1), (api_row, answer_column + answer_width - 1)], ANSWER)
    run.send("n\r")
    # Padded to 50 characters, all in the status line's colour.
    run.wait_text(status_row, prompt_column, "Insert Disk 2: Kelvane Process and Press Enter.".ljust(60))
    expect_colours(run, "status line", [(status_row, prompt_column), (status_row, prompt_column + 34), (status_row, prompt_column + status_width - 1)], STATUS)
    expect_colours(run, "after the status line", [(status_row, prompt_column + status_width)], WINDOW)
    run.send("\x03")  # a break is never flushed away
    return ended(run, 255, [ABORTED])


def esc_field(run, row):
    """Esc empties the field; waits for it to show so."""
    run.send("\x1b")
    run.wait(f"field on row {row} emptied", lambda: run.text(row, field_column, field_width) == " " * field_width)


def cannot_make(run, path, row, default):
    message = f"Cannot make directory {path}. Please re-enter."
    run.wait_text(message_row, prompt_column, message)
    run.wait_text(key_row, prompt_column, "Press any key to continue...")
    expect_colours(run, "directory message", [(message_row, prompt_column)], ANSWER)
    run.press_until("k", "the message cleared", lambda: run.text(message_row, 0, window_columns).strip() == "")
    # The same question again, from the same default.
    run.wait_text(row, field_column, default)
    run.wait("the key prompt cleared", lambda: not run.text(key_row, 0, window_columns).strip())
    expect_colours(run, "field asked again", [(row, field_column)], EDITED)


def typed_paths(m):
    run = m.start()
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    esc_field(run, product_row)
    run.send("q:\\x\r")
    cannot_make(run, "Q:\\X", product_row, "C:\\KELVANE")
    esc_field(run, product_row)
    run.send("kv\r")
    run.wait_text(product_row, field_column, "C:\\KV ")
    expect_colours(run, "completed path", [(product_row, field_column), (product_row, field_column + 4)], ANSWER)
    # x and " y" ask again; were either taken, "yes" would land in the API field.
    run.wait_text(api_row, prompt_column, "Do you wish to install the API Software <Y/N> ?")
    run.send("x\r y\ryes\r")
    run.wait_text(api_row, prompt_column, "Desired API Directory:")
    run.wait_text(api_row, field_column, "C:\\KV\\API")
    esc_field(run, api_row)
    run.send("c:\\kvapi\\\r")
    # Not cleared first: the typed trailing backslash stays in sight.
    run.wait_text(samples_row, prompt_column, "Do you wish to install the Sample Parts <Y/N> ?")
    run.wait_text(api_row, field_column, "C:\\KVAPI\\ ")
    run.send("Yup\r")
    run.wait_text(samples_row, prompt_column, "Desired Sample Parts Directory:")
    run.wait_text(samples_row, field_column, "C:\\KV\\SAMPLE")
    esc_field(run, samples_row)
    run.send("q:\\p.x\r")
    cannot_make(run, "Q:\\P.PRD", samples_row, "C:\\KV\\SAMPLE")
    esc_field(run, samples_row)
    run.send("parts.xyz\r")
    run.wait_text(status_row, prompt_column, "Insert Disk 2:")
    run.wait_text(samples_row, field_column, "C:\\PARTS".ljust(35))
    insert_and_complete(run, m, (2, 3, 4, 5))
    return (ended(run, 0, [COMPLETE])
            or compare_tree(m.c, expected_tree(m, "KV", api="KVAPI", samples="PARTS.PRD")))


def root_as_product(m):
    # Started with drive A current; the root of C takes disks 1 to 3, and
    # help_dir, formed by the same rule, is C:\\HELP.
    run = m.start(cwd=m.floppy)
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    esc_field(run, product_row)
    run.send("c:\r")
    run.wait_text(api_row, prompt_column, "Do you wish to install the API Software <Y/N> ?")
    run.wait_text(product_row, field_column, "C:\\ ")
    run.send("N\r")
    run.wait_text(samples_row, prompt_column, "Do you wish to install the Sample Parts <Y/N> ?")
    run.send("No\r")
    for n in (2, 3):
        run.insert_disk(n, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Installation complete, press any key to exit...")
    run.press_until("\x1b[A", "the end", None)
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, ""))


def insert_disk_refusals(m):
    """insert-disk re-points only a link, only at a disk that exists."""
    folder = os.path.join(m.tmp, "real")
    os.mkdir(folder)
    env = {"KV_DISKS": m.disks, "PATH": "/usr/bin:/bin"}
    for args, status, link in ((["6", m.floppy], 2, m.disks + "/disk1"),
                               (["x", m.floppy], 2, m.disks + "/disk1"),
                               (["2", folder], 1, None),
                               (["3"], 1, m.disks + "/disk1"),
                               (["3", m.floppy], 0, m.disks + "/disk3")):
        done = subprocess.run([INSERT_DISK] + args, env=env, capture_output=True)
        if done.returncode != status:
            return f"insert-disk {args}: status {done.returncode}, want {status}"
        if link and os.path.realpath(m.floppy) != os.path.realpath(link):
            return f"insert-disk {args}: floppy at {os.readlink(m.floppy)}"
    if os.path.islink(folder) or os.listdir(folder):
        return "a real directory was touched"
    env["DOS_DRIVE_A"] = m.floppy
    done = subprocess.run([INSERT_DISK, "5"], env=env, capture_output=True)
    if done.returncode != 0 or os.path.realpath(m.floppy) != os.path.realpath(m.disk(5)):
        return f"insert-disk 5 by DOS_DRIVE_A: status {done.returncode}"
    return None


def source_from_current_drive(m):
    # Started from outside every drive with drive A current: the disks are
    # still read from A, the drive current before the change to C.
    outside = os.path.join(m.tmp, "outside")
    os.mkdir(outside)
    shutil.copy(m.disk(1, "INSTALL.EXE"), outside)
    run = m.start(cwd=m.floppy, program=os.path.join(outside, "INSTALL.EXE"))
    answer_defaults(run, api=False, samples=False)
    insert_and_complete(run, m, (2, 3))
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))


def source_drive_is_target(m):
    # Installed from drive D onto D: the copy reads D's current directory,
    # which is by then the empty product directory.
    # The installer and its help folder only: the start command KELVANE of
    # disk 1 would stand where the product directory is to be made.
    d = os.path.join(m.tmp, "d")
    shutil.copytree(m.disk(1, "HELP"), os.path.join(d, "HELP"))
    shutil.copy(m.disk(1, "INSTALL.EXE"), d)
    run = m.start(env={"DOS_DRIVE_D": d}, cwd=d, program=os.path.join(d, "INSTALL.EXE"))
    run.wait_text(product_row, field_column, "D:\\KELVANE")
    run.send("\r")
    run.wait_text(api_row, prompt_column, "Do you wish")
    run.send("n\r")
    run.wait_text(samples_row, prompt_column, "Do you wish")
    run.send("n\r")
    run.wait_text(error_row, prompt_column, "Unable to copy Kelvane Files")
    run.wait_text(key_row, prompt_column, ABORT_PROMPT)
    run.press_until("k", "the end", None)
    error = ended(run, 255, [])
    if not error and sorted(os.listdir(os.path.join(d, "KELVANE"))) != ["HELP"]:
        error = f"D:\\KELVANE holds {os.listdir(os.path.join(d, 'KELVANE'))}"
    return error


def break_in_field(m):
    run = m.start()
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    run.send("ab")
    run.wait_text(product_row, field_column, "C:\\KELVANEab")
    run.send("\x03")
    error = ended(run, 255, [ABORTED])
    if not error and os.listdir(m.c):
        error = f"hard disk holds {os.listdir(m.c)}"
    return error


def break_at_disk_3(m):
    run = m.start()
    answer_defaults(run, api=False, samples=False)
    run.insert_disk(2, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Insert Disk 3: Halvern Process and Press Enter.")
    run.send("\x03")  # a break is never flushed away
    return (ended(run, 255, [ABORTED])
            or compare_tree(m.c, expected_tree(m, "KELVANE", disks=(1, 2))))


def still_waiting(run, what, seconds=1.0):
    """The installer is still at its prompt after a while: nothing it was
    sent moved it on."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        run.pump()
        if run.ended:
            raise Failure(f"installer ended at {what}\n" + run.dump())
    return run


def message_shown(run, text):
    run.wait_text(message_row, prompt_column, text)
    expect_colours(run, "disk message", [(message_row, prompt_column)], ANSWER)


def wrong_disk_at_disk_2(m):
    """Enter at the disk 2 prompt with disk 1 still in: the window says which
    disk is in the drive and asks again; the right disk then goes on."""
    run = m.start()
    answer_defaults(run, api=False, samples=False)
    run.wait_text(status_row, prompt_column, "Insert Disk 2:")
    run.press_until("\r", "the wrong disk said",
                    lambda: run.text(message_row, prompt_column, 30) ==
                    "The disk in drive A is Disk 1.")
    message_shown(run, "The disk in drive A is Disk 1.")
    run.wait_text(status_row, prompt_column, "Insert Disk 2: Kelvane Process and Press Enter.")
    run.insert_disk(2, m.floppy, m.disks)
    run.wait("the message cleared", lambda: not run.text(message_row, 0, window_columns).strip())
    run.insert_disk(3, m.floppy, m.disks)
    insert_and_complete(run, m, ())
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))


def empty_drive_at_disk_3(m):
    """The floppy's folder is gone when disk 3 is asked for: the drive is
    said to be empty and the prompt comes again; disk 3 then goes on."""
    run = m.start()
    answer_defaults(run, api=False, samples=False)
    run.insert_disk(2, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Insert Disk 3: Halvern Process and Press Enter.")
    os.remove(m.floppy)
    os.symlink(os.path.join(m.tmp, "no-such-disk"), m.floppy)
    run.press_until("\r", "the empty drive said",
                    lambda: run.text(message_row, prompt_column, 17) == "Drive A is empty.")
    message_shown(run, "Drive A is empty.")
    run.insert_disk(3, m.floppy, m.disks)
    insert_and_complete(run, m, ())
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))


def unlabelled_disk_copied(m):
    """A disk made by hand, without a label, is copied as it is."""
    os.remove(m.disk(2, VOLUME_LABEL))
    run = m.start()
    answer_defaults(run, api=False, samples=False)
    insert_and_complete(run, m, (2, 3))
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))


def esc_enter_takes_the_default(m):
    """Esc then Enter in the product field: the empty answer takes the
    default, C:\\KELVANE."""
    run = m.start()
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    esc_field(run, product_row)
    run.send("\r")
    run.wait_text(api_row, prompt_column, "Do you wish")
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    run.send("n\r")
    run.wait_text(samples_row, prompt_column, "Do you wish")
    run.send("n\r")
    insert_and_complete(run, m, (2, 3))
    return ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))


def drive_b_current(m):
    """Started with drive B current: B is a floppy too, so the default is
    C:\\KELVANE, and the disks still come from the installer's drive A."""
    b = os.path.join(m.tmp, "b")
    os.mkdir(b)
    run = m.start(env={"DOS_DRIVE_B": b}, cwd=b)
    answer_defaults(run, api=False, samples=False)
    insert_and_complete(run, m, (2, 3))
    error = ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))
    if not error and os.listdir(b):
        error = f"drive B holds {os.listdir(b)}"
    return error


def product_on_drive_d(m):
    """A product directory on drive D while C is current: every file lands
    under D, none on C."""
    d = os.path.join(m.tmp, "d")
    os.mkdir(d)
    run = m.start(env={"DOS_DRIVE_D": d}, cwd=m.c)
    run.wait_text(product_row, field_column, "C:\\KELVANE")
    esc_field(run, product_row)
    run.send("d:\\kv\r")
    run.wait_text(api_row, prompt_column, "Do you wish")
    run.send("n\r")
    run.wait_text(samples_row, prompt_column, "Do you wish")
    run.send("n\r")
    insert_and_complete(run, m, (2, 3))
    error = ended(run, 0, [COMPLETE]) or compare_tree(d, expected_tree(m, "KV"))
    if not error and os.listdir(m.c):
        error = f"drive C holds {os.listdir(m.c)}"
    return error


class Gate:
    """A command interpreter that holds each command while the gate is
    closed, so that keys are typed while a copy runs, whatever the speed of
    the machine."""

    def __init__(self, m):
        self.folder = os.path.join(m.tmp, "gate")
        os.mkdir(self.folder)
        self.comspec = os.path.join(m.tmp, "held-doscmd")
        with open(self.comspec, "w") as f:
            f.write(f'#!/bin/sh\ng="{self.folder}"\n'
                    'while [ -e "$g/closed" ]; do touch "$g/holding"; sleep 0.02; done\n'
                    f'exec "{DOSCMD}" "$@"\n')
        os.chmod(self.comspec, 0o755)

    def close(self):
        open(os.path.join(self.folder, "closed"), "w").close()

    def wait_holding(self, run):
        run.wait("a command held", lambda: os.path.exists(os.path.join(self.folder, "holding")))

    def open(self):
        os.remove(os.path.join(self.folder, "closed"))
        holding = os.path.join(self.folder, "holding")
        if os.path.exists(holding):
            os.remove(holding)


def keys_typed_ahead(m):
    """An Enter typed during the disk 1 copy does not answer the disk 2
    prompt, a key other than Enter does not continue it, and a key typed
    during the last copy does not end the run at its final prompt."""
    gate = Gate(m)
    run = m.start(env={"COMSPEC": gate.comspec})
    gate.close()
    answer_defaults(run, api=False, samples=False)
    gate.wait_holding(run)
    run.send("\r")   # while disk 1 is copied
    still_waiting(run, "the disk 1 copy", 0.3)
    gate.open()
    run.wait_text(status_row, prompt_column, "Insert Disk 2:")
    still_waiting(run, "the disk 2 prompt after an Enter typed ahead")
    run.send("x")
    still_waiting(run, "the disk 2 prompt after another key")
    errors = []
    if run.text(message_row, 0, window_columns).strip():
        errors.append("the disk 2 prompt was answered:\n" + run.dump())
    run.insert_disk(2, m.floppy, m.disks)
    run.wait_text(status_row, prompt_column, "Insert Disk 3:")
    subprocess.run([INSERT_DISK, "3", m.floppy], env={"KV_DISKS": m.disks}, check=True,
                   capture_output=True)
    gate.close()
    run.press_until("\r", "disk 3 taken", lambda: os.path.exists(os.path.join(gate.folder,
                                                                               "holding")))
    run.send("q")     # while disk 3 is copied
    still_waiting(run, "the disk 3 copy", 0.3)
    gate.open()
    run.wait_text(status_row, prompt_column, "Installation complete, press any key to exit...")
    still_waiting(run, "the final prompt after a key typed during the last copy")
    run.send("k")
    e = ended(run, 0, [COMPLETE]) or compare_tree(m.c, expected_tree(m, "KELVANE"))
    return "\n".join(errors + ([e] if e else [])) or None


def installed_prefix(m):
    """The package installed under the machine's folder, as cmake --install
    puts it; the machine's disks are then the installed ones."""
    prefix = os.path.join(m.tmp, "prefix")
    done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise Failure(f"cmake --install failed: {done.stderr[-300:]}")
    m.disks = os.path.join(prefix, "lib", "kelvane", "disks")
    return prefix


def kvinstall_run(m, prefix):
    """kvinstall from the prefix, with the machine's drive C as the home
    directory and a temporary folder of its own to check afterwards."""
    tmpdir = os.path.join(m.tmp, "tmpdir")
    os.mkdir(tmpdir)
    # Whatever the umask: kvinstall rightly refuses a work folder others may write.
    os.chmod(tmpdir, 0o700)
    env = {"HOME": m.c, "TMPDIR": tmpdir, "PATH": "/usr/bin:/bin"}
    run = Run(m.tmp, os.path.join(prefix, "bin", "kvinstall"), env, m.tmp)
    m.runs.append(run)
    return run, tmpdir


def kvinstall_whole_package(m):
    """kvinstall alone: the default answers, both optional parts, only Enter
    at every prompt; the tree as the installed disks give it, and nothing of
    kvinstall's left behind."""
    prefix = installed_prefix(m)
    run, tmpdir = kvinstall_run(m, prefix)
    answer_defaults(run, api=True, samples=True)
    for n in (2, 3, 4, 5):
        run.wait_text(status_row, prompt_column, f"Insert Disk {n}:")
        run.press_until("\r", f"disk {n} taken",
                        lambda n=n: not run.text(status_row, prompt_column, 14)
                        .startswith(f"Insert Disk {n}:"))
    insert_and_complete(run, m, ())
    # kvinstall's own line after the installer's names the start script.
    script = os.path.join(os.path.realpath(m.c), "KELVANE", "KELVANE")
    error = (ended(run, 0, [COMPLETE, f"On this machine, type {script} to run Kelvane."])
             or compare_tree(m.c, expected_tree(m, "KELVANE", api="KELVANE/API",
                                                samples="KELVANE/SAMPLE.PRD")))
    if not error and os.listdir(tmpdir):
        error = f"left in the temporary folder: {os.listdir(tmpdir)}"
    return error


def kvinstall_break(m):
    """Ctrl-C at a disk prompt ends kvinstall as the installer ends, and
    leaves no link or temporary folder behind."""
    prefix = installed_prefix(m)
    run, tmpdir = kvinstall_run(m, prefix)
    answer_defaults(run, api=False, samples=False)
    run.wait_text(status_row, prompt_column, "Insert Disk 2:")
    run.send("\x03")
    error = ended(run, 255, [ABORTED])
    if not error and os.listdir(tmpdir):
        error = f"left in the temporary folder: {os.listdir(tmpdir)}"
    return error


def installer_pid(run):
    """The installer under the shell that records the terminal's modes."""
    try:
        return run.pty.program_pid()
    except Timeout as e:
        raise Failure(str(e))


def ended_by_signal(sig):
    """A hang-up, a quit or a termination at a prompt ends the run as the
    keyboard break does: the screen restored, the one line, status 255."""
    def body(m):
        run = m.start()
        run.wait_text(product_row, field_column, "C:\\KELVANE")
        os.kill(installer_pid(run), sig)
        error = ended(run, 255, [ABORTED])
        if not error and os.listdir(m.c):
            error = f"hard disk holds {os.listdir(m.c)}"
        return error
    return machine_check(body)


def refused_terminal(env, what, redirect=""):
    """A terminal that cannot show the window: one message, status 255,
    nothing drawn, nothing made."""
    def body(m):
        run = m.start(env=env, redirect=redirect)
        error = ended(run, 255, [f"INSTALL.EXE: cannot use the terminal: {what}"])
        if not error and os.listdir(m.c):
            error = f"hard disk holds {os.listdir(m.c)}"
        if not error and b"\x1b[" in run.pty.transcript:
            error = f"something was drawn: {run.pty.transcript!r}"
        return error
    return machine_check(body)


def aborted(message, api=False, samples=False, disks=(), setup=None, questions=True):
    """An abort through the error table: message on row 20, nothing on stdout."""
    def body(m):
        if setup:
            setup(m)
        run = m.start()
        if questions:
            answer_defaults(run, api, samples)
        else:
            run.wait_text(product_row, field_column, "C:\\KELVANE")
            run.send("\r")
        for n in disks:
            run.insert_disk(n, m.floppy, m.disks)
        run.wait_text(error_row, prompt_column, message)
        run.wait_text(key_row, prompt_column, ABORT_PROMPT)
        expect_colours(run, "abort message", [(error_row, prompt_column), (key_row, prompt_column)], ANSWER)
        run.press_until("k", "the end", None)
        return ended(run, 255, [])
    return machine_check(body)


def help_dir_is_a_file(m):
    os.makedirs(os.path.join(m.c, "KELVANE"))
    open(os.path.join(m.c, "KELVANE", "HELP"), "w").close()


def samp_ia_is_a_file(m):
    os.makedirs(os.path.join(m.c, "KELVANE", "API"))
    open(os.path.join(m.c, "KELVANE", "API", "SAMP_IA"), "w").close()


CHECKS = [
    ("default installation, every disk", machine_check(default_installation)),
    ("screen texts, positions and colours", machine_check(screen_layout)),
    ("typed paths completed, refused and asked again", machine_check(typed_paths)),
    ("root of a drive as the product directory", machine_check(root_as_product)),
    ("disks from the current drive when started from outside the drives",
     machine_check(source_from_current_drive)),
    ("product directory on the source drive: code 2", machine_check(source_drive_is_target)),
    ("break in the product field", machine_check(break_in_field)),
    ("break at the disk 3 prompt", machine_check(break_at_disk_3)),
    ("SIGHUP at a prompt ends as a break", ended_by_signal(signal.SIGHUP)),
    ("SIGQUIT at a prompt ends as a break", ended_by_signal(signal.SIGQUIT)),
    ("SIGTERM at a prompt ends as a break", ended_by_signal(signal.SIGTERM)),
    ("TERM unset: refused", refused_terminal({"TERM": ""}, "TERM is not set")),
    ("TERM unknown: refused", refused_terminal({"TERM": "no-such-terminal"},
                                               'unknown terminal type "no-such-terminal"')),
    ("TERM=dumb cannot move the cursor: refused",
     refused_terminal({"TERM": "dumb"}, "dumb cannot move the cursor")),
    ("standard output not a terminal: refused",
     refused_terminal({}, "standard output is not a terminal", redirect=' >"$KV_TTY/stdout"')),
    ("help directory that cannot be entered: code 1",
     aborted("Unable to create \\HELP directory", setup=help_dir_is_a_file,
             questions=False)),
    ("empty disk 2: code 2",
     aborted("Unable to copy Kelvane Files", disks=(2,), setup=lambda m: m.empty(2))),
    ("empty HELP folder: code 3",
     aborted("Unable to copy Kelvane Help Files", setup=lambda m: m.empty(1, "HELP"))),
    ("empty API LIB folder: code 4",
     aborted("Unable to copy API Files", api=True, disks=(2, 3, 4),
             setup=lambda m: m.empty(4, "LIB"))),
    ("empty disk 5: code 5",
     aborted("Unable to copy Sample Part Files", samples=True, disks=(2, 3, 5),
             setup=lambda m: m.empty(5))),
    ("API subdirectory that cannot be entered: code 7",
     aborted("Unable to create an API subdirectory", api=True, disks=(2, 3, 4),
             setup=samp_ia_is_a_file)),
    ("insert-disk refuses what it cannot do", machine_check(insert_disk_refusals)),
    ("a wrong disk at the disk 2 prompt is said and asked for again",
     machine_check(wrong_disk_at_disk_2)),
    ("an empty drive at the disk 3 prompt is said and asked for again",
     machine_check(empty_drive_at_disk_3)),
    ("a disk without a label is copied as it is", machine_check(unlabelled_disk_copied)),
    ("Esc then Enter in the product field installs into C:\\KELVANE",
     machine_check(esc_enter_takes_the_default)),
    ("started with drive B current: the default is C:\\KELVANE", machine_check(drive_b_current)),
    ("a product directory on drive D puts every file under D", machine_check(product_on_drive_d)),
    ("keys typed ahead answer no prompt and end no run", machine_check(keys_typed_ahead)),
    ("kvinstall from an installed prefix installs the whole package with Enter alone",
     machine_check(kvinstall_whole_package)),
    ("kvinstall: Ctrl-C leaves no link or temporary folder", machine_check(kvinstall_break)),
]

if __name__ == "__main__":
    kvtest.run_checks(CHECKS)
