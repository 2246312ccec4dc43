"""What the pseudo-terminal tests of the window kit and of the installer's
screen routines share: a probe program started under a shell that shows
the terminal's modes before and after, the checks of its ending, and the
colours as pyte reports them."""

from ptyscreen import PtyScreen, Timeout, modes_changed, modes_shell


def start(probe, mode, default=None, keyboard=True, **options):
    """The probe under the shell; without a keyboard its input is /dev/null."""
    args = [mode] + ([default] if default is not None else [])
    return PtyScreen(modes_shell([probe] + args, "" if keyboard else " </dev/null"), **options)


def finish(p, status, output, pyte_clears=True):
    """Waits for the end; checks the status, the lines the probe printed
    after restoring the screen, and that the terminal is as it was.
    pyte_clears: False where pyte cannot follow the terminal's clear."""
    errors = []
    got = p.wait_exit()
    if got != status:
        errors.append(f"status {got}, want {status}")
    text = p.transcript.decode("utf-8", "replace")
    changed = modes_changed(p.transcript)
    if changed:
        errors.append(changed)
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


# fg, bg, bold, reverse as pyte reports them.
FRAME = ("white", "blue", False, False)      # 0x17 light grey on blue
WINDOW = ("black", "white", False, False)    # 0x70 black on light grey
STATUS = ("blue", "white", False, False)     # 0x71
EDITED = ("white", "red", True, False)       # 0x4F bright white on red
ANSWER = ("red", "white", False, False)      # 0x74

MONO_NORMAL = ("default", "default", False, False)
MONO_REVERSE = ("default", "default", False, True)
MONO_BRIGHT = ("default", "default", True, False)
