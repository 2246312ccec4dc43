"""kvplottops' page against a reader we did not write: kvdp's HP-GL of the
same plot drawn by hp2xx, the page drawn by Ghostscript, both at 75 dots
per inch of the plotter's paper, must mark the same pixels.

Each image's drawn pixels are taken back to plotter units (hp2xx's through
the paper's corners drawn in the same frame, the page's through its
%%HiResBoundingBox, turned as the page turns it) and onto hp2xx's grid.
The figure is the fraction of one image's drawn pixels with no drawn pixel
of the other within K pixels, the worse of the two ways.

How K and LIMIT were chosen: measured over the samples and 100 seeded
random plots. At K = 2 (0.7 mm on the plotter's paper) the samples came
within 0.3% and the random plots within 0.6%; at K = 1 line rounding alone
(hp2xx's 1-dot lines against Ghostscript's 0.35 mm strokes) gave several
per cent. LIMIT = 2% is three times the worst measured, and well under what
a wrong page gives: on the samples' pages, circles 5% too large or lines
moved by 1 mm came 3.7% to 52% apart.
The samples are drawn on Letter and on A4 pages, the random plots on
Letter. The rendered pages of the samples stay in the build folder,
tests/plotpages/NAME-page.png (and NAME-a4-page.png) beside
NAME-hp2xx.png."""

import glob
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from kvtest import run_checks, private_tmp, private_tmp_unavailable, source_path

BIN = os.path.abspath(sys.argv[1])
KEEP = os.path.join(os.path.dirname(BIN), "tests", "plotpages")
DPI = 75
UNITS_PER_INCH = 1016  # 0.025 mm a plotter unit
PAPER = (-9976, -6956, 9976, 6956)  # kvdp's scaling points after set-up
K = 2
LIMIT = 0.02


def run(args, stdout=subprocess.PIPE, **kw):
    return subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, timeout=300, **kw)


