# shellcheck shell=bash
# chroot.sh: sourced by the scripts that build and test in Debian chroots
# of their own (bash, set -euo pipefail, as root).
#
#   in_chroot DIR COMMAND...        COMMAND in DIR with a clean environment
#   mount_system DIR                DIR's proc, dev and sys; undone by unmount_all
#   unmount_all                     everything mount_system mounted (an EXIT trap)
#   remove_tree DIR                 DIR removed, never through a mount below it
#   install_missing DIR PACKAGE...  those of the packages not yet in DIR, by apt
#   make_minbase RELEASE DIR PACKAGE...
#                                   a minbase RELEASE debootstrapped into DIR with
#                                   the packages, once: later calls find it made
#
# Messages go through say, the caller's if it has one. KV_CROSS_MIRROR: the
# Debian mirror (default deb.debian.org). A caller that sets an EXIT trap of
# its own calls unmount_all from it.

declare -F say > /dev/null || say() { echo "${0##*/}: $*"; }
chroot_mirror=${KV_CROSS_MIRROR:-http://deb.debian.org/debian}

in_chroot() {   # in_chroot DIR COMMAND...: a clean environment, as CI's
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive "$@"
}

mount_system() {   # the kernel's file systems, which the suite's pty and mount cases need
  local dir=$1
  mount --bind "$dir" "$dir"   # a mount point, as a root is: the tests make private /tmp mounts
  mount -t proc proc "$dir/proc"
  mount --rbind /dev "$dir/dev"
  mount --rbind /sys "$dir/sys"
  mounted+=("$dir")
}

mounted=()
unmount_all() {
  local dir
  for dir in "${mounted[@]}"; do umount -R "$dir" 2>/dev/null || umount -R -l "$dir" || true; done
  mounted=()
}
trap unmount_all EXIT

remove_tree() {   # never through a mount: a bound source tree would go with it
  local dir=$1
  [ -e "$dir" ] || return 0
  if grep -q " ${dir}[/ ]" /proc/self/mounts; then
    echo "${0##*/}: $dir has mounts below it; not removed" >&2
    exit 1
  fi
  rm -rf --one-file-system "$dir"
}

install_missing() {   # install_missing DIR PACKAGE...: those not yet installed, with apt
  local dir=$1 p missing=()
  shift
  for p in "$@"; do
    in_chroot "$dir" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing in $dir: ${missing[*]}"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  in_chroot "$dir" apt-get update -qq
  in_chroot "$dir" apt-get install -y -qq --no-install-recommends "${missing[@]}" > "$dir.apt.log" \
    || { cat "$dir.apt.log"; exit 1; }
}

# make_minbase RELEASE DIR PACKAGE...: made by the first run that needs it,
# under DIR.lock, so that runs side by side wait for it rather than make it
# twice; DIR/.complete marks it whole.
make_minbase() {
  local release=$1 dir=$2 lock before
  shift 2
  exec {lock}> "$dir.lock"
  flock "$lock"
  if [ ! -e "$dir/.complete" ]; then
    remove_tree "$dir"
    say "debootstrap $release into $dir"
    debootstrap --variant=minbase "$release" "$dir" "$chroot_mirror" > "$dir.debootstrap.log" \
      || { tail -50 "$dir.debootstrap.log"; exit 1; }
    before=("${mounted[@]}")
    mount_system "$dir"
    install_missing "$dir" "$@"
    umount -R "$dir" 2>/dev/null || umount -R -l "$dir"
    mounted=("${before[@]}")   # the caller's mounts stay
    touch "$dir/.complete"
  fi
  exec {lock}>&-
}
