# A private cupsd for the CUPS queue test and the whole-chain benchmark,
# sourced by both: it listens on loopback only and has its own
# configuration, spool, cache, state and log directories under one
# temporary directory; its ServerBin holds the wrapper next to the system's
# filters and helpers. The example printer is laid out under the data root
# under a unique name.
#
# Needs: wrapper pwgfilter rcsetup shipped_ppd example data_root
#        pointer_size, and the functions skip and fail. Optional:
#        cupsd_tempdir_size: cupsd then runs in a private mount namespace
#        whose TempDir (the jobs' TMPDIR) is a tmpfs of that size, a small
#        disk that changes nothing outside the namespace.
# Sets:  tmp (removed on exit), logs, server, queue, printer, cupsd_pid,
#        serverbin; $tmp/queue.ppd is the PPD for a queue of the printer.
#        Defines job_outcome, which waits for a job's end.
# A missing tool: a skip, but a failure where QD_REQUIRE_E2E=1 (the CI
# stage, where every test must run).
unavailable() {
  [ "${QD_REQUIRE_E2E:-}" != 1 ] || fail "$* (QD_REQUIRE_E2E=1: every end-to-end test must run)"
  skip "$@"
}
[ "$pointer_size" = 8 ] || skip "the CUPS queue test runs in the 64-bit build only"
PATH=$PATH:/usr/sbin:/sbin
for tool in cupsd lpadmin lp lpstat cupstestppd gs; do
  command -v "$tool" >/dev/null || unavailable "$tool is not installed (packages cups, cups-client, ghostscript)"
done
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
[ -x "$serverbin/daemon/cups-exec" ] || unavailable "$serverbin/daemon/cups-exec is missing"

# cupsd started by root runs its filters as user lp, which must reach the
# printer data (the programs are copied to a place it can reach).
if [ "$(id -u)" -eq 0 ]; then
  setpriv --reuid=lp --regid=lp --clear-groups -- test -x "$data_root" ||
    skip "user lp cannot reach $data_root"
fi

printer=qdcups$$
queue=qdtest
tmp=$(mktemp -d) || fail "no temporary directory"
chmod 755 "$tmp"
cupsd_pid=
logs=$tmp/log

