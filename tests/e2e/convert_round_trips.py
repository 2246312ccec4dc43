"""pnmtokvpic and kvpictopnm: images through a picture file and back,
sample for sample; the sample pictures through netpbm's own tools, and
back to pictures that kvps and kvpjet print as they print the originals."""

import glob
import os
import struct
import subprocess
import sys
import tempfile

from kvtest import run_checks, source_path
from pnmlib import decode_picture, parse_pnm, pnm, ppm_of

EXAMPLES = source_path("examples")


def run(program, args, stdin=b"", env=None):
    return subprocess.run([os.path.join(BINDIR, program)] + args, input=stdin,
                          capture_output=True, timeout=120, env=env)


def colours_of(kind, count, maxval):
    """`count` distinct colours, asymmetric in their channels; grey for PGM
    and PBM."""
    if kind in ("pgm", "pbm"):
        return [(v, v, v) for v in
                ([maxval] if count == 1 else [i * maxval // (count - 1) for i in range(count)])]
    return [(i * maxval // 255, (255 - i) * maxval // 255, (i * 37 % 256) * maxval // 255)
            for i in range(count)]


def pixels_of(width, height, colours):
    """Runs of assorted lengths and lone pixels; every colour used, the
    first ones first."""
    n = len(colours)
    out = []
    for y in range(height):
        for x in range(width):
            k = y * width + x
            index = k if k < n else ((x // (1 + y % 5)) * 7 + y * 3) % n
            out.append(colours[index])
    return out


def image_bytes(kind, width, height, pixels, maxval, plain):
    if kind == "ppm":
        samples = [s for p in pixels for s in p]
    elif kind == "pgm":
        samples = [p[0] for p in pixels]
    else:
        samples = [0 if p[0] else 1 for p in pixels]  # PBM: 1 is black
    return pnm(kind, width, height, samples, maxval, plain)


def first_appearance(pixels):
    seen = []
    for p in pixels:
        if p not in seen:
            seen.append(p)
    return seen


def round_trip(kind, width, height, count, maxval=255, plain=False, by_file=False):
    """The image through pnmtokvpic (both variants) and back through
    kvpictopnm -maxval: the same samples, a grey image as a PPM of equal
    components; and the picture in between holds the colours in order of
    first appearance, the rest black, and rows that end where they should."""
    def check():
        colours = colours_of(kind, count, maxval)
        pixels = pixels_of(width, height, colours)
        image = image_bytes(kind, width, height, pixels, maxval, plain)
        errors = []
        for variant, args, version in (("integer", [], 16), ("float", ["-float"], 1024)):
            if variant == "integer" and maxval > 1000:
                continue  # thousandths cannot keep finer samples
            with tempfile.TemporaryDirectory(prefix="kvconvert.") as d:
                if by_file:
                    path = os.path.join(d, "image.pnm")
                    with open(path, "wb") as f:
                        f.write(image)
                    p = run("pnmtokvpic", args + [path])
                else:
                    p = run("pnmtokvpic", args, stdin=image)
            if p.returncode != 0 or p.stderr:
                errors.append(f"{variant}: pnmtokvpic status {p.returncode}, {p.stderr!r}")
                continue
            try:
                got_version, w, h, map_, rows = decode_picture(p.stdout)
            except (ValueError, IndexError, struct.error) as e:
                errors.append(f"{variant}: the picture does not decode: {e}")
                continue
            used = first_appearance(pixels)
            scale = (lambda s: round(s * 1000 / maxval)) if variant == "integer" else \
                (lambda s: struct.unpack("<f", struct.pack("<f", s / maxval))[0])
            want_map = [tuple(scale(s) for s in c) for c in used] + [(0, 0, 0)] * (256 - len(used))
            if (got_version, w, h) != (version, width, height):
                errors.append(f"{variant}: header {got_version} {w} x {h}")
            if list(map_) != want_map:
                errors.append(f"{variant}: colour map {map_[:4]}..., want {want_map[:4]}...")
            flat = [i for row in rows for i in row]
            if [used[i] if i < len(used) else None for i in flat] != pixels:
                errors.append(f"{variant}: the pixels' indices do not give the image")
            back = run("kvpictopnm", ["-maxval", str(maxval)], stdin=p.stdout)
            want = ppm_of(width, height, pixels, maxval)
            if (back.returncode, back.stderr) != (0, b""):
                errors.append(f"{variant}: kvpictopnm status {back.returncode}, {back.stderr!r}")
            elif back.stdout != want:
                errors.append(f"{variant}: kvpictopnm gives {len(back.stdout)} bytes, "
                              f"want {len(want)}, first difference at "
                              f"{next(i for i, (a, b) in enumerate(zip(back.stdout + b'?', want)) if a != b)}")
        return "\n".join(errors) or None
    return check


def samples_through_netpbm(path):
    """kvpictopnm's image of a sample picture, raw and plain, as netpbm's
    pnmfile and pamsumm see it: no complaint, the picture's size."""
    def check():
        with open(path, "rb") as f:
            data = f.read()
        _, width, height, _, _ = decode_picture(data)
        errors = []
        for args in ([], ["-plain"]):
            p = run("kvpictopnm", ["-f", path] + args)
            if p.returncode != 0 or p.stderr:
                errors.append(f"{args}: status {p.returncode}, {p.stderr!r}")
                continue
            want = f"PPM {'plain' if args else 'raw'}, {width} by {height}  maxval 255"
            for tool, tool_args in (("pnmfile", []), ("pamsumm", ["-mean", "-brief"])):
                q = subprocess.run([tool] + tool_args, input=p.stdout, capture_output=True)
                if q.returncode != 0 or q.stderr:
                    errors.append(f"{args} {tool}: status {q.returncode}, {q.stderr!r}")
                elif tool == "pnmfile" and want not in q.stdout.decode():
                    errors.append(f"{args} pnmfile: {q.stdout!r}, want {want!r}")
        return "\n".join(errors) or None
    return check


def printed_alike(path):
    """A sample picture to PPM and back, printed by kvps (but for the date
    line) and kvpjet at every dither size byte for byte as the original:
    thousandths kept with -maxval 1000, floats through 16-bit samples."""
    def check():
        with open(path, "rb") as f:
            floating = struct.unpack("<h", f.read(2))[0] >= 1024
        maxval, args = ("65535", ["-float"]) if floating else ("1000", [])
        image = run("kvpictopnm", ["-maxval", maxval, "-f", path])
        again = run("pnmtokvpic", args, stdin=image.stdout)
        if image.returncode or again.returncode:
            return f"conversion failed: {image.stderr!r} {again.stderr!r}"
        errors = []
        with tempfile.TemporaryDirectory(prefix="kvconvert.") as d:
            copy = os.path.join(d, os.path.basename(path))  # the same title for kvps
            with open(copy, "wb") as f:
                f.write(again.stdout)
            printers = [("kvps", [])] + [("kvpjet", ["-n", str(n)]) for n in (2, 3, 4)]
            for program, extra in printers:
                a, b = (run(program, extra + ["-f", p]) for p in (path, copy))
                if program == "kvps":
                    a.stdout, b.stdout = (b"".join(line for line in x.stdout.splitlines(True)
                                                   if not line.startswith(b"%%CreationDate"))
                                          for x in (a, b))
                if a.returncode or b.returncode or a.stdout != b.stdout or not a.stdout:
                    errors.append(f"{program} {extra}: status {a.returncode} {b.returncode}, "
                                  f"{len(a.stdout)} and {len(b.stdout)} bytes")
        return "\n".join(errors) or None
    return check


def made_from_pnm(source):
    """A sample picture that comes from a PNM source is what pnmtokvpic
    makes of that source now (examples/make_from_pnm.sh)."""
    def check():
        picture = os.path.splitext(source)[0] + ".pic"
        if not os.path.exists(picture):
            return f"no {os.path.basename(picture)} beside it"
        p = run("pnmtokvpic", [source])
        with open(picture, "rb") as f:
            kept = f.read()
        if p.returncode != 0 or p.stdout != kept:
            return (f"status {p.returncode}, {len(p.stdout)} bytes, the kept picture "
                    f"{len(kept)}: run examples/make_from_pnm.sh")
        return None
    return check


SHAPES = [(1, 1), (129, 3), (129, 2), (256, 2), (1, 300)]
COUNTS = [1, 2, 255, 256]


def main():
    global BINDIR
    BINDIR = os.path.abspath(sys.argv[1])
    checks = []
    for kind in ("ppm", "pgm"):
        for width, height in SHAPES:
            for count in COUNTS:
                if width * height >= count:
                    checks.append((f"{kind} {width} x {height}, {count} colours",
                                   round_trip(kind, width, height, count)))
    checks += [
        ("pbm 13 x 5, plain", round_trip("pbm", 13, 5, 2, maxval=1, plain=True)),
        ("pbm 9 x 2 from a file", round_trip("pbm", 9, 2, 2, maxval=1, by_file=True)),
        ("plain ppm of maxval 7", round_trip("ppm", 10, 3, 20, maxval=7, plain=True)),
        ("plain pgm of maxval 1000", round_trip("pgm", 40, 2, 70, maxval=1000, plain=True)),
        ("16-bit ppm from a file (float only)", round_trip("ppm", 17, 17, 256, maxval=65535,
                                                           by_file=True)),
        # Coded rows of more than 64 KiB wait in a temporary file.
        ("ppm 2000 x 300 of 256 colours", round_trip("ppm", 2000, 300, 256)),
    ]
    pictures = sorted(glob.glob(os.path.join(EXAMPLES, "*.pic")))
    for path in pictures:
        name = os.path.basename(path)
        checks.append((f"{name} through pnmfile and pamsumm", samples_through_netpbm(path)))
        checks.append((f"{name} to PPM and back prints alike", printed_alike(path)))
    for source in sorted(glob.glob(os.path.join(EXAMPLES, "*.p[bgp]m"))):
        checks.append((f"{os.path.basename(source)} makes its sample picture",
                       made_from_pnm(source)))
    if not pictures:
        checks.append(("sample pictures", lambda: f"none found in {EXAMPLES}"))
    run_checks(checks)


if __name__ == "__main__":
    main()
