"""The package at home: cpack makes the Debian package with every program
on PATH (and neither the installer nor kvcfg there), the manual pages
compressed, bash completion, the samples and the documents, and a long
description of plain lines; lintian, where it is installed, reports no
error and no missing hardening. cmake --install puts the same in place,
also from a fresh tree where only what scripts/demo.sh builds was built;
the uninstall target leaves the prefix empty, whatever ran since, and
removes nothing outside it, nor a folder that was there before the
install or holds anything of the user's."""

import os
import shutil
import subprocess
import sys
import tempfile

from kvtest import run_checks, source_path
from product import VERSION

BUILD = os.path.dirname(os.path.abspath(sys.argv[1]))
ON_PATH = ["doscmd", "kvdp", "kvinstall", "kvpictopnm", "kvpjet", "kvpjettoppm",
           "kvplottops", "kvps", "pnmtokvpic"]
PAGES = ["doscmd", "kvcfg", "kvdp", "kvinstall", "kvpictopnm", "kvpjet", "kvpjettoppm",
         "kvplottops", "kvps", "pnmtokvpic"]
EXAMPLES = sorted(name for name in os.listdir(source_path("examples"))
                  if name.rsplit(".", 1)[-1] in ("plt", "pic", "ppm", "pbm"))


def expected(prefix):
    files = {f"{prefix}/bin/{p}" for p in ON_PATH}
    files |= {f"{prefix}/share/man/man1/{p}.1.gz" for p in PAGES}
    files |= {f"{prefix}/share/bash-completion/completions/{p}" for p in ON_PATH}
    files |= {f"{prefix}/share/doc/kelvane/examples/{e}" for e in EXAMPLES}
    files |= {f"{prefix}/share/doc/kelvane/{d}" for d in ("README", "copyright", "changelog.gz")}
    files |= {f"{prefix}/lib/kelvane/insert-disk", f"{prefix}/lib/kelvane/disks/disk1/INSTALL.EXE",
              f"{prefix}/lib/kelvane/disks/disk1/kvcfg"}
    # Printing through CUPS, the types and thumbnails of the desktop.
    files |= {f"{prefix}/lib/cups/filter/{f}" for f in ("kelvane-pictops", "kelvane-plottops")}
    files |= {f"{prefix}/share/cups/mime/kelvane.{e}" for e in ("types", "convs")}
    files |= {f"{prefix}/share/mime/packages/kelvane.xml",
              f"{prefix}/share/thumbnailers/kelvane.thumbnailer",
              f"{prefix}/lib/kelvane/kelvane-thumbnailer"}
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


def cpack(out):
    """The package made into out, or why not."""
    made = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD, capture_output=True,
                          text=True)
    return None if made.returncode == 0 else f"cpack failed: {made.stdout[-500:]}{made.stderr[-500:]}"


def cache_value(name):
    """A variable of the build's CMake cache, or None."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.split(":", 1)[0] == name and "=" in line:
                return line.split("=", 1)[1].strip()
    return None


def deb_arch():
    """Debian's name of the architecture the programs are built for: a
    cross build's toolchain file gives it; a native build is this
    machine's. None for a toolchain file that does not give it."""
    if cache_value("CMAKE_TOOLCHAIN_FILE"):
        return cache_value("KV_DEB_ARCH")
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def package():
    with tempfile.TemporaryDirectory() as out:
        failed = cpack(out)
        if failed:
            return failed
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        arch = deb_arch()
        if arch is None:
            return "a cross build whose toolchain file does not set KV_DEB_ARCH"
        if debs != [f"kelvane_{VERSION}_{arch}.deb"]:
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
        # The programs that show what ours make, by Debian's policy for each.
        for field, wanted in (("Recommends", {"netpbm"}), ("Suggests", {"ghostscript", "hp2xx"})):
            named = subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True,
                                   text=True).stdout
            missing = wanted - {p.strip().split()[0] for p in named.split(",") if p.strip()}
            if missing:
                errors.append(f"{field} lacks {sorted(missing)}: {named.strip()!r}")
        # A line of the long description that starts with two spaces is shown as it is.
        long = subprocess.run(["dpkg-deb", "-f", deb, "Description"], capture_output=True,
                              text=True).stdout.splitlines()[1:]
        if not long or any(not line.startswith(" ") or line.startswith("  ") for line in long):
            errors.append(f"long description not of plain lines: {long}")
        if shutil.which("lintian"):
            # Down to the information level, where the hardening tags are.
            lint = subprocess.run(["lintian", "-I", "--tag-display-limit", "0", deb],
                                  capture_output=True, text=True)
            found = [line for line in (lint.stdout + lint.stderr).splitlines()
                     if line.startswith("E:") or " hardening-" in line]
            if found:
                errors.append("lintian errors and hardening tags:\n" + "\n".join(found))
        else:
            print("note: lintian is not installed; the package is not linted")
        return "\n".join(errors) or None


def installed(prefix, build=BUILD):
    """cmake --install into prefix: the files put in place (below the
    prefix, as /bin/kvdp and so on), or an error text."""
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return f"cmake --install failed: {done.stderr[-500:]}"
    files = set()
    for top, _, names in os.walk(prefix):
        files |= {os.path.join(top, n)[len(prefix):] for n in names}
    return files


def uninstall():
    return subprocess.run(["cmake", "--build", BUILD, "--target", "uninstall"],
                          capture_output=True, text=True)


