#!/usr/bin/env python3
"""Writes the sample pictures of this directory (run from anywhere):
sphere.pic, a lit sphere on a graded backdrop, 320 x 200, float variant;
part.pic, a flanged part in section, 240 x 320, integer variant."""

import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "lib"))
from picture import make_picture  # noqa: E402


def sphere():
    # 0..191 shades of an orange surface, 192..255 a blue backdrop.
    colours = [(0.25 + 0.75 * k / 191, 0.12 + 0.5 * k / 191, 0.05) for k in range(192)]
    colours += [(0.1, 0.2 + 0.5 * k / 63, 0.4 + 0.6 * k / 63) for k in range(64)]
    w, h = 320, 200
    light = (-0.5, 0.6, 0.62)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            dx, dy = (x - 170) / 80.0, (95 - y) / 80.0
            r2 = dx * dx + dy * dy
            if r2 < 1.0:
                dz = math.sqrt(1.0 - r2)
                lit = max(0.0, dx * light[0] + dy * light[1] + dz * light[2])
                row.append(min(191, int(191 * (0.15 + 0.85 * lit))))
            else:
                row.append(192 + min(63, y * 64 // h))
        rows.append(row)
    return make_picture(rows, variant="float", version=1026, colours=colours)


def part():
    # Grey steel in thousandths: 0 background, 1..100 shades, 200 the cut face.
    colours = [(940, 940, 900)] + [(150 + 7 * k, 160 + 7 * k, 180 + 7 * k) for k in range(100)]
    colours += [(0, 0, 0)] * (200 - len(colours)) + [(800, 200, 150)]
    w, h = 240, 320
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            cx = abs(x - 120)
            flange = 60 <= y < 90 or 250 <= y < 280
            body = 90 <= y < 250
            outer = 100 if flange else 60 if body else -1
            if cx < 25 and (flange or body):
                row.append(0)                      # the bore
            elif cx < outer:
                if x < 120 and cx >= 25:
                    row.append(200)                # section cut
                else:
                    row.append(1 + min(99, int(99 * (1 - cx / outer) ** 0.5)))
            else:
                row.append(0)
        rows.append(row)
    return make_picture(rows, variant="int", version=18, colours=colours)


for name, data in (("sphere.pic", sphere()), ("part.pic", part())):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")
