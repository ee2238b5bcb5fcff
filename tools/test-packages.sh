#!/usr/bin/env bash
# Builds the Debian packages the way a user does (dpkg-buildpackage), checks
# them with lintian, then installs them in a throwaway Debian 12 root made by
# mmdebstrap, never on this machine's own /usr: lists and changes the
# printer's settings, prints a page and decodes it, upgrades to a rebuilt
# package (the settings must stay), purges, and checks that nothing is left.
#
#   bash tools/test-packages.sh                         # amd64, then i386
#   QD_PACKAGE_ARCHES=amd64 bash tools/test-packages.sh
#
# Runs as root (the root is entered with chroot) with the packages of
# tools/install-deps.sh and Debian's mirror (QD_DEBIAN_MIRROR). The i386
# root runs under qemu-i386-static through binfmt_misc. Everything it makes
# lives in one temporary directory that is removed on every way out.
set -euo pipefail

started=$(date +%s)
self=$(readlink -f "$0")
top=$(cd "$(dirname "$self")/.." && pwd)
pkg=printer-driver-qdprinter
app=qd-printer-app
printer=qdcolor600
inf=/opt/quandor/Printers/$printer/inf
rc=$inf/qd${printer}rc

say() { printf '=== %s (%ds)\n' "$*" $(($(date +%s) - started)); }
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Inside the root: called by mmdebstrap's customize hook with the root's path.
# For each architecture of QD_ROUNDS, QD_DEBS_<arch> names the packages to
# install first and QD_UPGRADE_DEBS_<arch> the rebuilt ones; each round ends
# with a purge that must bring the root back to where it started.
in_root() {
  local root=$1 arch debs upgrade_debs
  local r=(chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8)

  # Every path of the root outside the package manager's own records, caches
  # and logs, so a purge can be compared with the root before the install.
  snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
       -o -path ./tmp -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache \
       -o -path ./var/log \) -prune -o -print | LC_ALL=C sort)
  }
  status_of() { "${r[@]}" dpkg-query -W -f '${Status} ${Version}' "$1" 2>/dev/null || true; }
  install_debs() {  # <deb>...: as a user installs a downloaded package
    local in=()
    for deb in "$@"; do cp "$deb" "$root/tmp/"; in+=("/tmp/${deb##*/}"); done
    "${r[@]}" apt-get install -y --no-install-recommends "${in[@]}" >"$root/tmp/apt.log" 2>&1 ||
      { cat "$root/tmp/apt.log"; fail "apt-get install ${in[*]##*/}"; }
  }

  snapshot >"$root/tmp/before.txt"
  for arch in $QD_ROUNDS; do
    debs=QD_DEBS_$arch upgrade_debs=QD_UPGRADE_DEBS_$arch
    echo "--- $arch packages in the $(chroot "$root" dpkg --print-architecture) root"
    # shellcheck disable=SC2086
    round ${!debs} -- ${!upgrade_debs}
  done
}

