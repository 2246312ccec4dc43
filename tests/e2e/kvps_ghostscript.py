"""kvps documents rendered by Ghostscript: four quadrants of clearly
different grey must land where they belong on the page, with their levels;
a picture cut short prints the rows it holds, and white for the rest."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from kvtest import Case, WAIT, run_table
from picture import encode_row, make_picture

# Picture quadrant -> grey level; components in thousandths chosen so that
# the level is k: k + 0.5 = 0.255 t.
LEVELS = {"top left": 20, "top right": 90, "bottom left": 160, "bottom right": 230}
ENTRY = {"top left": 1, "top right": 2, "bottom left": 3, "bottom right": 4}

# Where each quadrant of the picture lands among the quadrants of the
# bounding box. Wider than tall, the picture is turned a quarter clockwise:
# its top edge runs down the right side of the box.
STANDING = {q: q for q in LEVELS}
TURNED = {"top left": "top right", "top right": "bottom right",
          "bottom left": "top left", "bottom right": "bottom left"}


def colours():
    c = [(0, 0, 0)] * 256
    for q, e in ENTRY.items():
        c[e] = (round((LEVELS[q] + 0.5) / 0.255),) * 3
    return c


def quadrant_rows(width, height):
    rows = []
    for y in range(height):
        top = "top" if y < height // 2 else "bottom"
        rows.append([ENTRY[top + " left"]] * (width // 2) +
                    [ENTRY[top + " right"]] * (width - width // 2))
    return rows


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    # P5, then width, height and maxval, with '#' comments between fields.
    m = re.match(rb"P5(?:\s+|#[^\n]*\n)*(\d+)(?:\s+|#[^\n]*\n)*(\d+)"
                 rb"(?:\s+|#[^\n]*\n)*(\d+)\s", data)
    if not m:
        raise ValueError("not a PGM file")
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h]


WHITE = 255


def render_check(width, height, levels=LEVELS):
    turned = width > height
    placement = TURNED if turned else STANDING
    white = {placement[q] for q, level in levels.items() if level == WHITE}

    def check(document):
        m = re.search(rb"^%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", document, re.M)
        if not m:
            return "no bounding box"
        llx, lly, urx, ury = map(int, m.groups())
        directory = tempfile.mkdtemp(prefix="kvgs.")
        try:
            with open(os.path.join(directory, "doc.ps"), "wb") as f:
                f.write(document)
            proc = subprocess.run(
                ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r72",
                 "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", "-dFIXEDMEDIA",
                 "-sOutputFile=page.pgm", "doc.ps"],
                cwd=directory, capture_output=True, timeout=WAIT)
            said = proc.stdout + proc.stderr
            if proc.returncode != 0 or re.search(rb"error", said, re.I):
                return f"ghostscript status {proc.returncode}: {said[-500:]!r}"
            if not os.path.exists(os.path.join(directory, "page.pgm")):
                return "ghostscript printed no page"
            w, h, pixels = read_pgm(os.path.join(directory, "page.pgm"))
        finally:
            shutil.rmtree(directory, ignore_errors=True)
        if (w, h) != (612, 792):
            return f"page of {w} x {h} pixels"

        def grey(x, y):  # page point, y up from the bottom
            return pixels[(791 - int(y)) * w + int(x)]

        errors = []
        midx, midy = (llx + urx) / 2, (lly + ury) / 2
        centres = {"top left": ((llx + midx) / 2, (midy + ury) / 2),
                   "top right": ((midx + urx) / 2, (midy + ury) / 2),
                   "bottom left": ((llx + midx) / 2, (lly + midy) / 2),
                   "bottom right": ((midx + urx) / 2, (lly + midy) / 2)}
        for quadrant, level in levels.items():
            cx, cy = centres[placement[quadrant]]
            for dx in (-4, 0, 4):
                for dy in (-4, 0, 4):
                    g = grey(cx + dx, cy + dy)
                    if abs(g - level) > 2:
                        errors.append(f"picture's {quadrant} (level {level}) at "
                                      f"({cx + dx:.0f}, {cy + dy:.0f}) is {g}")
                        break
        # The picture fills its bounding box, and nothing lies outside it.
        corners = {"bottom left": (llx + 2, lly + 2), "bottom right": (urx - 2, lly + 2),
                   "top left": (llx + 2, ury - 2), "top right": (urx - 2, ury - 2)}
        for corner, (x, y) in corners.items():
            if corner not in white and grey(x, y) == 255:
                errors.append(f"blank at ({x}, {y}) inside the bounding box")
        for x, y in ((llx - 2, midy), (urx + 2, midy), (midx, lly - 2), (midx, ury + 2),
                     (10, 10), (600, 780)):
            if 0 <= x < 612 and 0 <= y < 792 and grey(x, y) != 255:
                errors.append(f"ink at ({x:.0f}, {y:.0f}) outside the bounding box")
        return "; ".join(errors[:6]) or None
    return check


def cases():
    table = []
    for width, height in ((160, 100), (100, 160), (75, 51), (37, 61), (640, 480), (64, 64)):
        for variant in ("int", "float"):
            c = colours()
            if variant == "float":
                c = [tuple(v / 1000.0 for v in e) for e in c]
            data = make_picture(quadrant_rows(width, height), variant=variant, colours=c)
            kind = "turned" if width > height else "standing"
            table.append(Case(f"{width} x {height} {kind}, {variant} variant",
                              ["-f", "q.pic"], files={"q.pic": data},
                              stdout=render_check(width, height)))
    # The top half and a few pixels more; the bottom half prints white.
    cut_levels = dict(LEVELS, **{"bottom left": WHITE, "bottom right": WHITE})
    for width, height in ((160, 100), (100, 160)):
        rows = quadrant_rows(width, height)
        data = b"".join(encode_row(r) for r in rows[:height // 2]) + bytes([130, 3, 3, 3])
        missing = width * (height - height // 2) - 3
        table.append(Case(f"{width} x {height} cut short after its top half",
                          ["-f", "c.pic"],
                          files={"c.pic": make_picture(rows, colours=colours(), data=data)},
                          stdout=render_check(width, height, cut_levels),
                          stderr=b"kvps: picture file cut short: %d of %d pixels missing\n" %
                          (missing, width * height), status=1))
    # A thousand rows more than the height: the page prints, as without them.
    for width, height in ((160, 100), (4, 4)):
        rows = quadrant_rows(width, height)
        data = b"".join(encode_row(r) for r in rows + rows[-1:] * 1000)
        table.append(Case(f"{width} x {height} and a thousand rows more", ["-f", "l.pic"],
                          files={"l.pic": make_picture(rows, colours=colours(), data=data)},
                          stdout=render_check(width, height)))
    return table


if __name__ == "__main__":
    if not shutil.which("gs"):
        print("ghostscript (Debian package ghostscript) is needed: scripts/setup.sh")
        sys.exit(1)
    run_table("kvps", cases())
