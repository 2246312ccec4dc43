#!/usr/bin/env bash
# cross-test.sh ARCH [RELEASE]: the project built for ARCH (arm64, armel,
# armhf, i386, ppc64el, riscv64 or s390x) by Debian's cross compiler in a
# chroot of Debian RELEASE (bookworm or 12, the default; trixie or 13),
# every test run there, under qemu where the machine cannot run ARCH's
# programs itself, the package made and linted, and what the programs make
# of the bundled samples compared byte for byte with the amd64 build's.
#
# Exit status: 0 passed; 1 failed; 2 a usage error or no root; 3 the
# Debian archive does not serve ARCH's libraries for RELEASE (it answers
# 404, or has no such packages), so nothing was tested.
#
# Needs root. A chroot is an amd64 Debian with the target's libraries as
# multiarch packages (two architectures' libnetpbm-dev cannot be installed
# side by side, so not on this machine); each is made once and kept in
# KV_CROSS_ROOT/RELEASE/ARCH (KV_CROSS_ROOT default /var/cache/kelvane-cross).
# KV_JOBS: the build's and ctest's jobs (default: the processors). Several
# architectures and releases may run at once; runs of one architecture on
# one release take turns.
set -euo pipefail

usage="usage: cross-test.sh arm64|armel|armhf|i386|ppc64el|riscv64|s390x [bookworm|12|trixie|13]"
arch=${1:?$usage}
# The compiler's triplet, the libraries' multiarch folder, the qemu that runs
# the target's programs where the kernel does not, and the target's loader.
case $arch in
  arm64)   triplet=aarch64-linux-gnu     qemu=aarch64 loader=ld-linux-aarch64.so.1 ;;
  armel)   triplet=arm-linux-gnueabi     qemu=arm     loader=ld-linux.so.3 ;;
  armhf)   triplet=arm-linux-gnueabihf   qemu=arm     loader=ld-linux-armhf.so.3 ;;
  i386)    triplet=i686-linux-gnu        qemu=i386    loader=ld-linux.so.2 ;;
  ppc64el) triplet=powerpc64le-linux-gnu qemu=ppc64le loader=ld64.so.2 ;;
  riscv64) triplet=riscv64-linux-gnu     qemu=riscv64 loader=ld-linux-riscv64-lp64d.so.1 ;;
  s390x)   triplet=s390x-linux-gnu       qemu=s390x   loader=ld64.so.1 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
multiarch=$triplet
[ "$arch" = i386 ] && multiarch=i386-linux-gnu
case ${2:-bookworm} in
  bookworm | 12) release=bookworm ;;
  trixie | 13)   release=trixie ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "cross-test.sh: needs root (chroot, mounts, binfmt_misc)" >&2; exit 2; }
self=$(realpath "$0")
cd "$(dirname "$self")/.."
src=$PWD
root=$(realpath -m "${KV_CROSS_ROOT:-/var/cache/kelvane-cross}")
jobs=${KV_JOBS:-$(nproc)}
chroot_dir=$root/$release/$arch
base=$root/$release/base
say() { echo "cross-test $arch $release: $*"; }
. scripts/chroot.sh

# What the tests use, of the build machine's architecture (g++ for the
# benchmarks' floor program), and the target's compiler and libraries.
native=(cmake make g++ python3 python3-pexpect python3-pyte tmux ghostscript hp2xx netpbm strace time
        locales file lintian dpkg-dev binutils mandoc groff-base git e2fsprogs mount
        cups cups-client cups-filters cups-ipp-utils shared-mime-info xdg-utils libglib2.0-bin)
target=("crossbuild-essential-$arch" "libncurses-dev:$arch" "libgtest-dev:$arch"
        "libnetpbm-dev:$arch")

# Mounts made below vanish with this private mount namespace, whatever
# ends the run.
if [ "${3-}" != --in-namespace ]; then
  mkdir -p "$root/$release"
  # Runs side by side would meet in apt, which does not wait for its lock.
  flock "$root/setup.lock" scripts/setup.sh debootstrap qemu-user-static
  exec unshare --mount --propagation private "$self" "$arch" "$release" --in-namespace
fi

# The part every chroot shares, made once by the first run that needs it.
make_base() {
  make_minbase "$release" "$base" "${native[@]}"
}

