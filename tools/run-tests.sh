#!/usr/bin/env bash
# Builds and runs every test: the x86_64 build, then the i386 build under
# the user-mode emulator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

bash tools/install-deps.sh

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

build_and_test() {  # <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DQD_PRINTERS_ROOT="$top/$dir/printers" "$@"
  cmake --build "$dir" -j "$jobs"
  # Tests that start programs and time signals can trip over a loaded
  # machine; a failure must fail twice in a row to fail the run.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2
}

echo "=== x86_64 build"
build_and_test build/x86_64

echo "=== x86_64 build with AddressSanitizer and UndefinedBehaviorSanitizer"
# The programs that the tests start are sanitized too and inherit these
# options. Tests that make an allocation fail on purpose need the allocator
# to return null, as the C library's does, instead of ending the process.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build/sanitize -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"

echo "=== i386 build"
spawn=ON
if ! enable_i386_exec; then
  spawn=OFF
  echo "NOTE: i386 programs cannot be started as processes here; the process tests are skipped in the i386 build"
fi
build_and_test build/i386 -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-toolchain.cmake" -DQD_TEST_PROCESSES=$spawn

echo "=== fuzzing (x86_64)"
# QD_FUZZ_SECONDS sets the time per target (default 60).
bash fuzz/run-fuzzers.sh

echo "=== all tests passed"
