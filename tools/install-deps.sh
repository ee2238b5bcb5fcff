#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, on
# Debian 12 and Debian 13. Does nothing when they are all present; needs root
# otherwise.
set -euo pipefail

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
    '' | *[!0-9]*) echo "install-deps.sh: the archive offers no clang (run apt-get update first)" >&2; return 1 ;;
  esac
  echo "$version"
}
major=$(clang_major)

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
i386=(g++-multilib zlib1g-dev:i386 libgtest-dev:i386 libpng-dev:i386 libpappl-dev:i386 libpam0g-dev:i386 qemu-user)
# Debian packages: building them (the i386 ones with the multilib compiler and
# the i386 binutils, since Debian's i386 cross compiler conflicts with
# gcc-multilib), lintian, a throwaway root and the emulator that runs i386
# programs inside it.
packaging=(debhelper dpkg-dev lintian mmdebstrap arch-test binutils-i686-linux-gnu qemu-user-static)

# --list prints the packages, for a caller that installs them itself.
if [ "${1:-}" = "--list" ]; then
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
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
