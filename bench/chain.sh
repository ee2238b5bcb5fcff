#!/usr/bin/env bash
# The whole CUPS chain, as users print: each document is submitted to a
# private cupsd and timed until the job is completed, through the
# project's queue (pdftopdf, qdpwg-wrapper: Ghostscript into pwgfilter) and
# through CUPS's driverless PWG queue (drv:///cupsfilters.drv/pwgrast.ppd,
# 600 dpi colour), side by side, on A4. CPU is the user + system time of
# every process of the job (cupsd's children: filters and backend). Every
# figure is the median of --runs N runs (default 3), the queues taking
# turns. A second table sets the chain against its floor, each stage alone
# (bench/chain_stages.py), and checks the job's bytes; with
# QD_BENCH_BASELINE=<a build dir of the code before> also against that
# build's.
#
#   bash bench/run.sh chain [--runs N]
#
# The documents are made reproducibly by Ghostscript: 36 pages of text,
# and 10 pages each filled by a photo-like image of 800 x 1130 pixels (about 110 dpi).
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
runs=3
[ "${1:-}" = --runs ] && runs=$2
build=${QD_BENCH_BUILD:-$top/build-bench}

skip() { echo "SKIP: $*"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }

wrapper=$build/cups/qdpwg-wrapper pwgfilter=$build/filter/pwgfilter rcsetup=$build/setup/rcsetup
shipped_ppd=$build/cups/qdcolor600.ppd example=$top/data/qdcolor600 data_root=$build/printers
pointer_size=8
mkdir -p "$data_root" && chmod 755 "$data_root"
for f in "$wrapper" "$pwgfilter" "$rcsetup" "$shipped_ppd"; do [ -e "$f" ] || fail "$f is not built"; done
cupsd_log_level=info
# shellcheck source=../tests/cups/private_cupsd.sh
source "$top/tests/cups/private_cupsd.sh"

"$serverbin/daemon/cups-driverd" cat drv:///cupsfilters.drv/pwgrast.ppd > "$tmp/pwg.ppd" 2>/dev/null ||
  skip "the driverless PWG PPD is not available (package cups-filters)"
lpadmin -h "$server" -p qd -v "file://$tmp/qd.prn" -P "$tmp/queue.ppd" -E 2>/dev/null || fail "lpadmin qd"
lpadmin -h "$server" -p pwg -v file:///dev/null -P "$tmp/pwg.ppd" -E 2>/dev/null || fail "lpadmin pwg"

# 36 pages of text in 10-point Times, 60 lines a page.
cat > "$tmp/text.ps" <<'EOF'
%!PS
/Times-Roman findfont 10 scalefont setfont
1 1 36 { /p exch def
  0 1 59 { /l exch def
    60 780 l 12 mul sub moveto
    (Page ) show p 3 string cvs show ( line ) show l 3 string cvs show
    (: the quick brown fox jumps over the lazy dog, again and again, 0123456789.) show
  } for showpage } for
