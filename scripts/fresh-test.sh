#!/usr/bin/env bash
# fresh-test.sh RELEASE [--user] [--demo]: the README's test command
# (scripts/test.sh; with --demo its first, scripts/demo.sh) run from a clone
# of this checkout's HEAD in a fresh minbase Debian RELEASE (bookworm or
# trixie), as a new machine has it: as root, or with --user as a new user
# with passwordless sudo and umask 0002, through su -.
#
# Needs root. The minbase system is debootstrapped once into KV_FRESH_ROOT
# (default /var/cache/kelvane-fresh) and copied for each run; the copy is
# removed afterwards unless KV_FRESH_KEEP is set. KV_JOBS: the jobs the run
# may use (default: the processors).
set -euo pipefail

usage="usage: fresh-test.sh bookworm|trixie [--user] [--demo]"
release=${1:?$usage}
shift
case $release in bookworm | trixie) ;; *) echo "$usage" >&2; exit 2 ;; esac
user=
command=scripts/test.sh
inner=
for option; do
  case $option in
    --user) user=kvuser ;;
    --demo) command=scripts/demo.sh ;;
    --in-namespace) inner=yes ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-test.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
self=$(realpath "$0")
cd "$(dirname "$self")/.."
src=$PWD
root=$(realpath -m "${KV_FRESH_ROOT:-/var/cache/kelvane-fresh}")
jobs=${KV_JOBS:-$(nproc)}
say() { echo "fresh-test $release${user:+ --user}: $*"; }

# Every mount below vanishes with this private mount namespace, whatever
# ends the run.
if [ -z "$inner" ]; then
  command -v debootstrap > /dev/null || scripts/setup.sh debootstrap
  mkdir -p "$root"
  exec unshare --mount --propagation private "$self" "$release" "$@" --in-namespace
fi
source scripts/chroot.sh

head=$(git -C "$src" rev-parse HEAD)
[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ] ||
  say "changes not committed are left out: the run is of HEAD"
base=$root/$release
run=$root/$release.run.$$
make_minbase "$release" "$base"

finish() {
  unmount_all
  if [ -n "${KV_FRESH_KEEP-}" ]; then say "kept $run"; else remove_tree "$run"; rm -f "$run.apt.log"; fi
}
trap finish EXIT

say "copying $base to $run"
cp -a "$base" "$run"
rm "$run/.complete"
cp /etc/resolv.conf "$run/etc/resolv.conf"
mount_system "$run"

if [ -n "$user" ]; then
  install_missing "$run" sudo
  in_chroot "$run" useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" > "$run/etc/sudoers.d/$user"
  chmod 0440 "$run/etc/sudoers.d/$user"
  home=/home/$user
else
  home=/root
fi

# What is committed, cloned as its owner would: under its umask, its own.
checkout=$home/kelvane
mask=0022
[ -n "$user" ] && mask=0002
(umask $mask && git clone -q --no-hardlinks "$src" "$run$checkout" &&
  git -C "$run$checkout" checkout -q --detach "$head")
[ -z "$user" ] || in_chroot "$run" chown -R "$user:$user" "$checkout"

if [ -n "$user" ]; then
  step="su - $user -c 'umask $mask && cd $checkout && KV_JOBS=$jobs $command'"
else
  step="umask $mask && cd $checkout && KV_JOBS=$jobs $command"
fi
say "$command at $(git -C "$src" log -1 --format='%h %s' "$head" | cut -c1-60)"
# A root of its own rather than a chroot: a chrooted process may not make
# a user namespace, which the tests make for what only root may do
# otherwise. The machine's own root is let go once inside.
started=$(date +%s)
status=0
unshare --mount --propagation private /bin/sh -c '
  cd "$1" && mkdir -p .host && pivot_root . .host &&
  exec chroot . /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c "umount -R -l /.host && rmdir /.host && $2"' fresh "$run" "$step" || status=$?
say "$command ended with status $status after $(( $(date +%s) - started )) s"
exit $status
