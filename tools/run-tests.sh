#!/usr/bin/env bash
# Builds and runs the tests in named stages:
#
#   format    every C and C++ source against .clang-format (clang-format --dry-run)
#   x86_64    the x86_64 build, warnings as errors, and every test
#   loop      the tests labelled race (the Printer Application's busy mixed
#             clients and its kills) QD_LOOP_RUNS times each (default 12),
#             in the x86_64 build
#   sanitize  the same with AddressSanitizer and UndefinedBehaviorSanitizer,
#             without the tests labelled e2e
#   tsan      the Printer Application and what its tests run, built with
#             ThreadSanitizer, and its tests labelled tsan
#   i386      the i386 build run through qemu-i386, without the tests labelled e2e
#   fuzz      the libFuzzer targets of fuzz/, QD_FUZZ_SECONDS each (default 30)
#   packages  tools/test-packages.sh, when the tree has it
#   trixie    Debian 13 in a root of its own: the package build with warnings
#             as errors and every test, lintian, the autopkgtests
#
#   bash tools/run-tests.sh                   # every stage
#   bash tools/run-tests.sh x86_64 fuzz       # only these
#   bash tools/run-tests.sh --skip i386       # every stage but these (repeatable)
#   bash tools/run-tests.sh --list            # the stage names
#
# Every chosen stage runs, also after one has failed, and the run ends with a
# table of each stage's result and wall time. A test that fails fails its
# stage, at its first run (there is no second try), and is named again at
# the end. The exit status is 0 when every chosen stage passed, 1 when one
# failed, 2 for a bad command line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

all_stages=(format x86_64 loop sanitize tsan i386 fuzz packages trixie)

usage() {
  echo "usage: $0 [STAGE...] [--skip STAGE]... [--list]" >&2
  echo "stages: ${all_stages[*]}" >&2
  exit 2
}

is_stage() {
  local s
  for s in "${all_stages[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

chosen=()
skipped=()
while [ $# -gt 0 ]; do
  case $1 in
    --list) printf '%s\n' "${all_stages[@]}"; exit 0 ;;
    -h|--help) usage ;;
    --skip) [ $# -ge 2 ] || usage; skipped+=("$2"); shift ;;
    --skip=*) skipped+=("${1#--skip=}") ;;
    -*) usage ;;
    *) chosen+=("$1") ;;
  esac
  shift
done
for s in "${chosen[@]}" "${skipped[@]}"; do
  is_stage "$s" || { echo "unknown stage: $s" >&2; usage; }
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${all_stages[@]}")

# The chosen stages in their fixed order, less the skipped ones.
stages=()
for s in "${all_stages[@]}"; do
  [[ " ${chosen[*]} " == *" $s "* ]] || continue
  [[ " ${skipped[*]} " == *" $s "* ]] && continue
  stages+=("$s")