# One round: <debs> -- <upgrade debs>.
round() {
  local first=() upgrade=()
  while [ "$1" != -- ]; do first+=("$1"); shift; done
  shift
  upgrade=("$@")

  local names=() name deb version
  for deb in "${first[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
  installed() {  # <version>: every package of the round is installed in it
    for name in "${names[@]}"; do
      [ "$(status_of "$name")" = "install ok installed $1" ] || fail "$name $1 is not installed: $(status_of "$name")"
    done
  }

  install_debs "${first[@]}"
  version=$(dpkg-deb -f "${first[0]}" Version)
  installed "$version"
  echo "installed: ${names[*]} $version"

  # The settings file: made on the first install from the shipped default,
  # writable by every user.
  [ -f "$root$rc" ] || fail "no rc file $rc after the install"
  [ "$(stat -c %a "$root$rc")" = 666 ] || fail "rc file mode $(stat -c %a "$root$rc"), not 666"
  cmp -s "$root$rc" "$root/usr/share/$pkg/$printer/qd${printer}rc" || fail "rc file is not the shipped default"
  local file
  for file in qd${printer}func ImagingArea PaperDimension paperinfo; do
    [ "$(readlink "$root$inf/$file")" = "/usr/share/$pkg/$printer/$file" ] || fail "$inf/$file is not a link to the package's file"
  done

  # The listing names the files and every option with its values.
  "${r[@]}" rcsetup_$printer >"$root/tmp/listing.txt" 2>&1 ||
    { cat "$root/tmp/listing.txt"; fail "rcsetup_$printer (listing) failed"; }
  grep -q -- "$rc" "$root/tmp/listing.txt" || { cat "$root/tmp/listing.txt"; fail "the listing does not name $rc"; }
  grep -q -- "-md" "$root/tmp/listing.txt" || { cat "$root/tmp/listing.txt"; fail "the listing has no -md"; }
  echo "rcsetup_$printer lists $(wc -l <"$root/tmp/listing.txt") lines"

  # Settings a user changes: a small page size, thick media.
  "${r[@]}" rcsetup_$printer -pt Qd3x5 -md Thick || fail "rcsetup_$printer -pt Qd3x5 -md Thick"
  grep -qx 'PageSize=Qd3x5' "$root$rc" && grep -qx 'MediaType=Thick' "$root$rc" ||
    { cat "$root$rc"; fail "the changed settings are not in $rc"; }
  [ "$(stat -c %a "$root$rc")" = 666 ] || fail "rc file mode $(stat -c %a "$root$rc") after rcsetup, not 666"
  cp -p "$root$rc" "$root/tmp/rc.changed"

  # A generated page (3 x 5 in at 600 dpi: a red band over white) through
  # pwgfilter with the printer's files, decoded by the packaged pwginspect.
  make_page >"$root/tmp/page.ppm"
  "${r[@]}" sh -c "pwgfilter -pi $inf/paperinfo -rc $rc /tmp/page.ppm >/tmp/job.prn 2>/tmp/filter.log" ||
    { cat "$root/tmp/filter.log"; fail "pwgfilter failed"; }
  "${r[@]}" pwginspect --ppm /tmp/pages /tmp/job.prn >"$root/tmp/inspect.txt" 2>&1 ||
    { cat "$root/tmp/inspect.txt"; fail "pwginspect finds the job malformed"; }
  sed 's/^/  | /' "$root/tmp/inspect.txt"
  grep -Eq '^ +MEDIATYPE +THICK$' "$root/tmp/inspect.txt" || fail "the job does not carry MEDIATYPE THICK"
  grep -Eq '^ +PAPER +P3X5$' "$root/tmp/inspect.txt" || fail "the job does not carry PAPER P3X5"
  grep -Eq '^ +1 +1800 +3000 +8 +24 ' "$root/tmp/inspect.txt" || fail "the page header is not 1800 x 3000, 24 bits"
  [ "$(ls "$root/tmp/pages")" = page-001.ppm ] || fail "decoded pages: $(ls "$root/tmp/pages")"
  cmp -s "$root/tmp/page.ppm" "$root/tmp/pages/page-001.ppm" || fail "the decoded page differs from the printed one"
  echo "printed and decoded: one 1800 x 3000 page, equal to the input"

  # Upgrade to the rebuilt package: the user's settings stay as they were.
  # The Printer Application: its unit enabled as Debian enables units (no
  # systemd runs in the root to start it), its drivers read from the data root.
  if [[ " ${names[*]} " == *" $app "* ]]; then
    check_app
    "${r[@]}" qd-printer-app drivers >"$root/tmp/drivers.txt" 2>&1 ||
      { cat "$root/tmp/drivers.txt"; fail "qd-printer-app drivers failed"; }
    grep -qw "$printer" "$root/tmp/drivers.txt" || { cat "$root/tmp/drivers.txt"; fail "qd-printer-app drivers does not list $printer"; }
    echo "$app: unit enabled, drivers: $(tr '\n' ' ' <"$root/tmp/drivers.txt")"
  fi

  install_debs "${upgrade[@]}"
  version=$(dpkg-deb -f "${upgrade[0]}" Version)
  installed "$version"
  [[ " ${names[*]} " != *" $app "* ]] || check_app
  cmp -s "$root$rc" "$root/tmp/rc.changed" || { diff "$root/tmp/rc.changed" "$root$rc"; fail "the upgrade changed $rc"; }
  [ "$(stat -c %a "$root$rc")" = 666 ] || fail "rc file mode $(stat -c %a "$root$rc") after the upgrade"
  echo "upgraded to $version: settings kept"

  # Remove keeps the settings; purge leaves no package state, no file and no
  # directory of the package.
  "${r[@]}" apt-get remove -y "${names[@]}" >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log"; fail "apt-get remove"; }
  for name in "${names[@]}"; do
    case $(status_of "$name") in "deinstall ok config-files"*) ;; *) fail "$name after remove: $(status_of "$name")" ;; esac
  done
  cmp -s "$root$rc" "$root/tmp/rc.changed" || fail "remove changed or deleted $rc"
  [ "$(ls "$root$inf")" = "qd${printer}rc" ] || fail "remove left in $inf: $(ls "$root$inf")"
  echo "removed: settings kept"
  "${r[@]}" apt-get purge -y "${names[@]}" >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log"; fail "apt-get purge"; }
  for name in "${names[@]}"; do
    case $(status_of "$name") in "" | "unknown ok not-installed"*) ;; *) fail "dpkg still knows $name after the purge: $(status_of "$name")" ;; esac
  done
  snapshot >"$root/tmp/after.txt"
  diff "$root/tmp/before.txt" "$root/tmp/after.txt" || fail "the purge left the paths above"
  echo "purged: the root is as before the install"
}

