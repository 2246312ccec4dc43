"""The package on bare systems: the Debian package this build makes, put
by apt into a fresh minbase chroot of each release it is meant for (one
made on Debian 12 on 12 and 13, one made on 13 on 13), its dependencies
fetched from the archive; every program answers --version there, and a
purge leaves nothing of the package behind. Needs root and the archive;
reported as a skip without them."""

import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

from kvtest import SKIP, as_root_in_own_namespace, run_checks, source_path
from package import ON_PATH, cpack

BUILD = os.path.dirname(os.path.abspath(sys.argv[1]))
CACHE = os.environ.get("KV_FRESH_ROOT", "/var/cache/kelvane-fresh")
MIRROR = os.environ.get("KV_CROSS_MIRROR", "http://deb.debian.org/debian")
# A package made on a release installs there and on those after it.
RELEASES = ["bookworm", "trixie"]
CHROOT_ENV = ["/usr/bin/env", "-i", "HOME=/root", "DEBIAN_FRONTEND=noninteractive",
              "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"]


def skip(reason):
    print(f"skip: {reason}")
    sys.exit(SKIP)


def this_release():
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields.get("VERSION_CODENAME", "").strip('"')


def shell(script, *args):
    """A bash script with the chroot helpers at hand; its output, or an error."""
    done = subprocess.run(["bash", "-c", f'set -euo pipefail; source "{source_path("scripts", "chroot.sh")}"; '
                           + script, "package_install", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{script.split()[0]} failed: {done.stdout[-800:]}{done.stderr[-800:]}")
    return done.stdout


def in_chroot(root, *command):
    return subprocess.run(["chroot", root, *CHROOT_ENV, *command], capture_output=True, text=True)


def installed_packages(root):
    listed = in_chroot(root, "dpkg-query", "-W", "-f", "${Package}:${Version}\n")
    return set(listed.stdout.split())


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True,
                          check=True).stdout.strip()


def deb_paths(deb):
    """The package's files, and its folders of its own (those named for it)."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    paths = []
    for line in listing.splitlines():
        path = line.split()[5].lstrip(".").rstrip("/")
        if path and (not line.startswith("d") or "kelvane" in path):
            paths.append(path)
    return paths


def install_run_purge(deb, release):
    """The package through its life on a bare release: an error text, or None."""
    try:
        return life_on(deb, release)
    except RuntimeError as e:
        return str(e)


def life_on(deb, release):
    base = os.path.join(CACHE, release)
    shell('make_minbase "$1" "$2"', release, base)
    root = tempfile.mkdtemp(prefix=f"{release}.package.", dir=CACHE)
    try:
        # The root open to apt's own user, as a root is.
        os.chmod(root, 0o755)
        shell('cp -a "$1/." "$2" && rm "$2/.complete" && cp /etc/resolv.conf "$2/etc/" && '
              'mount_system "$2"', base, root)
        shutil.copy(deb, os.path.join(root, "tmp"))
        inside = "/tmp/" + os.path.basename(deb)
        errors = []
        before = installed_packages(root)
        for step in (["apt-get", "update", "-qq"],
                     ["apt-get", "install", "-y", "-qq", "--no-install-recommends", inside]):
            done = in_chroot(root, *step)
            if done.returncode != 0:
                return f"{' '.join(step[:2])} on {release}: {done.stdout[-800:]}{done.stderr[-800:]}"
        depends = in_chroot(root, "dpkg-query", "-W", "-f", "${Depends}", "kelvane").stdout
        print(f"note: on {release}, Depends: {depends}; apt installed "
              f"{' '.join(sorted(installed_packages(root) - before))}")
        version = deb_field(deb, "Version")
        programs = [f"/usr/bin/{p}" for p in ON_PATH] + \
            [f"/usr/lib/kelvane/disks/disk1/{p}" for p in ("kvcfg", "INSTALL.EXE")]
        for program in programs:
            ran = in_chroot(root, program, "--version")
            if ran.returncode != 0 or not ran.stdout.endswith(f" {version}\n"):
                errors.append(f"{program} --version on {release}: status {ran.returncode}, "
                              f"{ran.stdout!r} {ran.stderr[-300:]!r}")
        done = in_chroot(root, "apt-get", "purge", "-y", "-qq", "kelvane")
        if done.returncode != 0:
            errors.append(f"purge on {release}: {done.stderr[-500:]}")
        listed = in_chroot(root, "dpkg", "-L", "kelvane")
        if listed.returncode == 0 or listed.stdout:
            errors.append(f"after the purge dpkg -L lists {listed.stdout[:300]!r}")
        status = in_chroot(root, "dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "kelvane").stdout
        if status.strip():
            errors.append(f"after the purge dpkg knows the package as {status!r}")
        left = [p for p in deb_paths(deb) if os.path.lexists(root + p)]
        left += [p for p in ("/etc/kelvane", "/etc/kelvane.cfg") if os.path.lexists(root + p)]
        if left:
            errors.append(f"after the purge on {release}: {left}")
        return "\n".join(errors) or None
    finally:
        shell('umount -R "$1" 2>/dev/null || umount -R -l "$1" || true; remove_tree "$1"', root)


def main():
    if os.geteuid() != 0:
        skip("needs root (debootstrap, chroot, apt)")
    if not shutil.which("debootstrap"):
        skip("debootstrap is not installed")
    try:
        urllib.request.urlopen(f"{MIRROR}/dists/trixie/Release", timeout=30).close()
    except OSError as e:
        skip(f"the archive {MIRROR} is not reachable: {e}")
    here = this_release()
    if here not in RELEASES:
        skip(f"made on {here or 'an unknown release'}, not bookworm or trixie")
    as_root_in_own_namespace()
    os.makedirs(CACHE, exist_ok=True)
    out = tempfile.mkdtemp(prefix="kvpackage.")
    try:
        failed = cpack(out)
        if failed:
            print(failed)
            sys.exit(1)
        deb = os.path.join(out, [n for n in os.listdir(out) if n.endswith(".deb")][0])
        machine = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                 text=True).stdout.strip()
        if deb_field(deb, "Architecture") != machine:
            skip(f"the package is for {deb_field(deb, 'Architecture')}, the chroots would be "
                 f"{machine}'s")
        run_checks([(f"the package made on {here} installs, runs and purges cleanly on {r}",
                     lambda r=r: install_run_purge(deb, r))
                    for r in RELEASES[RELEASES.index(here):]])
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
