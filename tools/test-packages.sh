#!/usr/bin/env bash
# Builds the Debian packages the way a user does (dpkg-buildpackage), checks
# them with lintian, then installs them in a throwaway root of the release
# (Debian 12, bookworm, unless given) made by mmdebstrap, never on this
# machine's own /usr, and shows there what an
# administrator gets: the versions and Depends, the data root (nothing under
# /opt), who may change the printer's settings, a printed and decoded page,
# the Printer Application's user, sandbox score, listeners and access rules
# (started inside the root in a private network namespace), a CUPS queue
# whose PPD an upgrade moves to the new version, and a purge that leaves the
# root as it was, a local file included.
#
#   bash tools/test-packages.sh                         # amd64, then i386
#   QD_PACKAGE_ARCHES=amd64 bash tools/test-packages.sh
#   QD_PACKAGE_CHECK=1 bash tools/test-packages.sh trixie
#   bash tools/test-packages.sh --root-only trixie   # only make its root
#
# A release other than this machine's is built and checked inside a root of
# that release (build/roots/<release>, made by mmdebstrap with the packages
# tools/install-deps.sh installs there, and kept for the next run while
# those stay the same), where this script runs again. QD_PACKAGE_CHECK=1
# runs the package build's tests (every test, the end-to-end ones too; with
# QD_REQUIRE_E2E=1 none may be skipped), and QD_WERROR=ON makes warnings
# errors in that build.
#
# Runs as root (the roots are entered with chroot) with the packages of
# tools/install-deps.sh and the Debian archive this machine's apt uses
# (QD_DEBIAN_MIRROR). The i386 root runs under qemu-i386-static through
# binfmt_misc. Everything else it makes lives in one temporary directory
# that is removed on every way out.
set -euo pipefail

started=$(date +%s)
self=$(readlink -f "$0")
top=$(cd "$(dirname "$self")/.." && pwd)
pkg=printer-driver-qdprinter
app=qd-printer-app
printer=qdcolor600
inf=/etc/qdprinter/$printer/inf
rc=$inf/qd${printer}rc
ppd=/usr/share/ppd/qdprinter/$printer.ppd
# A file of the administrator's own next to the package's: kept by every step.
local_file=$inf/local-notes

say() { printf '=== %s (%ds)\n' "$*" $(($(date +%s) - started)); }
fail() { echo "FAIL: $*" >&2; exit 1; }

# The source as the developer has it (tracked and new files, not ignored
# ones); a copy without git's records (in a release's root) is taken whole,
# but for its build directory.
copy_source() {  # <dir>
  mkdir -p "$1"
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null)
  else
    tar -C "$top" --exclude=./build -cf - .
  fi | tar -xf - -C "$1"
}

# ---------------------------------------------------------------------------
# Inside the root: called by mmdebstrap's customize hook with the root's path.
# For each architecture of QD_ROUNDS, QD_DEBS_<arch> names the packages to
# install first and QD_UPGRADE_DEBS_<arch> the rebuilt ones; each round ends
# with a purge that must bring the root back to where it started.
in_root() {
  root=$1
  local arch debs upgrade_debs
  r=(chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8)

  # The autopkgtests' users (their useradd leaves /etc/subuid- behind, so
  # before the snapshot), and a local file where the packages will put theirs.
  "${r[@]}" useradd -G lpadmin alice
  "${r[@]}" useradd bob
  mkdir -p "$root$inf"
  echo "The office printer's settings are kept here." >"$root$local_file"
  cp "$root$local_file" "$root/tmp/local-file"
  # The autopkgtests, which the rounds run in the root.
  cp -r "$top/debian/tests" "$root/tmp/qd-tests"

  snapshot >"$root/tmp/before.txt"
  for arch in $QD_ROUNDS; do
    debs=QD_DEBS_$arch upgrade_debs=QD_UPGRADE_DEBS_$arch
    echo "--- $arch packages in the $(chroot "$root" dpkg --print-architecture) root"
    # shellcheck disable=SC2086
    round ${!debs} -- ${!upgrade_debs}
  done
}

