"""The installer ended while its command interpreter copies (SIGTERM, kill
-9): no interpreter is left running. The test build of the interpreter
stops itself during its first copy's writes, so the installer is ended at
a known moment."""

import os
import shutil
import signal
import sys
import tempfile
import time

from kvtest import run_checks
from ptyscreen import PtyScreen, Timeout

BINDIR = os.path.abspath(sys.argv[1])
DISKS = os.path.join(os.path.dirname(BINDIR), "disks")
TIMEOUT = 30


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def state(pid):
    """The process's state letter, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return None


def wait_for(what, predicate):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}")
        time.sleep(0.02)


def ended_during_a_copy(sig):
    def check():
        tmp = tempfile.mkdtemp(prefix="kvorphan.")
        screen = None
        interpreter = None
        try:
            disks = os.path.join(tmp, "disks")
            shutil.copytree(DISKS, disks, symlinks=True)
            floppy = os.path.join(tmp, "floppy")
            os.symlink(os.path.join(disks, "disk1"), floppy)
            os.mkdir(os.path.join(tmp, "c"))
            env = {k: v for k, v in os.environ.items() if not k.startswith("DOS_")}
            env.update({"DOS_DRIVE_A": floppy, "DOS_DRIVE_C": os.path.join(tmp, "c"),
                        "COMSPEC": os.path.join(BINDIR, "doscmd_pausing"),
                        "DOSCMD_PAUSE": "writing"})
            screen = PtyScreen([os.path.join(floppy, "INSTALL.EXE")], env=env, timeout=TIMEOUT)
            screen.wait_text("C:\\KELVANE")
            screen.send("\r")
            screen.wait_text("Do you wish to install the API Software <Y/N> ?")
            screen.send("N\r")
            screen.wait_text("Do you wish to install the Sample Parts <Y/N> ?")
            screen.send("N\r")
            installer = screen.child.pid

            def stopped_child():
                nonlocal interpreter
                screen.pump(0.01)
                for pid in children(installer):
                    if state(pid) == "T":
                        interpreter = pid
                return interpreter is not None
            wait_for("the interpreter stopped in its writes", stopped_child)
            os.kill(installer, sig)
            screen.wait_exit()
            # Gone, or a zombie that no one is left to reap.
            try:
                wait_for(f"interpreter {interpreter} to end",
                         lambda: state(interpreter) in (None, "Z", "X"))
            except Timeout:
                return (f"interpreter {interpreter} still there in state {state(interpreter)} "
                        f"after the installer got signal {sig}")
            return None
        except Timeout as e:
            return str(e)
        finally:
            if screen:
                screen.close()
            if interpreter and state(interpreter) not in (None, "Z", "X"):
                os.kill(interpreter, signal.SIGKILL)
            shutil.rmtree(tmp, ignore_errors=True)
    return check


def main():
    run_checks([("the installer terminated during a copy", ended_during_a_copy(signal.SIGTERM)),
                ("the installer killed during a copy", ended_during_a_copy(signal.SIGKILL)),
                ("the installer hung up during a copy", ended_during_a_copy(signal.SIGHUP))])


if __name__ == "__main__":
    main()
