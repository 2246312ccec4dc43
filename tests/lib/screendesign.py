"""The installer's screen design, read from the one header that holds it
(install/screen_design.h), so that tests name the rows, columns and colours
the programs use instead of repeating their numbers."""

import re

from kvtest import source_path

HEADER = source_path("install", "screen_design.h")


def _read():
    with open(HEADER) as f:
        text = f.read()
    names = {name: int(value) for name, value in
             re.findall(r"constexpr int (\w+) = (\d+);", text)}
    names.update({name: int(value) for name, value in
                  re.findall(r"^\s*(colour_\w+) = (\d+),", text, re.M)})
    return names


globals().update(_read())


def screen(row, column):
    """The screen cell of a position inside the window (the frame takes
    screen row 0 and column 0)."""
    return row + 1, column + 1