# Every path of the root outside the package manager's own records, caches
# and logs, and the CUPS state that the test's queue leaves, so a purge can
# be compared with the root before the install.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
     -o -path ./tmp -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache \
     -o -path ./var/log -o -path ./etc/cups -o -path ./var/spool/cups \) -prune -o -print | LC_ALL=C sort)
}
status_of() { "${r[@]}" dpkg-query -W -f '${Status} ${Version}' "$1" 2>/dev/null || true; }
install_debs() {  # <deb>...: as a user installs a downloaded package
  local in=() deb
  for deb in "$@"; do cp "$deb" "$root/tmp/"; in+=("/tmp/${deb##*/}"); done
  "${r[@]}" apt-get install -y --no-install-recommends "${in[@]}" >"$root/tmp/apt.log" 2>&1 ||
    { cat "$root/tmp/apt.log"; fail "apt-get install ${in[*]##*/}"; }
}
owner_mode() { "${r[@]}" stat -c '%U:%G %a' "$1"; }  # names of the root's users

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
  has_app() { [[ " ${names[*]} " == *" $app "* ]]; }

  # What the packages ask for: Ghostscript, which renders their jobs.
  for deb in "${first[@]}"; do
    dpkg-deb -f "$deb" Depends | grep -qw ghostscript || fail "${deb##*/} does not depend on ghostscript"
    echo "Depends of $(dpkg-deb -f "$deb" Package): $(dpkg-deb -f "$deb" Depends)"
  done
  if has_app; then
    dpkg-deb -f "${first[1]}" Recommends | grep -qw avahi-daemon || fail "$app does not recommend avahi-daemon"
  fi

  install_debs "${first[@]}"
  version=$(dpkg-deb -f "${first[0]}" Version)
  installed "$version"
  echo "installed: ${names[*]} $version"
  check_versions "$version"
  check_layout
  [ -z "$(ls -A "$root/opt")" ] || fail "the packages put into /opt: $(cd "$root/opt" && find .)"
  echo "nothing under /opt; $local_file kept"

  # Who may change the settings: debian/tests/settings, the autopkgtest,
  # run in the root. It leaves -pt Qd3x5 -md Thick set by alice.
  "${r[@]}" bash /tmp/qd-tests/settings 2>&1 | sed 's/^/  | /'
  [ "${PIPESTATUS[0]}" = 0 ] || fail "debian/tests/settings failed"
  cp -p "$root$rc" "$root/tmp/rc.changed"
  [ "$(ls -A "$root$inf" | sort | paste -sd' ')" = "ImagingArea PaperDimension local-notes paperinfo qd${printer}func qd${printer}rc" ] ||
    fail "files in $inf after rcsetup: $(ls -A "$root$inf")"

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
  rm -rf "$root/tmp/pages"
  echo "printed and decoded: one 1800 x 3000 page, equal to the input"

  # The Printer Application: its unit enabled as Debian enables units (no
  # systemd runs in the root to start it), its user, its sandbox, and the
  # server itself started as the unit starts it.
  if has_app; then
    check_app
    "${r[@]}" qd-printer-app drivers >"$root/tmp/drivers.txt" 2>&1 ||
      { cat "$root/tmp/drivers.txt"; fail "qd-printer-app drivers failed"; }
    grep -qw "$printer" "$root/tmp/drivers.txt" || { cat "$root/tmp/drivers.txt"; fail "qd-printer-app drivers does not list $printer"; }
    echo "$app: unit enabled, drivers: $(tr '\n' ' ' <"$root/tmp/drivers.txt")"
    # The server, started in the root in a network namespace of its own:
    # debian/tests/service, the autopkgtest.
    unshare --net sh -c 'ip link set lo up && exec chroot "$1" env LC_ALL=C.UTF-8 bash /tmp/qd-tests/service' sh "$root" 2>&1 |
      sed 's/^/  | /'
    [ "${PIPESTATUS[0]}" = 0 ] || fail "debian/tests/service failed"
  fi

  # A CUPS queue of the printer, then the upgrade to the rebuilt package with
  # cupsd running: the user's settings stay, and the cups trigger moves the
  # queue to the new PPD.
  start_cupsd
  "${r[@]}" lpadmin -h /run/cups/cups.sock -p office -E -v socket://127.0.0.1:9100 -m lsb/usr/qdprinter/$printer.ppd ||
    fail "lpadmin: no queue with the package's PPD"
  [ "$(ppd_version /etc/cups/ppd/office.ppd)" = "$version" ] || fail "queue PPD version $(ppd_version /etc/cups/ppd/office.ppd), not $version"
  install_debs "${upgrade[@]}"
  version=$(dpkg-deb -f "${upgrade[0]}" Version)
  installed "$version"
  check_versions "$version"
  [ "$(ppd_version /etc/cups/ppd/office.ppd)" = "$version" ] ||
    { cat "$root/tmp/apt.log"; fail "the upgrade left the queue's PPD at $(ppd_version /etc/cups/ppd/office.ppd), not $version"; }
  echo "upgraded to $version: the queue's PPD is $version ($(grep -h 'PPD for printer' "$root/tmp/apt.log" || true))"
  "${r[@]}" lpadmin -h /run/cups/cups.sock -x office
  stop_cupsd
  ! has_app || check_app
  cmp -s "$root$rc" "$root/tmp/rc.changed" || { diff "$root/tmp/rc.changed" "$root$rc"; fail "the upgrade changed $rc"; }
  check_layout
  [ "$(owner_mode "$rc")" = "root:lpadmin 664" ] || fail "rc file after the upgrade: $(owner_mode "$rc")"
  echo "upgraded to $version: settings kept"

  # Remove keeps the settings; purge leaves no package state, no file and no
  # directory of the package, and the administrator's own file.
  "${r[@]}" apt-get remove -y "${names[@]}" >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log"; fail "apt-get remove"; }
  for name in "${names[@]}"; do
    case $(status_of "$name") in "deinstall ok config-files"*) ;; *) fail "$name after remove: $(status_of "$name")" ;; esac
  done
  cmp -s "$root$rc" "$root/tmp/rc.changed" || fail "remove changed or deleted $rc"
  [ "$(ls -A "$root$inf" | sort | paste -sd' ')" = "local-notes qd${printer}rc" ] || fail "remove left in $inf: $(ls -A "$root$inf")"
  echo "removed: settings kept"
  "${r[@]}" apt-get purge -y "${names[@]}" >"$root/tmp/apt.log" 2>&1 || { cat "$root/tmp/apt.log"; fail "apt-get purge"; }
  for name in "${names[@]}"; do
    case $(status_of "$name") in "" | "unknown ok not-installed"*) ;; *) fail "dpkg still knows $name after the purge: $(status_of "$name")" ;; esac
  done
  cmp -s "$root$local_file" "$root/tmp/local-file" || fail "the purge changed or deleted $local_file"
  snapshot >"$root/tmp/after.txt"
  diff "$root/tmp/before.txt" "$root/tmp/after.txt" || fail "the purge left the paths above"
  echo "purged: the root is as before the install, $local_file kept"
}

