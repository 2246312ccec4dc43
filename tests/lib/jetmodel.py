"""What the colour raster program should print, worked out dot by dot, and a
parser that takes its PCL stream apart again."""

import re
import struct

from picture import grey_ramp_float, grey_ramp_int

THRESHOLDS = {
    2: [[0, 3], [2, 1]],
    3: [[6, 1, 5], [8, 0, 2], [4, 3, 7]],
    4: [[0, 12, 3, 15], [8, 4, 11, 7], [2, 14, 1, 13], [10, 6, 9, 5]],
}


def single(x):
    """Rounds to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def unit_map(colours, variant="int"):
    """The colour map as the program holds it: 256 single-precision triples."""
    colours = list(colours) + [(0, 0, 0)] * (256 - len(colours))
    if variant == "int":
        return [tuple(single(c / 1000.0) for c in entry) for entry in colours[:256]]
    return [tuple(single(c) for c in entry) for entry in colours[:256]]


def level(v, n):
    x = v * n * n + 0.5
    if not x >= 1.0:  # below 0, and NaN
        return 0
    return min(int(x), n * n)


def lit(v, n, r, j):
    return THRESHOLDS[n][r][j] < level(v, n)


def start_block(dots):
    return b"\x1b*t180R\n\x1b*r3U\n\x1b*r%dS\n\x1b*r0A\n\x1b*b0M\n" % dots


END_BLOCK = b"\x1b*r0B\n\x1b*r1U\n"


def expected_stream(width, rows, n=3, colours=None, variant="int"):
    """rows: the picture's complete rows of pixel values."""
    cmap = unit_map(colours if colours is not None else grey_map(variant), variant)
    strip = 1440 // n
    if width <= strip:
        strips = [(0, width)]
    else:
        strips = [(x, min(strip, width - x)) for x in range(0, width, strip)]
    buf = bytearray(181)
    counter = 0
    out = bytearray()
    for first, columns in strips:
        dots = columns * n
        count = dots // 8 + 1
        out += start_block(dots)
        for row in rows:
            for _ in range(n):
                r = counter % n
                for p in range(3):
                    for x in range(dots):
                        v = cmap[row[first + x // n]][p]
                        bit = 0x80 >> (x % 8)
                        if lit(v, n, r, x % n):
                            buf[x // 8] |= bit
                        else:
                            buf[x // 8] &= ~bit & 0xFF
                    out += b"\x1b*b%d%c" % (count, b"VVW"[p])
                    out += buf[:count]
                counter += 1
        out += END_BLOCK
    return bytes(out)


def grey_map(variant="int"):
    return grey_ramp_int() if variant == "int" else grey_ramp_float()


def dot_image(width, rows, n, colours, variant="int"):
    """The picture of dots of a single-block stream, as rows of (r, g, b)
    bytes, each plane's bit a colour component of 0 or 255."""
    cmap = unit_map(colours, variant)
    image = []
    for row in rows:
        for r in range(n):
            line = bytearray()
            for x in range(width * n):
                v = cmap[row[x // n]]
                line += bytes(255 if lit(v[p], n, r, x % n) else 0 for p in range(3))
            image.append(bytes(line))
    return image


def parse_stream(data):
    """Splits a stream into blocks: a list of (dots, plane rows), each plane
    row a (letter, bytes) pair. Raises ValueError on anything unexpected."""
    blocks = []
    pos = 0
    head = re.compile(rb"\x1b\*t180R\n\x1b\*r3U\n\x1b\*r(\d+)S\n\x1b\*r0A\n\x1b\*b0M\n")
    plane = re.compile(rb"\x1b\*b(\d+)([VW])")
    while pos < len(data):
        m = head.match(data, pos)
        if not m:
            raise ValueError(f"no block start at offset {pos}")
        dots = int(m.group(1))
        pos = m.end()
        planes = []
        while not data.startswith(END_BLOCK, pos):
            m = plane.match(data, pos)
            if not m:
                raise ValueError(f"no plane row or block end at offset {pos}")
            count = int(m.group(1))
            planes.append((m.group(2).decode(), data[m.end():m.end() + count]))
            pos = m.end() + count
            if pos > len(data):
                raise ValueError("plane row cut short")
        pos += len(END_BLOCK)
        blocks.append((dots, planes))
    return blocks


def image_difference(label, got, want_rows):
    """Where an image (width, height, rows) first differs from rows of RGB
    bytes, or None when it does not."""
    width, height, rows = got
    want_width = len(want_rows[0]) // 3 if want_rows else 0
    if (width, height) != (want_width, len(want_rows)):
        return f"{label}: {width} x {height}, want {want_width} x {len(want_rows)}"
    for y, (g, w) in enumerate(zip(rows, want_rows)):
        if g != w:
            x = next(i for i in range(len(w)) if g[i] != w[i]) // 3
            return f"{label}: row {y} differs first at column {x}"
    return None


def read_ppm(data):
    """(width, height, rows of bytes) of a binary PPM with maxval 255."""
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        raise ValueError("not a binary PPM")
    width, height = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]
