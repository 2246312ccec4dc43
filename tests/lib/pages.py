"""Pages rendered by Ghostscript, and how they compare with what they
should show: a picture's colours where it puts them, the same grey page,
the same lines."""

import os
import re
import subprocess

from kvtest import WAIT


def read_pnm(data):
    """(width, height, RGB bytes) of a raw PPM or PGM of maxval 255."""
    m = re.match(rb"(P[56])(?:\s+|#[^\n]*\n)*(\d+)(?:\s+|#[^\n]*\n)*(\d+)"
                 rb"(?:\s+|#[^\n]*\n)*(\d+)\s", data)
    if not m or m.group(4) != b"255":
        raise ValueError(f"not a raw PNM of maxval 255: {data[:20]!r}")
    w, h = int(m.group(2)), int(m.group(3))
    pixels = data[m.end():]
    if m.group(1) == b"P5":
        pixels = bytes(b for v in pixels[:w * h] for b in (v, v, v))
    if len(pixels) < w * h * 3:
        raise ValueError("PNM cut short")
    return w, h, pixels[:w * h * 3]


def render(document, directory, name, dpi, size=None, keep=None):
    """The page of a PostScript file as (width, height, RGB), drawn at dpi;
    size (width, height in points) fixes the page, else the document
    chooses. keep: a folder for a PNG of the page. Raises RuntimeError."""
    ppm = os.path.join(directory, name + ".ppm")
    media = ["-dDEVICEWIDTHPOINTS=%d" % size[0], "-dDEVICEHEIGHTPOINTS=%d" % size[1],
             "-dFIXEDMEDIA"] if size else []
    done = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                           f"-r{dpi}", *media, f"-sOutputFile={ppm}", document],
                          capture_output=True, timeout=120)
    said = done.stdout + done.stderr
    if done.returncode != 0 or re.search(rb"error", said, re.I) or not os.path.exists(ppm):
        raise RuntimeError(f"ghostscript status {done.returncode} on {name}: {said[-400:]!r}")
    if keep:
        os.makedirs(keep, exist_ok=True)
        with open(os.path.join(keep, name + ".png"), "wb") as png:
            subprocess.run(["pnmtopng", ppm], stdout=png, check=True, timeout=WAIT)
    with open(ppm, "rb") as f:
        return read_pnm(f.read())


