"""A program in a pseudo-terminal, its output kept on a pyte screen, for
tests of full-screen programs: wait for text, send keys, read cells."""

import os
import re
import signal
import time

import pexpect
import pyte

from kvtest import WAIT

# Keys as xterm sends them in keypad-transmit mode (vt100 has the same
# arrows and F1).
ENTER = b"\r"
ESC = b"\x1b"
BACKSPACE = b"\x7f"
CTRL_C = b"\x03"
UP = b"\x1bOA"
DOWN = b"\x1bOB"
RIGHT = b"\x1bOC"
LEFT = b"\x1bOD"
HOME = b"\x1bOH"
PAGE_UP = b"\x1b[5~"
F1 = b"\x1bOP"
KEYPAD_ENTER = b"\x1bOM"


class Timeout(Exception):
    pass


# The shell between pty and program shows the terminal's modes on both sides,
# as a checksum that fits one line, and ends with the program's status. bash,
# since it outlives a keyboard break that the program caught.
MODES_SHELL = ('echo "modes-before $(stty -g | cksum)"; "$0" "$@"{redirect}; status=$?; '
               'echo "modes-after $(stty -g | cksum)"; exit $status')


def modes_shell(argv, redirect=""):
    """argv under the shell that shows the modes; redirect is shell text
    after the program's words, such as ' </dev/null'."""
    return (["bash", "--norc", "--noprofile", "-c", MODES_SHELL.format(redirect=redirect)]
            + list(argv))


def modes_changed(transcript):
    """None when the modes the shell showed before and after agree, else why not."""
    text = transcript.decode("utf-8", "replace")
    modes = dict(re.findall(r"modes-(before|after) (\d+ \d+)", text))
    if len(modes) != 2 or modes["before"] != modes["after"]:
        return f"terminal modes changed: {modes}"
    return None


def is_modes_line(line):
    return line.startswith(("modes-before ", "modes-after "))


class PtyScreen:
    def __init__(self, argv, rows=25, columns=80, term="xterm", lang="C.UTF-8",
                 env=None, timeout=WAIT, cwd=None):
        """Starts argv in a pseudo-terminal of rows x columns under TERM=term."""
        environment = dict(os.environ)
        for name in ("LC_ALL", "LC_CTYPE", "LANG", "COLUMNS", "LINES"):
            environment.pop(name, None)
        environment.update({"TERM": term, "LC_ALL": lang})
        environment.update(env or {})
        self.timeout = timeout
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        # Outside UTF-8, line drawing comes by shifting to the DEC set,
        # which pyte follows only when not decoding UTF-8.
        self.stream.use_utf8 = "utf" in lang.lower()
        self.transcript = b""
        self.status = None
        self.child = pexpect.spawn(argv[0], list(argv[1:]), env=environment,
                                   dimensions=(rows, columns), timeout=timeout,
                                   cwd=cwd)

    def pump(self, wait=0.05):
        """Feeds what the program wrote so far to the screen; False at its end."""
        try:
            data = self.child.read_nonblocking(65536, timeout=wait)
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False
        self.transcript += data
        self.stream.feed(data)
        return True

    def wait_until(self, condition, what, timeout=None):
        """Pumps output until condition() holds; raises Timeout naming what."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not condition():
            if time.monotonic() > deadline:
                raise Timeout(f"timed out waiting for {what}\n{self.dump()}")
            if not self.pump() and not condition():
                raise Timeout(f"program ended while waiting for {what}\n{self.dump()}")

    def wait_text(self, text, row=None, timeout=None):
        """Waits until text stands on the screen (on the given row)."""
        def present():
            lines = self.screen.display if row is None else [self.line(row)]
            return any(text in line for line in lines)
        self.wait_until(present, repr(text), timeout)

    def wait_output(self, data, timeout=None):
        """Waits until bytes appear in everything written so far."""
        self.wait_until(lambda: data in self.transcript, repr(data), timeout)

    def send(self, data):
        self.child.send(data)

    def kill(self, sig=signal.SIGINT):
        os.kill(self.child.pid, sig)

    def resize(self, rows, columns):
        """Resizes the screen and the terminal, which signals the program."""
        self.screen.resize(rows, columns)
        self.child.setwinsize(rows, columns)

    def line(self, row):
        return self.screen.display[row]

    def text(self, row, column, length):
        return self.line(row)[column:column + length]

    def cell(self, row, column):
        """pyte's character record: data, fg, bg, bold, reverse."""
        return self.screen.buffer[row][column]

    def cursor(self):
        return (self.screen.cursor.y, self.screen.cursor.x)

    def program_pid(self):
        """The program that argv[0], a wrapper shell, runs as its child."""
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            with open(f"/proc/{self.child.pid}/task/{self.child.pid}/children") as f:
                children = f.read().split()
            if children:
                return int(children[0])
            time.sleep(0.05)
        raise Timeout("no program under the shell")

    def wait_exit(self, timeout=None):
        """Reads to the end and returns the exit status (128+n for a signal)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while self.pump():
            if time.monotonic() > deadline:
                raise Timeout(f"program did not end\n{self.dump()}\n{self.processes()}")
        self.child.close()
        if self.child.exitstatus is not None:
            self.status = self.child.exitstatus
        else:
            self.status = 128 + self.child.signalstatus
        return self.status

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        self.child.close()

    def dump(self):
        return "\n".join(f"  {i:2}|{line}|" for i, line in enumerate(self.screen.display))

    def processes(self):
        """What the shell and the program under it are doing: their state,
        pending, blocked and caught signals, and where each thread waits."""
        pids = [self.child.pid]
        try:
            with open(f"/proc/{self.child.pid}/task/{self.child.pid}/children") as f:
                pids += [int(k) for k in f.read().split()]
        except OSError:
            pass
        report = [f"last output: {self.transcript[-200:]!r}"]
        for pid in pids:
            try:
                with open(f"/proc/{pid}/status") as f:
                    fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
                waits = []
                for tid in sorted(os.listdir(f"/proc/{pid}/task")):
                    with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                        waits.append(f.read() or "-")
            except OSError as e:
                report.append(f"process {pid}: {e}")
                continue
            report.append(f"process {pid} {fields.get('Name')}: " + ", ".join(
                f"{k} {fields.get(k)}" for k in ("State", "SigPnd", "ShdPnd", "SigBlk", "SigCgt"))
                + f"; threads waiting in {waits}")
        return "\n".join(report)
