"""What the converter tests share: PNM images written and read here in a
few lines each, and picture files decoded independently of the programs."""

import struct


def pnm(kind, width, height, samples, maxval=255, plain=False):
    """kind 'ppm', 'pgm' or 'pbm'; samples: one value per sample, rows top
    down (for PBM 1 is black, as the file stores it)."""
    magic = {"ppm": 3, "pgm": 2, "pbm": 1}[kind] + (0 if plain else 3)
    head = b"P%d\n%d %d\n" % (magic, width, height)
    if kind != "pbm":
        head += b"%d\n" % maxval
    if plain:
        return head + b"\n".join(b" ".join(b"%d" % v for v in samples[i:i + 12])
                                 for i in range(0, len(samples), 12)) + b"\n"
    if kind == "pbm":
        per_row = (width + 7) // 8
        body = bytearray()
        for y in range(height):
            row = samples[y * width:(y + 1) * width]
            for i in range(per_row):
                bits = row[8 * i:8 * i + 8]
                byte = 0
                for k, b in enumerate(bits):
                    byte |= b << (7 - k)
                body.append(byte)
        return head + bytes(body)
    fmt = ">%d%s" % (len(samples), "B" if maxval < 256 else "H")
    return head + struct.pack(fmt, *samples)


def ppm_of(width, height, pixels, maxval=255):
    """The raw PPM that kvpictopnm writes for (r, g, b) pixels."""
    samples = [s for p in pixels for s in p]
    return pnm("ppm", width, height, samples, maxval)


def parse_pnm(data):
    """(magic, width, height, maxval, samples) of one raw or plain PNM;
    raises ValueError for anything else."""
    fields = []
    i = 0
    magic = data[:2]
    if magic not in (b"P1", b"P2", b"P3", b"P4", b"P5", b"P6"):
        raise ValueError(f"magic {magic!r}")
    i = 2
    want = 2 if magic in (b"P1", b"P4") else 3
    while len(fields) < want:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        j = i
        while data[j:j + 1].isdigit():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    width, height = fields[0], fields[1]
    maxval = fields[2] if want == 3 else 1
    per_pixel = 3 if magic in (b"P3", b"P6") else 1
    count = width * height * per_pixel
    if magic in (b"P1", b"P2", b"P3"):
        samples = [int(w) for w in data[i:].split()]
    else:
        i += 1  # the one white space character after the header
        size = 2 if maxval > 255 else 1
        body = data[i:]
        if len(body) != count * size:
            raise ValueError(f"{len(body)} bytes of samples, want {count * size}")
        samples = list(struct.unpack(">%d%s" % (count, "H" if size == 2 else "B"), body))
    if len(samples) != count or any(s > maxval for s in samples):
        raise ValueError("samples do not fit the header")
    return magic, width, height, maxval, samples


def decode_picture(data):
    """(version, width, height, colours, rows) of a picture file, where
    colours are 256 triples (ints or floats) and rows lists of indices.
    Raises ValueError unless every row's runs end exactly at its end and the
    data ends after the last row."""
    version = struct.unpack_from("<h", data)[0]
    if version < 1024:
        width, height = struct.unpack_from("<hh", data, 4)
        at, fmt = 16, "<3i"
    else:
        width, height = struct.unpack_from("<hh", data, 6)
        at, fmt = 10, "<3f"
    colours = [struct.unpack_from(fmt, data, at + 12 * i) for i in range(256)]
    at += 256 * 12
    rows = []
    for _ in range(height):
        row = []
        while len(row) < width:
            count = data[at]
            if count >= 128:
                row += data[at + 1:at + count - 126]
                at += count - 126
            else:
                row += [data[at + 1]] * (count + 1)
                at += 2
        if len(row) != width:
            raise ValueError(f"row {len(rows)}: a run crosses the row's end")
        rows.append(row)
    if at != len(data):
        raise ValueError(f"{len(data) - at} bytes after the last row")
    return version, width, height, colours, rows
