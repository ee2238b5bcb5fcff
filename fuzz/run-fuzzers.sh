#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang build of their own and runs each
# for a bounded time from its seed corpus in fuzz/corpus/<target>/. Any
# crash, leak, sanitizer report or hang fails the run. Prints the number of
# executions each target ran.
#
# Environment:
#   QD_FUZZ_SECONDS   time per target (default 60)
#   QD_FUZZ_RSS_MB    memory limit per target (default 2048)
#   QD_FUZZ_BUILD_DIR build directory (default build/fuzz)
#   QD_FUZZ_TARGETS   targets to run, separated by blanks (default all)
#   QD_WERROR         ON: compiler warnings are errors (default OFF)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=${QD_FUZZ_SECONDS:-60}
rss_mb=${QD_FUZZ_RSS_MB:-2048}
dir=${QD_FUZZ_BUILD_DIR:-build/fuzz}
all_targets="fuzz_rc_file fuzz_func_file fuzz_paper_info fuzz_paper_geometry fuzz_ppm_header
             fuzz_job_loop fuzz_line_encoder fuzz_decoder"
targets=${QD_FUZZ_TARGETS:-$all_targets}

# The libraries get the fuzzer's coverage instrumentation and both
# sanitizers; the targets themselves link libFuzzer (fuzz/CMakeLists.txt).
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQD_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DQD_BUILD_BENCH=OFF -DQD_WERROR="${QD_WERROR:-OFF}" \
  -DQD_PRINTERS_ROOT="$top/$dir/printers" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target $targets

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Files the targets make for themselves (copy files) stay in the build tree.
scratch="$top/$dir/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
export TMPDIR="$scratch"

failed=()
summary=()
for target in $targets; do
  seeds="fuzz/corpus/$target"
  work="$scratch/$target/corpus"
  artifacts="$scratch/$target/artifacts"
  log="$scratch/$target/log"
  mkdir -p "$work" "$artifacts"
  echo "--- $target: $seconds s"
  # New inputs go to the scratch corpus; the seeds in the repository stay.
  # Standard error (the parsers' own messages) is dropped; libFuzzer and the
  # sanitizers report on a copy of it.
  status=0
  "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss_mb" \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-22s %12s executions' "$target" "${runs:-?}")")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    failed+=("$target")
    echo "FAILED: $target (status $status); log and inputs in $scratch/$target"
    tail -n 60 "$log"
  fi
done

echo "=== fuzz executions"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== fuzz findings in: ${failed[*]}"
  exit 1
fi
rm -rf "$scratch"
echo "=== fuzzing found nothing"
