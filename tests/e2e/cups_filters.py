"""The CUPS filters without a scheduler. Run as CUPS runs them: as its lp
user, with nothing of the caller's environment but a PATH, a TMPDIR of
their own and no HOME, reading a file from a spool folder only lp can
read, or standard input; the grey page and the plot's page are the
programs' own bytes, the colour page shows the picture. Then cupsfilter
runs the same chains, from the types' own detection, for each type and
option, with a PPD of Debian's CUPS, a greyscale one, and the PPD path
that does not exist which cupsfilter hands over by default. Bad files give
no page, status 1 and the reason as the last ERROR: line."""

import glob
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

import cupsd
from kvtest import SKIP, WAIT, guarded, run_checks, source_path
from pages import picture_on_page, read_pnm, render, same_lines, same_page

BINDIR = os.path.abspath(sys.argv[1])
FILTERS = cupsd.reachable_filters(BINDIR)
PLOTTER = os.path.join(BINDIR, "kvplottops")
DPI = 100
LETTER, A4 = (612, 792), (595, 842)
COLOUR_TOLERANCE = 12


def program(*argv):
    return subprocess.run(argv, capture_output=True, check=True, timeout=120).stdout


class AsLp:
    """A spool and a TMPDIR of lp's own, as the scheduler gives them."""

    def __init__(self, root):
        lp = pwd.getpwnam("lp")
        self.uid, self.gid = lp.pw_uid, lp.pw_gid
        os.chmod(root, 0o755)
        self.spool = os.path.join(root, "spool")
        self.tmp = os.path.join(root, "tmp")
        for d in (self.spool, self.tmp):
            os.mkdir(d, 0o700)
            os.chown(d, self.uid, self.gid)

    def spooled(self, path, name):
        target = os.path.join(self.spool, name)
        shutil.copy(path, target)
        os.chown(target, self.uid, self.gid)
        os.chmod(target, 0o600)
        return target

    def run(self, filt, title, options, path=None, stdin=None):
        argv = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                "env", "-i", "PATH=/usr/bin:/bin", f"TMPDIR={self.tmp}",
                FILTERS[filt], "7", "someone", title, "1", options]
        if path:
            argv.append(path)
        if isinstance(stdin, bytes):
            return subprocess.run(argv, input=stdin, capture_output=True, timeout=120)
        return subprocess.run(argv, stdin=stdin or subprocess.DEVNULL, capture_output=True,
                              timeout=120)

    def left(self):
        return os.listdir(self.tmp)


def untitled(document):
    """Without the lines that name the file read and the second it was
    read in, which two runs may not share."""
    return re.sub(rb"^%%(Title|CreationDate): [^\n]*\n", b"", document, count=2, flags=re.M)


def refusal(done, reason):
    """What is wrong with a refused run: some page, a status but 1, a last
    line that is not the ERROR: line with the reason."""
    errors = []
    if done.stdout:
        errors.append(f"{len(done.stdout)} bytes on standard output")
    if done.returncode != 1:
        errors.append(f"status {done.returncode}")
    lines = done.stderr.decode(errors="replace").splitlines()
    if not lines or not lines[-1].startswith("ERROR: ") or reason not in lines[-1]:
        errors.append(f"last line {lines[-1:]}, want an ERROR: line with {reason!r}")
    return errors


