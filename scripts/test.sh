#!/usr/bin/env bash
# Builds varnic twice, plainly and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and runs every test in both builds, the replay
# of the kept fuzz reproducers included; then the tests that run work on
# several threads under ThreadSanitizer (scripts/tsan.sh) and the MPI build's
# tests under mpirun (scripts/mpi.sh). The minutes of fuzzing are
# scripts/fuzz.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNIC_SANITIZE=ON -DVARNIC_BENCH=OFF
bash scripts/tsan.sh
bash scripts/mpi.sh
echo "All tests passed in the plain, the sanitized and the MPI builds."
