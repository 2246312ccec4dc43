"""The installer's screen routines on a pseudo-terminal: screen_probe draws
the installer's window and runs its product directory field over the
window kit; the screen is read back through pyte."""

import os
import signal
import subprocess
import sys

import kvtest
from product import VERSION
from probepty import (ANSWER, EDITED, FRAME, MONO_BRIGHT, MONO_NORMAL, MONO_REVERSE, STATUS,
                      WINDOW, cell_style, check_cells, finish, guarded, start)
from ptyscreen import (BACKSPACE, CTRL_C, DOWN, ENTER, ESC, F1, HOME, LEFT, PAGE_UP, UP)
from screendesign import (field_column, field_width, key_row, message_row, product_row,
                          prompt_column, screen, status_row, status_width)

PROBE = os.path.join(os.path.abspath(sys.argv[1]), "screen_probe")
TITLE = f"═══ Kelvane Installation Program    Version {VERSION}    Brennick, Inc. "
FIELD_ROW, FIELD_COLUMN = screen(product_row, field_column)
FIELD_WIDTH = field_width
PROMPT_ROW, PROMPT_COLUMN = screen(product_row, prompt_column)
STATUS_ROW, STATUS_COLUMN = screen(status_row, prompt_column)
MESSAGE_ROW, _ = screen(message_row, prompt_column)
KEY_ROW, _ = screen(key_row, prompt_column)


def start_field(mode="field", default="C:\\KELVANE", **options):
    """The probe with its field open, the default on the screen."""
    p = start(PROBE, mode, default, **options)
    p.wait_text("Desired Kelvane Directory:")
    if default:
        p.wait_text(default[:20], row=FIELD_ROW)
    return p