# The application's unit is there and enabled the Debian way: the link that
# systemctl enable makes, made by deb-systemd-helper, which records it.
check_app() {
  local unit=/lib/systemd/system/$app.service
  [ -f "$root$unit" ] || fail "no $unit"
  [ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/$app.service")" = "$unit" ] ||
    fail "$app.service is not enabled (no multi-user.target.wants link)"
  "${r[@]}" DPKG_MAINTSCRIPT_PACKAGE=$app deb-systemd-helper --quiet is-enabled "$app.service" ||
    fail "deb-systemd-helper: $app.service is not enabled"
}

# 1800 x 3000 PPM: 1000 red lines, then 2000 white ones.
make_page() {
  local i
  printf 'P6\n1800 3000\n255\n'
  for ((i = 0; i < 1000; i++)); do
    printf '\377\0\0\377\0\0\377\0\0\377\0\0\377\0\0\377\0\0%.0s' {1..300}
  done
  head -c $((1800 * 2000 * 3)) /dev/zero | tr '\0' '\377'
}

if [ "${1:-}" = --in-root ]; then
  in_root "$2"
  exit 0
fi

# ---------------------------------------------------------------------------
[ "$(id -u)" -eq 0 ] || fail "run as root: the packages are tested in a chroot"
for tool in dpkg-buildpackage lintian mmdebstrap; do
  command -v $tool >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done
