#!/usr/bin/env bash
# Uncollated copies through a private cupsd whose temporary directory (the
# jobs' TMPDIR, where pwgfilter keeps its copy file) is a small tmpfs: the
# copy file of a page does not fit. The printer still gets every page of the
# document once, whole; the job is not "completed" (the wrapper fails, and
# cupsd aborts it by the queue's error policy), and its last error is
# pwgfilter's reason: how many copies were made, which directory ran out of
# room and how much the page needed. No error blames Ghostscript.
#
# Arguments: as cupsd_print_test.sh.
# Exit 77 (skip) where cupsd, Ghostscript or mount namespaces are missing.
set -u

wrapper=$1 pwgfilter=$2 rcsetup=$3 checker=$4 shipped_ppd=$5 example=$6 data_root=$7 pointer_size=$8

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  [ -n "${logs:-}" ] && grep ' \[Job ' "$logs/error_log" 2>/dev/null |
    grep -v -e 'envp\[' -e 'argv\[' | tail -n 40
  exit 1
}

# An A6 page is 2483 x 3500 pixels: 26.1 MB in the copy file. 8 MB hold
# the stored document and the job's files, but no copy file.
cupsd_tempdir_size=8m
source "$(dirname "$0")/private_cupsd.sh"

sed -i 's/^\*DefaultPageSize: .*/*DefaultPageSize: A6/' "$tmp/queue.ppd"
lpadmin -h "$server" -p "$queue" -v "file://$tmp/$queue.prn" -P "$tmp/queue.ppd" -E \
        -o printer-error-policy=abort-job 2>/dev/null || fail "lpadmin could not add the queue"

printf '%%!PS\n/Helvetica findfont 48 scalefont setfont
1 1 3 { /n exch def 0 1 n 1 sub { 100 mul 72 add 500 80 80 rectfill } for
  72 300 moveto (Page ) show n 3 string cvs show showpage } for\n' > "$tmp/three.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/three.pdf" "$tmp/three.ps" ||
  fail "Ghostscript could not make the document"

lp -h "$server" -d "$queue" -n 2 "$tmp/three.pdf" >/dev/null || fail "lp refused the job"
outcome=$(job_outcome 1)
[ "$outcome" = aborted ] || fail "the job was not aborted (${outcome:-timed out})"
job_log=$(grep "\[Job 1\] " "$logs/error_log")
errors=$(grep '^E ' <<< "$job_log")

# pwgfilter's word that one copy is printed, then its reason as the job's
# last error before cupsd's own lines.
grep -q 'Writing raster data to temporary file failed,just ONE copy will be printed!$' <<< "$errors" ||
  fail "no word that just one copy is printed"
reason_re=' Printed 1 copy of 2 of pages 1 to 3: no room in '"$tmp"'/jobtmp/qdpwg-[0-9]+-[A-Za-z0-9]{6} for the copy file of page 1: it needs 26\.1 MB, [0-9.]+ MB are free$'
last_error=$(grep -v -e 'Job stopped' -e 'borted' <<< "$errors" | tail -n 1)
grep -Eq "$reason_re" <<< "$last_error" || fail "the job's last error is not its reason: $last_error"
! grep -q 'Ghostscript' <<< "$errors" || fail "an error blames Ghostscript"
grep -Eq 'PID [0-9]+ \(.*qdpwg-wrapper\) stopped with status 1\.$' <<< "$job_log" ||
  fail "the wrapper did not fail"

# The printer got one whole copy of the document.
report=$("$checker" "$tmp/$queue.prn" 2>&1) || fail "the queue's file is not complete jobs: $report"
grep -qxF 'jobs 1' <<< "$report" && grep -qxF 'pages 3' <<< "$report" ||
  fail "the printer did not get every page once: $report"

echo "PASS: one whole copy printed, the job aborted with pwgfilter's reason"
