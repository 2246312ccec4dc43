#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages;
# setup.sh PACKAGE... installs those besides.
set -euo pipefail

packages=("$@" cmake g++ make libgtest-dev python3 hp2xx ghostscript netpbm libnetpbm-dev strace time locales
          libncurses-dev python3-pexpect python3-pyte tmux mandoc groff-base
          clang libclang-rt-dev dpkg-dev file lintian git e2fsprogs debootstrap binutils
          cups cups-client cups-filters cups-ipp-utils shared-mime-info xdg-utils libglib2.0-bin)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
