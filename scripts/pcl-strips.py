#!/usr/bin/env python3
"""pcl-strips.py STREAM PREFIX: splits a colour raster stream into its raster
blocks, one file PREFIX-N.pcl each, for a decoder that takes one block at a
time. The end-of-graphics command of each block is left out (the decoder
refuses it)."""

import re
import sys

HEAD = re.compile(rb"\x1b\*t180R\n\x1b\*r3U\n\x1b\*r\d+S\n\x1b\*r0A\n\x1b\*b0M\n")
PLANE = re.compile(rb"\x1b\*b(\d+)[VW]")
END = b"\x1b*r0B\n"
RESET = b"\x1b*r1U\n"


def blocks(data):
    pos = 0
    while pos < len(data):
        m = HEAD.match(data, pos)
        if not m:
            sys.exit(f"pcl-strips: no raster block at offset {pos}")
        start, pos = pos, m.end()
        while not data.startswith(END, pos):
            m = PLANE.match(data, pos)
            if not m:
                sys.exit(f"pcl-strips: no plane row at offset {pos}")
            pos = m.end() + int(m.group(1))
        pos += len(END)
        yield data[start:pos]
        if data.startswith(RESET, pos):
            pos += len(RESET)


def main():
    stream, prefix = sys.argv[1], sys.argv[2]
    with open(stream, "rb") as f:
        data = f.read()
    for i, block in enumerate(blocks(data), 1):
        with open(f"{prefix}-{i}.pcl", "wb") as out:
            out.write(block)
        print(f"{prefix}-{i}.pcl")


if __name__ == "__main__":
    main()
