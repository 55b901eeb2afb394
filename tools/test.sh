#!/usr/bin/env bash
# Builds the plug-in and every test as shipped and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both; the tests that run
# several threads (ctest label "threads") also run under ThreadSanitizer. The
# Windows builds are made too, and their tests run under wine from the plain
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 1200
}

# The Windows DLLs and their test programs (build-win32/, build-win64/); the
# plain suite runs them under wine (ctest label "windows").
bash tools/build-windows.sh

# The example's build turns the tests and benchmarks off in the same folder.
run_suite build -DBRANNOWICK_TESTS=ON -DBRANNOWICK_BENCHMARKS=ON

# ThreadSanitizer: only the tests labelled "threads", in a build of their own.
if ctest --test-dir build -N -L threads | grep -q 'Total Tests: [1-9]'; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANNOWICK_TSAN=ON -DBRANNOWICK_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j"$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 1200 -L threads
fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DBRANNOWICK_SANITIZE=ON -DBRANNOWICK_BENCHMARKS=OFF