# Where apt's log shows that the archive lacks the target's packages (an
# index or a package of ARCH's that answers 404, or no such package for
# ARCH), the run says so and ends with a status of its own.
not_served() {
  local why
  why=$(grep -m1 -E "(_$arch\.deb|binary-$arch/[^ ]*) +404 +Not Found|Unable to locate package [^ ]*:$arch\b|Package '?[^ ]*:$arch'? (is not available|has no installation candidate)" \
        "$@" 2>/dev/null || true)
  [ -n "$why" ] || return 0
  say "the archive does not serve $arch's libraries for $release: ${why#*: }"
  exit 3
}

make_chroot() {
  if [ ! -e "$chroot_dir/.complete" ]; then
    make_base
    remove_tree "$chroot_dir"
    say "making $chroot_dir"
    cp -a "$base" "$chroot_dir"
    rm "$chroot_dir/.complete"
    in_chroot "$chroot_dir" dpkg --add-architecture "$arch"
    # The package lists again, with the target's.
    cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
    if ! in_chroot "$chroot_dir" apt-get update -qq > "$chroot_dir.update.log" 2>&1; then
      cat "$chroot_dir.update.log"
      not_served "$chroot_dir.update.log"
      exit 1
    fi
  fi
  mount_system "$chroot_dir"
  if ! (install_missing "$chroot_dir" "${native[@]}" "${target[@]}") 2>&1 | tee "$chroot_dir.install.log"; then
    not_served "$chroot_dir.install.log" "$chroot_dir.apt.log"
    exit 1
  fi
  # The target's own C.UTF-8 where qemu looks first for the files that its
  # programs open: the chroot's is amd64's, which a big-endian C library
  # cannot read. The qemu is this machine's (binfmt_misc's F flag), and
  # looks in /etc/qemu-binfmt/ARCH (Debian 12's) or /usr/gnemul/qemu-ARCH
  # (Debian 13's).
  local prefix=$chroot_dir/etc/qemu-binfmt/$qemu gnemul=$chroot_dir/usr/gnemul/qemu-$qemu
  if [ ! -d "$prefix/usr/lib/locale/C.utf8" ]; then
    rm -rf "$chroot_dir/tmp/libc-bin"
    mkdir -p "$chroot_dir/tmp/libc-bin" "$prefix"
    in_chroot "$chroot_dir" sh -c "cd /tmp/libc-bin && apt-get download -qq libc-bin:$arch 2>/dev/null"
    dpkg-deb --fsys-tarfile "$chroot_dir"/tmp/libc-bin/libc-bin_*.deb | tar -x -C "$prefix" ./usr/lib/locale/C.utf8
    rm -rf "$chroot_dir/tmp/libc-bin"
  fi
  if [ ! -L "$gnemul" ]; then
    mkdir -p "${gnemul%/*}"
    ln -s "/etc/qemu-binfmt/$qemu" "$gnemul"
  fi
  touch "$chroot_dir/.complete"
}