# One version everywhere: the package's, in the programs, the manual pages
# and the PPD.
check_versions() {  # <version>
  local v=$1 shown
  shown=$("${r[@]}" pwginspect --version) || fail "pwginspect --version"
  [ "$shown" = "pwginspect $v" ] || fail "pwginspect --version says '$shown', not $v"
  [ "$(ppd_version "$ppd")" = "$v" ] || fail "$ppd has FileVersion $(ppd_version "$ppd"), not $v"
  grep -qx "\*NickName: \"QD Color 600, $v\"" "$root$ppd" || fail "$ppd NickName: $(grep NickName "$root$ppd")"
  zcat "$root/usr/share/man/man1/rcsetup.1.gz" | grep -q "\"qdprinter $v\"" || fail "rcsetup(1) does not say $v"
  if [ -x "$root/usr/sbin/$app" ]; then
    shown=$("${r[@]}" $app --version) || fail "$app --version"
    [[ "$shown" == *"$v"* ]] || fail "$app --version says '$shown', not $v"
  fi
  echo "versions: package, pwginspect, $app, manual pages and PPD all $v"
}

# The data root: the settings, a conffile for the printer administrators,
# linked to the fixed files under /usr/share.
check_layout() {
  local file
  [ -f "$root$rc" ] || fail "no rc file $rc"
  grep -qx "$rc" "$root/var/lib/dpkg/info/$pkg.conffiles" || fail "$rc is no conffile"
  [ "$(owner_mode "$inf")" = "root:lpadmin 2775" ] || fail "$inf is $(owner_mode "$inf"), not root:lpadmin 2775"
  for file in qd${printer}func ImagingArea PaperDimension paperinfo; do
    [ "$(readlink "$root$inf/$file")" = "/usr/share/$pkg/$printer/$file" ] || fail "$inf/$file is not a link to the package's file"
  done
  cmp -s "$root$local_file" "$root/tmp/local-file" || fail "$local_file was changed or deleted"
  echo "data root $inf: $(owner_mode "$inf"), rc file $(owner_mode "$rc"), links to /usr/share/$pkg/$printer"
}

