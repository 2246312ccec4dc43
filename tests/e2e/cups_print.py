"""lp through a scheduler of the test's own: every sample picture and plot
to a colour PostScript queue and to a greyscale one, each job waited for,
its printed file rendered by Ghostscript and compared with what it should
show (the picture's colours, kvps' grey page, kvplottops' lines, and
hp2xx's drawing of kvdp's HP-GL within the limit of kvplottops' own
check against it); bad
files fail their jobs, with the reason in lpstat and nothing printed. The
pages are kept as PNGs in the build folder's printed-pages/."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import cupsd
import kvplottops_hp2xx as hp2xx
from kvtest import SKIP, WAIT, guarded, run_checks, source_path
from pages import picture_on_page, read_pnm, render, same_lines, same_page

BINDIR = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(BINDIR)
KEEP = os.path.join(BUILD, "printed-pages")
DPI = 100
# Picture colours pass through CUPS' image filter, PDF and PostScript:
# a component may move by a few levels.
COLOUR_TOLERANCE = 12
LETTER, A4 = (612, 792), (595, 842)
# name -> (PPD, options of the queue, page size)
QUEUES = {"colour": ("drv:///sample.drv/generic.ppd", ["-o", "PageSize=Letter"], LETTER),
          "grey": ("drv:///sample.drv/generic.ppd",
                   ["-o", "PageSize=A4", "-o", "print-color-mode-default=monochrome"], A4)}
DONE = ("completed", "aborted", "canceled", "processing-stopped")


def job_state(server, job):
    got = server.run("ipptool", "-tv", f"ipp://127.0.0.1:{server.port}/jobs/{job}",
                     "get-job-attributes.test", check=False).stdout
    m = re.search(r"job-state \(enum\) = (\S+)", got)
    return m.group(1) if m else None


def print_file(server, queue, path, options=()):
    """Prints the file and waits for its job to end: (job id, its state)."""
    out = os.path.join(server.root, "out", queue + ".ps")
    if os.path.exists(out):
        os.remove(out)
    said = server.run("lp", "-d", queue, *options, path).stdout
    m = re.search(r"request id is \S+-(\d+)", said)
    if not m:
        raise RuntimeError(f"lp said {said!r}")
    job = m.group(1)
    # Bounded only so that a scheduler that hangs fails the test.
    for _ in range(1200):
        state = job_state(server, job)
        if state in DONE:
            return job, state
        time.sleep(0.1)
    raise RuntimeError(f"job {job} still {state} after two minutes")


class Work:
    def __init__(self, root):
        self.root = root
        self.n = 0

    def own(self):
        self.n += 1
        d = os.path.join(self.root, f"w{self.n}")
        os.mkdir(d)
        return d


def expected_page(work, argv, name, size, stdin=None):
    """The page a program writes, rendered as the printed one is."""
    d = work.own()
    doc = os.path.join(d, name + ".ps")
    with open(doc, "wb") as f:
        subprocess.run(argv, stdout=f, stdin=stdin, check=True, timeout=120)
    return render(doc, d, name, DPI, size)


def picture_check(server, work, queue, picture):
    name = os.path.splitext(os.path.basename(picture))[0]
    job, state = print_file(server, queue, picture)
    if state != "completed":
        return f"job {job} {state}: {server.run('lpstat', '-l', '-o', check=False).stdout}"
    size = QUEUES[queue][2]
    printed = render(os.path.join(server.root, "out", queue + ".ps"), work.own(), f"{queue}-{name}",
                     DPI, size, keep=KEEP)
    if queue == "grey":
        want = expected_page(work, [os.path.join(BINDIR, "kvps"), "-f", picture], name, size)
        return same_page(printed, want, tolerance=2)
    ppm = subprocess.run([os.path.join(BINDIR, "kvpictopnm"), "-f", picture],
                         capture_output=True, check=True, timeout=WAIT).stdout
    return picture_on_page(printed, read_pnm(ppm), COLOUR_TOLERANCE)


def plot_check(server, work, queue, plot, options=(), paper=None):
    name = os.path.splitext(os.path.basename(plot))[0] + ("-" + paper if options else "")
    job, state = print_file(server, queue, plot, options)
    if state != "completed":
        return f"job {job} {state}: {server.run('lpstat', '-l', '-o', check=False).stdout}"
    size = QUEUES[queue][2] if not paper else {"letter": LETTER, "a4": A4}[paper]
    paper = paper or {LETTER: "letter", A4: "a4"}[size]
    # Drawn on the paper the job asked for, as the printer would.
    d = work.own()
    document = os.path.join(d, name + ".ps")
    shutil.copy(os.path.join(server.root, "out", queue + ".ps"), document)
    printed = render(document, d, f"{queue}-{name}", DPI, size, keep=KEEP)
    want = expected_page(work, [os.path.join(BINDIR, "kvplottops"), "-f", plot, "-p", paper],
                         name, size)
    # The same lines as kvplottops' own page, and where hp2xx draws kvdp's
    # HP-GL of the plot.
    return same_lines(printed, want) or hp2xx.apart(plot, document, os.path.join(d, name), d)


def refused(server, queue, path, reason):
    """A bad file's job stops with the filter's reason as its status in
    lpstat, and nothing reaches the printer's file."""
    job, state = print_file(server, queue, path)
    listing = server.run("lpstat", "-l", "-o", queue, check=False).stdout
    server.run("cancel", f"{queue}-{job}", check=False)
    errors = []
    if state not in ("processing-stopped", "aborted"):
        errors.append(f"job {job} ended {state}")
    m = re.search(rf"^{queue}-{job}\s.*?\n\s+Status: ([^\n]*)", listing, re.M | re.S)
    if m and server.root in m.group(1):
        errors.append(f"the reason names the spool's file: {m.group(1)}")
    if not m or not re.search(reason, m.group(1)):
        said = [line for line in server.log().splitlines()
                if f"[Job {job}]" in line and "argv[" not in line and "envp[" not in line]
        errors.append(f"lpstat does not give the reason /{reason}/: {listing!r}\n" +
                      "\n".join(said[-25:]))
    out = os.path.join(server.root, "out", queue + ".ps")
    if os.path.exists(out) and os.path.getsize(out):
        errors.append(f"{os.path.getsize(out)} bytes were printed")
    return "; ".join(errors) or None