# binfmt_misc runs the target's programs through qemu. An entry's magic and
# mask go to the kernel as \x escapes in text: raw bytes would end the
# magic at its first zero byte, and so short a magic catches every program
# of the machine. Debian 12's qemu-user-static keeps them as update-binfmts
# templates ("magic \x7f..." lines), Debian 13's as systemd binfmt.d lines
# (":qemu-ARCH:M:offset:magic:mask:interpreter:flags"), in the same text.
register_qemu() {
  local template name=qemu-$qemu magic mask offset interpreter flags=F given
  local entry=/proc/sys/fs/binfmt_misc/$name escaped='^(\\x[0-9a-f]{2})+$'
  if [ -e "$entry" ]; then
    echo "cross-test.sh: the binfmt_misc entry $name cannot start $arch programs in the chroot" \
         "(it needs the F flag, or its interpreter in the chroot):" >&2
    cat "$entry" >&2
    exit 1
  fi
  if [ -e "/usr/share/binfmts/$name" ]; then
    template=/usr/share/binfmts/$name
    magic=$(sed -n 's/^magic //p' "$template")
    mask=$(sed -n 's/^mask //p' "$template")
    offset=$(sed -n 's/^offset //p' "$template")
    interpreter=$(sed -n 's/^interpreter //p' "$template")
    given=
    grep -qx 'preserve yes' "$template" && given+=P
    grep -qx 'credentials yes' "$template" && given+=C
  else
    template=/usr/lib/binfmt.d/$name.conf
    local line fields=()
    line=$(grep -m1 "^:$name:M:" "$template" 2>/dev/null || true)
    IFS=: read -r -a fields <<< "$line"
    # fields[0] is the empty text before the first colon.
    offset=${fields[3]-} magic=${fields[4]-} mask=${fields[5]-} interpreter=${fields[6]-} given=${fields[7]-}
  fi
  if ! [[ $magic =~ $escaped && $mask =~ $escaped && ${#magic} -eq ${#mask} && -x $interpreter ]]; then
    echo "cross-test.sh: no qemu-$qemu template as expected (/usr/share/binfmts/$name or" \
         "/usr/lib/binfmt.d/$name.conf); no binfmt_misc entry registered" >&2
    exit 1
  fi
  [[ $given == *P* ]] && flags=P$flags
  [[ $given == *C* ]] && flags=C$flags
  say "registering $name with binfmt_misc ($interpreter, flags $flags, from $template)"
  printf '%s' ":$name:M:$offset:$magic:$mask:$interpreter:$flags" > /proc/sys/fs/binfmt_misc/register
  if ! /bin/true; then
    # Shell built-ins only: no program may start while the entry is there.
    echo -1 > "$entry"
    echo "cross-test.sh: with $name registered /bin/true no longer ran; the entry is removed" >&2
    exit 1
  fi
}

target_runs() {
  in_chroot "$chroot_dir" "/usr/lib/$multiarch/$loader" --version > /dev/null 2>&1
}

# i386 runs on an amd64 kernel as it is; the rest through qemu, registered
# by one run at a time (armel and armhf share qemu-arm). The entries are the
# kernel's, not this run's: another program may remove them meanwhile, so
# each step that runs the target's programs makes sure of it again.
ensure_qemu() {
  [ -e /proc/sys/fs/binfmt_misc/status ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  if ! target_runs; then
    exec 5> "$root/binfmt.lock"
    flock 5
    target_runs || register_qemu
    exec 5>&-
    target_runs || { echo "cross-test.sh: $arch programs do not start in the chroot" >&2; exit 1; }
  fi
  if [ -e "/proc/sys/fs/binfmt_misc/qemu-$qemu" ]; then runner="under qemu"; else runner=natively; fi
}

# After a failed step: whether the target's programs still start, which an
# entry removed by another program during the step would explain.
still_runs() {
  target_runs && return 0
  say "$arch programs no longer start: the binfmt_misc entry qemu-$qemu went during the run"
  return 1
}

# The amd64 build whose outputs the target's must equal, shared by the
# architectures' runs; each compares with samples of its own, which no
# other run replaces while it compares.
reference=$src/build-cross/amd64
reference_samples=$src/build-cross/amd64-samples.$release-$arch
build_reference() {
  mkdir -p "$reference"
  exec 6> "$reference/../amd64.lock"
  flock 6
  say "amd64 build in $reference"
  { cmake -S "$src" -B "$reference" -DKV_TESTS=OFF &&
    cmake --build "$reference" -j "$jobs" --target kvdp kvps kvpjet kvpictopnm pnmtokvpic kvpjettoppm; } \
    > "$reference/../amd64.log" 2>&1 || { cat "$reference/../amd64.log"; exit 1; }
  rm -rf "$reference_samples"
  scripts/sample-streams.sh "$reference/bin" "$reference_samples"
  exec 6>&-
}

exec 8> "$root/$release/$arch.lock"
flock 8
build_reference
make_chroot
ensure_qemu
say "$arch programs run $runner"

# The source where it is on this machine, read-only, with its git folder,
# which the floors test lists the tree through.
bind_read_only() {
  mkdir -p "$chroot_dir$1"
  mount --bind "$1" "$chroot_dir$1"
  mount -o remount,bind,ro "$chroot_dir$1"
}
bind_read_only "$src"
git_dir=$(git -C "$src" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
case $git_dir in "" | "$src"/*) ;; *) bind_read_only "$git_dir" ;; esac

build=/build
log=$chroot_dir$build.log
say "building with cmake/toolchain-$arch.cmake in $chroot_dir$build"
rm -rf "$chroot_dir$build"
# A warning fails the build, and so fails again in every later build.
# ppc64el is built at -O3, as some distributions build it, so that the
# suite also runs the loops the compiler turns into vector code there.
optimise=
[ "$arch" = ppc64el ] && optimise="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O3 -g -DNDEBUG'"
if ! in_chroot "$chroot_dir" sh -c "cmake -S '$src' -B $build --toolchain '$src/cmake/toolchain-$arch.cmake' \
       -DCMAKE_CXX_FLAGS=-Werror $optimise && cmake --build $build -j $jobs" > "$log" 2>&1; then
  grep -E 'error|warning' "$log" | head -40 || tail -40 "$log"
  still_runs || true
  say "the build failed (log: $log)"
  exit 1
fi

failed=()
ensure_qemu
say "ctest, the programs running $runner"
# A test that hangs under the emulator is stopped, not waited for.
in_chroot "$chroot_dir" ctest --test-dir $build -j "$jobs" --timeout 600 --output-on-failure ||
  { still_runs || true; failed+=(ctest); }

say "the package"
packages=$chroot_dir$build/package
if in_chroot "$chroot_dir" cpack -G DEB -B $build/package --config $build/CPackConfig.cmake \
     > "$chroot_dir$build/cpack.log" 2>&1; then
  deb=$build/package/kelvane_3.1_$arch.deb
  if [ -e "$chroot_dir$deb" ]; then
    in_chroot "$chroot_dir" dpkg-deb -f "$deb" Package Version Architecture Depends
    # Errors and warnings; lintian's own notes (such as one on running as root) are not tags.
    lint=$(in_chroot "$chroot_dir" lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
    [ -z "$lint" ] || { echo "$lint"; failed+=(lintian); }
  else
    ls "$packages" || true
    failed+=("kelvane_3.1_$arch.deb")
  fi
else
  cat "$chroot_dir$build/cpack.log"
  failed+=(cpack)
fi

say "the samples against amd64's"
ensure_qemu
rm -rf "$chroot_dir/tmp/samples"
in_chroot "$chroot_dir" "$src/scripts/sample-streams.sh" $build/bin /tmp/samples
if diff -r -q "$reference_samples" "$chroot_dir/tmp/samples"; then
  say "$(find "$reference_samples" -type f | wc -l) sample streams byte for byte amd64's"
else
  failed+=(samples)
fi

# Where double arithmetic runs in the x87's registers, GCC's excess
# precision differs between ISO C++ and GNU's dialect: the programs and the
# grey levels built in the dialect too must give the same bytes.
if [ "$arch" = i386 ]; then
  say "the programs in GNU's dialect of C++20"
  gnu=/build-gnu
  rm -rf "$chroot_dir$gnu" "$chroot_dir/tmp/samples-gnu"
  if in_chroot "$chroot_dir" sh -c "cmake -S '$src' -B $gnu --toolchain '$src/cmake/toolchain-$arch.cmake' \
       -DKV_GNU_EXTENSIONS=ON -DCMAKE_CXX_FLAGS=-Werror && grep -q 'std=gnu++20' $gnu/raster/CMakeFiles/kvpslib.dir/flags.make &&
       cmake --build $gnu -j $jobs --target kvdp kvps kvpjet kvpictopnm pnmtokvpic kvpjettoppm kvps_tests &&
       $gnu/bin/kvps_tests --gtest_filter='GreyLevel*'" > "$chroot_dir$gnu.log" 2>&1; then
    in_chroot "$chroot_dir" "$src/scripts/sample-streams.sh" $gnu/bin /tmp/samples-gnu
    if diff -r -q "$reference_samples" "$chroot_dir/tmp/samples-gnu"; then
      say "in GNU's dialect too, the grey level tests pass and the sample streams are amd64's"
    else
      failed+=(samples-gnu)
    fi
  else
    tail -30 "$chroot_dir$gnu.log"
    failed+=(gnu-dialect)
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  say "FAILED: ${failed[*]}"
  exit 1
fi
say "passed"
