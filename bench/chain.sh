#!/usr/bin/env bash
# The whole CUPS chain, as users print: each document is submitted to a
# private cupsd and timed until the job is completed, through the
# project's queue (pdftopdf, qdpwg-wrapper: Ghostscript into pwgfilter) and
# through CUPS's driverless PWG queue (drv:///cupsfilters.drv/pwgrast.ppd,
# 600 dpi colour), on A4, in the same rounds as each stage alone, so the
# chain is set against its floor measured at the same moments
# (bench/chain_stages.py, which also checks the job's bytes). CPU is the
# user + system time of every process of the job (cupsd's children:
# filters and backend). Every figure is the median of --runs N rounds
# (default 3); with QD_BENCH_BASELINE=<a build dir of the code before> the
# jobs are also checked against that build's.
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

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores shared; figures under load read as ratios)"
mkdir -p "$tmp/stages"
python3 "$top/bench/chain_stages.py" --pwgfilter "$pwgfilter" --wrapper "$wrapper" \
  --rcsetup "$rcsetup" --printer "$printer" --inf "$inf" --queue-ppd "$tmp/queue.ppd" \
  --pwg-ppd "$tmp/pwg.ppd" --width 4958 --height 7017 --work "$tmp/stages" --runs "$runs" \
  ${QD_BENCH_BASELINE:+--baseline "$QD_BENCH_BASELINE"} --server "$server" \
  --cupsd-pid "$cupsd_pid" --cupsd-log "$logs/error_log" --qd-job "$tmp/qd.prn" \
  "$tmp/text.pdf" "$tmp/photo.pdf" || fail "the stages"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