cleanup() {
  if [ -n "$cupsd_pid" ]; then
    kill -TERM "$cupsd_pid" 2>/dev/null
    wait "$cupsd_pid" 2>/dev/null
  fi
  rm -rf "$tmp" "${data_root:?}/$printer"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The printer's data under its unique name, and its programs.
inf=$data_root/$printer/inf
mkdir -p "$inf" "$tmp/bin" || fail "cannot lay out the printer"
cp "$example/qdqdcolor600func" "$inf/qd${printer}func"
sed "s/^\[qdcolor600\]$/[$printer]/" "$example/qdqdcolor600rc" > "$inf/qd${printer}rc"
cp "$example/paperinfo" "$example/ImagingArea" "$example/PaperDimension" "$inf/"
install -m 755 "$pwgfilter" "$tmp/bin/pwgfilter"
install -m 755 "$rcsetup" "$tmp/bin/rcsetup_$printer"
sed -e "s|^\*QDPrinterName: .*|*QDPrinterName: \"$printer\"|" \
    -e "s|^\*QDBinDir: .*|*QDBinDir: \"$tmp/bin\"|" "$shipped_ppd" > "$tmp/queue.ppd"

# ServerBin: the wrapper in filter/, the system's helpers (cups-exec) beside.
mkdir -p "$tmp/serverbin/filter"
for dir in "$serverbin"/*; do
  [ "$(basename "$dir")" = filter ] || ln -s "$dir" "$tmp/serverbin/"
done
install -m 755 "$wrapper" "$tmp/serverbin/filter/qdpwg-wrapper"
# CUPS's own filters: pdftopdf ahead of the wrapper, and what turns
# PostScript, text and images into PDF.
for f in "$serverbin"/filter/*; do
  [ -e "$tmp/serverbin/filter/$(basename "$f")" ] || ln -s "$f" "$tmp/serverbin/filter/"
done
[ -x "$tmp/serverbin/filter/pdftopdf" ] || unavailable "pdftopdf is not installed (package cups-filters)"

ppd_check=$(CUPS_SERVERBIN=$tmp/serverbin cupstestppd "$tmp/queue.ppd" 2>&1) ||
  fail "cupstestppd refuses the PPD: $ppd_check"

mkdir -p "$tmp/conf" "$tmp/spool" "$tmp/cache" "$tmp/state" "$logs" "$tmp/jobtmp"
cat > "$tmp/conf/cups-files.conf" <<EOF
ServerRoot $tmp/conf
ServerBin $tmp/serverbin
RequestRoot $tmp/spool
CacheDir $tmp/cache
StateDir $tmp/state
ErrorLog $logs/error_log
AccessLog $logs/access_log
PageLog $logs/page_log
Printcap $tmp/state/printcap
FileDevice Yes
EOF
cupsd_command=(cupsd -f -c "$tmp/conf/cupsd.conf" -s "$tmp/conf/cups-files.conf")
if [ -n "${cupsd_tempdir_size:-}" ]; then
  unshare -m true 2>/dev/null || unavailable "no private mount namespace here (unshare -m)"
  echo "TempDir $tmp/jobtmp" >> "$tmp/conf/cups-files.conf"
  # unshare execs sh, which execs cupsd: the process started is cupsd.
  cupsd_command=(unshare -m sh -c 'mount -t tmpfs -o "size=$1" qdcupstmp "$2" || exit 125
shift 2; exec "$@"' sh "$cupsd_tempdir_size" "$tmp/jobtmp" "${cupsd_command[@]}")
fi

# Whether process $1 itself listens on TCP port $2 of 127.0.0.1 (or of
# every address): one of its descriptors is such a socket of /proc/net/tcp.
listens_on() {
  local inode hex
  hex=$(printf '%04X' "$2")
  for inode in $(awk -v a="0100007F:$hex" -v b="00000000:$hex" \
                   '$4 == "0A" && ($2 == a || $2 == b) { print $10 }' /proc/net/tcp); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "socket:[$inode]" && return 0
  done
  return 1
}

# The port, by the rule of tests/app/apptest.py (start_on_port): a random
# loopback port below Linux's range for clients' ports (32768-60999);
# cupsd has started once its own process listens there. One that cannot
# bind (another server has the port: cupsd logs it and runs on without a
# listener) or does not listen within 20 s is ended and started again on
# another port, five times in all. Asking the port whether a cupsd answers
# is not enough: the one answering may be another test's.
started=
for try in 1 2 3 4 5; do
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 12768))
  cat > "$tmp/conf/cupsd.conf" <<EOF
LogLevel ${cupsd_log_level:-debug}
Listen 127.0.0.1:$port
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory No
PreserveJobFiles No
PageLogFormat %j %P %C
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  "${cupsd_command[@]}" > "$logs/cupsd.out" 2>&1 &
  cupsd_pid=$!
  deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    listens_on "$cupsd_pid" "$port" && { started=1; break; }
    kill -0 "$cupsd_pid" 2>/dev/null || break
    grep -q "Unable to open listen socket for address 127.0.0.1:$port " "$logs/error_log" 2>/dev/null && break
    sleep 0.05
  done
  [ -n "$started" ] && break
  kill -TERM "$cupsd_pid" 2>/dev/null
  wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=
done
[ -n "$started" ] || fail "cupsd did not listen on any of 5 ports: $(cat "$logs/cupsd.out"; tail -n 5 "$logs/error_log")"
server=127.0.0.1:$port
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  lpstat -h "$server" -r 2>/dev/null | grep -q 'is running' && break
  sleep 0.05
done
lpstat -h "$server" -r 2>/dev/null | grep -q 'is running' ||
  fail "cupsd does not answer on $server: $(tail -n 20 "$logs/error_log")"

# Waits, up to 4 minutes, for cupsd to log the end of job <id> and prints
# "completed" or "aborted" (stopped or aborted by the queue's error
# policy); prints nothing when the job has not ended by then. cupsd gives
# no notice of a job's end but its log line, so the log is followed as it
# grows (tail -F) until that line comes.
job_outcome() {  # <id>
  local follow tail_pid line
  exec {follow}< <(exec timeout 240 tail -n +1 -F "$logs/error_log" 2>/dev/null)
  tail_pid=$!
  line=$(grep -m1 -E "\[Job $1\] (Job completed\.|Job stopped|.*[Aa]borted)" <&"$follow" || true)
  kill "$tail_pid" 2>/dev/null || true
  exec {follow}<&-
  case $line in
    *"Job completed."*) echo completed ;;
    ?*) echo aborted ;;
  esac
}