def as_lp_checks(root, bad):
    lp = AsLp(root)
    work = tempfile.mkdtemp(dir=root)
    sphere = lp.spooled(source_path("examples", "sphere.pic"), "d00001-001")
    house = lp.spooled(source_path("examples", "house.plt"), "d00002-001")

    def clean(errors):
        if lp.left():
            errors.append(f"left in TMPDIR: {lp.left()}")
        return "; ".join(errors) or None

    def grey(options, path, stdin=None):
        def check():
            done = lp.run("kelvane-pictops", "sphere.pic", options, path, stdin)
            want = program(os.path.join(BINDIR, "kvps"), "-f", sphere)
            # kvps names the file it read in its title: from standard input,
            # the filter's spooled copy.
            errors = [] if done.returncode == 0 and untitled(done.stdout) == untitled(want) else [
                f"status {done.returncode}, {len(done.stdout)} bytes, not kvps' {len(want)}: "
                f"{done.stderr[-300:]!r}"]
            return clean(errors)
        return check

    def colour():
        done = lp.run("kelvane-pictops", "sphere.pic", "print-color-mode=color", sphere)
        if done.returncode != 0:
            return f"status {done.returncode}: {done.stderr[-500:]!r}"
        doc = os.path.join(work, "colour.ps")
        with open(doc, "wb") as f:
            f.write(done.stdout)
        page = render(doc, work, "as-lp-colour", DPI, LETTER)
        picture = read_pnm(program(os.path.join(BINDIR, "kvpictopnm"), "-f", sphere))
        return clean([e for e in [picture_on_page(page, picture, COLOUR_TOLERANCE)] if e])

    def plot(options, paper):
        def check():
            done = lp.run("kelvane-plottops", "house.plt", options, house)
            want = program(PLOTTER, "-f", house, "-p", paper)
            errors = [] if done.returncode == 0 and done.stdout == want else [
                f"status {done.returncode}, not kvplottops -p {paper}'s page: {done.stderr[-300:]!r}"]
            return clean(errors)
        return check

    def refused(filt, name, options, reason, stdin=False):
        def check():
            path = lp.spooled(bad[name], "d00003-001")
            if stdin:
                with open(path, "rb") as f:
                    done = lp.run(filt, name, options, None, f)
            else:
                done = lp.run(filt, name, options, path)
            return clean(refusal(done, reason))
        return check

    def unwritable_tmp():
        os.chmod(lp.tmp, 0o500)
        try:
            done = lp.run("kelvane-pictops", "sphere.pic", "", sphere)
        finally:
            os.chmod(lp.tmp, 0o700)
        return "; ".join(refusal(done, "no scratch folder")) or None

    def arguments():
        done = subprocess.run([FILTERS["kelvane-pictops"], "1", "u", "t"],
                              capture_output=True, timeout=WAIT)
        return "; ".join(refusal(done, "usage: kelvane-pictops job user title copies options")) or None

    with open(sphere, "rb") as f:
        sphere_bytes = f.read()
    checks = [
        ("as lp: a picture in grey asked by print-color-mode", grey("print-color-mode=monochrome", sphere)),
        ("as lp: a picture in grey asked by ColorModel, from standard input",
         grey("ColorModel=Gray", None, sphere_bytes)),
        ("as lp: a picture in colour, placed by CUPS' image filter", colour),
        ("as lp: a plot on Letter by default", plot("", "letter")),
        ("as lp: a plot on A4 by PageSize", plot("PageSize=A4", "a4")),
        ("as lp: a plot on A4 by media", plot("media=iso_a4_210x297mm", "a4")),
        ("as lp: a picture cut short, in colour",
         refused("kelvane-pictops", "cut.pic", "", "cut.pic is not a whole picture file (")),
        ("as lp: a picture cut short, in grey, from standard input",
         refused("kelvane-pictops", "cut.pic", "print-color-mode=monochrome",
                 "cut.pic is not a whole picture file (picture file cut short", stdin=True)),
        ("as lp: a picture of an unknown version, in grey",
         refused("kelvane-pictops", "version.pic", "ColorModel=Gray",
                 "version.pic is not a whole picture file; nothing was printed")),
        ("as lp: no scratch folder", unwritable_tmp),
        ("too few arguments", arguments),
    ]
    checks.append(("as lp: a plot without its numbers",
                   refused("kelvane-plottops", "short.plt", "",
                           "short.plt is not a plot that can be drawn (Abnormal program termination")))
    return checks


