#!/usr/bin/env bash
# Builds the programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build/demo -DQD_PRINTERS_ROOT="$top/build/demo/printers"
cmake --build build/demo -j "$(nproc)"
