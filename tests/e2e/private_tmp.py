"""The private /tmp that the tests give kvdp keeps the folders of /tmp that
hold the files a case names, and what is mounted below them: a checkout
bound in at /tmp/TOP/clone, as in a chroot, stays in sight. Needs root for
the mounts; skipped without."""

import ctypes
import os
import subprocess
import sys
import tempfile

from kvtest import private_tmp, private_tmp_unavailable

SKIP = 77
_CLONE_NEWNS, _MS_REC, _MS_PRIVATE, _MS_BIND = 0x00020000, 0x4000, 0x40000, 0x1000


def bound_then_private(source, point, then):
    """A preexec_fn: a mount namespace of its own where source is bound at
    point, then the private /tmp."""
    def run():
        libc = ctypes.CDLL(None, use_errno=True)
        for result in (libc.unshare(_CLONE_NEWNS),
                       libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None),
                       libc.mount(os.fsencode(source), os.fsencode(point), None, _MS_BIND, None)):
            if result != 0:
                raise OSError(ctypes.get_errno(), "mount")
        then()
    return run


def main():
    why = private_tmp_unavailable()
    if why or os.geteuid() != 0:
        print(f"skip: {why or 'the source is bound in by a mount, which needs root'}")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as top, tempfile.TemporaryDirectory(dir="/var/tmp") as away:
        with open(os.path.join(away, "house.plt"), "w") as f:
            f.write("drawn\n")
        clone = os.path.join(top, "clone")
        os.mkdir(clone)
        own_tmp = os.path.join(top, "own")
        os.mkdir(own_tmp)
        plot = os.path.join(clone, "house.plt")
        done = subprocess.run(["cat", plot], capture_output=True,
                              preexec_fn=bound_then_private(away, clone,
                                                            private_tmp(own_tmp, keep=[plot])))
        if done.returncode != 0 or done.stdout != b"drawn\n":
            print(f"FAIL a file of a checkout bound in below a folder of /tmp\n"
                  f"  status {done.returncode}: {done.stderr!r}")
            sys.exit(1)
        print("ok   a file of a checkout bound in below a folder of /tmp")


if __name__ == "__main__":
    main()
