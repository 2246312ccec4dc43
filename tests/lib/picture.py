"""Writes picture files for tests: both header variants, chosen run codings."""

import struct


def grey_ramp_int():
    return [(i * 1000 // 255,) * 3 for i in range(256)]


def grey_ramp_float():
    return [(i / 255.0,) * 3 for i in range(256)]


def encode_row(row, coding="auto"):
    """Run-length codes one row. coding: 'auto' (repeats where pixels repeat),
    'literal' (literal runs only) or 'repeat' (repeat runs only)."""
    out = bytearray()
    i = 0
    n = len(row)
    while i < n:
        if coding == "literal":
            k = min(128, n - i)
            out.append(127 + k)
            out.extend(row[i:i + k])
            i += k
            continue
        j = i
        while j < n and j - i < 128 and row[j] == row[i]:
            j += 1
        if coding == "repeat" or j - i >= 3:
            out += bytes((j - i - 1, row[i]))
            i = j
            continue
        # literal until a run of three begins
        j = i
        while j < n and j - i < 128:
            if j + 2 < n and row[j] == row[j + 1] == row[j + 2]:
                break
            j += 1
        if j == i:
            j = i + 1
        out.append(127 + (j - i))
        out.extend(row[i:j])
        i = j
    return bytes(out)


def header(width, height, variant="int", version=None):
    if variant == "int":
        v = 16 if version is None else version
        return struct.pack("<hhhh4h", v, 0, width, height, 0, 0, 0, 0)
    v = 1024 if version is None else version
    return struct.pack("<hhhhh", v, 0, 0, width, height)


def colour_map(variant="int", colours=None):
    colours = list(colours or (grey_ramp_int() if variant == "int" else grey_ramp_float()))
    colours += [(0, 0, 0)] * (256 - len(colours))
    fmt = "<3i" if variant == "int" else "<3f"
    return b"".join(struct.pack(fmt, *c) for c in colours[:256])


def make_picture(rows, variant="int", version=None, colours=None, coding="auto",
                 width=None, height=None, data=None):
    """rows: list of lists of pixel values. width/height default to the rows'
    shape; data, when given, replaces the coded rows byte for byte."""
    if width is None:
        width = len(rows[0]) if rows else 0
    if height is None:
        height = len(rows)
    body = data if data is not None else b"".join(encode_row(r, coding) for r in rows)
    return header(width, height, variant, version) + colour_map(variant, colours) + body
