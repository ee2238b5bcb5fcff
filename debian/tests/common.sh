# Sourced by the tests: the printer, the test's users (alice administers the
# printers as a member of lpadmin, bob does not) and how to run as them.
pkg=printer-driver-qdprinter
app=qd-printer-app
printer=qdcolor600
inf=/etc/qdprinter/$printer/inf
rc=$inf/qd${printer}rc
admin_user=alice
outsider=bob
work=${AUTOPKGTEST_TMP:-/tmp}
# The test's users read its files there.
[ "$work" = /tmp ] || chmod 755 "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
as_user() { runuser -u "$1" -- "${@:2}"; }  # with the user's groups, as a login
owner_mode() { stat -c '%U:%G %a' "$1"; }

getent group lpadmin >/dev/null || fail "no group lpadmin"
id $admin_user >/dev/null 2>&1 || useradd -G lpadmin $admin_user
id $outsider >/dev/null 2>&1 || useradd $outsider
id -nG $admin_user | grep -qw lpadmin || fail "$admin_user is not in lpadmin"
printf '%s:pw-%s\n' $admin_user $admin_user $outsider $outsider | chpasswd
