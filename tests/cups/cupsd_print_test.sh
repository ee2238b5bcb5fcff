#!/usr/bin/env bash
# Documents printed through a private cupsd as users print them: a table
# of cases, each an lp command and what its decoded output must show (page
# ranges, number-up, landscape, PostScript and text, a colour image,
# two-sided copies, a paper the printer lacks, too many copies, colour on a
# grey queue), then a job cancelled while it prints. The spool and
# temporary directories are empty afterwards.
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

source "$(dirname "$0")/private_cupsd.sh"

# Two queues: the PPD as shipped, and one whose default is grey; both on
# A6 by default, to keep the decoded pages small. A failing job is aborted
# rather than stopping the queue, so every case runs.
sed -i 's/^\*DefaultPageSize: .*/*DefaultPageSize: A6/' "$tmp/queue.ppd"
sed 's/^\*DefaultColorModel: .*/*DefaultColorModel: Gray/' "$tmp/queue.ppd" > "$tmp/grey.ppd"
for q in "$queue" grey; do
  ppd=$tmp/queue.ppd; [ "$q" = grey ] && ppd=$tmp/grey.ppd
  lpadmin -h "$server" -p "$q" -v "file://$tmp/$q.prn" -P "$ppd" -E \
          -o printer-error-policy=abort-job 2>/dev/null || fail "lpadmin could not add the queue $q"
done

# Documents: four pages with one to four marks, their first three pages,
# the same as PostScript, a text file and a colour photo-like image.
page_loop='/Helvetica findfont 48 scalefont setfont
1 1 LAST { /n exch def
  0 1 n 1 sub { 100 mul 72 add 500 80 80 rectfill } for
  72 300 moveto (Page ) show n 3 string cvs show showpage } for'
printf '%%!PS\n%s\n' "${page_loop/LAST/4}" > "$tmp/doc.ps"
printf '%%!PS\n%s\n' "${page_loop/LAST/3}" > "$tmp/three.ps"
for d in doc three; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$tmp/$d.pdf" "$tmp/$d.ps" ||
    fail "Ghostscript could not make $d.pdf"
done
printf 'Quarterly report\n\nRevenue rose in every region.\n' > "$tmp/doc.txt"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -g320x240 -sOutputFile="$tmp/photo.png" \
   -c '0 1 319 { /x exch def 0 1 239 { /y exch def
         x 320 div y 240 div 1 x y add 560 div sub setrgbcolor x y 1 1 rectfill } for } for
       showpage' || fail "Ghostscript could not make the image"

jobs_done=0
# Submits one job and waits for cupsd to finish it; sets $outcome
# (completed, aborted, or refused by lp), $lp_out, $job_log and $report
# (the decoded output of a completed job).
submit() {
  local q=$1 doc=$2; shift 2
  rm -f "$tmp/$q.prn"
  outcome= report= job_log=
  lp_out=$(lp -h "$server" -d "$q" -t "Quarterly report" "$@" "$tmp/$doc" 2>&1) || {
    outcome=refused
    return
  }
  jobs_done=$((jobs_done + 1))
  local id=$jobs_done
  outcome=$(job_outcome "$id")
  job_log=$(grep "\[Job $id\] " "$logs/error_log")
  if [ "$outcome" = completed ]; then
    report=$("$checker" "$tmp/$q.prn" 2>&1) || fail "$case: the queue's file is not complete jobs: $report"
  fi
  return 0
}

# The turn-proof hashes of the pages, in order.
sums() { awk '$1 == "page" { sub("sum=", "", $6); printf "%s ", $6 }' <<< "$report"; }
has() { grep -qxF -- "$1" <<< "$report"; }
logged() { grep -qF -- "$1" <<< "$job_log"; }