EOF
# 10 pages of a smooth image with fine noise, made by a fixed generator.
cat > "$tmp/photo.ps" <<'EOF'
%!PS
/min { 2 copy gt { exch } if pop } def
/w 800 def /h 1130 def /row w 3 mul string def /seed 12345 def
/rnd { seed 1103515245 mul 12345 add 16#7fffffff and /seed exch def seed -16 bitshift 31 and } def
1 1 10 { /p exch def
  gsave 36 36 translate 523 770 scale
  w h 8 [w 0 0 h neg 0 h]
  { /y y 1 add def
    0 1 w 1 sub { /x exch def
      row x 3 mul       x 255 mul w idiv p 20 mul add 255 mod rnd add 255 min put
      row x 3 mul 1 add y 255 mul h idiv rnd add 255 min put
      row x 3 mul 2 add x y add 7 mul p add 255 mod rnd add 255 min put } for row }
  /y 0 def false 3 colorimage grestore showpage } for
EOF
for d in text photo; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/$d.pdf" "$tmp/$d.ps" ||
    fail "Ghostscript could not make $d.pdf"
done

jobs_done=0
# Prints one document on one queue; echoes "<wall s> <cpu s>". The end of
# the job is read from cupsd's log by one grep that tail feeds as lines
# arrive, so the waiting itself takes no CPU from the job.
one_run() {
  local q=$1 doc=$2 ticks before after start end feed tail_pid outcome
  ticks=$(getconf CLK_TCK)
  exec {feed}< <(exec tail -n +1 -F "$logs/error_log" 2>/dev/null)
  tail_pid=$!
  before=$(awk '{ print $16 + $17 }' "/proc/$cupsd_pid/stat")
  start=$(date +%s.%N)
  lp -h "$server" -d "$q" -o PageSize=A4 "$tmp/$doc" >/dev/null || fail "lp $q $doc"
  jobs_done=$((jobs_done + 1))
  outcome=$(timeout 600 grep -m1 -E "\[Job $jobs_done\] (Job completed\.|Job stopped|.*[Aa]borted)" <&"$feed")
  end=$(date +%s.%N)
  kill "$tail_pid" 2>/dev/null
  exec {feed}<&-
  case $outcome in *"Job completed."*) ;; *) fail "job $jobs_done failed on $q: ${outcome:-timed out}" ;; esac
  # cupsd has reaped every process of the job when it reports it completed.
  after=$(awk '{ print $16 + $17 }' "/proc/$cupsd_pid/stat")
  echo "$(echo "$end - $start" | bc) $(echo "($after - $before) / $ticks" | bc -l)"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores shared; figures under load read as ratios)"
printf '%-10s %5s  %9s %9s %7s  %9s %9s %7s\n' document pages "qd wall" "pwg wall" ratio \
       "qd cpu" "pwg cpu" ratio
: > "$tmp/chain"
for doc in text photo; do
  pages=$(pdfinfo "$tmp/$doc.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  # The two queues take turns, so a change in the machine's load reaches both.
  for _ in $(seq "$runs"); do
    for q in qd pwg; do
      one_run "$q" "$doc.pdf" > "$tmp/one"  # not in a subshell: it counts the jobs
      echo "$doc $q $(cat "$tmp/one")" >> "$tmp/chain"
    done
  done
  # The job as cupsd handed it to the printer, for the check of its bytes.
  mv "$tmp/qd.prn" "$tmp/chain-$doc.prn"
  declare -A wall=() cpu=()
  for q in qd pwg; do
    wall[$q]=$(awk -v d="$doc" -v q="$q" '$1 == d && $2 == q { print $3 }' "$tmp/chain" | median)
    cpu[$q]=$(awk -v d="$doc" -v q="$q" '$1 == d && $2 == q { print $4 }' "$tmp/chain" | median)
  done
  printf '%-10s %5s  %9.2f %9.2f %7.2f  %9.2f %9.2f %7.2f\n' "$doc" "${pages:-?}" \
         "${wall[qd]}" "${wall[pwg]}" "$(echo "${wall[qd]} / ${wall[pwg]}" | bc -l)" \
         "${cpu[qd]}" "${cpu[pwg]}" "$(echo "${cpu[qd]} / ${cpu[pwg]}" | bc -l)"
done

echo
echo "The chain against its floor, each stage alone on the same documents (bench/chain_stages.py):"
mkdir -p "$tmp/stages"
python3 "$top/bench/chain_stages.py" --pwgfilter "$pwgfilter" --wrapper "$wrapper" \
  --rcsetup "$rcsetup" --printer "$printer" --inf "$inf" --queue-ppd "$tmp/queue.ppd" \
  --pwg-ppd "$tmp/pwg.ppd" --width 4958 --height 7017 --work "$tmp/stages" --runs "$runs" \
  ${QD_BENCH_BASELINE:+--baseline "$QD_BENCH_BASELINE"} --chain "$tmp/chain" \
  --chain-job "$tmp/chain-text.prn" --chain-job "$tmp/chain-photo.prn" \
  "$tmp/text.pdf" "$tmp/photo.pdf" || fail "the stages"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
