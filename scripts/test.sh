#!/usr/bin/env bash
# Builds varnic three times, each with the MPI work distributor, varnic-mpi
# and their tests (-DVARNIC_MPI=ON; varnic itself links no MPI): plainly
# (build/) and under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-sanitize/), running every test in both, the replay of the kept fuzz
# reproducers and the MPI tests under mpirun included; then under
# ThreadSanitizer (scripts/tsan.sh, build-tsan/) for the tests that run work
# on several threads or processes. Under the sanitizers the tests that need
# many searches run a small case; the plain build runs them whole. The
# minutes of fuzzing are scripts/fuzz.sh's.
#
# --quick: the plain build alone (build/, without the benchmarks), every
# test in it: the loop for editing.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

# Each stage says how long it took.
started=$SECONDS
took() { echo "== $1: $((SECONDS - started)) s"; started=$SECONDS; }

bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
took "setup"

# Unity builds (each library and program compiled as a few large files,
# not one per source) would take about half the processor time; they wait
# until no two sources of a library define one name of their own
# (docs/developing.md).
# The MPI tests set what Open MPI needs themselves (CMakeLists.txt), and run
# one at a time while the other tests share the cores.
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DVARNIC_MPI=ON "$@"
  cmake --build "$dir" -j "$jobs"
  took "$dir: configure and build"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  took "$dir: tests"
}

if [ "$quick" -eq 1 ]; then
  run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_BENCH=OFF
  echo "All tests passed in the plain build (--quick: no sanitizers, no benchmarks)."
  exit 0
fi
# The plain build builds the benchmarks too, the MPI ones included.
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_BENCH=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNIC_SANITIZE=ON -DVARNIC_BENCH=OFF
bash scripts/tsan.sh
took "build-tsan: configure, build and tests"
echo "All tests passed in the plain, the sanitized and the ThreadSanitizer builds."