def read_pnm(data):
    """(width, height, rows) of a P4 or P5 image: rows as bytes, 1 = drawn."""
    m = re.match(rb"(P[45])\s+(\d+)\s+(\d+)\s", data)
    magic, w, h = m.group(1), int(m.group(2)), int(m.group(3))
    body = data[m.end():]
    if magic == b"P5":
        m = re.match(rb"(\d+)\s", body)
        maxval, body = int(m.group(1)), body[m.end():]
        half = maxval // 2
        return w, h, [bytes(1 if v < half else 0 for v in body[y * w:(y + 1) * w])
                      for y in range(h)]
    rb = (w + 7) // 8
    return w, h, [bytes((body[y * rb + x // 8] >> (7 - x % 8)) & 1 for x in range(w))
                  for y in range(h)]


def drawn(png):
    w, h, rows = read_pnm(run(["pngtopnm", png], check=True).stdout)
    return [(x, y) for y, row in enumerate(rows) for x in range(w) if row[x]]


def hp2xx(hpgl, png):
    p = run(["hp2xx", "-q", "-m", "png", "-x", str(PAPER[0]), "-X", str(PAPER[2]),
             "-y", str(PAPER[1]), "-Y", str(PAPER[3]),
             "-w", str((PAPER[2] - PAPER[0]) * 25.4 / UNITS_PER_INCH),
             "-h", str((PAPER[3] - PAPER[1]) * 25.4 / UNITS_PER_INCH),
             "-d", str(DPI), "-f", png, hpgl])
    if p.returncode != 0 or not os.path.exists(png):
        raise ValueError(f"hp2xx: status {p.returncode}: {p.stderr.decode(errors='replace')}")


FRAME = ("DF;SP1;PU{0},{1};PD{2},{1},{2},{3},{0},{3},{0},{1};PU;".format(*PAPER)).encode()


class HpGrid:
    """hp2xx's pixels and plotter units. hp2xx widens its frame to take in
    points beyond the paper, so each plot is drawn a second time with the
    paper's corners added, and the pixels only that drawing has are the
    corners' lines."""

    def __init__(self, plain, framed):
        frame = framed - plain
        self.c0, self.c1 = min(p[0] for p in frame), max(p[0] for p in frame)
        self.r0, self.r1 = min(p[1] for p in frame), max(p[1] for p in frame)

    def cell(self, X, Y):
        x0, y0, x1, y1 = PAPER
        return (round(self.c0 + (X - x0) / (x1 - x0) * (self.c1 - self.c0)),
                round(self.r0 + (y1 - Y) / (y1 - y0) * (self.r1 - self.r0)))


def page_cells(ps, png, grid):
    """The page drawn by Ghostscript, its pixels on hp2xx's grid."""
    with open(ps, "rb") as f:
        head = f.read(4096).decode("latin-1")
    llx, lly, urx, ury = map(float, re.search(r"%%HiResBoundingBox: (\S+) (\S+) (\S+) (\S+)",
                                              head).groups())
    width, height = map(int, re.search(r"%%DocumentMedia: \S+ (\d+) (\d+)", head).groups())
    x0, y0, x1, y1 = PAPER
    turned = (ury - lly) > (urx - llx)
    s = (ury - lly if turned else urx - llx) / (x1 - x0)  # points per plotter unit
    res = DPI / UNITS_PER_INCH * 72 / s
    p = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray",
             f"-r{res:.6f}", f"-dDEVICEWIDTHPOINTS={width}", f"-dDEVICEHEIGHTPOINTS={height}",
             "-dFIXEDMEDIA", "-sOutputFile=" + png, ps])
    if p.returncode != 0:
        raise ValueError(f"gs: status {p.returncode}: {p.stderr.decode(errors='replace')}")
    cells = set()
    for c, r in drawn(png):
        px, py = (c + 0.5) * 72 / res, height - (r + 0.5) * 72 / res
        if turned:
            X, Y = x0 + (ury - py) / s, y0 + (px - llx) / s
        else:
            X, Y = x0 + (px - llx) / s, y0 + (py - lly) / s
        cells.add(grid.cell(X, Y))
    return cells


def missing(a, b):
    """The fraction of a's cells with no cell of b within K."""
    if not a:
        return 0.0
    near = [(dx, dy) for dx in range(-K, K + 1) for dy in range(-K, K + 1)]
    lost = sum(1 for x, y in a if not any((x + dx, y + dy) in b for dx, dy in near))
    return lost / len(a)


def hp2xx_cells(plotfile, base, work):
    """kvdp's HP-GL of the plot drawn by hp2xx: (its drawn pixels, its
    grid), or an error text."""
    own_tmp = os.path.join(work, "tmp")
    os.makedirs(own_tmp, exist_ok=True)
    with open(base + ".hpgl", "wb") as out:
        # A complete plot deletes /tmp/kvpllock: kvdp gets a /tmp of its own.
        p = run([os.path.join(BIN, "kvdp"), "-f", plotfile], stdout=out,
                preexec_fn=None if private_tmp_unavailable()
                else private_tmp(own_tmp, keep=[work, plotfile]))
    if p.returncode != 0:
        return f"kvdp: status {p.returncode}: {p.stderr!r}"
    framed = os.path.join(work, "framed")
    with open(base + ".hpgl", "rb") as f, open(framed + ".hpgl", "wb") as out:
        # hp2xx stops at NR (the plotter's "not ready"): the corners go before it.
        stream = f.read()
        out.write(stream[:-3] + FRAME + b"NR;" if stream.endswith(b"NR;") else stream + FRAME)
    try:
        hp2xx(base + ".hpgl", base + "-hp2xx.png")
        hp2xx(framed + ".hpgl", framed + ".png")
        hp = set(drawn(base + "-hp2xx.png"))
        grid = HpGrid(hp, set(drawn(framed + ".png")))
    except ValueError as e:
        return str(e)
    if not hp:
        return "hp2xx drew nothing"
    return hp, grid


def apart(plotfile, page, base, work):
    """hp2xx's drawing of the plot against a page of it (kvplottops' or one
    printed from it): None, or how far apart they are."""
    hp = hp2xx_cells(plotfile, base, work)
    if isinstance(hp, str):
        return hp
    hp, grid = hp
    try:
        cells = page_cells(page, base + "-page.png", grid)
    except ValueError as e:
        return str(e)
    worst = max(missing(hp, cells), missing(cells, hp))
    print(f"  {os.path.basename(plotfile)}: {len(hp)} and {len(cells)} drawn pixels, "
          f"{worst:.2%} apart")
    if worst > LIMIT:
        return (f"{worst:.2%} of the drawn pixels have none of the other image within {K}"
                f" (limit {LIMIT:.0%}): see {base}-page.png and {base}-hp2xx.png")
    return None


def compare(plotfile, base, work, paper="letter"):
    with open(base + ".ps", "wb") as out:
        p = run([os.path.join(BIN, "kvplottops"), "-p", paper, "-f", plotfile], stdout=out)
    if p.returncode != 0:
        return f"kvplottops: status {p.returncode}: {p.stderr!r}"
    return apart(plotfile, base + ".ps", base, work)


def random_plot(seed):
    """A plot as the modeller writes one: a window and a scale, then drawing
    commands, some beyond the window, now and then a window nested inside.
    The scale keeps the window's proportions, as the modeller's does: with
    unequal units, arcs are drawn in user units here and in plotter units
    by hp2xx, and neither is the test's to settle. A new window is followed
    by a move: across a change of scale hp2xx keeps the pen's place in user
    units, where the plotter's pen stays where it is. No point markers:
    hp2xx draws no symbol inside an input window, and every plot has one
    (the samples' markers are still drawn, and count against the page)."""
    rnd = random.Random(seed)

    def window():
        w, h = rnd.randint(40, 300), rnd.randint(40, 300)
        k = rnd.uniform(0.05, 1.3)
        return (f"w {w} {h} {rnd.randint(0, 20)} {rnd.randint(0, 20)}", w * k / 2, h * k / 2)

    first, hw, hh = window()
    lines = [first, f"s {hw:.2f} {hh:.2f}"]

    def xy(spill=1.2):
        return f"{rnd.uniform(-hw * spill, hw * spill):.3f} {rnd.uniform(-hh * spill, hh * spill):.3f}"

    for _ in range(rnd.randint(5, 60)):
        k = rnd.choice("mnnnllca" + ("w" if rnd.random() < 0.05 else ""))
        if k in "mnp":
            lines.append(f"{k} {xy()}")
        elif k == "l":
            lines.append(f"l {xy()} {xy()}")
        elif k in "ca":
            # Inside the window: hp2xx joins an arc's way out of the window
            # to its way back in with a straight line, where the pen is up.
            cx, cy = rnd.uniform(-hw * 0.8, hw * 0.8), rnd.uniform(-hh * 0.8, hh * 0.8)
            r = rnd.uniform(0.05, 0.95) * min(hw - abs(cx), hh - abs(cy))
            if k == "c":
                lines.append(f"c {cx:.3f} {cy:.3f} {r:.3f}")
            else:
                t = rnd.uniform(0, 2 * math.pi)
                lines.append(f"a {cx:.3f} {cy:.3f} {cx + r * math.cos(t):.3f} "
                             f"{cy + r * math.sin(t):.3f} {rnd.uniform(-360, 360):.1f}")
        else:
            line, hw, hh = window()
            lines += [line, f"s {hw:.2f} {hh:.2f}", f"m {xy()}"]
    return "\n".join(lines) + "\n"


def main():
    for tool in ("hp2xx", "gs", "pngtopnm"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (scripts/setup.sh installs it)")
            sys.exit(77)
    shutil.rmtree(KEEP, ignore_errors=True)
    os.makedirs(KEEP)
    with tempfile.TemporaryDirectory() as work:
        cases = []
        for plot in sorted(glob.glob(source_path("examples", "*.plt"))):
            name = os.path.splitext(os.path.basename(plot))[0]
            cases.append((name, lambda p=plot, n=name: compare(p, os.path.join(KEEP, n), work)))
            cases.append((f"{name} on A4", lambda p=plot, n=name:
                          compare(p, os.path.join(KEEP, n + "-a4"), work, "a4")))
        for seed in range(60):
            path = os.path.join(work, f"random{seed}.plt")
            with open(path, "w") as f:
                f.write(random_plot(seed))
            cases.append((f"random plot, seed {seed}",
                          lambda p=path, s=seed: compare(p, os.path.join(work, f"r{s}"), work)))
        run_checks(cases)


if __name__ == "__main__":
    main()
