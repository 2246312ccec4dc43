"""The window kit alone on a pseudo-terminal: window_probe opens a window
that fills the screen and reads keys or writes cells through the kit's own
operations; the screen is read back through pyte."""

import os
import sys
import time

import kvtest
from probepty import finish, guarded, start
from ptyscreen import BACKSPACE, CTRL_C, DOWN, ENTER, F1, KEYPAD_ENTER, PAGE_UP, UP

PROBE = os.path.join(os.path.abspath(sys.argv[1]), "window_probe")


def check_prompt_and_field_keys():
    # Type-ahead is flushed, the second half of an extended key with it;
    # prompt keys give 0 and a scan code, field keys the ncurses code.
    p = start(PROBE, "keys")
    try:
        p.wait_text("Type ahead")
        p.send(b"ab" + UP)
        p.wait_text("Flushed")
        p.send(b"x" + UP + F1 + PAGE_UP + KEYPAD_ENTER)
        p.wait_text("Field keys")
        p.send(CTRL_C + b"q" + BACKSPACE + b"\x08" + DOWN + b"\n")
        p.wait_text("Enter")
        # Keys before wait_for_enter's flush may be dropped: Enter until it ends.
        deadline = time.monotonic() + p.timeout
        while p.child.isalive() and time.monotonic() < deadline:
            p.send(b"z" + UP + ENTER)
            p.pump(0.3)
        return finish(p, 0, ["prompt: 120 0 72 0 59 0 73 13",
                             "field: 113 8 8 258 13"])
    finally:
        p.close()


def check_break_ctrl_c_at_prompt():
    p = start(PROBE, "keys")
    try:
        p.wait_text("Type ahead")
        p.send(b"a")
        p.wait_text("Flushed")
        p.send(CTRL_C)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def check_resize_while_polling():
    # The probe looks for keys without waiting for them, as the installer
    # does while it copies: a resize must still repaint at once.
    p = start(PROBE, "keys")
    try:
        p.wait_text("Type ahead")
        p.resize(20, 60)
        p.wait_text("Please make the terminal at least 80 x 25 (it is 60 x 20).", row=0)
        p.resize(25, 80)
        p.wait_text("Type ahead")
        p.send(b"a")
        p.wait_text("Flushed")
        p.send(CTRL_C)
        return finish(p, 255, ["break"])
    finally:
        p.close()


CELL_RESULTS = """goto past the last row -1
goto past the last column -1
goto above the first row -1
goto the last cell 0
put at the last column 0
put past the edge -1
read the last cell 90
read past the last row -1
put_at past the last column -1
goto an unknown window -1
select window 0 -1
put_at in colour 16 -1
print at the edge 0
cut to 01234567
print past the last row -1
text written literally 0
PC character 205 205
signed char 205 205
second window differs 1
hidden cell kept 72""".split("\n")


def check_cells_and_windows():
    # Refused and cut operations; a second window hides the first's cells
    # until the first is selected again.
    p = start(PROBE, "cells")
    try:
        errors = []
        p.wait_text("Second", row=3)
        if p.line(0)[:13] != "╔T═════════╗ " or p.line(4)[:12] != "╚══════════╝":
            errors.append("second window's frame:\n" + p.dump())
        if p.text(1, 1, 10) != "on top    " or "%s%d" in p.line(3):
            errors.append("first window shows through:\n" + p.dump())
        if p.text(4, 71, 9) != "01234567║" or p.text(23, 78, 2) != "Z║":
            errors.append("cut text:\n" + p.dump())
        p.send(b" ")
        p.wait_text("First again", row=2)
        if p.text(1, 1, 3) != "  H" or p.text(3, 7, 4) != "%s%d" or p.line(0)[:5] != "╔═══ ":
            errors.append("first window not on top again:\n" + p.dump())
        p.send(b" ")
        e = finish(p, 0, CELL_RESULTS)
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_keyboard_gone():
    # Input at its end: waiting for a key would never end, so the run ends
    # through the break handler.
    p = start(PROBE, "key", keyboard=False)
    try:
        return finish(p, 255, ["window_probe: no keyboard input", "break"])
    finally:
        p.close()


def check_exit_without_restore():
    # The kit restores the terminal on its own when the program just ends.
    p = start(PROBE, "exit")
    try:
        return finish(p, 3, [])
    finally:
        p.close()


checks = [
    ("prompt and field key codes, type-ahead dropped", check_prompt_and_field_keys),
    ("Ctrl-C at a prompt ends through the break handler", check_break_ctrl_c_at_prompt),
    ("a resize while keys are looked for without a wait repaints", check_resize_while_polling),
    ("cells: refused and cut operations, a window over another", check_cells_and_windows),
    ("an exit without restore_screen restores the terminal", check_exit_without_restore),
    ("end of keyboard input ends through the break handler", check_keyboard_gone),
]

kvtest.run_checks([(name, guarded(check)) for name, check in checks])