def check_colour_screen():
    p = start_field()
    try:
        errors = []
        if p.line(0) != "╔" + TITLE + "═" * (78 - len(TITLE)) + "╗":
            errors.append(f"top line {p.line(0)!r}")
        if p.line(24) != "╚" + "═" * 78 + "╝":
            errors.append(f"bottom line {p.line(24)!r}")
        sides = [p.text(r, 0, 1) + p.text(r, 79, 1) for r in range(1, 24)]
        if sides != ["║║"] * 23:
            errors.append(f"sides {sides}")
        if p.text(STATUS_ROW, STATUS_COLUMN, status_width) != "Installing Kelvane. Please wait...".ljust(status_width):
            errors.append(f"status line {p.line(12)!r}")
        errors += check_cells(p, [
            ("corner", 0, 0, "╔", FRAME), ("title", 0, 1, "═", FRAME),
            ("title", 0, 5, "K", FRAME), ("frame", 0, 70, "═", FRAME),
            ("side", 12, 79, "║", FRAME), ("corner", 24, 79, "╝", FRAME),
            ("interior", 1, 1, " ", WINDOW), ("interior", 23, 78, " ", WINDOW),
            ("prompt", PROMPT_ROW, PROMPT_COLUMN, "D", WINDOW),
            ("status", STATUS_ROW, STATUS_COLUMN, "I", STATUS),
            ("status padding", STATUS_ROW, STATUS_COLUMN + status_width - 1, " ", STATUS),
            ("message", MESSAGE_ROW, PROMPT_COLUMN, "C", ANSWER),
            ("field", FIELD_ROW, FIELD_COLUMN, "C", EDITED),
            ("field end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", EDITED),
            ("after field", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH, " ", WINDOW),
            ("below field", FIELD_ROW + 1, FIELD_COLUMN, " ", WINDOW),
        ])
        if b"\x07" not in p.transcript:
            errors.append("no bell before the field")
        if p.screen.cursor.hidden or p.cursor() != (FIELD_ROW, FIELD_COLUMN + 10):
            errors.append(f"cursor at {p.cursor()} hidden {p.screen.cursor.hidden}")
        p.send(b"\\x" + ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        errors += check_cells(p, [
            ("answer", FIELD_ROW, FIELD_COLUMN, "C", ANSWER),
            ("answer end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", ANSWER),
            ("after field", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH, " ", WINDOW),
            ("below field", FIELD_ROW + 1, FIELD_COLUMN, " ", WINDOW),
            ("press any key", KEY_ROW, PROMPT_COLUMN, "P", ANSWER),
        ])
        if not p.screen.cursor.hidden:
            errors.append("cursor shown after the field")
        p.send(b" ")
        e = finish(p, 0, ["field [C:\\KELVANE\\x]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_monochrome_screen():
    # No colours and no UTF-8: the monochrome table and line drawing.
    p = start_field(term="vt100", lang="C")
    try:
        errors = []
        if p.line(0) != "┌" + TITLE.replace("═", "─") + "─" * (78 - len(TITLE)) + "┐":
            errors.append(f"top line {p.line(0)!r}")
        errors += check_cells(p, [
            ("corner", 0, 0, "┌", MONO_REVERSE), ("title", 0, 5, "K", MONO_REVERSE),
            ("side", 12, 0, "│", MONO_REVERSE), ("corner", 24, 79, "┘", MONO_REVERSE),
            ("prompt", PROMPT_ROW, PROMPT_COLUMN, "D", MONO_BRIGHT),
            ("status", STATUS_ROW, STATUS_COLUMN, "I", MONO_NORMAL),
            ("message", MESSAGE_ROW, PROMPT_COLUMN, "C", MONO_BRIGHT),
            ("field", FIELD_ROW, FIELD_COLUMN, "C", MONO_REVERSE),
            ("field end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", MONO_REVERSE),
        ])
        p.send(ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        errors += check_cells(p, [
            ("answer", FIELD_ROW, FIELD_COLUMN, "C", MONO_BRIGHT),
            ("answer end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, None, MONO_BRIGHT),
        ])
        p.send(b"q")
        e = finish(p, 0, ["field [C:\\KELVANE]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_ascii_frame():
    # A terminal without line drawing gets the frame in plain ASCII.
    p = start_field(term="sun", lang="C")
    try:
        errors = []
        if p.line(0) != "+" + TITLE.replace("═", "-") + "-" * (78 - len(TITLE)) + "+":
            errors.append(f"top line {p.line(0)!r}")
        if p.line(24) != "+" + "-" * 78 + "+" or p.text(12, 0, 1) + p.text(12, 79, 1) != "||":
            errors.append("frame:\n" + p.dump())
        p.send(ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        p.send(b" ")
        # Its clear is a form feed, which pyte takes for a line feed.
        e = finish(p, 0, ["field [C:\\KELVANE]"], pyte_clears=False)
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_24_lines():
    # The usual 80 x 24 terminal window: every text keeps its place, only
    # the empty row above the bottom frame is cut.
    p = start_field(rows=24, columns=80)
    try:
        errors = []
        if p.line(0) != "╔" + TITLE + "═" * (78 - len(TITLE)) + "╗":
            errors.append(f"top line {p.line(0)!r}")
        if p.line(23) != "╚" + "═" * 78 + "╝":
            errors.append("bottom frame not on the last line:\n" + p.dump())
        if p.text(STATUS_ROW, STATUS_COLUMN, 34) != "Installing Kelvane. Please wait...":
            errors.append("status line moved:\n" + p.dump())
        p.send(ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        p.send(b" ")
        e = finish(p, 0, ["field [C:\\KELVANE]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


SMALL_NOTICE = "Please make the terminal at least 80 x 24 (it is 60 x 20)."


def check_small_screen():
    # Smaller than that: a notice instead of a cropped window, keys typed
    # meanwhile dropped, and the window back when the terminal grows.
    p = start(PROBE, "field", "C:\\KELVANE", rows=20, columns=60)
    try:
        errors = []
        p.wait_text(SMALL_NOTICE, row=0)
        if any(c in "".join(p.screen.display) for c in "╔║╚"):
            errors.append("window shown on a small screen:\n" + p.dump())
        p.send(b"zz")
        p.pump(0.3)
        p.resize(25, 80)
        p.wait_text("╚", row=24)
        p.wait_text("C:\\KELVANE  ", row=FIELD_ROW)
        p.send(b"x" + ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        p.send(b" ")
        e = finish(p, 0, ["field [C:\\KELVANEx]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def same_figure():
    """install --help and its manual page give the size the notice asks for."""
    figure = SMALL_NOTICE.split("at least ")[1].split(" (")[0]
    helped = subprocess.run([os.path.join(os.path.abspath(sys.argv[1]), "install"), "--help"],
                            capture_output=True, text=True).stdout
    with open(kvtest.source_path("install", "kvinstall.1")) as f:
        page = f.read()
    wrong = [where for where, text in (("install --help", helped), ("kvinstall(1)", page))
             if f"{figure} or larger" not in text or "80 x 25." in text or "25-line" in text]
    return f"{wrong} do not say {figure} or larger" if wrong else None


def narrow_notice(columns, lines):
    """At a width short of the notice's length it wraps at the spaces, whole."""
    def check():
        p = start(PROBE, "field", "C:\\KELVANE", rows=20, columns=columns)
        try:
            for row, line in enumerate(lines):
                p.wait_text(line, row=row)
            got = [p.line(row).rstrip() for row in range(len(lines) + 1)]
            return None if got == lines + [""] else f"notice {got}, want {lines}:\n" + p.dump()
        finally:
            p.close()
    return check


def check_large_screen_and_resize():
    # A larger screen keeps the window at the top left; a resize while a
    # field is edited redraws it and editing goes on.
    p = start_field(default="ab", rows=30, columns=100)
    try:
        errors = []
        if p.line(0)[80:].strip() or p.line(24)[:80] != "╚" + "═" * 78 + "╝" or p.line(25).strip():
            errors.append("window not at the top left:\n" + p.dump())
        p.resize(20, 60)
        p.wait_text(SMALL_NOTICE, row=0)
        p.resize(25, 80)
        p.wait_text("╚", row=24)
        p.send(b"c")
        p.wait_text("abc", row=FIELD_ROW)
        if p.line(0) != "╔" + TITLE + "═" * (78 - len(TITLE)) + "╗":
            errors.append("not redrawn:\n" + p.dump())
        p.send(ENTER)
        p.wait_text("Press any key", row=KEY_ROW)
        p.send(b" ")
        e = finish(p, 0, ["field [abc]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


# --- The input field -------------------------------------------------------

LONG = "C:\\" + "ABCDEFGHI\\" * 3 + "KLMNO"     # 38: past the field, inside the window
PAST = "C:\\" + "ABCDEFGHI\\" * 4 + "KLMNOPQ"   # 50: past the window's edge


class FieldCase:
    def __init__(self, name, default, keys, result, shown=None, term="xterm"):
        self.name = name
        self.default = default
        self.keys = keys          # sent at once, Enter added
        self.result = result
        self.shown = result if shown is None else shown   # the field after Enter
        self.term = term


FIELD_CASES = [
    FieldCase("Enter on an untouched field gives the default", "C:\\KELVANE", b"", "C:\\KELVANE"),
    FieldCase("typing goes on after the default", "C:\\KELVANE", b"\\kv", "C:\\KELVANE\\kv"),
    FieldCase("Backspace, both codes, removes the default's end", "C:\\KELVANE",
              BACKSPACE + b"\x08" + BACKSPACE + b"X", "C:\\KELVX"),
    FieldCase("Esc then Enter gives an empty text", "C:\\KELVANE", ESC, ""),
    FieldCase("Esc then typing replaces the default", "C:\\KELVANE", ESC + b"d:work", "d:work"),
    FieldCase("Backspace at position 0 changes nothing", "", BACKSPACE * 3 + b"ab", "ab"),
    FieldCase("typing stops at the width", "", bytes(range(48, 48 + 40)),
              bytes(range(48, 48 + 35)).decode()),
    FieldCase("Backspace at the width makes room", "", b"x" * 36 + BACKSPACE + b"yz",
              "x" * 34 + "y"),
    FieldCase("arrows, function keys, control and 8-bit characters are ignored", "ab",
              UP + LEFT + F1 + PAGE_UP + HOME + DOWN + b"\x01\t\x1a" + "é".encode() + b"c",
              "abc"),
    FieldCase("a default longer than the width is accepted whole", LONG, b"", LONG),
    FieldCase("nothing is typed after a long default", LONG, b"zz", LONG),
    FieldCase("Backspace below the width lets typing in again", LONG,
              BACKSPACE * 4 + b"zz", LONG[:34] + "z", shown=LONG[:34] + "z   "),
    FieldCase("a default past the window's edge is cut there and accepted whole", PAST,
              b"", PAST, shown=PAST[:40]),
    FieldCase("Ctrl-C is skipped while break checking is off", "", b"a" + CTRL_C + b"b", "ab"),
    FieldCase("a tilde can be typed", "C:\\", b"PROGRA~1", "C:\\PROGRA~1"),
    # vt100's Backspace is ^H, so curses hands DEL on as it came.
    FieldCase("vt100: DEL and ^H both erase", "C:\\KELVANE", b"\x7f\x08X", "C:\\KELVAX",
              term="vt100"),
]

# The window's own colour as pyte shows it, by terminal.
WINDOW_STYLE = {"xterm": WINDOW, "vt100": MONO_BRIGHT}


def run_field_case(case):
    p = start_field("nobreak", case.default, term=case.term)
    try:
        p.send(case.keys + ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        width = max(FIELD_WIDTH, len(case.shown))
        shown = p.text(FIELD_ROW, FIELD_COLUMN, width)
        errors = []
        if shown != case.shown.ljust(width):
            errors.append(f"field shows {shown!r}")
        # Editing touches the field's own row only.
        below = p.text(FIELD_ROW + 1, FIELD_COLUMN, width)
        styles = {cell_style(p.cell(FIELD_ROW + 1, FIELD_COLUMN + i)) for i in range(width)}
        if below != " " * width or styles != {WINDOW_STYLE[case.term]}:
            errors.append(f"row below the field {below!r} in {styles}")
        p.send(b"\r")
        e = finish(p, 0, [f"field [{case.result}]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_break_ctrl_c_in_field():
    p = start_field()
    try:
        p.send(b"ab" + CTRL_C)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def check_sigint_in_field():
    p = start_field()
    try:
        os.kill(p.program_pid(), signal.SIGINT)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def check_sigint_ignored_while_checking_off():
    p = start_field("nobreak", "")
    try:
        os.kill(p.program_pid(), signal.SIGINT)
        p.send(b"a" + ENTER)
        p.wait_text("Press any key to continue...", row=KEY_ROW)
        p.send(b" ")
        return finish(p, 0, ["field [a]"])
    finally:
        p.close()


def check_recoloured_and_cleared_cells():
    # recolour_cells keeps each character and changes its colour only;
    # clear_area writes spaces.
    p = start(PROBE, "cells")
    try:
        p.wait_text("%s%d", row=3)
        # The text shows before its recolouring reaches the terminal.
        p.wait_until(lambda: cell_style(p.cell(3, 10)) != ANSWER, "the recoloured cells")
        errors = check_cells(p, [("recoloured", 3, 7, "%", EDITED),
                                 ("recoloured", 3, 10, "d", EDITED),
                                 ("after the recoloured", 3, 11, " ", WINDOW)])
        p.send(b" ")
        e = finish(p, 0, ["recoloured %s%d", "cleared 32"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_keyboard_gone():
    # Input at its end: waiting for a key would never end, so the run ends
    # through the break handler.
    p = start(PROBE, "field", "X", keyboard=False)
    try:
        return finish(p, 255, ["screen_probe: no keyboard input", "break"])
    finally:
        p.close()


checks = [
    ("colour screen: frame, title, colours, field while edited and after", check_colour_screen),
    ("monochrome screen: reverse frame and field, line drawing", check_monochrome_screen),
    ("no line drawing: an ASCII frame", check_ascii_frame),
    ("80 x 24: every text in its place", check_24_lines),
    ("smaller than 80 x 24: a notice until the terminal grows", check_small_screen),
    ("install --help and kvinstall(1) give the notice's size", same_figure),
    ("the notice at 50 columns", narrow_notice(50, [
        "Please make the terminal at least 80 x 24 (it is", "50 x 20)."])),
    ("the notice at 20 columns", narrow_notice(20, [
        "Please make the", "terminal at least 80", "x 24 (it is 20 x", "20)."])),
    ("larger screen and resize", check_large_screen_and_resize),
] + [
    (f"field: {case.name}", lambda case=case: run_field_case(case)) for case in FIELD_CASES
] + [
    ("Ctrl-C in a field ends through the break handler", check_break_ctrl_c_in_field),
    ("SIGINT in a field ends through the break handler", check_sigint_in_field),
    ("SIGINT is dropped while break checking is off", check_sigint_ignored_while_checking_off),
    ("cells recoloured and cleared", check_recoloured_and_cleared_cells),
    ("end of keyboard input ends through the break handler", check_keyboard_gone),
]

kvtest.run_checks([(name, guarded(check)) for name, check in checks])
