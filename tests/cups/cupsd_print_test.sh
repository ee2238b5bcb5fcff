#!/usr/bin/env bash
# A PDF printed through a private cupsd reaches the queue's file as one
# complete PJL job with the options of the lp command, copies made once,
# and the spool and temporary directories empty afterwards.
#
# The cupsd listens on loopback only and has its own configuration, spool,
# cache, state and log directories under one temporary directory; its
# ServerBin holds the wrapper next to the system's helper programs. The
# example printer is laid out under the data root under a unique name.
#
# Arguments: <wrapper> <pwgfilter> <rcsetup> <job checker> <shipped PPD>
#            <example data dir> <data root> <pointer size>
# Exit 77 (skip) where cupsd or Ghostscript is missing or in a 32-bit build.
set -u

wrapper=$1 pwgfilter=$2 rcsetup=$3 checker=$4 shipped_ppd=$5 example=$6 data_root=$7 pointer_size=$8

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  [ -n "${logs:-}" ] && grep ' \[Job ' "$logs/error_log" 2>/dev/null |
    grep -v -e 'envp\[' -e 'argv\[' | tail -n 40
  exit 1
}

[ "$pointer_size" = 8 ] || skip "the CUPS queue test runs in the 64-bit build only"
PATH=$PATH:/usr/sbin:/sbin
for tool in cupsd lpadmin lp lpstat cupstestppd gs; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packages cups, cups-client, ghostscript)"
done
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
[ -x "$serverbin/daemon/cups-exec" ] || skip "$serverbin/daemon/cups-exec is missing"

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

ppd_check=$(CUPS_SERVERBIN=$tmp/serverbin cupstestppd "$tmp/queue.ppd" 2>&1) ||
  fail "cupstestppd refuses the PPD: $ppd_check"

mkdir -p "$tmp/conf" "$tmp/spool" "$tmp/cache" "$tmp/state" "$logs"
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

# A free loopback port: cupsd ends at once when it cannot listen on it.
started=
for try in 1 2 3 4 5; do
  port=$((20000 + ($$ * 7 + try * 7919 + RANDOM) % 40000))
  cat > "$tmp/conf/cupsd.conf" <<EOF
LogLevel debug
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
  cupsd -f -c "$tmp/conf/cupsd.conf" -s "$tmp/conf/cups-files.conf" > "$logs/cupsd.out" 2>&1 &
  cupsd_pid=$!
  for _ in $(seq 50); do
    if lpstat -h "127.0.0.1:$port" -r 2>/dev/null | grep -q 'is running'; then started=1; break; fi
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$started" ] && break
  kill -TERM "$cupsd_pid" 2>/dev/null
  wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=
done
[ -n "$started" ] || fail "cupsd did not start: $(cat "$logs/cupsd.out")"
server=127.0.0.1:$port

lpadmin -h "$server" -p "$queue" -v "file://$tmp/out.prn" -P "$tmp/queue.ppd" -E 2>/dev/null ||
  fail "lpadmin could not add the queue"

# Three pages: colour, text, a grey box.
cat > "$tmp/doc.ps" <<'EOF'
%!PS
1 0 0 setrgbcolor 72 72 144 144 rectfill showpage
/Helvetica findfont 24 scalefont setfont 72 300 moveto (Page two) show showpage
0.5 setgray 100 100 200 200 rectfill showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/doc.pdf" "$tmp/doc.ps" ||
  fail "Ghostscript could not make the PDF"

lp -h "$server" -d "$queue" -t "Quarterly report" -n 2 -o PageSize=A6 \
   -o ColorModel=Gray -o MediaType=Thick "$tmp/doc.pdf" >/dev/null ||
  fail "lp could not submit the job"

# The job is done when cupsd says so; a filter failure stops it instead.
outcome=
for _ in $(seq 600); do
  if grep -q '\[Job 1\] Job completed\.' "$logs/error_log" 2>/dev/null; then outcome=completed; break; fi
  if grep -Eq '\[Job 1\] (Job stopped|.*[Aa]borted)' "$logs/error_log" 2>/dev/null; then outcome=failed; break; fi
  sleep 0.5
done
[ "$outcome" = completed ] || fail "the job did not complete (${outcome:-timed out})"

report=$("$checker" "$tmp/out.prn" 2>&1) || fail "the queue's file is not one complete job: $report"
expect() { grep -qxF -- "$1" <<< "$report" || fail "missing '$1' in: $report"; }
expect "pjl @PJL SET DUPLEX=OFF"
expect "pjl @PJL SET RENDERMODE=GRAYSCALE"
expect "pjl @PJL SET MEDIATYPE=THICK"
expect "pjl @PJL SET PAPER=A6"
expect "pjl @PJL SET JOBNAME=\"Quarterly report\""
# Two uncollated copies of three pages, made once: six A6 pages at 600 dpi.
expect "pages 6"
for n in 1 2 3 4 5 6; do expect "page $n 2483x3500"; done

# CUPS took the PAGE: lines as three pages of two copies each.
pages=$(cat "$logs/page_log" 2>/dev/null)
[ "$pages" = "1 total 6" ] || fail "page log: $pages"

# Nothing of the job is left in the spool or its temporary directory.
left=$(find "$tmp/spool" -mindepth 1 ! -path "$tmp/spool/tmp")
[ -z "$left" ] || fail "left in the spool: $left"
left=$(find "$tmp/spool/tmp" -mindepth 1)
[ -z "$left" ] || fail "left in the temporary directory: $left"

# A job cancelled while it prints ends cleanly: the wrapper passes SIGTERM
# on and exits without error, so the queue stays enabled, and nothing of
# the job is left behind.
# Twenty copies of each page keep it printing well past its first page.
lp -h "$server" -d "$queue" -n 20 -o PageSize=A4 "$tmp/doc.pdf" >/dev/null ||
  fail "lp could not submit the second job"
for _ in $(seq 600); do
  grep -q '\[Job 2\] PAGE: 1 20' "$logs/error_log" && break
  sleep 0.1
done
cancel -h "$server" "$queue-2" || fail "cancel refused the job"
# cupsd drops the job at once; the wrapper still closes the printer's job
# and cleans up, so wait for the process itself.
wrapper_pid=$(sed -n 's/.*\[Job 2\] Started filter .*qdpwg-wrapper (PID \([0-9]*\)).*/\1/p' "$logs/error_log")
[ -n "$wrapper_pid" ] || fail "no wrapper process for the second job"
ended=
for _ in $(seq 600); do
  kill -0 "$wrapper_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
[ -n "$ended" ] || fail "the wrapper did not end after the cancel"
sleep 0.5  # cupsd logs the wrapper's status once it has reaped it
grep -Eq "PID $wrapper_pid .*(stopped with status|crashed)" "$logs/error_log" &&
  fail "the wrapper failed on the cancelled job"
lpstat -h "$server" -p "$queue" | grep -q 'enabled' || fail "the queue was stopped: $(lpstat -h "$server" -p "$queue")"
left=$(find "$tmp/spool" -mindepth 1 ! -path "$tmp/spool/tmp"; find "$tmp/spool/tmp" -mindepth 1)
[ -z "$left" ] || fail "left after the cancelled job: $left"

echo "PASS: the queue wrote one complete job with the chosen settings; a cancelled job ended cleanly"
