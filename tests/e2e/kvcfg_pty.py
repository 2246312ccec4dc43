"""kvcfg in a real pseudo-terminal: the screen is cleared between steps, a
keyboard break ends the run by its rule for the file, and the terminal's
modes are as they were afterwards."""

import os
import shutil
import signal
import sys
import tempfile

from kvtest import WAIT, emulated, run_checks
from product import VERSION
from ptyscreen import PtyScreen, Timeout, modes_changed, modes_shell

ROWS, COLUMNS = 25, 80
HEADER = f"Configuration Description -- Kelvane {VERSION} -- Brennick, Inc. -- v1.0\n".encode()
VGA_FILE = HEADER + b" " * 20 + b"\nlc7\ncom1\nnone\ncom1\nnone\ncom1\nvga\n"


class Terminal(PtyScreen):
    """kvcfg in the directory, under the shell that shows the modes."""

    def __init__(self, directory):
        super().__init__(modes_shell(["./kvcfg", "-v", "3.1"]), rows=ROWS, columns=COLUMNS,
                         lang="C", cwd=directory)

    def lines(self):
        return [line.rstrip() for line in self.screen.display]

    def wait(self, predicate, what):
        self.wait_until(lambda: predicate(self), what)

    def finish(self):
        """Reads to the end; returns why the terminal's modes changed (None
        when they did not), the status and the output."""
        try:
            self.wait_exit()
        except Timeout as e:
            if EMULATED is None:
                raise
            # Seen under qemu only, once in some thousand breaks, with
            # nothing to show why: the break is told once more, and the
            # case is judged as before.
            print(f"note: {EMULATED}, and it did not end within {WAIT} s of the break;"
                  f" the break is sent once more\n{e}", flush=True)
            pid = kvcfg_pid(self)
            if pid is not None:
                os.kill(pid, signal.SIGINT)
            self.wait_exit()
        text = self.transcript.decode("latin-1").replace("\r\n", "\n")
        return modes_changed(self.transcript), self.status, text


def in_directory(body):
    def check():
        directory = tempfile.mkdtemp(prefix="kvcfg-pty.")
        try:
            shutil.copy(os.path.join(BINDIR, "kvcfg"), directory)
            return body(directory)
        except (AssertionError, Timeout) as e:
            return str(e)
        finally:
            shutil.rmtree(directory, ignore_errors=True)
    return check


def cfg(directory):
    path = os.path.join(directory, "kelvane.cfg")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def verdict(terminal, want_status, want_file, directory, want_texts=()):
    changed, status, text = terminal.finish()
    errors = [changed] if changed else []
    if status != want_status:
        errors.append(f"status {status}, want {want_status}")
    got = cfg(directory)
    if got != want_file:
        errors.append(f"kelvane.cfg is {got!r}, want {want_file!r}")
    for t in want_texts:
        if t not in text:
            errors.append(f"no {t!r} in the output")
    return "\n".join(errors) or None


def first_configuration_cleared(directory):
    t = Terminal(directory)
    t.wait_text("Kelvane has not been configured.")
    t.child.send("\r")
    # The display list starts on a cleared screen.
    t.wait(lambda t: t.lines()[0] == "Available video displays:", "the display list at the top")
    if any("has not been configured" in line for line in t.lines()):
        return "the screen was not cleared before the display list"
    t.wait_text("repeat list<1>:")
    t.child.send("2\r")
    t.wait_text("-- Press ENTER to continue --")
    lines = t.lines()
    if lines[0:5] != ["", "", "", "", "Kelvane"] or "Available video displays:" in lines:
        return "banner not on a cleared screen:\n" + "\n".join(lines)
    if "Video display:     Vermont (IM1024, Cobra, Cobra Plus)" not in lines:
        return "the configuration does not show the Vermont board"
    t.child.send("\r")
    t.wait(lambda t: t.lines()[0] == "Configuration Menu", "the configuration menu at the top")
    t.child.send("0\r")
    t.wait(lambda t: t.lines()[0] == "Main Menu", "the main menu at the top")
    t.child.send("0\r")
    want = VGA_FILE.replace(b"vga\n", b"vmi\n")
    return verdict(t, 0, want, directory)