ppd_version() { sed -n 's/^\*FileVersion: "\(.*\)"\r\?$/\1/p' "$root$1"; }

# cupsd of the root in a network namespace of its own (so it takes no port
# of this machine); dpkg's cups trigger reaches it through its socket.
start_cupsd() {
  unshare --net sh -c 'ip link set lo up && exec chroot "$1" /usr/sbin/cupsd -f' sh "$root" &
  cupsd_pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    "${r[@]}" lpstat -h /run/cups/cups.sock -r 2>/dev/null | grep -q 'is running' && return 0
    kill -0 $cupsd_pid 2>/dev/null || fail "cupsd of the root ended"
    sleep 0.1
  done
  fail "cupsd of the root did not start"
}
stop_cupsd() { kill $cupsd_pid; wait $cupsd_pid || true; }

# The application's unit is there and enabled the Debian way: the link that
# systemctl enable makes, made by deb-systemd-helper, which records it. It
# runs as the package's system user, and systemd rates its sandbox.
check_app() {
  local unit score link
  # /usr/lib/systemd/system on Debian 13, /lib/systemd/system on Debian 12.
  unit=$("${r[@]}" dpkg-query -L $app | grep "^\(/usr\)\?/lib/systemd/system/$app.service\$") ||
    fail "$app has no unit"
  # deb-systemd-helper links to either name of the directory on a merged /usr.
  link=$(readlink "$root/etc/systemd/system/multi-user.target.wants/$app.service" || true)
  [ "$link" = "$unit" ] || [ "$link" = "${unit#/usr}" ] || [ "$link" = "/usr${unit#/usr}" ] ||
    fail "$app.service is not enabled (no multi-user.target.wants link)"
  "${r[@]}" DPKG_MAINTSCRIPT_PACKAGE=$app deb-systemd-helper --quiet is-enabled "$app.service" ||
    fail "deb-systemd-helper: $app.service is not enabled"
  grep -qx "User=$app" "$root$unit" || fail "$unit has no User=$app"
  "${r[@]}" getent passwd $app | grep -q ":/var/lib/$app:/usr/sbin/nologin$" || fail "no system user $app: $("${r[@]}" getent passwd $app)"
  grep -q '^Documentation=' "$root$unit" && grep -q '^Wants=.*avahi-daemon.service' "$root$unit" ||
    fail "$unit lacks Documentation= or Wants=avahi-daemon.service"
  "${r[@]}" systemd-analyze security --offline=true --no-pager "$unit" >"$root/tmp/security.txt" 2>&1 ||
    { cat "$root/tmp/security.txt"; fail "systemd-analyze security failed"; }
  score=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$root/tmp/security.txt")
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 4.0) }' ||
    { cat "$root/tmp/security.txt"; fail "systemd-analyze security: exposure '$score', above 4.0"; }
  echo "$app.service: user $("${r[@]}" id $app), systemd-analyze security: $(grep '^→' "$root/tmp/security.txt")"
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

