"""The desktop files read by the desktop's own tools: shared-mime-info's
update-mime-database builds a private database from the package's XML,
and gio and xdg-mime name the types of the samples, by name and by
content alone. The thumbnailer's Exec line, run as a desktop runs it,
writes PNGs of at most the asked size: a picture as kvpictopnm shows it, a
plot as kvplottops' page; a bad file leaves no PNG and a failure status."""

import configparser
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from kvtest import SKIP, WAIT, guarded, run_checks, source_path
from pages import read_pnm, render, same_lines

BINDIR = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(BINDIR)
PLOTTER = os.path.join(BINDIR, "kvplottops")
PICTURE, PLOT = "application/x-kelvane-picture", "application/x-kelvane-plot"
# A thumbnail and kvpictopnm's image scaled by netpbm to the same size:
# the mean difference of a component, in levels.
MEAN_TOLERANCE = 6


def database(root):
    """A private XDG data folder with the package's types, built by
    update-mime-database; (environment, error text or None)."""
    packages = os.path.join(root, "mime", "packages")
    os.makedirs(packages)
    shutil.copy(source_path("packaging", "desktop", "kelvane.xml"), packages)
    env = dict(os.environ, XDG_DATA_HOME=root, XDG_DATA_DIRS="/usr/share",
               XDG_CURRENT_DESKTOP="GNOME")
    env.pop("DISPLAY", None)
    done = subprocess.run(["update-mime-database", os.path.join(root, "mime")], env=env,
                          capture_output=True, text=True, timeout=120)
    # It says nothing of a package it takes whole.
    complaints = (done.stdout + done.stderr).splitlines()
    if done.returncode != 0 or complaints:
        return env, f"update-mime-database status {done.returncode}: {complaints}"
    return env, None


def type_checks(env, root):
    samples = os.path.join(root, "samples")
    os.mkdir(samples)
    cases = []
    for path in sorted(glob.glob(source_path("examples", "*.pic")) +
                       glob.glob(source_path("examples", "*.plt"))):
        name = os.path.basename(path)
        want = PICTURE if name.endswith(".pic") else PLOT
        shutil.copy(path, os.path.join(samples, name))
        # The content alone, without the usual name.
        shutil.copy(path, os.path.join(samples, name[:-4] + "-" + name[-3:]))
        cases += [(name, want), (name[:-4] + "-" + name[-3:], want)]
    with open(os.path.join(samples, "notes.txt"), "w") as f:
        f.write("w is for window, and this is a note\n")
    cases.append(("notes.txt", "text/plain"))

    def gio(path):
        done = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env,
                              capture_output=True, text=True, timeout=WAIT)
        for line in done.stdout.splitlines():
            if "standard::content-type:" in line:
                return line.split(":", 3)[-1].strip()
        return f"(gio said {done.stdout + done.stderr!r})"

    def xdg_mime(path):
        done = subprocess.run(["xdg-mime", "query", "filetype", path], env=env,
                              capture_output=True, text=True, timeout=WAIT)
        return done.stdout.strip() or f"(xdg-mime said {done.stderr!r})"

    def check(name, want):
        path = os.path.join(samples, name)
        got = {"gio": gio(path), "xdg-mime": xdg_mime(path)}
        wrong = {tool: t for tool, t in got.items() if t != want}
        return f"{wrong}, want {want}" if wrong else None

    return [(f"type of {name}", lambda n=name, w=want: check(n, w)) for name, want in cases]


def exec_line():
    entry = configparser.ConfigParser(interpolation=None)
    entry.read(os.path.join(BUILD, "desktop", "kelvane.thumbnailer"))
    return entry["Thumbnailer Entry"]["Exec"], entry["Thumbnailer Entry"]["MimeType"]


def thumbnail(path, out, size):
    """Runs the Exec line as a desktop does: %i, %o and %s replaced, split
    as a command line."""
    line, _ = exec_line()
    argv = [{"%i": path, "%o": out, "%s": str(size)}.get(word, word) for word in shlex.split(line)]
    return subprocess.run(argv, capture_output=True, timeout=120)


def png_image(path):
    return read_pnm(subprocess.run(["pngtopnm", path], capture_output=True, check=True,
                                   timeout=WAIT).stdout)


