#!/usr/bin/env bash
# Builds the Debian packages the way a user does (dpkg-buildpackage), checks
# them with lintian, then installs them in a throwaway Debian 12 root made by
# mmdebstrap, never on this machine's own /usr, and shows there what an
# administrator gets: the versions and Depends, the data root (nothing under
# /opt), who may change the printer's settings, a printed and decoded page,
# the Printer Application's user, sandbox score, listeners and access rules
# (started inside the root in a private network namespace), a CUPS queue
# whose PPD an upgrade moves to the new version, and a purge that leaves the
# root as it was, a local file included.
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
inf=/etc/qdprinter/$printer/inf
rc=$inf/qd${printer}rc
ppd=/usr/share/ppd/qdprinter/$printer.ppd
# A file of the administrator's own next to the package's: kept by every step.
local_file=$inf/local-notes
# Users of the root: a printer administrator and someone else.
admin_user=alice outsider=bob

say() { printf '=== %s (%ds)\n' "$*" $(($(date +%s) - started)); }
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Inside the root: called by mmdebstrap's customize hook with the root's path.
# For each architecture of QD_ROUNDS, QD_DEBS_<arch> names the packages to
# install first and QD_UPGRADE_DEBS_<arch> the rebuilt ones; each round ends
# with a purge that must bring the root back to where it started.
in_root() {
  root=$1
  local arch debs upgrade_debs
  r=(chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8)

  # The test's users (alice in lpadmin), and a local file where the
  # packages will put theirs.
  "${r[@]}" useradd -G lpadmin $admin_user
  "${r[@]}" useradd $outsider
  printf '%s:pw-%s\n' $admin_user $admin_user $outsider $outsider | "${r[@]}" chpasswd
  mkdir -p "$root$inf"
  echo "The office printer's settings are kept here." >"$root$local_file"
  cp "$root$local_file" "$root/tmp/local-file"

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
as_user() {  # <user> <command>...: with the user's groups, as a login gives them
  "${r[@]}" runuser -u "$1" -- "${@:2}"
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

  # The listing names the files and every option with its values; anyone
  # may read it.
  as_user $outsider rcsetup_$printer >"$root/tmp/listing.txt" 2>&1 ||
    { cat "$root/tmp/listing.txt"; fail "rcsetup_$printer (listing) failed"; }
  grep -q -- "$rc" "$root/tmp/listing.txt" || { cat "$root/tmp/listing.txt"; fail "the listing does not name $rc"; }
  grep -q -- "-md" "$root/tmp/listing.txt" || { cat "$root/tmp/listing.txt"; fail "the listing has no -md"; }
  echo "rcsetup_$printer lists $(wc -l <"$root/tmp/listing.txt") lines for $outsider"

  # Settings a printer administrator changes: a small page size, thick media.
  as_user $admin_user rcsetup_$printer -pt Qd3x5 -md Thick || fail "rcsetup_$printer -pt Qd3x5 -md Thick as $admin_user"
  grep -qx 'PageSize=Qd3x5' "$root$rc" && grep -qx 'MediaType=Thick' "$root$rc" ||
    { cat "$root$rc"; fail "the changed settings are not in $rc"; }
  [ "$(owner_mode "$rc")" = "$admin_user:lpadmin 664" ] || fail "rc file after rcsetup: $(owner_mode "$rc")"
  echo "$admin_user (lpadmin) changed the settings: rc file now $(owner_mode "$rc")"
  cp -p "$root$rc" "$root/tmp/rc.changed"
  # Anyone else is told why not, and the file stays as it was.
  if as_user $outsider rcsetup_$printer -md Thin >"$root/tmp/refused.txt" 2>&1; then
    fail "rcsetup_$printer -md Thin as $outsider succeeded"
  fi
  grep -q "needs write access to $rc" "$root/tmp/refused.txt" || { cat "$root/tmp/refused.txt"; fail "no clear refusal"; }
  cmp -s "$root$rc" "$root/tmp/rc.changed" || fail "the refused run changed $rc"
  [ "$(ls -A "$root$inf" | sort | paste -sd' ')" = "ImagingArea PaperDimension local-notes paperinfo qd${printer}func qd${printer}rc" ] ||
    fail "files in $inf after the refused run: $(ls -A "$root$inf")"
  sed "s/^/  | $outsider: /" "$root/tmp/refused.txt"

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
    unshare --net bash "$self" --app-in-netns "$root"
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
  local unit=/lib/systemd/system/$app.service score
  [ -f "$root$unit" ] || fail "no $unit"
  [ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/$app.service")" = "$unit" ] ||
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

# ---------------------------------------------------------------------------
# Inside a private network namespace: the server as its unit starts it, and
# who may do what to it. The namespace ends with the server.
app_in_netns() {
  root=$1
  r=(chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8)
  ip link set lo up
  local unit=/lib/systemd/system/$app.service exec server_pid i uri=ipp://localhost:8000/ipp/print/office
  # ExecStart with the unit's user and groups, its state directory (systemd
  # makes it) and /etc/default/qd-printer-app.
  exec=$(sed -n 's/^ExecStart=//p' "$root$unit")
  exec=${exec//\$\{QD_LISTEN_HOSTNAME\}/\"\$QD_LISTEN_HOSTNAME\"}
  install -d -o "$("${r[@]}" id -u $app)" -g "$("${r[@]}" id -g $app)" -m 0700 "$root/var/lib/$app"
  chroot --userspec=$app:$app --groups=lp,shadow "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/var/lib/$app STATE_DIRECTORY=/var/lib/$app \
    sh -c "QD_LISTEN_HOSTNAME=localhost; . /etc/default/$app; exec $exec" >"$root/tmp/app.log" 2>&1 &
  server_pid=$!
  # shellcheck disable=SC2064
  trap "kill $server_pid 2>/dev/null; wait $server_pid" EXIT
  for ((i = 0; i < 600; i++)); do
    [ -S "$root/run/$app/$app.sock" ] && ss -Hltn | grep -q ':8000 ' && break
    kill -0 $server_pid 2>/dev/null || { cat "$root/tmp/app.log"; fail "the server ended"; }
    sleep 0.1
  done
  [ -S "$root/run/$app/$app.sock" ] || { cat "$root/tmp/app.log"; fail "the server made no socket"; }

  # As the unit's user, and only on loopback and its socket.
  [ "$(ps -o uid= -p $server_pid | tr -d ' ')" = "$("${r[@]}" id -u $app)" ] ||
    fail "the server runs as user id $(ps -o uid= -p $server_pid)"
  echo "server runs as $app; listens on:"
  ss -Hltnx | awk '{ print "  | " $1 " " $5 }' | grep -v -e '@' -e '\*$' || true
  [ "$(ss -Hltn | awk '{ print $4 }' | sort -u | paste -sd' ')" = "127.0.0.1:8000" ] ||
    fail "TCP listeners: $(ss -Hltn | awk '{ print $4 }' | paste -sd' '), not only 127.0.0.1:8000"
  [ "$(owner_mode /run/$app)" = "$app:lpadmin 750" ] || fail "socket directory: $(owner_mode /run/$app)"

  # Over the socket: a member of lpadmin adds a printer with the command
  # line, anyone else cannot even connect.
  as_user $admin_user $app add -d office -m $printer -v file:///var/lib/$app/out >"$root/tmp/cli.txt" 2>&1 ||
    { cat "$root/tmp/cli.txt" "$root/tmp/app.log"; fail "$admin_user could not add a printer over the socket"; }
  as_user $admin_user $app printers | grep -qx office || fail "the printer $admin_user added is not listed"
  echo "socket: $admin_user (lpadmin) added the printer office"
  if as_user $outsider perl -MSocket -e 'socket(S, PF_UNIX, SOCK_STREAM, 0) or die "$!\n";
      connect(S, pack_sockaddr_un("/run/'$app'.sock")) or die "$!\n"' 2>"$root/tmp/refused.txt"; then
    fail "$outsider connected to the socket"
  fi
  grep -qx 'Permission denied' "$root/tmp/refused.txt" || { cat "$root/tmp/refused.txt"; fail "$outsider: no refusal"; }
  echo "socket: $outsider refused ($(cat "$root/tmp/refused.txt"))"

  # Over IPP on loopback: a change needs an lpadmin member's password.
  cat >"$root/tmp/set-location.test" <<'TEST'
{
  NAME "Set-Printer-Attributes printer-location"
  OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  GROUP printer-attributes-tag
  ATTR text printer-location "$location"
  STATUS successful-ok
}
TEST
  local who
  for who in "" "$outsider:pw-$outsider" "$admin_user:wrong"; do
    if as_user $outsider ipptool -T 20 -d location=nowhere "${uri/\/\//\/\/${who:+$who@}}" /tmp/set-location.test \
        >"$root/tmp/ipp.txt" 2>&1; then
      fail "Set-Printer-Attributes as '${who:-nobody}' succeeded"
    fi
    echo "IPP: Set-Printer-Attributes as '${who%%:*}' refused: $(grep -o -m1 -e 'Unauthorized' -e 'Forbidden' -e 'client-error-[a-z-]*' "$root/tmp/ipp.txt" || tail -n1 "$root/tmp/ipp.txt")"
  done
  as_user $outsider ipptool -T 20 -d location=office-2 "${uri/\/\//\/\/$admin_user:pw-$admin_user@}" /tmp/set-location.test \
    >"$root/tmp/ipp.txt" 2>&1 || { cat "$root/tmp/ipp.txt" "$root/tmp/app.log"; fail "Set-Printer-Attributes as $admin_user failed"; }
  as_user $outsider ipptool -T 20 -tv $uri get-printer-attributes.test | grep -q 'printer-location (textWithoutLanguage) = office-2' ||
    fail "the location $admin_user set is not shown"
  echo "IPP: Set-Printer-Attributes as $admin_user (lpadmin, PAM) done"

  # Printing stays open: a job without credentials, rendered as the
  # service's user.
  printf '%%!PS\n/Helvetica findfont 40 scalefont setfont 72 600 moveto (office) show showpage\n' |
    "${r[@]}" gs -q -dSAFER -sDEVICE=pdfwrite -o /tmp/doc.pdf - || fail "gs made no PDF"
  install -d -o "$("${r[@]}" id -u $app)" -m 0700 "$root/var/lib/$app/out"
  as_user $outsider ipptool -T 60 -f /tmp/doc.pdf $uri print-job.test >"$root/tmp/ipp.txt" 2>&1 ||
    { cat "$root/tmp/ipp.txt"; fail "Print-Job as $outsider failed"; }
  for ((i = 0; i < 1200; i++)); do
    grep -Eq '(Completed|Canceled|Aborted), job-impressions-completed' "$root/tmp/app.log" && break
    sleep 0.1
  done
  grep -q 'Completed, job-impressions-completed' "$root/tmp/app.log" || { tail -n 30 "$root/tmp/app.log"; fail "the job did not complete"; }
  local out
  out=$(find "$root/var/lib/$app/out" -type f -size +0 | head -n1)
  [ -n "$out" ] || { tail -n 30 "$root/tmp/app.log"; fail "the job printed nothing"; }
  out=${out#"$root"}
  echo "IPP: $outsider printed without credentials: $("${r[@]}" stat -c '%U, %s bytes' "$out") in $out"
  [ "$("${r[@]}" stat -c %U "$out")" = $app ] || fail "the job was written by $("${r[@]}" stat -c %U "$out")"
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

case ${1:-} in
  --in-root) in_root "$2"; exit 0 ;;
  --app-in-netns) app_in_netns "$2"; exit 0 ;;
esac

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
  lintian -E --pedantic --fail-on error,warning --info "$dir/qdprinter_${version}_$arch.changes" ||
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
  # deb-systemd-helper, which enables units, and systemd-analyze are on
  # every systemd machine; cupsd runs the upgrade's queue, ipptool and perl
  # speak to the Printer Application.
  case $include in *libpappl*) include="$include,init-system-helpers,systemd" ;; esac
  include="$include,cups,cups-ipp-utils,perl-base"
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
