"""kvplottops keeps flat memory whatever the plot's size: a plot of a
million drawing lines, from a pipe, is drawn whole under an address space
limit that the page itself would not fit in."""

import os
import resource
import subprocess
import sys
import tempfile

from kvtest import Skip, emulated, run_checks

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


def small_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def million_lines():
    why = emulated(BIN)
    if why:
        # The emulator's own code buffer does not fit in the limit.
        raise Skip(f"{why}, whose emulator needs more address space than the limit")
    with tempfile.TemporaryDirectory() as d, open(os.path.join(d, "page.ps"), "w+b") as page:
        p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=page, stderr=subprocess.PIPE,
                             preexec_fn=small_address_space, env=dict(os.environ, TMPDIR=d))
        _, err = p.communicate(big_plot(1_000_000), timeout=600)
        size = page.tell()
        page.seek(max(0, size - 64))
        tail = page.read()
        if p.returncode != 0 or err:
            return f"status {p.returncode}, stderr {err[-300:]!r}"
        if size <= LIMIT or not tail.endswith(b"%%EOF\n"):
            return f"a page of {size} bytes ending {tail[-20:]!r}"
        return None


run_checks([("a million lines under ulimit -v 48 MiB", million_lines)])
