"""The package at home: cpack makes the Debian package with every program
on PATH (and neither the installer nor kvcfg there), the manual pages
compressed, bash completion, the samples and the documents; lintian, where
it is installed, reports no error. cmake --install puts the same in place,
and the uninstall target leaves the prefix empty."""

import os
import shutil
import subprocess
import sys
import tempfile

from kvtest import elf_machine, run_checks, source_path

BUILD = os.path.dirname(os.path.abspath(sys.argv[1]))
ON_PATH = ["doscmd", "kvdp", "kvinstall", "kvpictopnm", "kvpjet", "kvps", "pnmtokvpic"]
# Debian's name of the architecture the programs are built for, by their ELF
# machine, word size and byte order.
DEB_ARCH = {("x86-64", 2, 1): "amd64", ("aarch64", 2, 1): "arm64", ("arm", 1, 1): "armhf",
            ("ppc64", 2, 1): "ppc64el", ("s390", 2, 2): "s390x"}
PAGES = ["doscmd", "kvcfg", "kvdp", "kvinstall", "kvpictopnm", "kvpjet", "kvps", "pnmtokvpic"]
EXAMPLES = sorted(name for name in os.listdir(source_path("examples"))
                  if name.rsplit(".", 1)[-1] in ("plt", "pic", "ppm", "pbm"))


def expected(prefix):
    files = {f"{prefix}/bin/{p}" for p in ON_PATH}
    files |= {f"{prefix}/share/man/man1/{p}.1.gz" for p in PAGES}
    files |= {f"{prefix}/share/bash-completion/completions/{p}" for p in ON_PATH}
    files |= {f"{prefix}/share/doc/kelvane/examples/{e}" for e in EXAMPLES}
    files |= {f"{prefix}/share/doc/kelvane/{d}" for d in ("copyright", "changelog.gz")}
    files |= {f"{prefix}/lib/kelvane/insert-disk", f"{prefix}/lib/kelvane/disks/disk1/INSTALL.EXE",
              f"{prefix}/lib/kelvane/disks/disk1/kvcfg"}
    return files


def check_listing(files, prefix):
    errors = []
    missing = expected(prefix) - files
    if missing:
        errors.append(f"missing {sorted(missing)}")
    for wrong in (f"{prefix}/bin/kvcfg", f"{prefix}/bin/install"):
        if wrong in files:
            errors.append(f"{wrong} is on PATH")
    stray = [f for f in files if f.endswith(".1")]
    if stray:
        errors.append(f"uncompressed manual pages {stray}")
    return errors


def package():
    with tempfile.TemporaryDirectory() as out:
        made = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD, capture_output=True,
                              text=True)
        if made.returncode != 0:
            return f"cpack failed: {made.stdout[-500:]}{made.stderr[-500:]}"
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        machine = elf_machine(os.path.join(BUILD, "bin", "kvdp"))
        arch = DEB_ARCH.get(machine, f"(no Debian name known for {machine})")
        if debs != [f"kelvane_3.1_{arch}.deb"]:
            return f"package files {debs} for programs built for {arch}"
        deb = os.path.join(out, debs[0])
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                                 check=True).stdout
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                 if not line.startswith("d")}
        errors = check_listing(files, "/usr")
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True,
                                 text=True).stdout
        if "libc6" not in depends:
            errors.append(f"dependencies not worked out: {depends!r}")
        if shutil.which("lintian"):
            lint = subprocess.run(["lintian", "--tag-display-limit", "0", deb],
                                  capture_output=True, text=True)
            found = [line for line in (lint.stdout + lint.stderr).splitlines()
                     if line.startswith("E:")]
            if found:
                errors.append("lintian errors:\n" + "\n".join(found))
        else:
            print("note: lintian is not installed; the package is not linted")
        return "\n".join(errors) or None


def install_and_uninstall():
    with tempfile.TemporaryDirectory() as root:
        prefix = os.path.join(root, "prefix")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            return f"cmake --install failed: {done.stderr[-500:]}"
        files = set()
        for top, _, names in os.walk(prefix):
            files |= {os.path.join(top, n) for n in names}
        errors = check_listing({f[len(prefix):] for f in files}, "")
        gone = subprocess.run(["cmake", "--build", BUILD, "--target", "uninstall"],
                              capture_output=True, text=True)
        if gone.returncode != 0:
            errors.append(f"uninstall failed: {gone.stdout[-500:]}")
        left = os.listdir(prefix) if os.path.isdir(prefix) else None
        if left != []:
            errors.append(f"after uninstall the prefix holds {left}")
        if f"removed {prefix}/bin/kvdp" not in gone.stdout:
            errors.append("uninstall does not say what it removed")
        return "\n".join(errors) or None


if __name__ == "__main__":
    run_checks([
        ("cpack makes the Debian package: its files, dependencies and lint", package),
        ("cmake --install puts the same in place; uninstall leaves the prefix empty",
         install_and_uninstall),
    ])