# The Debian archive of this machine's apt (its first URI that is not the
# security archive), else Debian's own.
default_mirror() {
  local uri
  uri=$( (sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources
          sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' \
            /etc/apt/sources.list) 2>/dev/null | grep -v -- '-security' | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# ---------------------------------------------------------------------------
# Another release than this machine's: this script again, in a root of it.
# The root is the machine's own (/proc, /sys, /dev, /run), bound onto itself
# so that the tests' private mount namespaces (unshare -m) work inside.
root_dir=
unmount_root() {
  [ -n "$root_dir" ] || return 0
  findmnt -rn -o TARGET | grep -q "^$root_dir\(/\|$\)" || return 0
  umount -R "$root_dir" || { echo "ERROR: cannot unmount $root_dir" >&2; return 1; }
}

# Makes build/roots/<release>, or keeps the one an earlier run made while
# the packages it needs stay the same.
make_release_root() {  # <release>
  local release=$1 stamp want
  root_dir=$top/build/roots/$release
  # The root is made again when the packages it needs may have changed.
  want=$(cat "$top/tools/install-deps.sh" "$top/debian/control" | sha256sum | cut -d' ' -f1)
  stamp=$root_dir.stamp
  trap unmount_root EXIT
  unmount_root
  if [ ! -d "$root_dir" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    say "$release: a root with the packages of tools/install-deps.sh --no-i386, from $mirror"
    rm -rf --one-file-system "$root_dir" "$stamp"
    mkdir -p "$root_dir"
    mmdebstrap --quiet --mode=root --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
      --variant=apt \
      --customize-hook="cp '$top/tools/install-deps.sh' \"\$1/tmp/\"" \
      --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive bash /tmp/install-deps.sh --no-i386' \
      --customize-hook='rm "$1/tmp/install-deps.sh"' \
      "$release" "$root_dir" "$mirror" || { rm -rf --one-file-system "$root_dir"; fail "mmdebstrap $release failed"; }
    echo "$want" >"$stamp"
  else
    say "$release: the root of an earlier run ($root_dir)"
  fi
}

in_release_root() {  # <release>
  local release=$1
  make_release_root "$release"
  mount --bind "$root_dir" "$root_dir"
  mount -t proc proc "$root_dir/proc"
  mount -t sysfs sysfs "$root_dir/sys"
  mount --rbind /dev "$root_dir/dev"
  mount --make-rslave "$root_dir/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root_dir/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$root_dir/run"
  rm -rf --one-file-system "$root_dir/build"
  copy_source "$root_dir/build/src"
  say "$release: the packages, built and checked in the root"
  chroot "$root_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    QD_DEBIAN_MIRROR="$mirror" QD_PACKAGE_ARCHES="$arches" QD_PACKAGE_CHECK="${QD_PACKAGE_CHECK:-0}" \
    QD_WERROR="${QD_WERROR:-}" QD_REQUIRE_E2E="${QD_REQUIRE_E2E:-}" \
    bash /build/src/tools/test-packages.sh "$release" || fail "the $release checks failed"
  unmount_root
  say "$release: all checks passed"
}

root_only=0
case ${1:-} in
  --in-root) in_root "$2"; exit 0 ;;
  --root-only) root_only=1; shift ;;
esac
case ${1:-} in
  -*) echo "usage: $0 [--root-only] [RELEASE]" >&2; exit 2 ;;
esac
release=${1:-bookworm}

# ---------------------------------------------------------------------------
[ "$(id -u)" -eq 0 ] || fail "run as root: the packages are tested in a chroot"
for tool in dpkg-buildpackage lintian mmdebstrap; do
  command -v $tool >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done
mirror=${QD_DEBIAN_MIRROR:-$(default_mirror)}
arches=${QD_PACKAGE_ARCHES:-amd64 i386}
# shellcheck disable=SC1091
if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != "$release" ]; then
  if [ $root_only = 1 ]; then
    make_release_root "$release"
  else
    in_release_root "$release"
  fi
  exit 0
fi
[ $root_only = 0 ] || fail "--root-only is for a release other than this machine's"
host_arch=$(dpkg --print-architecture)
jobs=$(nproc)

# The package build's tests mount a private tmpfs over /tmp, which would hide
# a build tree there, and run CUPS's filters as user lp: with them the work
# directory lies in the build directory, open to every user.
if [ "${QD_PACKAGE_CHECK:-0}" = 1 ]; then
  mkdir -p "$top/build"
  work=$(mktemp -d "$top/build/qd-packages.XXXXXX")
  chmod 755 "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/qd-packages.XXXXXX")
