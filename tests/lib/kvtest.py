"""Tables of end-to-end cases: run a built program in a fresh directory and
compare its whole standard output, standard error and exit status."""

import atexit
import ctypes
import os
import resource
import shutil
import subprocess
import sys
import tempfile

# How long a test waits for a program to start, answer or end before it
# fails: long enough for a run under an emulator on a busy machine. Only
# whole long runs (large documents, another program's work on them) give
# themselves more.
WAIT = 60


def source_path(*parts):
    """A path in the source tree, which CMake hands every test in
    KV_SOURCE_DIR: the build folder may be anywhere."""
    return os.path.join(os.environ["KV_SOURCE_DIR"], *parts)


_ELF_MACHINES = {3: "i386", 21: "ppc64", 22: "s390", 40: "arm", 62: "x86-64", 183: "aarch64",
                 243: "riscv"}
# A 64-bit machine whose kernel runs the 32-bit programs of another machine
# itself: an x86-64 kernel runs i386 programs. (Not every arm64 processor
# has the 32-bit ARM instructions, so those go by qemu as any other.)
_RUNS_32_BIT = {("x86-64", 2, 1): ("i386", 1, 1)}


def elf_machine(path):
    """The ELF file's machine, word size and byte order, or None."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    machine = int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")
    return _ELF_MACHINES.get(machine, f"machine {machine}"), head[4], head[5]


def emulated(program):
    """Why a built program runs under an emulator here (its ELF machine,
    word size and byte order are not those of the Python running the test,
    nor a 32-bit form that this machine's kernel runs, so binfmt_misc hands
    it to one), or None."""
    built, here = elf_machine(program), elf_machine("/proc/self/exe")
    if built is None or built == here or _RUNS_32_BIT.get(here) == built:
        return None
    return (f"{os.path.basename(program)} is built for {built[0]} ({8 * 4 * built[1]}-bit) and runs"
            f" emulated on {here[0]} ({8 * 4 * here[1]}-bit)")


_CLONE_NEWNS, _CLONE_NEWUSER = 0x00020000, 0x10000000
_MS_REC, _MS_PRIVATE, _MS_BIND = 0x4000, 0x40000, 0x1000


def _under_tmp(path):
    """The top folder of /tmp that holds path, or None."""
    parts = os.path.realpath(path).split(os.sep)
    return os.sep.join(parts[:3]) if len(parts) > 2 and parts[1] == "tmp" else None


def _private_tmp_now(tmpdir, keep):
    """In this process: a mount namespace of its own, /tmp bound to tmpdir,
    and the folders of /tmp in keep bound again at their own paths, with
    the mounts below them. Raises
    OSError when the kernel or our rights refuse."""
    libc = ctypes.CDLL(None, use_errno=True)

    def must(result):
        if result != 0:
            errno = ctypes.get_errno()
            raise OSError(errno, os.strerror(errno))

    if os.geteuid() == 0:
        must(libc.unshare(_CLONE_NEWNS))
    else:
        # A user may mount in a user namespace of his own, where he is
        # himself and nobody else.
        uid, gid = os.geteuid(), os.getegid()
        must(libc.unshare(_CLONE_NEWUSER | _CLONE_NEWNS))
        for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"),
                           ("gid_map", f"{gid} {gid} 1")):
            with open(f"/proc/self/{name}", "w") as f:
                f.write(text)
    must(libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None))
    # Held in the new namespace, before /tmp is covered.
    held = [(top, os.open(top, os.O_PATH)) for top in keep]
    must(libc.mount(os.fsencode(tmpdir), b"/tmp", None, _MS_BIND, None))
    # With what is mounted below them: a checkout bound in at /tmp/TOP/clone
    # (as in a chroot) stays in sight.
    for top, fd in held:
        os.makedirs(top, exist_ok=True)
        must(libc.mount(f"/proc/self/fd/{fd}".encode(), os.fsencode(top), None, _MS_BIND | _MS_REC,
                        None))
        os.close(fd)


def private_tmp(tmpdir, keep=()):
    """A preexec_fn: the program sees tmpdir as /tmp, so files it keeps in
    /tmp (kvdp's lock file) are its own, whatever else runs on the machine.
    The folders of /tmp that hold the paths in keep, the working directory
    and the built programs stay where they are."""
    tops = {_under_tmp(p) for p in [*keep, os.getcwd(), *sys.argv[1:2]]}
    tops.discard(None)
    return lambda: _private_tmp_now(tmpdir, sorted(tops))


def _probe_private_tmp():
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run([sys.executable, "-c", "import sys; sys.exit(0)"],
                           preexec_fn=private_tmp(d), capture_output=True)
    return p.returncode == 0


_private_tmp_reason = None


def private_tmp_unavailable():
    """None when a private /tmp can be made here, or why not."""
    global _private_tmp_reason
    if _private_tmp_reason is None:
        try:
            ok = _probe_private_tmp()
            _private_tmp_reason = "" if ok else "a private /tmp failed"
        except subprocess.SubprocessError as e:
            _private_tmp_reason = f"no private mount namespace ({e})"
    return _private_tmp_reason or None


SKIP = 77   # the tables' status for "could not run here", which CMake tells ctest


def reachable_copy(program):
    """A copy of the program in a folder open to all, for runs as another
    user: the build's own folder may be closed to others (as below /root).
    Removed when this script ends."""
    folder = tempfile.mkdtemp(prefix="kvprogram.")
    os.chmod(folder, 0o755)
    atexit.register(shutil.rmtree, folder, True)
    return shutil.copy(program, folder)


class Skip(Exception):
    """Raised by a check that cannot run here, with the reason."""


def run_in_address_space(program, data, limit, out, tmpdir):
    """The program fed data on a pipe, its output into the open file out,
    under an address space of limit bytes (ulimit -v) with TMPDIR=tmpdir:
    (status, standard error). Skip under an emulator, whose own code buffer
    does not fit in such a limit."""
    why = emulated(program)
    if why:
        raise Skip(f"{why}, whose emulator needs more address space than the limit")

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    p = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE,
                         preexec_fn=limited, env=dict(os.environ, TMPDIR=tmpdir))
    _, err = p.communicate(data, timeout=600)
    return p.returncode, err


def root_part():
    """True in the run of a table's cases that need root's own powers (the
    test registered with --as-root), which ends here with SKIP where this
    process is not root; False in the run of the others."""
    if "--as-root" not in sys.argv[2:]:
        return False
    if os.geteuid() != 0:
        print("skip: these cases need root (another user, or what only root may set)")
        sys.exit(SKIP)
    return True


def as_root_in_own_namespace():
    """Runs this script again as root in a mount namespace of its own: the
    real root's, or a user's in a user namespace (where he may mount, but
    not make devices). Returns in the run again; where neither can be made,
    ends with SKIP and the reason."""
    if os.environ.get("KV_OWN_NAMESPACE"):
        return
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare += ["--user", "--map-root-user"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skip: needs root, or a user namespace, which is refused here: "
              f"{probe.stderr.strip()}")
        sys.exit(SKIP)
    sys.stdout.flush()
    os.execvpe(unshare[0], unshare + [sys.executable] + sys.argv,
               {**os.environ, "KV_OWN_NAMESPACE": "1"})


class Case:
    def __init__(self, name, args, stdout=b"", stderr=b"", status=0, files=None,
                 stdin=b"", check=None, setup=None, argv0=None, timeout=WAIT,
                 env=None, preexec=None, private_tmp=False):
        self.name = name
        self.args = list(args)
        self.stdout = stdout    # bytes, or a callable(bytes) -> error text or None
        self.stderr = stderr    # bytes, or a callable(bytes) -> error text or None
        self.status = status
        self.files = files or {}  # name -> bytes, written into the directory
        self.stdin = stdin
        self.check = check      # callable(directory) -> error text or None
        self.setup = setup      # callable(directory), run before the program
        self.argv0 = argv0
        self.timeout = timeout
        self.env = env          # callable(directory) -> environment, or None
        self.preexec = preexec  # run in the child before the program starts
        # The program sees the case's directory's "tmp" as /tmp.
        self.private_tmp = private_tmp


def first_difference(got, want):
    n = min(len(got), len(want))
    for i in range(n):
        if got[i] != want[i]:
            return i
    return n


def hexdump(data, around, width=16):
    start = max(0, around - 32) // width * width
    lines = []
    for off in range(start, min(len(data), around + 48), width):
        chunk = data[off:off + width]
        hexes = " ".join(f"{b:02x}" for b in chunk)
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
        lines.append(f"    {off:08x}  {hexes:<48}  {text}")
    return "\n".join(lines)


def compare(label, got, want):
    if callable(want):
        return want(got)
    if got == want:
        return None
    at = first_difference(got, want)
    return (f"{label} differs at offset {at} (got {len(got)} bytes, want {len(want)})\n"
            f"  got:\n{hexdump(got, at)}\n  want:\n{hexdump(want, at)}")


def write_files(directory, files):
    """Writes name -> bytes below the directory, making folders on the way."""
    for name, data in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def _judge_run(proc, case, directory):
    """What a run got wrong against its case: the streams and status, a
    stop that had to be forced, and the case's own check of the files."""
    errors = compare_run(proc, case.stdout, case.stderr, case.status)
    if getattr(proc, "error", None):
        errors.append(proc.error)
    if case.check:
        e = case.check(directory)
        if e:
            errors.append(e)
    return errors


def run_case(bindir, program, case):
    if isinstance(case, RunCase):
        return _run_extended_case(bindir, case.program or program, case)
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        write_files(directory, case.files)
        preexec = case.preexec
        if case.private_tmp:
            os.mkdir(os.path.join(directory, "tmp"))
            if not private_tmp_unavailable():
                inner = preexec
                tmp_now = private_tmp(os.path.join(directory, "tmp"), keep=[directory])
                preexec = (lambda: (tmp_now(), inner())) if inner else tmp_now
        if case.setup:
            case.setup(directory)
        argv0 = case.argv0 or program
        proc = subprocess.run([argv0] + case.args, executable=os.path.join(bindir, program),
                              input=case.stdin, capture_output=True, cwd=directory,
                              timeout=case.timeout,
                              env=case.env(directory) if case.env else None,
                              preexec_fn=preexec)
        return _judge_run(proc, case, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def guarded(check):
    """The check, with a failed run of a program it calls (an exception
    of its own or of subprocess, or a file it cannot read) as its error."""
    def run():
        try:
            return check()
        except (RuntimeError, subprocess.SubprocessError, ValueError) as e:
            return str(e)
    return run


def run_checks(checks, skipped=()):
    """Runs (name, callable) pairs, each returning an error text or None
    (or raising Skip); prints a line each and the closing count, and exits
    with the verdict. skipped: (name, reason) pairs of cases that cannot run
    here. Otherwise than a failure, a case that could not run makes the
    whole a skip."""
    failed = 0
    left_out = list(skipped)
    for name, reason in left_out:
        print(f"skip {name}: {reason}")
    for name, check in checks:
        try:
            error = check()
        except Skip as e:
            left_out.append((name, str(e)))
            print(f"skip {name}: {e}")
            continue
        if error:
            failed += 1
            print(f"FAIL {name}\n  " + error.replace("\n", "\n  "))
        else:
            print(f"ok   {name}")
    ran = len(checks) - failed - (len(left_out) - len(skipped))
    print(f"{ran} passed, {failed} failed" + (f", {len(left_out)} skipped" if left_out else ""))
    sys.exit(1 if failed else SKIP if left_out else 0)


def run_table(program, cases, bindir=None, left_out=0):
    """Runs every case (of the program in bindir, by default the one this
    script was given); prints a line each and the closing count. With cases
    left out (that could not run here) and none failed, the whole is a skip."""
    bindir = os.path.abspath(bindir or sys.argv[1])
    passed = failed = 0
    for case in cases:
        errors = run_case(bindir, program, case)
        if errors:
            failed += 1
            print(f"FAIL {case.name}")
            for e in errors:
                print("  " + e.replace("\n", "\n  "))
        else:
            passed += 1
            print(f"ok   {case.name}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else SKIP if left_out else 0)


def compare_run(proc, stdout, stderr, status):
    """The differences of a finished subprocess run from the expected
    standard output, standard error (bytes or callables, as in Case) and
    exit status, as a list of error texts."""
    errors = []
    for label, got, want in (("stdout", proc.stdout or b"", stdout),
                             ("stderr", proc.stderr or b"", stderr)):
        e = compare(label, got, want)
        if e:
            errors.append(e)
    if proc.returncode != status:
        errors.append(f"status {proc.returncode}, want {status}")
    return errors


# Cases that need more of the run: a working directory below the case's
# directory, standard output sent to a file, another program of the build,
# a program that stops itself to be acted on, and a clean-up.

import signal  # noqa: E402 (with the part that needs it)


class RunCase(Case):
    def __init__(self, name, args, cwd=None, stdout_to=None, program=None, paused=None,
                 cleanup=None, **fields):
        super().__init__(name, args, **fields)
        self.cwd = cwd          # the working directory, below the case's directory
        self.stdout_to = stdout_to  # a file to open for standard output (not captured)
        self.program = program  # another program of the build than the table's
        # callable(directory, pid) run once the program has stopped itself
        # (SIGSTOP), before it is continued; see run_stopping
        self.paused = paused
        self.cleanup = cleanup  # callable(directory), after the run, come what may


class Stopped:
    """What run_stopping gives: the finished run, as subprocess.run does."""

    def __init__(self, returncode, stdout, stderr, error):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.error = error  # text when the program never stopped itself


def run_stopping(argv, paused, timeout=WAIT, **popen):
    """Runs a program that stops itself (SIGSTOP) at a known point; calls
    paused(pid) while it is stopped, then continues it and waits for it."""
    proc = subprocess.Popen(argv, stdout=popen.pop("stdout", subprocess.PIPE),
                            stderr=subprocess.PIPE, stdin=subprocess.PIPE, **popen)
    _, status = os.waitpid(proc.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        out, err = proc.communicate(timeout=timeout)
        return Stopped(os.waitstatus_to_exitcode(status), out, err,
                       "the program ended without stopping at its pause point")
    paused(proc.pid)
    os.kill(proc.pid, signal.SIGCONT)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return Stopped(proc.returncode, out, err, f"still running after {timeout} s, killed")
    return Stopped(proc.returncode, out, err, None)


def _run_program(bindir, program, case, directory):
    argv0 = case.argv0 or program
    cwd = os.path.join(directory, case.cwd) if case.cwd else directory
    env = case.env(directory) if case.env else None
    stdout = open(case.stdout_to, "wb") if case.stdout_to else subprocess.PIPE
    try:
        if case.paused:
            return run_stopping([argv0] + case.args, lambda pid: case.paused(directory, pid),
                                timeout=case.timeout, executable=os.path.join(bindir, program),
                                cwd=cwd, env=env, preexec_fn=case.preexec, stdout=stdout)
        return subprocess.run([argv0] + case.args, executable=os.path.join(bindir, program),
                              input=case.stdin, stdout=stdout, stderr=subprocess.PIPE,
                              cwd=cwd, timeout=case.timeout, env=env,
                              preexec_fn=case.preexec)
    finally:
        if case.stdout_to:
            stdout.close()


def _run_extended_case(bindir, program, case):
    """run_case for the cases that use the later fields (cwd, stdout_to,
    program, paused, cleanup)."""
    directory = tempfile.mkdtemp(prefix="kvtest.")
    try:
        write_files(directory, case.files)
        if case.setup:
            case.setup(directory)
        proc = _run_program(bindir, program, case, directory)
        return _judge_run(proc, case, directory)
    finally:
        if case.cleanup:
            case.cleanup(directory)
        shutil.rmtree(directory, ignore_errors=True)
