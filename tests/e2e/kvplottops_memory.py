"""kvplottops keeps flat memory whatever the plot's size: a plot of a
million drawing lines, from a pipe, is drawn whole under an address space
limit that the page itself would not fit in."""

import os
import sys
import tempfile

from kvtest import run_checks, run_in_address_space

BIN = os.path.join(sys.argv[1], "kvplottops")
LIMIT = 48 << 20  # bytes of address space; the page is about 80 MB
KINDS = ["m {a:.3f} {b:.3f}", "n {a:.3f} {b:.3f}", "l {a:.3f} {b:.3f} {b:.3f} {a:.3f}",
         "c {a:.3f} {b:.3f} 2.5", "a {a:.3f} {b:.3f} {b:.3f} {a:.3f} 90", "p {a:.3f} {b:.3f}"]


def big_plot(lines):
    out = ["# a million lines", "w 100 80 10 15", "s 50 40"]
    for i in range(lines):
        a, b = (i % 9000) / 100.0 - 45, (i % 7000) / 100.0 - 35
        out.append(KINDS[i % len(KINDS)].format(a=a, b=b))
    return ("\n".join(out) + "\n").encode()


def million_lines():
    with tempfile.TemporaryDirectory() as d, open(os.path.join(d, "page.ps"), "w+b") as page:
        status, err = run_in_address_space(BIN, big_plot(1_000_000), LIMIT, page, d)
        size = page.tell()
        page.seek(max(0, size - 64))
        tail = page.read()
        if status != 0 or err:
            return f"status {status}, stderr {err[-300:]!r}"
        if size <= LIMIT or not tail.endswith(b"%%EOF\n"):
            return f"a page of {size} bytes ending {tail[-20:]!r}"
        return None


run_checks([("a million lines under ulimit -v 48 MiB", million_lines)])
