"""The installer signalled while its command interpreter copies (SIGTERM,
SIGHUP, kill -9): no interpreter is left running without it, whether the
installer ends at once or holds the signal until the copy is done. The test
build of the interpreter stops itself during its first copy's writes, so
the signal comes at a known moment."""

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


def gone(pid):
    """Ended: no process, or a zombie that no one is left to reap."""
    return state(pid) in (None, "Z", "X")


def holds(pid, sig):
    """The signal waits, blocked, for the process to take it."""
    masks = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("SigPnd", "ShdPnd", "SigBlk"):
                    masks[key] = int(value, 16)
    except FileNotFoundError:
        return False
    bit = 1 << (sig - 1)
    return bool((masks.get("SigPnd", 0) | masks.get("ShdPnd", 0)) & bit
                and masks.get("SigBlk", 0) & bit)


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
            # The installer either ends at once or holds the signal until
            # the copy is done; the interpreter may outlive it in neither.
            wait_for("the installer to end or hold the signal",
                     lambda: gone(installer) or holds(installer, sig))
            # Held: each command, this and any after it, goes on to its end
            # and the installer ends where it next looks for the signal.
            seen = {interpreter}

            def continued_to_the_end():
                screen.pump(0.01)
                for pid in children(installer):
                    seen.add(pid)
                    if state(pid) == "T":
                        os.kill(pid, signal.SIGCONT)
                return gone(installer)
            wait_for("the installer to end", continued_to_the_end)
            screen.wait_exit()
            for pid in sorted(seen):
                try:
                    wait_for(f"interpreter {pid} to end", lambda: gone(pid))
                except Timeout:
                    return (f"interpreter {pid} still there in state {state(pid)} "
                            f"after the installer got signal {sig}")
            return None
        except Timeout as e:
            return str(e)
        finally:
            if screen:
                screen.close()
            if interpreter and not gone(interpreter):
                os.kill(interpreter, signal.SIGKILL)
            shutil.rmtree(tmp, ignore_errors=True)
    return check


def main():
    run_checks([("the installer terminated during a copy", ended_during_a_copy(signal.SIGTERM)),
                ("the installer killed during a copy", ended_during_a_copy(signal.SIGKILL)),
                ("the installer hung up during a copy", ended_during_a_copy(signal.SIGHUP))])


if __name__ == "__main__":
    main()