def bad_files(root):
    with open(source_path("examples", "sphere.pic"), "rb") as f:
        sphere = f.read()
    files = {"cut.pic": sphere[:4000], "version.pic": b"\x15\x00" + sphere[2:],
             "short.plt": b"# a move without its y\nw 100 80 10 15\ns 50 40\nm 1\n"}
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return files


def main():
    why = cupsd.unavailable()
    if why:
        print(f"skip: {why}")
        sys.exit(SKIP)
    pictures = sorted(glob.glob(source_path("examples", "*.pic")))
    plots = sorted(glob.glob(source_path("examples", "*.plt")))
    assert pictures and plots, "no samples"
    root = tempfile.mkdtemp(prefix="kvcups.")
    filters = cupsd.reachable_filters(BINDIR)
    mime = {n: source_path("packaging", "cups", n) for n in ("kelvane.types", "kelvane.convs")}
    server = cupsd.Cupsd(root, filters, mime)
    try:
        failed = server.start()
        if failed:
            print(f"skip: no cupsd could be started: {failed}")
            sys.exit(SKIP)
        for queue, (ppd, options, _) in QUEUES.items():
            server.run("lpadmin", "-p", queue, "-E", "-v", f"file://{root}/out/{queue}.ps",
                       "-m", ppd)
            # Set apart: with -m, the machine's paper size wins over -o PageSize.
            server.run("lpadmin", "-p", queue, *options)
        work = Work(tempfile.mkdtemp(dir=root))
        # The samples, as lp sends them: from a folder lp can read.
        samples = os.path.join(root, "samples")
        os.mkdir(samples)
        for path in pictures + plots:
            shutil.copy(path, samples)
        checks = []
        for queue in QUEUES:
            for path in pictures:
                p = os.path.join(samples, os.path.basename(path))
                checks.append((f"{os.path.basename(p)} on the {queue} queue",
                               lambda q=queue, p=p: picture_check(server, work, q, p)))
            for path in plots:
                p = os.path.join(samples, os.path.basename(path))
                checks.append((f"{os.path.basename(p)} on the {queue} queue",
                               lambda q=queue, p=p: plot_check(server, work, q, p)))
        house = os.path.join(samples, "house.plt")
        checks.append(("house.plt on the colour queue with -o PageSize=A4",
                       lambda: plot_check(server, work, "colour", house,
                                          ["-o", "PageSize=A4"], "a4")))
        # Known by their content alone, as a file of any name.
        for sample in ("sphere.pic", "house.plt"):
            bare = os.path.join(samples, "bare-" + sample[:-4])
            shutil.copy(os.path.join(samples, sample), bare)
            check = picture_check if sample.endswith(".pic") else plot_check
            checks.append((f"{sample} by its content alone, on the colour queue",
                           lambda c=check, b=bare: c(server, work, "colour", b)))
        checks.append(("a picture in grey on the colour queue with -o print-color-mode=monochrome",
                       lambda: grey_on_colour(server, work, os.path.join(samples, "part.pic"))))
        bad_files(samples)
        for queue, name, reason in (
                ("colour", "cut.pic", r"cut\.pic is not a whole picture file \(.*cut short"),
                ("grey", "cut.pic", r"cut\.pic is not a whole picture file \(picture file cut short"),
                ("grey", "version.pic", r"version\.pic is not a whole picture file; nothing"),
                ("colour", "short.plt", r"short\.plt is not a plot that can be drawn \(Abnormal")):
            checks.append((f"{name} fails its job on the {queue} queue",
                           lambda q=queue, n=name, r=reason:
                           refused(server, q, os.path.join(samples, n), r)))
        skipped = []
        if not os.path.exists(os.path.join(BINDIR, "kvplottops")):
            skipped = [(name, "kvplottops is not built in this tree") for name, _ in checks
                       if ".plt" in name]
            checks = [c for c in checks if ".plt" not in c[0]]
        print(f"pages kept in {KEEP}")
        run_checks([(name, guarded(check)) for name, check in checks], skipped)
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)


def grey_on_colour(server, work, picture):
    job, state = print_file(server, "colour", picture, ["-o", "print-color-mode=monochrome"])
    if state != "completed":
        return f"job {job} {state}"
    printed = render(os.path.join(server.root, "out", "colour.ps"), work.own(), "colour-part-grey",
                     DPI, LETTER, keep=KEEP)
    want = expected_page(work, [os.path.join(BINDIR, "kvps"), "-f", picture], "part", LETTER)
    return same_page(printed, want, tolerance=2)


if __name__ == "__main__":
    main()