# The baselines the cases compare with: the pages as printed unchanged.
case=baseline
submit "$queue" doc.pdf
[ "$outcome" = completed ] || fail "$case: the job did not complete (${outcome:-timed out})"
read -r -a base <<< "$(sums)"
[ ${#base[@]} = 4 ] && has "pjl @PJL SET RENDERMODE=COLOR" || fail "$case: $report"
submit "$queue" three.pdf
read -r -a base3 <<< "$(sums)"
[ ${#base3[@]} = 3 ] || fail "baseline of three pages: $report"
[ "${base[0]} ${base[1]} ${base[2]}" = "${base3[*]}" ] || fail "the baselines differ"
# PostScript is made PDF on the queue's paper, so its pages differ.
submit "$queue" doc.ps
read -r -a baseps <<< "$(sums)"
[ ${#baseps[@]} = 4 ] || fail "baseline of the PostScript document: $report"

# case | queue | document | lp options | what must hold: bash, with $outcome,
# $report, $job_log, $lp_out, the baselines and the helpers above.
while IFS='|' read -r case q doc opts check; do
  case=$(echo $case) q=$(echo $q) doc=$(echo $doc)
  [ -z "$case" ] && continue
  [ "$q" = default ] && q=$queue
  # shellcheck disable=SC2086
  submit "$q" "$doc" $opts
  eval "$check" || fail "$case: $check
outcome: ${outcome:-timed out} $lp_out
$report
$(grep -E 'ERROR|WARNING' <<< "$job_log" | tail -n 5)"
  echo "ok: $case"
done <<'CASES'
page ranges          | default | doc.pdf   | -P 2-3                            | [ "$(sums)" = "${base[1]} ${base[2]} " ]
page ranges in PS    | default | doc.ps    | -P 2-3                            | [ "$(sums)" = "${baseps[1]} ${baseps[2]} " ]
number-up            | default | doc.pdf   | -o number-up=2                    | has "pages 2" && [[ " ${base[*]} " != *" $(sums | cut -d' ' -f1) "* ]]
landscape            | default | doc.pdf   | -o landscape                      | has "pages 4" && [[ " ${base[*]} " != *" $(sums | cut -d' ' -f1) "* ]]
page-set odd         | default | doc.pdf   | -o page-set=odd                   | [ "$(sums)" = "${base[0]} ${base[2]} " ]
reverse order        | default | doc.pdf   | -o outputorder=reverse            | [ "$(sums)" = "${base[3]} ${base[2]} ${base[1]} ${base[0]} " ]
text file            | default | doc.txt   |                                   | has "pages 1"
colour image         | default | photo.png |                                   | has "pages 1" && grep -qE '^page 1\.1 2483x3500 colour colours=[0-9]{5,} ' <<< "$report"
duplex copies        | default | three.pdf | -n 2 -o sides=two-sided-long-edge | has "jobs 2" && has "pjl @PJL SET DUPLEX=ON" && [ "$(sums)" = "${base3[*]} ${base3[*]} " ]
uncollated copies    | default | three.pdf | -n 2                              | has "jobs 1" && [ "$(sums)" = "${base3[0]} ${base3[0]} ${base3[1]} ${base3[1]} ${base3[2]} ${base3[2]} " ]
paper by size        | default | doc.pdf   | -o media=DL                       | has "pages 4" && grep -q '^page 1\.1 2600x5200 ' <<< "$report" && logged "Paper DL is printed on EnvDL (Envelope DL)"
paper it lacks       | default | doc.pdf   | -o media=Custom.100x150mm         | [ "$outcome" = aborted ] && [ ! -s "$tmp/$queue.prn" ] && logged "The printer has no paper Custom.100x150mm (100 x 150 mm); its papers are A4, Letter,"
too many copies      | default | doc.pdf   | -n 1000                           | { [ "$outcome" = refused ] && grep -qi "copies" <<< "$lp_out"; } || { [ "$outcome" = aborted ] && [ ! -s "$tmp/$queue.prn" ] && logged "Settings: the printer does not accept copies=1000 (job option)"; }
grey queue           | grey    | photo.png |                                   | has "pjl @PJL SET RENDERMODE=GRAYSCALE"
colour on grey queue | grey    | photo.png | -o print-color-mode=color         | has "pjl @PJL SET RENDERMODE=COLOR" && grep -q '^page 1\.1 .* colour ' <<< "$report"
CASES

# Nothing of the jobs is left in the spool or its temporary directory once
# cupsd has dropped its records of the failed jobs (it keeps their files).
cancel -h "$server" -a -x "$queue" grey 2>/dev/null
for _ in $(seq 50); do
  [ -z "$(find "$tmp/spool" -mindepth 1 ! -path "$tmp/spool/tmp")" ] && break
  sleep 0.2
done
left=$(find "$tmp/spool" -mindepth 1 ! -path "$tmp/spool/tmp")
[ -z "$left" ] || fail "left in the spool: $left"
left=$(find "$tmp/spool/tmp" -mindepth 1)
[ -z "$left" ] || fail "left in the temporary directory: $left"

# A job cancelled while it prints ends cleanly: the wrapper passes SIGTERM
# on and exits without error, so the queue stays enabled, and nothing of
# the job is left behind.
# Twenty copies of each page keep it printing well past its first page.
lp -h "$server" -d "$queue" -n 20 -o PageSize=A4 "$tmp/doc.pdf" >/dev/null ||
  fail "lp could not submit the job to cancel"
id=$((jobs_done + 1))
printing=
for _ in $(seq 600); do
  grep -q "\[Job $id\] PAGE: 1 20" "$logs/error_log" && { printing=1; break; }
  sleep 0.1
done
[ -n "$printing" ] || fail "the job to cancel did not print its first page"
cancel -h "$server" "$queue-$id" || fail "cancel refused the job"
# cupsd drops the job at once; the wrapper still closes the printer's job
# and cleans up. cupsd logs how each child ended once it has reaped it:
# wait for that line, which also says whether the wrapper failed.
wrapper_pid=$(sed -n "s/.*\[Job $id\] Started filter .*qdpwg-wrapper (PID \([0-9]*\)).*/\1/p" "$logs/error_log")
[ -n "$wrapper_pid" ] || fail "no wrapper process for the job to cancel"
reaped=
for _ in $(seq 600); do
  reaped=$(grep -F "PID $wrapper_pid (" "$logs/error_log") && break
  sleep 0.1
done
[ -n "$reaped" ] || fail "the wrapper did not end after the cancel"
grep -q "exited with no errors\.$" <<< "$reaped" || fail "the wrapper failed on the cancelled job: $reaped"
lpstat -h "$server" -p "$queue" | grep -q 'enabled' || fail "the queue was stopped: $(lpstat -h "$server" -p "$queue")"
left=$(find "$tmp/spool" -mindepth 1 ! -path "$tmp/spool/tmp"; find "$tmp/spool/tmp" -mindepth 1)
[ -z "$left" ] || fail "left after the cancelled job: $left"

echo "PASS: every case printed as asked or was refused visibly; a cancelled job ended cleanly"