def break_in_first_configuration(directory):
    t = Terminal(directory)
    t.wait_text("Kelvane has not been configured.")
    t.child.send("\r")
    t.wait_text("repeat list<1>:")
    t.child.sendcontrol("c")
    return verdict(t, 1, None, directory, ["Initial Configuration must be completed before Kelvane\n"
                                           "can execute.\n\nEnding Session.\n"])


def break_after_first_save(directory):
    t = Terminal(directory)
    t.wait_text("Kelvane has not been configured.")
    t.child.send("\r")
    t.wait_text("repeat list<1>:")
    t.child.send("\r")
    t.wait_text("-- Press ENTER to continue --")
    t.child.send("\r")
    t.wait_text("Configuration Menu")
    t.child.send("0\r")
    t.wait(lambda t: t.lines()[0] == "Main Menu", "the main menu at the top")
    if cfg(directory) != VGA_FILE:
        return "the first configuration did not write the file"
    t.child.sendcontrol("c")
    return verdict(t, 1, None, directory, ["Initial Configuration must be completed"])


def configured_terminal(directory):
    with open(os.path.join(directory, "kelvane.cfg"), "wb") as f:
        f.write(VGA_FILE)
    return Terminal(directory)


def break_in_configured_run(directory):
    t = configured_terminal(directory)
    t.wait(lambda t: t.lines()[0] == "Main Menu", "the main menu on a cleared screen")
    t.child.send("2\r")
    t.wait_text("Configuration Menu")
    t.child.send("2\r")
    t.wait_text("repeat list<1>:")
    t.child.sendcontrol("c")
    result = verdict(t, 1, VGA_FILE, directory, ["\nEnding Session.\n"])
    if result is None and "Initial Configuration" in t.transcript.decode("latin-1"):
        return "a configured run printed the first-configuration break message"
    return result


def kvcfg_pid(t):
    with open(f"/proc/{t.child.pid}/task/{t.child.pid}/children") as f:
        kids = [int(k) for k in f.read().split()]
    return kids[0] if len(kids) == 1 else None


def break_from_outside(directory):
    t = configured_terminal(directory)
    t.wait_text("Enter Selection<0>:")
    pid = kvcfg_pid(t)
    if pid is None:
        return "expected one kvcfg under the shell"
    os.kill(pid, signal.SIGINT)
    return verdict(t, 1, VGA_FILE, directory, ["\nEnding Session.\n"])


def ending_signal_in_first_configuration(sig):
    """A hang-up, quit or termination ends a first configuration as the
    break does: the incomplete file is gone, status 1."""
    def body(directory):
        t = Terminal(directory)
        t.wait_text("Kelvane has not been configured.")
        t.child.send("\r")
        t.wait_text("repeat list<1>:")
        pid = kvcfg_pid(t)
        if pid is None:
            return "expected one kvcfg under the shell"
        os.kill(pid, sig)
        return verdict(t, 1, None, directory, ["Initial Configuration must be completed before "
                                               "Kelvane\ncan execute.\n\nEnding Session.\n"])
    return body


if __name__ == "__main__":
    BINDIR = os.path.abspath(sys.argv[1])
    EMULATED = emulated(os.path.join(BINDIR, "kvcfg"))
    run_checks([
        ("first configuration: the screen is cleared between steps", in_directory(first_configuration_cleared)),
        ("Ctrl-C during a first configuration leaves no file", in_directory(break_in_first_configuration)),
        ("Ctrl-C after the first save removes the file", in_directory(break_after_first_save)),
        ("Ctrl-C in a configured run leaves the file", in_directory(break_in_configured_run)),
        ("kill -INT at the main menu ends as a break does", in_directory(break_from_outside)),
    ] + [
        (f"{name} during a first configuration ends as a break does",
         in_directory(ending_signal_in_first_configuration(sig)))
        for name, sig in (("SIGHUP", signal.SIGHUP), ("SIGQUIT", signal.SIGQUIT),
                          ("SIGTERM", signal.SIGTERM))
    ])