def install_package_uninstall():
    """Between the install and the uninstall, cpack installs the package's
    files into a folder of its own, as /usr."""
    with tempfile.TemporaryDirectory() as root:
        prefix = os.path.join(root, "prefix")
        files = installed(prefix)
        if isinstance(files, str):
            return files
        errors = check_listing(files, "")
        failed = cpack(os.path.join(root, "package"))
        if failed:
            errors.append(failed)
        gone = uninstall()
        if gone.returncode != 0:
            errors.append(f"uninstall failed: {gone.stdout[-500:]}")
        left = os.listdir(prefix) if os.path.isdir(prefix) else None
        if left != []:
            errors.append(f"after uninstall the prefix holds {left}")
        if f"removed {prefix}/bin/kvdp" not in gone.stdout:
            errors.append("uninstall does not say what it removed")
        return "\n".join(errors) or None


def uninstall_stays_inside():
    """A folder of the prefix swapped since for a link to a folder outside:
    uninstall removes the rest and keeps what lies outside, and says so."""
    with tempfile.TemporaryDirectory() as root:
        prefix = os.path.join(root, "prefix")
        files = installed(prefix)
        if isinstance(files, str):
            return files
        doc = os.path.join(prefix, "share", "doc", "kelvane")
        outside = os.path.join(root, "outside")
        os.rename(doc, outside)
        os.symlink(outside, doc)
        before = sorted(os.listdir(outside))
        gone = uninstall()
        errors = []
        if gone.returncode != 0:
            errors.append(f"uninstall failed: {gone.stdout[-500:]}")
        if sorted(os.listdir(outside)) != before:
            errors.append(f"outside the prefix {before} became {sorted(os.listdir(outside))}")
        if os.path.exists(os.path.join(prefix, "bin", "kvdp")):
            errors.append("the files inside the prefix stayed")
        if f"kept {doc}/README: its folder leads out of {prefix}" not in gone.stdout:
            errors.append(f"uninstall does not say what it kept: {gone.stdout[-500:]}")
        return "\n".join(errors) or None


def tree(top):
    """Every folder (ending in a slash) and file below top, from top."""
    found = set()
    for at, folders, names in os.walk(top):
        found |= {os.path.join(at, n)[len(top):] + "/" for n in folders}
        found |= {os.path.join(at, n)[len(top):] for n in names}
    return found


def uninstall_keeps_others():
    """Folders that were there before the install stay, however empty, and
    so do the user's files, before and after, whatever the prefix's name
    holds (a pattern's characters included); a folder that two installs
    made goes. A second uninstall removes nothing."""
    theirs = ["/lib/", "/share/", "/share/man/", "/share/man/man1/", "/share/doc/",
              "/share/bash-completion/", "/share/bash-completion/completions/", "/bin/",
              "/bin/myscript"]
    cases = [  # prefix's name, there before, installs, the user's file after
        ("prefix", [], 2, None),
        ("prefix", theirs, 1, "/share/doc/kelvane/notes"),
        ("inst[1]", theirs, 1, "/share/doc/kelvane/notes"),
        ("inst[1]", [], 1, "/lib/kelvane/disks/disk1/notes"),
        ("a*b?", theirs, 2, None),
    ]
    errors = []
    for name, before, installs, after in cases:
        with tempfile.TemporaryDirectory() as root:
            prefix = os.path.join(root, name)
            os.mkdir(prefix)
            for path in before:
                if path.endswith("/"):
                    os.makedirs(prefix + path)
                else:
                    open(prefix + path, "w").close()
            for _ in range(installs):
                files = installed(prefix)
                if isinstance(files, str):
                    return files
            if after:
                open(prefix + after, "w").close()
            gone = uninstall()
            again = uninstall()
            left = tree(prefix)
            want = set(before)
            if after:
                want |= {after} | {after[:at + 1] for at in range(len(after))
                                   if after[at] == "/" and at}
            case = f"{name} with {len(before)} there before, {installs} installs"
            if gone.returncode != 0 or again.returncode != 0:
                errors.append(f"{case}: uninstall failed: {gone.stdout[-300:]}{again.stdout[-300:]}")
            if left != want:
                errors.append(f"{case}: lost {sorted(want - left)}, left {sorted(left - want)}")
            if "removed" in again.stdout:
                errors.append(f"{case}: a second uninstall removed {again.stdout[-300:]}")
    return "\n".join(errors) or None


def toolchain():
    """The build's toolchain file options (a cross build's), or none."""
    chosen = cache_value("CMAKE_TOOLCHAIN_FILE")
    return ["--toolchain", chosen] if chosen else []


def demo_build_installs():
    """A fresh tree where only the target that scripts/demo.sh builds was
    built installs whole."""
    with tempfile.TemporaryDirectory() as root:
        tree = os.path.join(root, "build")
        for step in (["cmake", "-S", source_path(), "-B", tree, *toolchain()],
                     ["cmake", "--build", tree, "-j", "4", "--target", "installable"]):
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                return f"{' '.join(step[:2])} failed: {done.stdout[-500:]}{done.stderr[-500:]}"
        files = installed(os.path.join(root, "prefix"), tree)
        if isinstance(files, str):
            return files
        return "\n".join(check_listing(files, "")) or None


if __name__ == "__main__":
    run_checks([
        ("cpack makes the Debian package: its files, relations and lint", package),
        ("cmake --install puts the same in place; after cpack, uninstall leaves the prefix empty",
         install_package_uninstall),
        ("uninstall removes nothing outside the prefix", uninstall_stays_inside),
        ("uninstall keeps the folders and files that are not the install's", uninstall_keeps_others),
        ("what the demo builds in a fresh tree installs whole", demo_build_installs),
    ])
