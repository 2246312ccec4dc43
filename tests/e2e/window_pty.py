"""The window kit and the installer's screen routines on a pseudo-terminal:
window_probe draws the installer's window and runs its product directory
field; the screen is read back through pyte."""

import os
import re
import signal
import sys
import time

import kvtest
from ptyscreen import (BACKSPACE, CTRL_C, DOWN, ENTER, ESC, F1, HOME, KEYPAD_ENTER,
                       LEFT, PAGE_UP, UP, PtyScreen, Timeout)

PROBE = os.path.join(os.path.abspath(sys.argv[1]), "window_probe")
TITLE = "═══ Kelvane Installation Program    Version 3.1    Brennick, Inc. "
FIELD_ROW, FIELD_COLUMN, FIELD_WIDTH = 5, 39, 35   # screen position of (4, 38)

# The shell between pty and probe shows the terminal modes on both sides.
WRAPPER = ('echo "modes-before $(stty -g)"; "$0" "$@" {input}; status=$?; '
           'echo "modes-after $(stty -g)"; exit $status')


def start(mode, default=None, keyboard=True, **options):
    """The probe under the shell; without a keyboard its input is /dev/null."""
    args = [mode] + ([default] if default is not None else [])
    wrapper = WRAPPER.format(input="" if keyboard else "</dev/null")
    return PtyScreen(["/bin/sh", "-c", wrapper, PROBE] + args, **options)


def start_field(mode="field", default="C:\\KELVANE", **options):
    """The probe with its field open, the default on the screen."""
    p = start(mode, default, **options)
    p.wait_text("Desired Kelvane Directory:")
    if default:
        p.wait_text(default[:20], row=FIELD_ROW)
    return p


def finish(p, status, output, pyte_clears=True):
    """Waits for the end; checks the status, the lines the probe printed
    after restoring the screen, and that the terminal is as it was.
    pyte_clears: False where pyte cannot follow the terminal's clear."""
    errors = []
    got = p.wait_exit()
    if got != status:
        errors.append(f"status {got}, want {status}")
    text = p.transcript.decode("utf-8", "replace")
    modes = dict(re.findall(r"modes-(before|after) (\S+)", text))
    if len(modes) != 2 or modes["before"] != modes["after"]:
        errors.append(f"terminal modes changed: {modes}")
    if p.screen.cursor.hidden:
        errors.append("cursor left hidden")
    attrs = p.screen.cursor.attrs
    if (attrs.fg, attrs.bg, attrs.bold, attrs.reverse) != ("default", "default", False, False):
        errors.append(f"colours left set: {attrs}")
    # The screen was cleared: only what the probe printed stands above the
    # shell's modes line.
    lines = [line.rstrip() for line in p.screen.display if line.strip()]
    ending = [i for i, line in enumerate(lines) if line.startswith("modes-after")]
    if not pyte_clears:
        printed = "".join(line + "\r\n" for line in output) + "modes-after"
        if printed not in text:
            errors.append(f"output {text[-200:]!r}, want {output}")
    elif not ending or lines[:ending[0]] != output:
        errors.append(f"screen after the end {lines}, want {output} and the modes line")
    return "\n".join(errors) or None


def cell_style(cell):
    return (cell.fg, cell.bg, cell.bold, cell.reverse)


def check_cells(p, table):
    """table: (what, row, column, character or None, style)."""
    errors = []
    for what, row, column, character, style in table:
        cell = p.cell(row, column)
        if character is not None and cell.data != character:
            errors.append(f"{what} at ({row}, {column}): {cell.data!r}, want {character!r}")
        if cell_style(cell) != style:
            errors.append(f"{what} at ({row}, {column}): style {cell_style(cell)}, want {style}")
    return errors


def guarded(check):
    def run():
        try:
            return check()
        except Timeout as e:
            return str(e)
    return run


# --- Screen layout and colours -------------------------------------------

# fg, bg, bold, reverse as pyte reports them.
FRAME = ("white", "blue", False, False)      # 0x17 light grey on blue
WINDOW = ("black", "white", False, False)    # 0x70 black on light grey
STATUS = ("blue", "white", False, False)     # 0x71
EDITED = ("white", "red", True, False)       # 0x4F bright white on red
ANSWER = ("red", "white", False, False)      # 0x74

