"""Hands kvdp's HP-GL to hp2xx, a real HP-GL interpreter, and checks that it
takes the whole stream and draws something."""

import glob
import math
import os
import re
import subprocess
import sys
import tempfile

from kvtest import run_checks, private_tmp, private_tmp_unavailable, source_path

EXAMPLES = source_path("examples")
WHOLE = "# sample\nw 100 80 10 15\ns 50 40\nm 0 0\nn 1 1\nc 0 0 0.5\n"


def dark_pixels(png):
    pnm = subprocess.run(["pngtopnm", png], check=True, capture_output=True).stdout
    fields = pnm.split(maxsplit=4)
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    if magic == b"P4":
        data = pnm.split(maxsplit=3)[3]
        return sum(bin(b).count("1") for b in data)
    maxval, data = int(fields[3]), fields[4]
    per = 3 if magic == b"P6" else 1
    assert maxval < 256 and len(data) == width * height * per, "unexpected pnm"
    return sum(1 for i in range(0, len(data), per) if data[i] < maxval // 2)


def check(bindir, plotfile, work):
    base = os.path.join(work, os.path.basename(plotfile))
    with open(base + ".hpgl", "wb") as out:
        # A complete plot deletes /tmp/kvpllock: the run gets a /tmp of its own.
        own_tmp = os.path.join(work, "tmp")
        os.makedirs(own_tmp, exist_ok=True)
        p = subprocess.run([os.path.join(bindir, "kvdp"), "-f", plotfile], stdout=out,
                           stderr=subprocess.PIPE,
                           preexec_fn=None if private_tmp_unavailable() else private_tmp(own_tmp, keep=[work, plotfile]))
    if p.returncode != 0:
        return f"kvdp status {p.returncode}: {p.stderr!r}"
    h = subprocess.run(["hp2xx", "-m", "png", "-f", base + ".png", base + ".hpgl"],
                       capture_output=True, text=True)
    log = h.stdout + h.stderr
    if h.returncode != 0:
        return f"hp2xx status {h.returncode}: {log}"
    unexpected = re.search(r"Unexpected event\(s\):\s*(\d+)", log)
    if not unexpected or unexpected.group(1) != "0":
        return "hp2xx met unexpected events:\n" + log
    # hp2xx knows every instruction we send but the automatic pen mode.
    ignored = re.search(r"HPGL command\(s\) ignored:\s*(\d+)", log)
    if ignored and int(ignored.group(1)) > 1:
        return "hp2xx ignored instructions:\n" + log
    if not os.path.exists(base + ".png") or dark_pixels(base + ".png") == 0:
        return "no drawing in the image"
    return None


def markers_by_the_sun(bindir):
    """house.plt's point markers mark the sun's rays: each '+' lies within
    the rays' reach of the sun's centre (38, 28), in user units of 100."""
    with tempfile.TemporaryDirectory() as own_tmp:
        p = subprocess.run([os.path.join(bindir, "kvdp"), "-f", os.path.join(EXAMPLES, "house.plt")],
                           capture_output=True, text=True,
                           preexec_fn=None if private_tmp_unavailable() else private_tmp(
                               own_tmp, keep=[EXAMPLES]))
    groups = p.stdout.split(";")
    marks = [tuple(float(v) for v in groups[i + 1][2:].split(","))
             for i, g in enumerate(groups[:-1]) if g.strip() == "SM+" and groups[i + 1].startswith("PA")]
    far = [m for m in marks if math.hypot(m[0] - 3800, m[1] - 2800) > 1300]
    if p.returncode != 0 or not marks or far:
        return f"status {p.returncode}, markers {marks}, away from the sun {far}"
    return None


def main():
    bindir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        whole = os.path.join(work, "whole.plt")
        with open(whole, "w") as f:
            f.write(WHOLE)
        plots = sorted(glob.glob(os.path.join(EXAMPLES, "*.plt"))) + [whole]
        assert len(plots) > 1, "no sample plots found"
        run_checks([(os.path.basename(p), lambda p=p: check(bindir, p, work)) for p in plots] +
                   [("house.plt: the point markers by the sun's rays",
                     lambda: markers_by_the_sun(bindir))])


if __name__ == "__main__":
    main()