def thumbnail_checks(root):
    work = tempfile.mkdtemp(dir=root)
    keep = os.path.join(BUILD, "thumbnails")
    os.makedirs(keep, exist_ok=True)

    def made(path, size):
        out = os.path.join(work, os.path.basename(path) + f"-{size}.png")
        done = thumbnail(path, out, size)
        if done.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(f"status {done.returncode}, no PNG: {done.stderr[-300:]!r}")
        shutil.copy(out, keep)
        w, h, rgb = png_image(out)
        if max(w, h) > size or min(w, h) < 1:
            raise RuntimeError(f"{w} x {h} for size {size}")
        return w, h, rgb

    def picture(path, size):
        def check():
            w, h, rgb = made(path, size)
            ppm = subprocess.run([os.path.join(BINDIR, "kvpictopnm"), "-f", path],
                                 capture_output=True, check=True, timeout=WAIT).stdout
            pw, ph, _ = read_pnm(ppm)
            if max(w, h) != size or abs(w / h - pw / ph) > 2 / min(w, h):
                return f"{w} x {h} for a picture of {pw} x {ph} at size {size}"
            scaled = subprocess.run(["pamscale", "-width", str(w), "-height", str(h)], input=ppm,
                                    capture_output=True, check=True, timeout=WAIT).stdout
            _, _, want = read_pnm(scaled)
            mean = sum(abs(a - b) for a, b in zip(rgb, want)) / len(want)
            return None if mean <= MEAN_TOLERANCE else f"mean difference {mean:.1f} from kvpictopnm's"
        return check

    def plot(path, size):
        def check():
            w, h, rgb = made(path, size)
            if max(w, h) != size:
                return f"{w} x {h} for size {size}"
            page = os.path.join(work, "page.ps")
            with open(page, "wb") as f:
                subprocess.run([PLOTTER, "-f", path, "-p", "letter"], stdout=f, check=True,
                               timeout=WAIT)
            # Ghostscript draws the page at the thumbnail's size.
            want = render(page, work, "page", size * 72 / 792, (612, 792))
            if want[:2] != (w, h):
                return f"{w} x {h}, the page at size {size} is {want[0]} x {want[1]}"
            return same_lines((w, h, rgb), want, reach=1, share=0.02, dark=230)
        return check

    def refused(name, data):
        def check():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            out = path + ".png"
            done = thumbnail(path, out, 128)
            errors = []
            if done.returncode == 0:
                errors.append("status 0")
            if os.path.exists(out):
                errors.append("a PNG was written")
            stray = [n for n in os.listdir(work) if n.startswith(".kelvane")]
            if stray:
                errors.append(f"left {stray}")
            if not done.stderr:
                errors.append("no message")
            return "; ".join(errors) or None
        return check

    checks = []
    for path in sorted(glob.glob(source_path("examples", "*.pic"))):
        for size in (128, 256):
            checks.append((f"thumbnail of {os.path.basename(path)} at {size}", picture(path, size)))
    for path in sorted(glob.glob(source_path("examples", "*.plt"))):
        checks.append((f"thumbnail of {os.path.basename(path)} at 256", plot(path, 256)))
    with open(source_path("examples", "sphere.pic"), "rb") as f:
        sphere = f.read()
    checks += [(f"no thumbnail of {name}", refused(name, data)) for name, data in (
        ("empty.pic", b""), ("cut.pic", sphere[:5000]), ("short.plt", b"w 100 80 10 15\nm 1\n"))]
    return checks


def main():
    missing = [t for t in ("update-mime-database", "gio", "xdg-mime", "gs", "pamscale")
               if not shutil.which(t)]
    if missing:
        print(f"{missing} not installed (shared-mime-info, libglib2.0-bin, xdg-utils, "
              "ghostscript, netpbm): scripts/setup.sh")
        sys.exit(1)
    root = tempfile.mkdtemp(prefix="kvdesktop.")
    try:
        env, failed = database(root)
        _, types = exec_line()
        checks = [("update-mime-database takes the package", lambda: failed),
                  ("the thumbnailer takes both types",
                   lambda: None if set(types.strip(";").split(";")) == {PICTURE, PLOT} else types)]
        checks += type_checks(env, root) + thumbnail_checks(root)
        skipped = []
        if not os.path.exists(PLOTTER):
            skipped = [(n, "kvplottops is not built in this tree") for n, _ in checks
                       if "thumbnail of" in n and ".plt" in n]
            checks = [c for c in checks if c[0] not in dict(skipped)]
        run_checks([(n, guarded(c)) for n, c in checks], skipped)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