fi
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

build() {  # <arch> <dir> <check: 0 or 1> <dpkg-buildpackage options>...
  local arch=$1 dir=$2 check=$3; shift 3
  local cross=() options="nocheck parallel=$jobs" profiles=nocheck
  [ "$arch" = "$host_arch" ] || cross=(-a "$arch" -Pcross,nocheck)
  [ "$check" = 1 ] && [ ${#cross[@]} -eq 0 ] && options="parallel=$jobs" profiles=
  (cd "$dir/src" && DEB_BUILD_OPTIONS=$options DEB_BUILD_PROFILES=$profiles \
     dpkg-buildpackage -b -us -uc "${cross[@]}" "$@") >"$dir/build.log" 2>&1 ||
    { grep -vE '^[DI] \[' "$dir/build.log" | tail -n 150
      fail "dpkg-buildpackage for $arch failed (log above, without the servers' debug lines)"; }
  if [ -z "$profiles" ]; then
    sed -n '/^[0-9]*% tests passed/,/^Total Test time/p; /tests skipped\|\*\*\*Skipped/p' "$dir/build.log" |
      sed 's/^/  | /'
  fi
}

# A changelog entry with a higher version, for the upgrade.
bump_version() {  # <src dir>
  local src=$1 version maintainer
  version=$(cd "$src" && dpkg-parsechangelog -S Version)+rebuild1
  maintainer=$(cd "$src" && dpkg-parsechangelog -S Maintainer)
  { printf 'qdprinter (%s) %s; urgency=medium\n\n  * Rebuild for the upgrade test.\n\n -- %s  %s\n\n' \
      "$version" "$release" "$maintainer" "$(date -R)"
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
  build "$arch" "$dir" "${QD_PACKAGE_CHECK:-0}"
  version=$(cd "$dir/src" && dpkg-parsechangelog -S Version)
  debs=$dir/${pkg}_${version}_$arch.deb
  for deb in "$dir"/*_"$version"_"$arch".deb; do
    [[ $deb != *-dbgsym_* ]] || continue
    echo "  | ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | awk '{ print "  | " $1 " " $6 $7 $8 }'
  done

  say "$arch: lintian"
  lintian -E --pedantic --fail-on error,warning --info "$dir/qdprinter_${version}_$arch.changes" ||
    fail "lintian finds errors or warnings in the $arch packages"

  say "$arch: rebuilding with a higher version"
  bump_version "$dir/src"
  # -nc keeps the build tree; without the stamp dh builds again, so CMake
  # reads the new version from the changelog into every program.
  rm -f "$dir/src/debian/debhelper-build-stamp"
  build "$arch" "$dir" 0 -nc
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
  # deb-systemd-helper, which enables units, and systemd-analyze are on
  # every systemd machine; cupsd runs the upgrade's queue, ipptool and perl
  # speak to the Printer Application.
  case $include in *libpappl*) include="$include,init-system-helpers,systemd" ;; esac
  include="$include,cups,cups-ipp-utils,perl-base,iproute2,procps"
  say "install, print, upgrade and purge in a $release root ($arches): $*"
  mkdir -p "$work/tmp"
  QD_ROUNDS="$*" TMPDIR=$work/tmp \
    mmdebstrap --quiet --mode=root --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
      --variant=apt --architectures="$arches" --include="${include#,}" \
      --customize-hook="bash '$self' --in-root \"\$1\"" "$release" /dev/null "$mirror" ||
    fail "the packages failed in the $arches root"
}

case " $rounds " in *" i386 "*) [ "$host_arch" = i386 ] || enable_i386_root ;; esac
# shellcheck disable=SC2086
root_test "$(echo $host_arch $rounds | tr ' ' '\n' | awk '!seen[$0]++' | paste -sd,)" $rounds
if [ "${QD_PACKAGE_I386_ROOT:-0}" = 1 ] && [ "$host_arch" != i386 ]; then
  root_test i386 i386
fi

say "packages: all checks passed in $(($(date +%s) - started)) s"
