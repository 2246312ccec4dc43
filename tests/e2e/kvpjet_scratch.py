"""kvpjet: scratch files of wide pictures (private, nameless, never left
behind, never shared between runs), failed reads and failed writes, with
the work on the main thread alone and shared with helper threads."""

import contextlib
import functools
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from jetmodel import expected_stream
from kvtest import Skip, WAIT, emulated, reachable_copy, root_part, run_checks
from picture import make_picture

BIN = os.path.join(sys.argv[1], "kvpjet")


def wide(rows, seed=0):
    """n=2 needs one scratch strip for 1000 columns."""
    pic = [[(x // 7 + y * 3 + seed) % 256 for x in range(1000)] for y in range(rows)]
    return pic, make_picture(pic)


SMALL_ROWS, SMALL = wide(3)
SMALL_OUT = expected_stream(1000, SMALL_ROWS, 2)
# Far more than a pipe and our output buffer hold: an unread run blocks
# while its scratch files are open.
_, LARGE = wide(400, 1)
_, OTHER = wide(300, 2)


def run(directory, args, stdin=b"", stdout=subprocess.PIPE, preexec=None, threads=None,
        program=BIN):
    env = dict(os.environ)
    if threads is not None:
        env["KV_THREADS"] = str(threads)
    return subprocess.run(["kvpjet"] + args, executable=program, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, cwd=directory, preexec_fn=preexec, timeout=WAIT,
                          env=env)


# Several strips, the last of a few columns, rows of repeat runs short and
# long and of literal runs; the picture cut inside its last row.
MIXED_ROWS = [[(x // (1 + (y % 5)) + (x * y if y % 7 == 0 else 0)) % 256 for x in range(1443)]
              for y in range(97)]
MIXED = make_picture(MIXED_ROWS)[:-3]


def start(directory, args, picture):
    """A run left waiting on its unread standard output."""
    path = os.path.join(directory, "large.pic")
    with open(path, "wb") as f:
        f.write(picture)
    return subprocess.Popen(["kvpjet", "-f", path] + args, executable=BIN,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def listing(path):
    return sorted(os.listdir(path))


def solo(picture):
    d = tempfile.mkdtemp(prefix="kvtest.")
    try:
        return run(d, ["-n", "2", "-t", d], stdin=picture).stdout
    finally:
        shutil.rmtree(d)


def scratch_fds(pid, directory):
    """The process's open files in the directory."""
    found = []
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith(directory + "/"):
            found.append((fd, target))
    return found


def wait_for_scratch(proc, directory, count):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and proc.poll() is None:
        found = scratch_fds(proc.pid, directory)
        if len(found) >= count:
            return found
        time.sleep(0.01)
    return scratch_fds(proc.pid, directory)


def need_strace():
    if not shutil.which("strace"):
        raise Skip("strace missing")


def test_success_leaves_nothing(d):
    os.mkdir(f"{d}/t")
    p = run(d, ["-n", "2", "-t", "t"], stdin=SMALL)
    if p.returncode != 0 or p.stdout != SMALL_OUT or p.stderr:
        return f"status {p.returncode}, stderr {p.stderr!r}, stdout as expected: {p.stdout == SMALL_OUT}"
    if listing(f"{d}/t"):
        return f"left behind: {listing(f'{d}/t')}"


def test_missing_directory(d):
    p = run(d, ["-n", "2", "-t", "nowhere"], stdin=SMALL)
    if (p.returncode, p.stdout, p.stderr) != (255, b"", b"kvpjet: fopen error\n"):
        return f"status {p.returncode}, stdout {len(p.stdout)} bytes, stderr {p.stderr!r}"


WIDE_4 = [[(x * 5) % 256 for x in range(1441)]]
WIDE_4_OUT = expected_stream(1441, WIDE_4, 4)


def planted(make, remains):
    """A run whose old scratch names (of its own process id) are taken: make
    plants one in the child just before the program starts; remains tells
    whether the one entry left in the directory is what was planted. Files
    without names never meet it, so the run goes through."""
    def test(d):
        os.mkdir(f"{d}/t")
        with open(f"{d}/victim", "wb") as f:
            f.write(b"keep me")
        p = run(d, ["-n", "4", "-t", "t"], stdin=make_picture(WIDE_4),
                preexec=lambda: make(d, os.getpid()))
        if (p.returncode, p.stderr) != (0, b"") or p.stdout != WIDE_4_OUT:
            return (f"status {p.returncode}, stderr {p.stderr!r}, "
                    f"output right: {p.stdout == WIDE_4_OUT}")
        with open(f"{d}/victim", "rb") as f:
            if f.read() != b"keep me":
                return "the link was followed: victim changed"
        if os.path.lexists(f"{d}/absent"):
            return "the dangling link was followed: its target was created"
        left = listing(f"{d}/t")
        if len(left) != 1 or not remains(os.path.join(d, "t", left[0])):
            return f"scratch directory holds {left}, want only what was planted"
    return test


def link_to_victim(d, pid):
    os.symlink(f"{d}/victim", f"{d}/t/kvps_{pid}_0")


def dangling_link(d, pid):
    os.symlink(f"{d}/absent", f"{d}/t/kvps_{pid}_0")


def file_at_third(d, pid):
    # Strips 0 and 1 are made before 2 fails; their names must be gone.
    with open(f"{d}/t/kvps_{pid}_2", "wb") as f:
        f.write(b"someone else's")


def is_link(path):
    return os.path.islink(path) and path.endswith("_0")


def is_their_file(path):
    with open(path, "rb") as f:
        return path.endswith("_2") and f.read() == b"someone else's"


def test_names_gone_while_running(d):
    os.mkdir(f"{d}/t")
    t = os.path.realpath(f"{d}/t")
    proc = start(d, ["-n", "2", "-t", t], LARGE)
    try:
        found = wait_for_scratch(proc, t, 1)
        if len(found) != 1 or not found[0][1].endswith(" (deleted)"):
            return f"open scratch files {found}"
        mode = os.stat(f"/proc/{proc.pid}/fd/{found[0][0]}").st_mode & 0o777
        if mode != 0o600:
            return f"scratch file mode {mode:o}"
        if listing(t):
            return f"names in the scratch directory while running: {listing(t)}"
    finally:
        proc.kill()
        proc.communicate()
    if listing(t):
        return f"left behind after a kill: {listing(t)}"


def test_two_runs_at_once(d):
    os.mkdir(f"{d}/t")
    t = os.path.realpath(f"{d}/t")
    want_first, want_second = solo(LARGE), solo(OTHER)
    first = start(d, ["-n", "2", "-t", t], LARGE)
    try:
        if len(wait_for_scratch(first, t, 1)) != 1:
            return "the first run never opened its scratch file"
        # The first run now waits on its full pipe, scratch file open.
        second = run(d, ["-n", "2", "-t", t], stdin=OTHER)
        out, err = first.communicate(timeout=WAIT)
    finally:
        first.kill()
        first.wait()
    errors = []
    if (second.returncode, second.stderr) != (0, b"") or second.stdout != want_second:
        errors.append(f"second run: status {second.returncode}, stderr {second.stderr!r}, "
                      f"output right: {second.stdout == want_second}")
    if (first.returncode, err) != (0, b"") or out != want_first:
        errors.append(f"first run: status {first.returncode}, stderr {err!r}, "
                      f"output right: {out == want_first}")
    if listing(t):
        errors.append(f"left behind: {listing(t)}")
    return "; ".join(errors) or None


def small_file_limit():
    # A scratch disk that fills up: writes past 64 KiB fail (EFBIG).
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))


@contextlib.contextmanager
def piped_output():
    yield {}


@contextlib.contextmanager
def full_output():
    with open("/dev/full", "wb") as full:
        yield {"stdout": full}


@contextlib.contextmanager
def closed_pipe():
    r, w = os.pipe()
    os.close(r)
    try:
        yield {"stdout": w}
    finally:
        os.close(w)


@contextlib.contextmanager
def closed_output():
    # The first scratch file must not take standard output's place.
    yield {"stdout": None, "preexec": lambda: os.close(1)}


def failing_run(message, picture, output=piped_output, **kw):
    """A run whose scratch files or standard output cannot be written ends
    with the message and status 255, and leaves no scratch file."""
    def test(d):
        os.mkdir(f"{d}/t")
        with output() as streams:
            p = run(d, ["-n", "2", "-t", "t"], stdin=picture, **streams, **kw)
        if (p.returncode, p.stderr) != (255, message):
            return f"status {p.returncode}, stderr {p.stderr!r}"
        if listing(f"{d}/t"):
            return f"left behind: {listing(f'{d}/t')}"
    return test


SCRATCH_FULL, OUTPUT_FAILED = b"write failed\n", b"kvpjet: write error\n"


def test_pipe_input(d):
    # cat pic | kvpjet: input that cannot be set back to its start.
    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p = subprocess.Popen(["kvpjet", "-n", "2", "-t", "."], executable=BIN, stdin=cat.stdout,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=d)
    cat.stdout.close()
    cat.stdin.write(SMALL)
    cat.stdin.close()
    out, err = p.communicate(timeout=WAIT)
    cat.wait()
    if (p.returncode, err) != (0, b"") or out != SMALL_OUT:
        return f"status {p.returncode}, stderr {err!r}, output right: {out == SMALL_OUT}"


def test_append_only_directory(d):
    # A name there cannot be removed once made; an unnamed file needs none.
    t = f"{d}/t"
    os.mkdir(t)
    done = subprocess.run(["chattr", "+a", t], capture_output=True, text=True)
    if done.returncode != 0:
        raise Skip(f"chattr +a refused here: {done.stderr.strip()}")
    try:
        p = run(d, ["-n", "2", "-t", "t"], stdin=SMALL)
        left = listing(t)
    finally:
        subprocess.run(["chattr", "-a", t])
    if (p.returncode, p.stderr) != (0, b"") or p.stdout != SMALL_OUT:
        return f"status {p.returncode}, stderr {p.stderr!r}, output right: {p.stdout == SMALL_OUT}"
    if left:
        return f"left behind: {left}"


def test_long_directory_name(d):
    # The directory's first 100 characters name no directory at all.
    t = os.path.join(d, "x" * 120)
    os.mkdir(t)
    p = run(d, ["-n", "2", "-t", t], stdin=SMALL)
    if (p.returncode, p.stderr) != (0, b"") or p.stdout != SMALL_OUT:
        return f"status {p.returncode}, stderr {p.stderr!r}, output right: {p.stdout == SMALL_OUT}"
    if listing(d) != ["x" * 120] or listing(t):
        return f"left behind: {listing(d)}, {listing(t)}"


def test_fallback_skips_taken_names(d):
    """Where unnamed files are refused (strace fails the unnamed open in
    the directory with EOPNOTSUPP), named files are made, skipping taken
    names. The run's second open there is that one: the first holds the
    directory, and every later one, relative to it, makes a named file."""
    need_strace()
    t = os.path.realpath(f"{d}/t")
    os.mkdir(t)
    with open(f"{d}/victim", "wb") as f:
        f.write(b"keep me")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # LeakSanitizer fails under ptrace
    proc = subprocess.Popen(["kvpjet", "-n", "2", "-t", t], executable=BIN, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    trace = f"{d}/trace"
    tracer = None
    try:
        # The run waits for its picture on standard input meanwhile.
        with open(f"{t}/kvps_{proc.pid}_0", "wb") as f:
            f.write(b"someone else's")
        os.symlink(f"{d}/victim", f"{t}/kvps_{proc.pid}_1")
        tracer = subprocess.Popen(["strace", "-o", trace, "-p", str(proc.pid), "-P", t,
                                   "-e", "trace=openat,unlink,unlinkat",
                                   "-e", "inject=openat:error=EOPNOTSUPP:when=2"],
                                  stderr=subprocess.PIPE)
        if b"attached" not in tracer.stderr.readline():
            return "strace did not attach"
        out, err = proc.communicate(SMALL, timeout=WAIT)
        tracer.wait(timeout=WAIT)
    finally:
        proc.kill()
        proc.wait()
        if tracer:
            tracer.kill()
            tracer.wait()
    if (proc.returncode, err) != (0, b"") or out != SMALL_OUT:
        return f"status {proc.returncode}, stderr {err!r}, output right: {out == SMALL_OUT}"
    # The unnamed file was refused, so the strip went to a named one, past
    # the two taken names.
    with open(trace) as f:
        text = f.read()
    injected = [line for line in text.splitlines() if "(INJECTED)" in line]
    if len(injected) != 1 or "O_TMPFILE" not in injected[0]:
        return f"the unnamed file was not refused:\n{text}"
    name = f'"(?:{re.escape(t)}/)?kvps_{proc.pid}_2"'
    # The open's flags as a set: 32-bit builds add O_LARGEFILE among them.
    made = [set(m.group(1).split("|"))
            for m in re.finditer(name + r", ([A-Z_|]+)[^\n]*= \d+$", text, re.M)]
    if not any({"O_RDWR", "O_CREAT", "O_EXCL", "O_NOFOLLOW"} <= flags for flags in made) or \
            not re.search(r"unlink(?:at\(\d+, |\()" + name + r"(?:, 0)?\)\s+= 0$", text, re.M):
        return f"the strip was not made and unnamed as {name}:\n{text}"
    with open(f"{d}/victim", "rb") as f:
        if f.read() != b"keep me":
            return "the link was followed: victim changed"
    with open(f"{t}/kvps_{proc.pid}_0", "rb") as f:
        if f.read() != b"someone else's":
            return "the planted file was changed"
    if listing(t) != [f"kvps_{proc.pid}_0", f"kvps_{proc.pid}_1"]:
        return f"scratch directory holds {listing(t)}, want only what was planted"


NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def reachable_for_nobody(path):
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def test_unwritable_scratch_directory(d):
    os.chmod(d, 0o755)
    program = reachable_copy(BIN)
    if not reachable_for_nobody(program) or not reachable_for_nobody(d):
        raise Skip(f"the temporary folder {tempfile.gettempdir()} is closed to other users")
    os.mkdir(f"{d}/t", 0o755)
    p = run(d, ["-n", "2", "-t", "t"], stdin=SMALL, preexec=as_nobody, program=program)
    if (p.returncode, p.stdout, p.stderr) != (255, b"", b"kvpjet: fopen error\n"):
        return f"status {p.returncode}, stdout {len(p.stdout)} bytes, stderr {p.stderr!r}"
    if listing(f"{d}/t"):
        return f"left behind: {listing(f'{d}/t')}"


def test_read_error_in_pixel_data(d):
    # strace fails the second read of the picture, inside its pixel data.
    need_strace()
    path = f"{d}/large.pic"
    with open(path, "wb") as f:
        f.write(LARGE)  # more than one read of 64 KiB
    os.mkdir(f"{d}/t")
    p = subprocess.run(["strace", "-o", "/dev/null", "-P", path, "-e", "trace=read",
                        "-e", "inject=read:error=EIO:when=2", BIN, "-n", "2", "-t", "t", "-f", path],
                       capture_output=True, cwd=d, timeout=WAIT,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if (p.returncode, p.stderr) != (255, f"{BIN}: fread error\n".encode()):
        return f"status {p.returncode}, stderr {p.stderr!r}"
    if listing(f"{d}/t"):
        return f"left behind: {listing(f'{d}/t')}"


def test_strip_cannot_be_read_back(d):
    # strace fails every read of a scratch strip. (It counts calls thread by
    # thread, so only the main thread's can be picked out from the loader's;
    # a helper's failure reaches the main thread as the full disk's does.)
    need_strace()
    os.mkdir(f"{d}/t")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", KV_THREADS="1")
    # The loader reads the libraries with pread too, before the picture.
    log = f"{d}/trace"
    subprocess.run(["strace", "-o", log, "-e", "trace=pread64,read", BIN, "-n", "2", "-t", "t"],
                   input=LARGE, capture_output=True, cwd=d, timeout=WAIT, env=env)
    with open(log) as f:
        calls = [line for line in f if line.startswith(("pread64(", "read(0,"))]
    loader = next(i for i, line in enumerate(calls) if line.startswith("read(0,"))
    p = subprocess.run(["strace", "-o", "/dev/null", "-e", "trace=pread64",
                        "-e", f"inject=pread64:error=EIO:when={loader + 1}+", BIN,
                        "-n", "2", "-t", "t"],
                       input=LARGE, capture_output=True, cwd=d, timeout=WAIT, env=env)
    if (p.returncode, p.stderr) != (255, f"{BIN}: fread error\n".encode()):
        return f"status {p.returncode}, stderr {p.stderr!r}"


def test_every_thread_count(d):
    # The stream does not depend on how the rows are shared out.
    os.mkdir(f"{d}/t")
    for n in (2, 3, 4):
        want = expected_stream(1443, MIXED_ROWS[:-1], n)
        for threads in (1, 2, 3, 8):
            p = run(d, ["-n", str(n), "-t", "t"], stdin=MIXED, threads=threads)
            if (p.returncode, p.stderr) != (0, b"") or p.stdout != want:
                return (f"n={n}, {threads} threads: status {p.returncode}, "
                        f"stderr {p.stderr!r}, stream right: {p.stdout == want}")
    if listing(f"{d}/t"):
        return f"left behind: {listing(f'{d}/t')}"


def sanitized():
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


# Three blocks of 14 jobs each, two of them read back from scratch strips.
@functools.cache
def big():
    picture = make_picture([[(x // 5 + y // 3) % 256 for x in range(1024)] for y in range(1024)])
    d = tempfile.mkdtemp(prefix="kvtest.")
    try:
        return picture, run(d, ["-t", d], stdin=picture, threads=1).stdout
    finally:
        shutil.rmtree(d)


def threads_refused(when):
    """strace fails the making of threads from the first, or from the third
    on: the helpers that started share the work, down to none."""
    def test(d):
        need_strace()
        emulator = emulated(BIN)
        if emulator and when == "1+":
            raise Skip(f"an emulator makes a thread of its own before the program's: {emulator}")
        os.mkdir(f"{d}/t")
        picture, want = big()
        trace = f"{d}/clone3.trace"
        p = subprocess.run(["strace", "-o", trace, "-e", "trace=clone3",
                            "-e", f"inject=clone3:error=EAGAIN:when={when}", BIN,
                            "-t", "t"], input=picture, capture_output=True, cwd=d,
                           timeout=WAIT, env=dict(os.environ, KV_THREADS="8",
                                                ASAN_OPTIONS="detect_leaks=0"))
        if (p.returncode, p.stderr) != (0, b"") or p.stdout != want:
            return (f"status {p.returncode}, stderr {p.stderr[-200:]!r}, "
                    f"stream right: {p.stdout == want}")
        # A run whose thread starts were never refused would show nothing.
        with open(trace) as f:
            if "(INJECTED)" not in f.read():
                return "no thread start was refused"
        if listing(f"{d}/t"):
            return f"left behind: {listing(f'{d}/t')}"
    return test


def test_small_address_space(d):
    # No room for some threads' stacks: those that started do the work.
    if sanitized():
        raise Skip("a sanitizer build cannot run under a small address space limit")
    emulator = emulated(BIN)
    if emulator:
        raise Skip(f"{emulator}; the emulator's code buffer alone takes 128 MB of address space")
    os.mkdir(f"{d}/t")
    picture, want = big()

    def small_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (65536 * 1024, 65536 * 1024))
    p = run(d, ["-t", "t"], stdin=picture, threads=8, preexec=small_address_space)
    if (p.returncode, p.stderr) != (0, b"") or p.stdout != want:
        return f"status {p.returncode}, stderr {p.stderr[-200:]!r}, stream right: {p.stdout == want}"
    if listing(f"{d}/t"):
        return f"left behind: {listing(f'{d}/t')}"


TESTS = [
    ("no scratch file is left after a run", test_success_leaves_nothing),
    ("a missing scratch directory", test_missing_directory),
    ("a planted link to a file is not followed", planted(link_to_victim, is_link)),
    ("a planted dangling link is not followed", planted(dangling_link, is_link)),
    ("a taken name does not stop the run", planted(file_at_third, is_their_file)),
    ("no names while the run lasts; mode 0600; killed, nothing left",
     test_names_gone_while_running),
    ("a scratch directory name longer than 100 characters", test_long_directory_name),
    ("named scratch files where unnamed ones are refused skip taken names",
     test_fallback_skips_taken_names),
    ("a read error in the pixel data is a failure", test_read_error_in_pixel_data),
    # Only the block's last flush can see the failure.
    ("a one-block picture on a full standard output",
     failing_run(OUTPUT_FAILED, make_picture([[1, 2, 3, 4, 5]]), full_output)),
    ("a strip that cannot be read back", test_strip_cannot_be_read_back),
    ("every thread count gives the same stream", test_every_thread_count),
    ("helpers refused from the first leave the work to the main thread", threads_refused("1+")),
    ("helpers refused from the third leave the work to those that started",
     threads_refused("3+")),
    ("helpers without room for their stacks leave the work to those that started",
     test_small_address_space),
    ("a full scratch disk ends a run with helper threads",
     failing_run(SCRATCH_FULL, LARGE, preexec=small_file_limit, threads=4)),
    ("two runs at once in one scratch directory", test_two_runs_at_once),
    ("a full scratch disk ends the run",
     failing_run(SCRATCH_FULL, LARGE, preexec=small_file_limit)),
    ("a full standard output ends the run", failing_run(OUTPUT_FAILED, SMALL, full_output)),
    ("a closed pipe on standard output ends the run",
     failing_run(OUTPUT_FAILED, SMALL, closed_pipe)),
    ("a closed standard output ends the run", failing_run(OUTPUT_FAILED, SMALL, closed_output)),
    ("standard input from a pipe", test_pipe_input),
]
# What only root may do: set a folder append-only, become another user.
ROOT_TESTS = [
    ("an append-only scratch directory", test_append_only_directory),
    ("an unwritable scratch directory, as an unprivileged user",
     test_unwritable_scratch_directory),
]


def in_fresh_directory(test):
    d = tempfile.mkdtemp(prefix="kvtest.")
    try:
        return test(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)


run_checks([(name, lambda test=test: in_fresh_directory(test))
            for name, test in (ROOT_TESTS if root_part() else TESTS)])
