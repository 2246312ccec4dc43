"""A scheduler of the tests' own: cupsd from a private configuration under
a temporary folder, listening on one loopback port, its filters and types
those of the machine with the build's beside them; stopped by stop()."""

import atexit
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from kvtest import WAIT

SERVERBIN = "/usr/lib/cups"
DATADIR = "/usr/share/cups"

FILTERS = ("kelvane-pictops", "kelvane-plottops")
# What the filters run.
PROGRAMS = ("kvps", "kvpictopnm", "kvplottops")


def reachable_filters(bindir):
    """The build's filters (name -> path), copied with the programs they
    run into a folder that CUPS' lp user can reach, as an installed system
    has them: the checkout may lie where lp cannot go (below /root).
    Removed when this script ends."""
    folder = tempfile.mkdtemp(prefix="kvfilters.")
    os.chmod(folder, 0o755)
    atexit.register(shutil.rmtree, folder, True)
    copied = os.path.join(folder, "bin")
    os.mkdir(copied)
    os.chmod(copied, 0o755)
    for name in PROGRAMS:
        if os.path.exists(os.path.join(bindir, name)):
            shutil.copy(os.path.join(bindir, name), copied)
    filters = {}
    for name in FILTERS:
        with open(os.path.join(os.path.dirname(bindir), "cups", "filter", name)) as f:
            text, n = re.subn(r"^bindir='[^']*'$", f"bindir='{copied}'", f.read(), 1, re.M)
        if n != 1:
            raise RuntimeError(f"{name} names no bindir to point at the copies")
        filters[name] = os.path.join(folder, name)
        with open(filters[name], "w") as f:
            f.write(text)
        os.chmod(filters[name], 0o755)
    return filters


CUPSD_CONF = """\
LogLevel debug
MaxLogSize 0
ErrorPolicy abort-job
Listen 127.0.0.1:{port}
Browsing No
WebInterface No
DefaultAuthType None
DefaultEncryption Never
MaxJobs 0
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""

FILES_CONF = """\
ServerRoot {root}/etc
ServerBin {root}/bin
DataDir {root}/data
RequestRoot {root}/spool
TempDir {root}/spool/tmp
CacheDir {root}/cache
StateDir {root}/state
AccessLog {root}/log/access_log
ErrorLog {root}/log/error_log
PageLog {root}/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
Sandboxing Relaxed
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def unavailable():
    """Why no cupsd can be started here, or None."""
    if not os.path.exists("/usr/sbin/cupsd"):
        return "cupsd is not installed (Debian package cups-daemon): scripts/setup.sh"
    if os.geteuid() != 0:
        return "cupsd runs its filters as lp only when started as root"
    for tool in ("lp", "lpadmin", "lpstat"):
        if not shutil.which(tool):
            return f"{tool} is not installed (Debian package cups-client)"
    return None


def _mirror(source, target, extra, below=None):
    """target: a folder of links to each entry of source, with the
    entries of extra (name -> path) beside them, as links too; the folders
    named in below (name -> (source, extra)) are mirrored the same way."""
    below = below or {}
    os.makedirs(target)
    # Whatever the umask: cupsd runs no filter from a folder its group can write.
    os.chmod(target, 0o755)
    for name in os.listdir(source):
        if name not in extra and name not in below:
            os.symlink(os.path.join(source, name), os.path.join(target, name))
    for name, path in extra.items():
        os.symlink(path, os.path.join(target, name))
    for name, (inner, inner_extra) in below.items():
        _mirror(inner, os.path.join(target, name), inner_extra)


class Cupsd:
    def __init__(self, root, filters, mime):
        """filters: name -> path of a filter program; mime: name -> path
        of a .types or .convs file."""
        self.root = root
        self.port = free_port()
        os.makedirs(root, exist_ok=True)
        os.chmod(root, 0o755)
        for d in ("etc", "etc/ppd", "cache", "state", "log", "out"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
            os.chmod(os.path.join(root, d), 0o755)
        os.makedirs(os.path.join(root, "spool", "tmp"))
        os.chown(os.path.join(root, "spool"), 0, 7)
        os.chmod(os.path.join(root, "spool"), 0o710)
        os.chown(os.path.join(root, "spool", "tmp"), 0, 7)
        os.chmod(os.path.join(root, "spool", "tmp"), 0o1770)
        # The file: queues' output is written by the scheduler's lp user.
        os.chown(os.path.join(root, "out"), 7, 7)
        # The machine's programs and data, with the build's filters and
        # types among them.
        _mirror(SERVERBIN, os.path.join(root, "bin"), {},
                {"filter": (os.path.join(SERVERBIN, "filter"), filters)})
        _mirror(DATADIR, os.path.join(root, "data"), {},
                {"mime": (os.path.join(DATADIR, "mime"), mime)})
        with open(os.path.join(root, "etc", "cupsd.conf"), "w") as f:
            f.write(CUPSD_CONF.format(port=self.port))
        with open(os.path.join(root, "etc", "cups-files.conf"), "w") as f:
            f.write(FILES_CONF.format(root=root))
        self.env = dict(os.environ, CUPS_SERVER=f"127.0.0.1:{self.port}",
                        CUPS_SERVERROOT=os.path.join(root, "etc"))
        self.proc = None

    def start(self, timeout=WAIT):
        """Starts the scheduler; None once it answers, or why not."""
        etc = os.path.join(self.root, "etc")
        self.proc = subprocess.Popen(
            ["/usr/sbin/cupsd", "-f", "-c", os.path.join(etc, "cupsd.conf"),
             "-s", os.path.join(etc, "cups-files.conf")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for _ in range(timeout * 10):
            if self.proc.poll() is not None:
                return f"cupsd ended with status {self.proc.returncode}: {self.log()[-1500:]}"
            done = subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True, text=True)
            if "is running" in done.stdout and "not" not in done.stdout:
                return None
            time.sleep(0.1)
        return "cupsd did not answer: " + self.log()[-1500:]

    def run(self, *argv, check=True):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: status {done.returncode}: "
                               f"{done.stdout}{done.stderr}")
        return done

    def log(self):
        try:
            with open(os.path.join(self.root, "log", "error_log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
