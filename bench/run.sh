#!/usr/bin/env bash
# Builds the programs in Release and runs the benchmark.
#
#   bash bench/run.sh [--runs N] [--keep]   the filter against its floors and CUPS, one table
#   bash bench/run.sh encoder               the line encoder alone (Google Benchmark)
#   bash bench/run.sh chain [--runs N]      the whole CUPS chain against the driverless
#                                           PWG queue (bench/chain.sh), through a private cupsd
#   bash bench/run.sh app [--runs N]        a PWG raster job through qd-printer-app against pwgfilter
#   bash bench/run.sh history [--jobs N]    qd-printer-app's memory, history and state file over
#                                           1000 small jobs (bench/history_soak.py)
#
# Builds in build-bench/, beside the usual build tree (whose bench/ holds
# the test build's benchmark programs). Needs about 2.5 GB free there for the
# pages and takes a few minutes on two cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
dir=build-bench

bash tools/install-deps.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DQD_PRINTERS_ROOT="$top/$dir/printers" >/dev/null

if [ "${1:-}" = encoder ]; then
  cmake --build "$dir" --target encoder_bench -j "$(nproc)" >/dev/null
  exec "$dir/bench/encoder_bench" --benchmark_min_time=1
fi
if [ "${1:-}" = chain ]; then
  shift
  cmake --build "$dir" --target qdpwg-wrapper pwgfilter rcsetup -j "$(nproc)" >/dev/null
  QD_BENCH_BUILD="$top/$dir" exec bash bench/chain.sh "$@"
fi
if [ "${1:-}" = history ]; then
  shift
  cmake --build "$dir" --target qd-printer-app pwgfilter rcsetup -j "$(nproc)" >/dev/null
  mkdir -p "$top/$dir/work"
  exec python3 bench/history_soak.py "$dir/app/qd-printer-app" "$dir/filter/pwgfilter" \
       "$dir/setup/rcsetup" "$top/data/qdcolor600" "$top/$dir/printers" "$top/$dir/work" "$@"
fi
if [ "${1:-}" = app ]; then
  shift
  cmake --build "$dir" --target qd-printer-app pwgfilter rcsetup genpages -j "$(nproc)" >/dev/null
  mkdir -p "$top/$dir/work"
  exec python3 bench/app_bench.py "$dir/app/qd-printer-app" "$dir/filter/pwgfilter" "$dir/setup/rcsetup" \
       "$dir/bench/genpages" "$top/data/qdcolor600" "$top/$dir/printers" \
       "$top/$dir/work" "$@"
fi
cmake --build "$dir" --target pwgbench -j "$(nproc)" >/dev/null
exec "$dir/bench/pwgbench" --work "$top/$dir/work" "$@"
