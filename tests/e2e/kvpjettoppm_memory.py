"""kvpjettoppm keeps flat memory whatever the stream's size: three strips
of 16000 dot rows each, side by side from a pipe, make a whole image under
an address space limit that neither the stream nor the image would fit in."""

import os
import sys
import tempfile

from kvtest import run_checks, run_in_address_space

BIN = os.path.join(sys.argv[1], "kvpjettoppm")
LIMIT = 16 << 20  # bytes of address space
ROWS = 16000


def block(dots, seed):
    count = dots // 8 + 1
    head = b"\x1b*t180R\n\x1b*r3U\n\x1b*r%dS\n\x1b*r0A\n\x1b*b0M\n" % dots
    rows = []
    for y in range(ROWS):
        data = bytes((x * 37 + y * 11 + seed) & 0xFF for x in range(count))
        rows.append(b"\x1b*b%dV" % count + data + b"\x1b*b%dV" % count + data[::-1]
                    + b"\x1b*b%dW" % count + data)
    return head + b"".join(rows) + b"\x1b*r0B\n\x1b*r1U\n"


def three_strips():
    stream = block(1440, 1) + block(1440, 2) + block(1000, 3)
    width = 1440 + 1440 + 1000
    with tempfile.TemporaryDirectory() as d, open(os.path.join(d, "out.ppm"), "w+b") as out:
        status, err = run_in_address_space(BIN, stream, LIMIT, out, d)
        if status != 0 or err:
            return f"status {status}, stderr {err[-300:]!r}"
        head = b"P6\n%d %d\n255\n" % (width, ROWS)
        size = out.tell()
        out.seek(0)
        if out.read(len(head)) != head or size != len(head) + 3 * width * ROWS:
            return f"an image of {size} bytes"
        if len(stream) <= LIMIT or size <= LIMIT:
            return "the stream or the image fits the limit: the case shows nothing"
    return None


run_checks([("three strips of 16000 rows under ulimit -v 16 MiB", three_strips)])