mirror=${QD_DEBIAN_MIRROR:-http://deb.debian.org/debian}
arches=${QD_PACKAGE_ARCHES:-amd64 i386}
host_arch=$(dpkg --print-architecture)
jobs=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/qd-packages.XXXXXX")
binfmt_entry=
cleanup() {
  [ -z "$binfmt_entry" ] || echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt_entry" || true
  # A root whose mounts are still there must not be deleted: rm would reach
  # the machine's /dev, /proc and /sys through them.
  if findmnt -rn -o TARGET | grep -q "^$work"; then
    echo "ERROR: mounts left under $work, not removed" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every override needs its reason: a comment right above it.
for overrides in "$top"/debian/*.lintian-overrides; do
  [ -e "$overrides" ] || continue
  awk 'NF && !/^#/ && prev !~ /^#/ { print FILENAME ": override without a reason above it: " $0; bad = 1 }
       { prev = $0 } END { exit bad }' "$overrides" || fail "lintian override without a reason"
done

# The source as the developer has it (tracked and new files, not ignored ones).
copy_source() {  # <dir>
  mkdir -p "$1"
  (cd "$top" && git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) |
    tar -xf - -C "$1"
}

build() {  # <arch> <dir> <dpkg-buildpackage options>...
  local arch=$1 dir=$2; shift 2
  local cross=()
  [ "$arch" = "$host_arch" ] || cross=(-a "$arch" -Pcross,nocheck)
  (cd "$dir/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
     dpkg-buildpackage -b -us -uc "${cross[@]}" "$@") >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; fail "dpkg-buildpackage for $arch failed (log above)"; }
}

# A changelog entry with a higher version, for the upgrade.
bump_version() {  # <src dir>
  local src=$1 version maintainer
  version=$(cd "$src" && dpkg-parsechangelog -S Version)+rebuild1
  maintainer=$(cd "$src" && dpkg-parsechangelog -S Maintainer)
  { printf 'qdprinter (%s) bookworm; urgency=medium\n\n  * Rebuild for the upgrade test.\n\n -- %s  %s\n\n' \
      "$version" "$maintainer" "$(date -R)"
    cat "$src/debian/changelog"; } >"$src/debian/changelog.new"
  mv "$src/debian/changelog.new" "$src/debian/changelog"
}

# Lets the kernel run i386 programs of a chroot through the static emulator
# (a dynamic one would look for its own loader inside the root).
enable_i386_root() {
  [ -x /usr/bin/qemu-i386-static ] || fail "qemu-i386-static is missing (package qemu-user-static)"
  mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  [ -e /proc/sys/fs/binfmt_misc/qd-i386-static ] && return
  printf '%s' ':qd-i386-static:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    >/proc/sys/fs/binfmt_misc/register
  binfmt_entry=qd-i386-static
}

# Package names of a .deb's Depends (first of each alternative, the
# project's own packages left out), so the root has them before the install
# and a purge can bring it back to that state.
depends_of() {  # <deb>...
  local deb
  for deb in "$@"; do dpkg-deb -f "$deb" Depends; echo ,; done |
    tr -d '\n' | sed 's/([^)]*)//g; s/|[^,]*//g; s/[[:space:]]//g; s/:any//g' | tr ',' '\n' |
    grep -vx -e '' -e "$pkg" -e "$app" | sort -u | paste -sd,
}

rounds=
for arch in $arches; do
  dir=$work/$arch
  say "$arch: building the packages"
  copy_source "$dir/src"
  build "$arch" "$dir"
  version=$(cd "$dir/src" && dpkg-parsechangelog -S Version)
  debs=$dir/${pkg}_${version}_$arch.deb
  for deb in "$dir"/*_"$version"_"$arch".deb; do
    [[ $deb != *-dbgsym_* ]] || continue
    echo "  | ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | awk '{ print "  | " $1 " " $6 $7 $8 }'
  done

  say "$arch: lintian"
  lintian --fail-on error,warning --info "$dir/qdprinter_${version}_$arch.changes" ||
    fail "lintian finds errors or warnings in the $arch packages"

  say "$arch: rebuilding with a higher version"
  bump_version "$dir/src"
  build "$arch" "$dir" -nc
  upgrade_version=$(cd "$dir/src" && dpkg-parsechangelog -S Version)
  rm -rf "$dir/src"

  upgrade_debs=$dir/${pkg}_${upgrade_version}_$arch.deb
  # The Printer Application is built where PAPPL is found.
  if [ -e "$dir/${app}_${version}_$arch.deb" ]; then
    debs="$debs $dir/${app}_${version}_$arch.deb"
    upgrade_debs="$upgrade_debs $dir/${app}_${upgrade_version}_$arch.deb"
  fi
  rounds="$rounds $arch"
  export "QD_DEBS_$arch=$debs" "QD_UPGRADE_DEBS_$arch=$upgrade_debs"
done

# Each architecture's packages in a root of the machine's architecture, the
# i386 ones through multiarch (their programs run under qemu-i386-static);
# with QD_PACKAGE_I386_ROOT=1 also in an i386 root, all of whose programs run
# emulated (several times slower).
root_test() {  # <root architectures> <rounds>...
  local arches=$1 include= arch deb suffix debs; shift
  for arch in "$@"; do
    suffix= debs=QD_DEBS_$arch
    [ "$arch" = "${arches%%,*}" ] || suffix=:$arch
    for deb in ${!debs}; do
      include="$include,$(depends_of "$deb" | sed "s/\([^,]\+\)/\1$suffix/g")"
    done
  done
  # deb-systemd-helper, which enables units, is on every systemd machine.
  case $include in *libpappl*) include="$include,init-system-helpers" ;; esac
  say "install, print, upgrade and purge in a Debian 12 root ($arches): $*"
  mkdir -p "$work/tmp"
  QD_ROUNDS="$*" TMPDIR=$work/tmp \
    mmdebstrap --quiet --mode=root --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
      --variant=apt --architectures="$arches" --include="${include#,}" \
      --customize-hook="bash '$self' --in-root \"\$1\"" bookworm /dev/null "$mirror" ||
    fail "the packages failed in the $arches root"
}

case " $rounds " in *" i386 "*) [ "$host_arch" = i386 ] || enable_i386_root ;; esac
# shellcheck disable=SC2086
root_test "$(echo $host_arch $rounds | tr ' ' '\n' | awk '!seen[$0]++' | paste -sd,)" $rounds
if [ "${QD_PACKAGE_I386_ROOT:-0}" = 1 ] && [ "$host_arch" != i386 ]; then
  root_test i386 i386
fi

say "packages: all checks passed in $(($(date +%s) - started)) s"