done
[ ${#stages[@]} -gt 0 ] || { echo "no stage left to run" >&2; exit 2; }

# Failed tests are collected here across stages (each stage runs in a
# subshell of its own).
results="$top/build/run-tests"
mkdir -p "$results"
failed_list="$results/failed.txt"
: > "$failed_list"

# Lets the kernel hand i386 programs to qemu, so tests that start the
# programs as processes run in the i386 build too.
enable_i386_exec() {
  [ "$(id -u)" -eq 0 ] || return 1
  mountpoint -q /proc/sys/fs/binfmt_misc ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
  [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] ||
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      > /proc/sys/fs/binfmt_misc/register 2>/dev/null || return 1
  [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]
}

# Runs the tests of a build once. A failed test fails the stage, with no
# second try: a race that hangs some runs would pass a second try often
# enough to land. The failed tests are named again in the summary.
run_ctest() {  # <stage> <build dir> [ctest args...]
  local stage=$1 dir=$2
  shift 2
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
    return 0
  fi
  if [ -s "$failed_log" ]; then
    cut -d: -f2- "$failed_log" | sort | sed "s/^/$stage\t/" >> "$failed_list"
  else
    printf '%s\t%s\n' "$stage" "(ctest failed without naming a test)" >> "$failed_list"
  fi
  return 1
}

configure_and_build() {  # <build dir> <cmake args...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -DQD_PRINTERS_ROOT="$top/$dir/printers" "$@"
  cmake --build "$dir" -j "$jobs"
}

stage_format() {
  # One version gives one answer: clang-format 19 (Debian 13) lays out some
  # lines otherwise than 14 (Debian 12, package clang-format-14), the
  # version the sources are kept in.
  local tool
  tool=$(command -v clang-format-14 || true)
  if [ -z "$tool" ]; then
    echo "clang-format 14 is not installed (Debian 12's package clang-format-14)" >&2
    return 1
  fi
  local files=()
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
  else
    mapfile -t files < <(find . -path ./build -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print |
      sed 's|^\./||' | sort)
  fi
  echo "checking ${#files[@]} files with $("$tool" --version | head -1)"
  local report="$results/format.txt"
  if "$tool" --dry-run -Werror "${files[@]}" > "$report" 2>&1; then
    return 0
  fi
  head -n 60 "$report"
  local bad
  bad=$( (grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$report" || true) | cut -d: -f1 | sort -u)
  if [ -z "$bad" ]; then
    echo "--- clang-format failed; see $report"
    return 1
  fi
  echo "--- $(wc -l <<<"$bad") of ${#files[@]} files differ from .clang-format:"
  sed 's/^/    /' <<<"$bad"
  echo "--- clang-format -i FILE... rewrites them; the full report is in $report"
  return 1
}

stage_x86_64() {
  configure_and_build build/x86_64 -DQD_WERROR=ON
  # Every end-to-end test runs here: a missing browser or cupsd fails it.
  QD_REQUIRE_E2E=1 run_ctest x86_64 build/x86_64
}

stage_loop() {
  # A race between the server's threads shows in some runs only: one that
  # hangs 3 runs in 7 passes a single run 4 times in 7, but 12 runs in a
  # row about once in 800. A test stops at its first failure. 12 runs take
  # 2.5 to 4 minutes on two cores. The x86_64 stage's build is reused; run
  # alone, this stage builds only what the tests run.
  cmake -S . -B build/x86_64 -DQD_PRINTERS_ROOT="$top/build/x86_64/printers" -DQD_WERROR=ON
  cmake --build build/x86_64 -j "$jobs" --target app_test_programs
  QD_REQUIRE_E2E=1 run_ctest loop build/x86_64 -L race --repeat until-fail:"${QD_LOOP_RUNS:-12}"
}

stage_sanitize() {
  # The programs that the tests start are sanitized too and inherit these
  # options. Tests that make an allocation fail on purpose need the
  # allocator to return null, as the C library's does, instead of ending
  # the process.
  local sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  configure_and_build build/sanitize -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest sanitize build/sanitize -LE e2e
}

stage_tsan() {
  # Only the application and the programs its tests run are built. PAPPL
  # and libcups are not instrumented: tests/app/pappl_races.supp names the
  # reports inside them, one reason each. The reports go to files, one per
  # process, so one from a child whose output the test does not show is
  # seen too; any report fails the stage.
  local tsan="-fsanitize=thread -fno-omit-frame-pointer"
  local reports="$top/build/tsan/reports"
  cmake -S . -B build/tsan -DQD_PRINTERS_ROOT="$top/build/tsan/printers" -DQD_WERROR=ON \
    -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
  cmake --build build/tsan -j "$jobs" --target app_test_programs
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  TSAN_OPTIONS="suppressions=$top/tests/app/pappl_races.supp log_path=$reports/report" \
  QD_REQUIRE_E2E=1 run_ctest tsan build/tsan -L tsan || status=1
  local found
  found=$(find "$reports" -type f | sort)
  if [ -n "$found" ]; then
    echo "--- ThreadSanitizer reported in $(wc -l <<<"$found") process(es):"
    local report
    while read -r report; do
      echo "=== $report"
      cat "$report"
    done <<<"$found"
    printf '%s\t%s\n' tsan "ThreadSanitizer reports in $reports" >> "$failed_list"
    status=1
  fi
  return $status
}

stage_i386() {
  local spawn=ON
  if ! enable_i386_exec; then
    spawn=OFF
    echo "NOTE: i386 programs cannot be started as processes here; the process tests are skipped in the i386 build"
  fi
  configure_and_build build/i386 -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-toolchain.cmake" \
    -DQD_TEST_PROCESSES=$spawn
  run_ctest i386 build/i386 -LE e2e
}

stage_fuzz() {
  # QD_FUZZ_SECONDS sets the time per target. 30 seconds for each of the
  # eight targets keeps the whole run within the CI's time on two cores;
  # fuzz/run-fuzzers.sh alone takes 60.
  QD_WERROR=ON QD_FUZZ_SECONDS=${QD_FUZZ_SECONDS:-30} bash fuzz/run-fuzzers.sh
}

stage_packages() {
  # The amd64 packages fit CI's time; QD_PACKAGE_ARCHES="amd64 i386" adds
  # the i386 round (about as long again).
  QD_PACKAGE_ARCHES=${QD_PACKAGE_ARCHES:-amd64} bash tools/test-packages.sh
}

stage_trixie() {
  # Debian 13 (GCC 14, glibc 2.41, lintian 2.122) in a root that
  # build/roots keeps for the next run: the package build, warnings as
  # errors, runs every test there, the end-to-end ones included; then
  # lintian, and the install, upgrade and purge with the autopkgtests in a
  # root of Debian 13. amd64 only: the i386 build stays with the i386 stage.
  if [ -n "$trixie_root_log" ]; then
    # The root was being made while the earlier stages ran.
    while [ ! -s "$trixie_root_log.status" ]; do sleep 5; done
    cat "$trixie_root_log"
    [ "$(cat "$trixie_root_log.status")" = 0 ] || return 1
  fi
  QD_PACKAGE_ARCHES=amd64 QD_PACKAGE_CHECK=1 QD_WERROR=ON QD_REQUIRE_E2E=1 \
    bash tools/test-packages.sh trixie
}

# Sets cpu_now to the CPU seconds (user + system) of all finished child
# processes so far. The builtin must run in this shell: in a pipe or a
# command substitution it would report a subshell's figures.
cpu_now=0
read_cpu() {
  times > "$results/times.txt"
  cpu_now=$(tail -n 1 "$results/times.txt" | awk '{
    t = 0
    for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d\n", t }')
}

# m:ss of a number of seconds.
clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

bash tools/install-deps.sh

# Making the Debian 13 root is mostly downloading and unpacking: it runs
# beside the stages before its own, which then finds it made.
trixie_root_log=
if [[ " ${stages[*]} " == *" trixie "* ]] && [ -f tools/test-packages.sh ] && [ "$(id -u)" -eq 0 ]; then
  trixie_root_log=$results/trixie-root.log
  rm -f "$trixie_root_log.status"
  (set +e; bash tools/test-packages.sh --root-only trixie >"$trixie_root_log" 2>&1
   echo $? >"$trixie_root_log.status") </dev/null &
fi

declare -A outcome seconds cpu
run_started=$(date +%s)
for stage in "${stages[@]}"; do
  echo "=== stage $stage"
  started=$(date +%s)
  read_cpu
  cpu_started=$cpu_now
  if [[ " packages trixie " == *" $stage "* ]] && [ ! -f tools/test-packages.sh ]; then
    echo "tools/test-packages.sh is not in this tree"
    outcome[$stage]=skipped
  else
    set +e
    (set -euo pipefail; "stage_$stage")
    status=$?
    set -e
    outcome[$stage]=$([ $status -eq 0 ] && echo passed || echo FAILED)
  fi
  seconds[$stage]=$(($(date +%s) - started))
  read_cpu
  cpu[$stage]=$((cpu_now - cpu_started))
  echo "=== stage $stage ${outcome[$stage]} in $(clock "${seconds[$stage]}")"
done
total=$(($(date +%s) - run_started))

# The CPU time tells how much of the wall time a loaded machine added.
echo
echo "=== summary"
printf '%-10s %-8s %9s %9s\n' stage result wall cpu
failed=0
for stage in "${stages[@]}"; do
  printf '%-10s %-8s %9s %9s\n' "$stage" "${outcome[$stage]}" "$(clock "${seconds[$stage]}")" \
    "$(clock "${cpu[$stage]}")"
  [ "${outcome[$stage]}" = FAILED ] && failed=1
done
printf '%-10s %-8s %9s\n' total "" "$(clock "$total")"

if [ -s "$failed_list" ]; then
  echo
  echo "=== failed tests:"
  awk -F'\t' '{printf "    %-9s %s\n", $1, $2}' "$failed_list"
fi
echo
if [ $failed -ne 0 ]; then
  echo "=== FAILED"
  exit 1
fi
echo "=== all chosen stages passed"