MONO_NORMAL = ("default", "default", False, False)
MONO_REVERSE = ("default", "default", False, True)
MONO_BRIGHT = ("default", "default", True, False)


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
        if p.text(12, 7, 50) != "Installing Kelvane. Please wait...".ljust(50):
            errors.append(f"status line {p.line(12)!r}")
        errors += check_cells(p, [
            ("corner", 0, 0, "╔", FRAME), ("title", 0, 1, "═", FRAME),
            ("title", 0, 5, "K", FRAME), ("frame", 0, 70, "═", FRAME),
            ("side", 12, 79, "║", FRAME), ("corner", 24, 79, "╝", FRAME),
            ("interior", 1, 1, " ", WINDOW), ("interior", 23, 78, " ", WINDOW),
            ("prompt", 5, 7, "D", WINDOW), ("status", 12, 7, "I", STATUS),
            ("status padding", 12, 7 + 49, " ", STATUS),
            ("message", 20, 7, "C", ANSWER),
            ("field", FIELD_ROW, FIELD_COLUMN, "C", EDITED),
            ("field end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", EDITED),
            ("after field", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH, " ", WINDOW),
        ])
        if b"\x07" not in p.transcript:
            errors.append("no bell before the field")
        if p.screen.cursor.hidden or p.cursor() != (FIELD_ROW, FIELD_COLUMN + 10):
            errors.append(f"cursor at {p.cursor()} hidden {p.screen.cursor.hidden}")
        p.send(b"\\x" + ENTER)
        p.wait_text("Press any key to continue...", row=22)
        errors += check_cells(p, [
            ("answer", FIELD_ROW, FIELD_COLUMN, "C", ANSWER),
            ("answer end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", ANSWER),
            ("after field", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH, " ", WINDOW),
            ("press any key", 22, 7, "P", ANSWER),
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
            ("prompt", 5, 7, "D", MONO_BRIGHT), ("status", 12, 7, "I", MONO_NORMAL),
            ("message", 20, 7, "C", MONO_BRIGHT),
            ("field", FIELD_ROW, FIELD_COLUMN, "C", MONO_REVERSE),
            ("field end", FIELD_ROW, FIELD_COLUMN + FIELD_WIDTH - 1, " ", MONO_REVERSE),
        ])
        p.send(ENTER)
        p.wait_text("Press any key to continue...", row=22)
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
        p.wait_text("Press any key to continue...", row=22)
        p.send(b" ")
        # Its clear is a form feed, which pyte takes for a line feed.
        e = finish(p, 0, ["field [C:\\KELVANE]"], pyte_clears=False)
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_small_screen():
    # The window is cut to a 60 x 20 screen; a field running past it too.
    p = start_field(rows=20, columns=60)
    try:
        errors = []
        if p.line(0) != "╔" + TITLE[:59]:
            errors.append(f"top line {p.line(0)!r}")
        if p.line(19)[0] != "║" or "╚" in p.line(19) or "║" in p.line(5)[1:]:
            errors.append("frame not cut:\n" + p.dump())
        p.send(b"/" * 30)
        p.wait_text("KELVANE" + "/" * 11, row=FIELD_ROW)
        p.send(ENTER)
        p.wait_until(lambda: p.cell(FIELD_ROW, FIELD_COLUMN).fg == "red", "the answer colour")
        p.send(b" ")
        e = finish(p, 0, ["field [C:\\KELVANE" + "/" * 25 + "]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_large_screen_and_resize():
    # A larger screen keeps the window at the top left; a resize while a
    # field is edited redraws it and editing goes on.
    p = start_field(default="ab", rows=30, columns=100)
    try:
        errors = []
        if p.line(0)[80:].strip() or p.line(24)[:80] != "╚" + "═" * 78 + "╝" or p.line(25).strip():
            errors.append("window not at the top left:\n" + p.dump())
        p.resize(20, 60)
        p.wait_until(lambda: "╚" not in "".join(p.screen.display), "the cut window")
        p.resize(25, 80)
        p.wait_text("╚", row=24)
        p.send(b"c")
        p.wait_text("abc", row=FIELD_ROW)
        if p.line(0) != "╔" + TITLE + "═" * (78 - len(TITLE)) + "╗":
            errors.append("not redrawn:\n" + p.dump())
        p.send(ENTER)
        p.wait_text("Press any key", row=22)
        p.send(b" ")
        e = finish(p, 0, ["field [abc]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


# --- The input field -------------------------------------------------------

LONG = "C:\\" + "ABCDEFGHI\\" * 3 + "KLMNO"     # 38: past the field, inside the window
PAST = "C:\\" + "ABCDEFGHI\\" * 4 + "KLMNOPQ"   # 50: past the window's edge


class FieldCase:
    def __init__(self, name, default, keys, result, shown=None):
        self.name = name
        self.default = default
        self.keys = keys          # sent at once, Enter added
        self.result = result
        self.shown = result if shown is None else shown   # the field after Enter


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
]


def run_field_case(case):
    p = start_field("nobreak", case.default)
    try:
        p.send(case.keys + ENTER)
        p.wait_text("Press any key to continue...", row=22)
        width = max(FIELD_WIDTH, len(case.shown))
        shown = p.text(FIELD_ROW, FIELD_COLUMN, width)
        errors = []
        if shown != case.shown.ljust(width):
            errors.append(f"field shows {shown!r}")
        p.send(b"\r")
        e = finish(p, 0, [f"field [{case.result}]"])
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


# --- Keys and the break ----------------------------------------------------

def check_prompt_and_field_keys():
    # Type-ahead is flushed, the second half of an extended key with it;
    # prompt keys give 0 and a scan code, field keys the ncurses code.
    p = start("keys")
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


def check_break_ctrl_c_in_field():
    p = start_field()
    try:
        p.send(b"ab" + CTRL_C)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def check_break_ctrl_c_at_prompt():
    p = start("keys")
    try:
        p.wait_text("Type ahead")
        p.send(b"a")
        p.wait_text("Flushed")
        p.send(CTRL_C)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def probe_pid(p):
    """The probe under the wrapper shell."""
    deadline = time.monotonic() + p.timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{p.child.pid}/task/{p.child.pid}/children") as f:
            children = f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise Timeout("no probe process")


def check_sigint_in_field():
    p = start_field()
    try:
        os.kill(probe_pid(p), signal.SIGINT)
        return finish(p, 255, ["break"])
    finally:
        p.close()


def check_sigint_ignored_while_checking_off():
    p = start_field("nobreak", "")
    try:
        os.kill(probe_pid(p), signal.SIGINT)
        p.send(b"a" + ENTER)
        p.wait_text("Press any key to continue...", row=22)
        p.send(b" ")
        return finish(p, 0, ["field [a]"])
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
recoloured %s%d
cleared 32
second window differs 1
hidden cell kept 72""".split("\n")


def check_cells_and_windows():
    # Refused and cut operations; a second window hides the first's cells
    # until the first is selected again.
    p = start("cells")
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
        errors += check_cells(p, [("recoloured", 3, 7, "%", EDITED),
                                  ("recoloured", 3, 10, "d", EDITED),
                                  ("after the recoloured", 3, 11, " ", WINDOW)])
        p.send(b" ")
        e = finish(p, 0, CELL_RESULTS)
        return "\n".join(errors + ([e] if e else [])) or None
    finally:
        p.close()


def check_keyboard_gone():
    # Input at its end: waiting for a key would never end, so the run ends
    # through the break handler.
    p = start("field", "X", keyboard=False)
    try:
        return finish(p, 255, ["window_probe: no keyboard input", "break"])
    finally:
        p.close()


def check_exit_without_restore():
    # The kit restores the terminal on its own when the program just ends.
    p = start("exit")
    try:
        return finish(p, 3, [])
    finally:
        p.close()


checks = [
    ("colour screen: frame, title, colours, field while edited and after", check_colour_screen),
    ("monochrome screen: reverse frame and field, line drawing", check_monochrome_screen),
    ("no line drawing: an ASCII frame", check_ascii_frame),
    ("smaller screen cuts the window", check_small_screen),
    ("larger screen and resize", check_large_screen_and_resize),
] + [
    (f"field: {case.name}", lambda case=case: run_field_case(case)) for case in FIELD_CASES
] + [
    ("prompt and field key codes, type-ahead flushed", check_prompt_and_field_keys),
    ("Ctrl-C in a field ends through the break handler", check_break_ctrl_c_in_field),
    ("Ctrl-C at a prompt ends through the break handler", check_break_ctrl_c_at_prompt),
    ("SIGINT in a field ends through the break handler", check_sigint_in_field),
    ("SIGINT is dropped while break checking is off", check_sigint_ignored_while_checking_off),
    ("cells: refused and cut operations, a window over another", check_cells_and_windows),
    ("an exit without restore_screen restores the terminal", check_exit_without_restore),
    ("end of keyboard input ends through the break handler", check_keyboard_gone),
]

kvtest.run_checks([(name, guarded(check)) for name, check in checks])
