#!/usr/bin/env python3
"""Writes the sample pictures for kvpjet: jet-ball.pic, a shaded ball on a
colour ramp (one raster block at the default dither size), and
jet-wide.pic, 1000 columns wide, which prints as three strips.

    examples/jet-samples.py [DIRECTORY]      (default: beside this script)"""

import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "lib"))
from picture import make_picture  # noqa: E402

# Colour map: 0..191 the ball's hues in 8 shades, 192..255 a grey ramp.
HUES = [(1.0, 0.1, 0.1), (1.0, 0.6, 0.0), (0.9, 0.9, 0.1), (0.1, 0.8, 0.2),
        (0.0, 0.7, 0.9), (0.2, 0.3, 1.0), (0.7, 0.2, 0.9), (0.9, 0.9, 0.9)]


def colours():
    entries = []
    for i in range(192):
        hue, shade = HUES[i // 24], (i % 24) / 23.0
        entries.append(tuple(int(1000 * c * (0.15 + 0.85 * shade)) for c in hue))
    entries += [(i * 1000 // 63,) * 3 for i in range(64)]
    return entries


def pixel(x, y, width, height):
    cx, cy, r = width / 2, height / 2, min(width, height) * 0.42
    dx, dy = (x - cx) / r, (y - cy) / r
    d = dx * dx + dy * dy
    if d >= 1.0:
        return 192 + (x * 64 // width)          # the ramp behind
    z = math.sqrt(1.0 - d)
    light = max(0.0, (-0.4 * dx - 0.5 * dy + 0.77 * z))
    hue = int((math.atan2(dy, dx) + math.pi) / (2 * math.pi) * 8) % 8
    return hue * 24 + min(23, int(light * 23.99))


def write(path, width, height):
    rows = [[pixel(x, y, width, height) for x in range(width)] for y in range(height)]
    with open(path, "wb") as f:
        f.write(make_picture(rows, colours=colours()))


def main():
    into = sys.argv[1] if len(sys.argv) > 1 else here
    write(os.path.join(into, "jet-ball.pic"), 480, 320)
    write(os.path.join(into, "jet-wide.pic"), 1000, 200)


main()