def cupsfilter_checks(root, bad):
    server = cupsd.Cupsd(os.path.join(root, "cups"),
                         FILTERS,
                         {n: source_path("packaging", "cups", n) for n in ("kelvane.types", "kelvane.convs")})
    conf = os.path.join(server.root, "etc", "cups-files.conf")
    ppds = {}
    for name in ("generic", "laserjet"):
        ppds[name] = os.path.join(root, name + ".ppd")
        with open(ppds[name], "wb") as f:
            f.write(program("/usr/lib/cups/daemon/cups-driverd", "cat", f"drv:///sample.drv/{name}.ppd"))
    work = tempfile.mkdtemp(dir=root)
    pictures = sorted(glob.glob(source_path("examples", "*.pic")))

    def cupsfilter(path, *args):
        return subprocess.run(["cupsfilter", "-c", conf, "-m", "application/vnd.cups-postscript",
                               *args, path], capture_output=True, timeout=180)

    def page(done, name, size):
        if done.returncode != 0 or not done.stdout:
            raise RuntimeError(f"cupsfilter status {done.returncode}: {done.stderr[-600:]!r}")
        doc = os.path.join(work, name + ".ps")
        with open(doc, "wb") as f:
            f.write(done.stdout)
        return render(doc, work, name, DPI, size)

    def expected(argv, name, size):
        doc = os.path.join(work, name + "-want.ps")
        with open(doc, "wb") as f:
            f.write(program(*argv))
        return render(doc, work, name + "-want", DPI, size)

    def colour(picture, args):
        def check():
            name = os.path.basename(picture)
            got = page(cupsfilter(picture, *args), "colour-" + name, LETTER)
            want = read_pnm(program(os.path.join(BINDIR, "kvpictopnm"), "-f", picture))
            return picture_on_page(got, want, COLOUR_TOLERANCE)
        return check

    def grey(picture, args):
        def check():
            name = os.path.basename(picture)
            got = page(cupsfilter(picture, *args), "grey-" + name, LETTER)
            return same_page(got, expected([os.path.join(BINDIR, "kvps"), "-f", picture],
                                           "grey-" + name, LETTER), tolerance=2)
        return check

    def plot(path, args, paper, size):
        def check():
            name = os.path.basename(path) + "-" + paper
            got = page(cupsfilter(path, *args), name, size)
            return same_lines(got, expected([PLOTTER, "-f", path, "-p", paper], name, size))
        return check

    def refused(path, reason, *args):
        def check():
            done = cupsfilter(path, *args)
            errors = []
            if done.stdout:
                errors.append(f"{len(done.stdout)} bytes printed")
            if done.returncode == 0:
                errors.append("status 0")
            if reason.encode() not in done.stderr:
                errors.append(f"no {reason!r} in {done.stderr[-600:]!r}")
            return "; ".join(errors) or None
        return check

    checks = []
    for picture in pictures:
        n = os.path.basename(picture)
        checks.append((f"cupsfilter: {n} in colour, with the PPD path that does not exist",
                       colour(picture, [])))
    sphere = source_path("examples", "sphere.pic")
    checks += [
        ("cupsfilter: a picture in colour on the generic PostScript PPD",
         colour(sphere, ["-p", ppds["generic"]])),
        ("cupsfilter: a picture in grey by -o print-color-mode=monochrome",
         grey(sphere, ["-p", ppds["generic"], "-o", "print-color-mode=monochrome"])),
        ("cupsfilter: a picture in grey on a greyscale PPD", grey(sphere, ["-p", ppds["laserjet"]])),
    ]
    for plt in sorted(glob.glob(source_path("examples", "*.plt"))):
        n = os.path.basename(plt)
        checks.append((f"cupsfilter: the plot {n} on Letter", plot(plt, ["-p", ppds["generic"]], "letter", LETTER)))
    checks.append(("cupsfilter: a plot on A4 by -o PageSize=A4",
                   plot(source_path("examples", "house.plt"),
                        ["-p", ppds["generic"], "-o", "PageSize=A4"], "a4", A4)))
    # The types, by content alone, by name alone and by neither: the first
    # filter of the chain cupsfilter would run.
    typed = os.path.join(root, "typed")
    os.mkdir(typed)
    with open(source_path("examples", "house.plt"), "rb") as f:
        house = f.read()
    cases = []
    for path in pictures + sorted(glob.glob(source_path("examples", "*.plt"))):
        name = os.path.basename(path)
        shutil.copy(path, os.path.join(typed, name[:-4]))
        cases.append((name[:-4], "kelvane-pictops" if name.endswith(".pic") else "kelvane-plottops"))
    for name, data, first in (
            ("dos-lines", house.replace(b"\n", b"\r\n"), "kelvane-plottops"),
            ("no-window.plt", b"# no window yet\nm 0 0\nn 1 1\n", "kelvane-plottops"),
            ("not-a-picture.pic", b"GIF89a and more", "kelvane-pictops"),
            ("notes.txt", b"# notes\nw is for window\n", "texttopdf"),
            ("letters", b"w 1 2 3\nmore text than a plot\n", "texttopdf")):
        with open(os.path.join(typed, name), "wb") as f:
            f.write(data)
        cases.append((name, first))

    def first_filter(name, want):
        def check():
            done = subprocess.run(["cupsfilter", "-c", conf, "--list-filters",
                                   os.path.join(typed, name)], capture_output=True, text=True,
                                  timeout=WAIT)
            got = done.stdout.split()[:1]
            return None if got == [want] else f"chain {done.stdout.split()}, want it to start with {want}: {done.stderr[-300:]!r}"
        return check

    checks += [(f"cupsfilter types {name}", first_filter(name, want)) for name, want in cases]
    checks += [
        ("cupsfilter: a picture cut short prints nothing",
         refused(bad["cut.pic"], "cut.pic is not a whole picture file")),
        ("cupsfilter: a picture of an unknown version prints nothing in grey",
         refused(bad["version.pic"], "version.pic is not a whole picture file",
                 "-o", "print-color-mode=monochrome")),
        ("cupsfilter: a plot without its numbers prints nothing",
         refused(bad["short.plt"], "short.plt is not a plot that can be drawn")),
    ]
    return checks


def main():
    why = cupsd.unavailable()
    if why or not shutil.which("cupsfilter") or not shutil.which("setpriv"):
        print(f"skip: {why or 'cupsfilter (Debian package cups) or setpriv is missing'}")
        sys.exit(SKIP)
    root = tempfile.mkdtemp(prefix="kvfilters.")
    # lp reaches its spool through it.
    os.chmod(root, 0o755)
    try:
        with open(source_path("examples", "sphere.pic"), "rb") as f:
            sphere = f.read()
        bad = {}
        for name, data in (("cut.pic", sphere[:4000]), ("version.pic", b"\x15\x00" + sphere[2:]),
                           ("short.plt", b"w 100 80 10 15\ns 50 40\nm 1\n")):
            bad[name] = os.path.join(root, name)
            with open(bad[name], "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(root, "lp"))
        checks = as_lp_checks(os.path.join(root, "lp"), bad) + cupsfilter_checks(root, bad)
        skipped = []
        if not os.path.exists(PLOTTER):
            skipped = [(name, "kvplottops is not built in this tree") for name, _ in checks
                       if "plot" in name]
            checks = [c for c in checks if "plot" not in c[0]]
        run_checks([(name, guarded(check)) for name, check in checks], skipped)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
