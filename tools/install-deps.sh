#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, on
# Debian 12 and Debian 13. Does nothing when they are all present; needs root
# otherwise.
#
#   bash tools/install-deps.sh [--list] [--no-i386]
#
# --list prints the packages, for a caller that installs them itself;
# --no-i386 leaves out what only the i386 build and packages need (the
# Debian 13 root of tools/test-packages.sh builds amd64 only).
set -euo pipefail

list=0 with_i386=1
for arg in "$@"; do
  case $arg in
    --list) list=1 ;;
    --no-i386) with_i386=0 ;;
    *) echo "usage: $0 [--list] [--no-i386]" >&2; exit 2 ;;
  esac
done

# The major version of the clang this machine has, or else of the one its
# archive offers (package version 1:14.0-55.7~deb12u1 on Debian 12,
# 1:19.0-63 on Debian 13): clang's runtime libraries, which the fuzzers and
# sanitizers link, are packaged per major version.
clang_major() {
  local version
  version=$(dpkg-query -W -f='${Version}' clang 2>/dev/null || true)
  [ -n "$version" ] || version=$(apt-cache policy clang 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
  version=${version#*:}
  version=${version%%[.-]*}
  case $version in
    '' | *[!0-9]*) return 1 ;;
  esac
  echo "$version"
}
# A machine that never ran apt-get update knows no clang yet.
if ! major=$(clang_major) && [ $list = 0 ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update
fi
major=${major:-$(clang_major)} || { echo "$0: the archive offers no clang (run apt-get update first)" >&2; exit 1; }

# build-essential: what dpkg-buildpackage checks for before a package build.
native=(build-essential cmake g++ make pkg-config zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
        libpng-dev ghostscript time clang "libclang-rt-$major-dev" clang-format
        cups cups-client cups-filters poppler-utils bc libcups2-dev libcupsimage2-dev
        libpappl-dev libpam0g-dev cups-ipp-utils)
# The Printer Application's end-to-end tests: a headless browser with its
# WebDriver, and the harness's interpreter.
native+=(chromium chromium-driver python3)
# DNS-SD: a private system bus and Avahi daemon, and avahi-browse.
native+=(dbus avahi-daemon avahi-utils)
# Debian packages: building them, lintian, a throwaway root and the loopback
# of the private network namespace its cupsd runs in. systemd's pkg-config
# file, which names the unit directory, is in systemd-dev on Debian 13 and
# in systemd itself on Debian 12.
packaging=(debhelper dpkg-dev lintian mmdebstrap arch-test iproute2)
if apt-cache show systemd-dev >/dev/null 2>&1; then packaging+=(systemd-dev); else packaging+=(systemd); fi
# The i386 build, run through qemu-i386; the i386 packages are built with the
# multilib compiler and the i386 binutils (Debian's i386 cross compiler
# conflicts with gcc-multilib), and their root runs its programs through the
# static emulator.
i386=()
if [ $with_i386 = 1 ]; then
  i386=(g++-multilib zlib1g-dev:i386 libgtest-dev:i386 libpng-dev:i386 libpappl-dev:i386 libpam0g-dev:i386
        qemu-user binutils-i686-linux-gnu qemu-user-static)
fi

if [ $list = 1 ]; then
  printf '%s\n' "${native[@]}" "${i386[@]}" "${packaging[@]}"
  exit 0
fi

missing=()
for p in "${native[@]}" "${i386[@]}" "${packaging[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "run this script as root to install them" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
if [ $with_i386 = 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