def ink_box(w, h, rgb, white=245):
    """The smallest box (x0, y0, x1, y1, ends excluded) holding every pixel
    darker than white in some component, or None."""
    xs, ys = [], []
    for y in range(h):
        row = rgb[y * w * 3:(y + 1) * w * 3]
        if min(row) >= white:
            continue
        ys.append(y)
        dark = [i // 3 for i, v in enumerate(row) if v < white]
        xs += (dark[0], dark[-1])
    if not ys:
        return None
    return min(xs), ys[0], max(xs) + 1, ys[-1] + 1


def turned(w, h, rgb, quarter):
    """The image turned a quarter clockwise (quarter 1), anticlockwise (-1)
    or not at all (0)."""
    if quarter == 0:
        return w, h, rgb
    out = bytearray(len(rgb))
    for y in range(h):
        for x in range(w):
            nx, ny = (h - 1 - y, x) if quarter == 1 else (y, w - 1 - x)
            o, i = (ny * h + nx) * 3, (y * w + x) * 3
            out[o:o + 3] = rgb[i:i + 3]
    return h, w, bytes(out)


def picture_on_page(page, picture, tolerance, samples=48):
    """Whether the page shows the picture, its inked part (what is not
    white) scaled onto the page's inked box, turned if its shape says so:
    at a grid of points, the page's colour lies within tolerance of the
    picture's pixel there or a neighbour's. None, or what is wrong."""
    pw, ph, prgb = page
    box = ink_box(pw, ph, prgb)
    if box is None:
        return "the page is blank"
    bw, bh = box[2] - box[0], box[3] - box[1]
    errors = []
    for quarter in (0, 1, -1):
        qw, qh, qrgb = turned(*picture, quarter)
        inner = ink_box(qw, qh, qrgb)
        if inner is None:
            return "the picture is blank"
        iw, ih = inner[2] - inner[0], inner[3] - inner[1]
        # Only the turns whose shape is near the box's.
        if abs(bw / bh - iw / ih) > 0.1 * bw / bh:
            continue
        bad, worst = 0, None
        for j in range(samples):
            for i in range(samples):
                u, v = (i + 0.5) / samples, (j + 0.5) / samples
                px, py = box[0] + int(u * bw), box[1] + int(v * bh)
                got = prgb[(py * pw + px) * 3:(py * pw + px) * 3 + 3]
                cx, cy = inner[0] + int(u * iw), inner[1] + int(v * ih)
                best = min(max(abs(a - b) for a, b in zip(got, qrgb[(y * qw + x) * 3:(y * qw + x) * 3 + 3]))
                           for x in range(max(0, cx - 1), min(qw, cx + 2))
                           for y in range(max(0, cy - 1), min(qh, cy + 2)))
                if best > tolerance:
                    bad += 1
                    worst = worst or (px, py, tuple(got), cx, cy)
        if bad <= samples * samples // 100:
            return None
        errors.append(f"turned {quarter}: {bad} of {samples * samples} points off by more than "
                      f"{tolerance}, first at page ({worst[0]}, {worst[1]}) {worst[2]} for the "
                      f"picture's pixel ({worst[3]}, {worst[4]})")
    return "; ".join(errors) or f"no turn of the picture has the shape of the page's {bw} x {bh}"


def same_page(got, want, tolerance, share=0.002):
    """Whether two renderings of a page agree: of the pixels inked in
    either, at most share differ by more than tolerance in a component.
    None, or what is wrong."""
    if got[:2] != want[:2]:
        return f"page of {got[0]} x {got[1]} pixels, want {want[0]} x {want[1]}"
    a, b = got[2], want[2]
    inked = off = 0
    first = None
    for i in range(0, len(a), 3):
        if min(a[i:i + 3]) < 245 or min(b[i:i + 3]) < 245:
            inked += 1
            if max(abs(a[i + k] - b[i + k]) for k in range(3)) > tolerance:
                off += 1
                first = first or (i // 3 % got[0], i // 3 // got[0], tuple(a[i:i + 3]),
                                  tuple(b[i:i + 3]))
    if inked == 0:
        return "both pages are blank"
    if off > share * inked:
        return (f"{off} of {inked} inked pixels differ by more than {tolerance}, first at "
                f"({first[0]}, {first[1]}): {first[2]}, want {first[3]}")
    return None


def same_lines(got, want, reach=2, share=0.01, dark=160):
    """Whether two renderings of a drawing put their lines in the same
    place: at most share of the dark pixels of each lie farther than reach
    pixels from a dark pixel of the other. None, or what is wrong."""
    if got[:2] != want[:2]:
        return f"page of {got[0]} x {got[1]} pixels, want {want[0]} x {want[1]}"
    w, h = got[0], got[1]

    def inked(rgb):
        return {(i // 3 % w, i // 3 // w) for i in range(0, len(rgb), 3) if min(rgb[i:i + 3]) < dark}

    sets = inked(got[2]), inked(want[2])
    if not sets[1]:
        return "the page it should match has no lines"
    for label, one, other in (("printed", sets[0], sets[1]), ("expected", sets[1], sets[0])):
        far = [p for p in one if not any((p[0] + dx, p[1] + dy) in other
                                         for dx in range(-reach, reach + 1)
                                         for dy in range(-reach, reach + 1))]
        if len(far) > share * max(1, len(one)):
            return (f"{len(far)} of {len(one)} dark pixels of the {label} page are more than "
                    f"{reach} pixels from a line of the other, first at {sorted(far)[0]}")
    return None
