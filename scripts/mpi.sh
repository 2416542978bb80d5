#!/usr/bin/env bash
# Builds the MPI work distributor with its tests (-DVARNIC_MPI=ON) plainly
# (build-mpi/), under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-mpi-sanitize/) and under ThreadSanitizer (build-mpi-tsan/), and runs
# the tests under mpirun in each, with up to three processes on however many
# cores there are.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# Open MPI refuses to run as root unless told it may (CI runs as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

run_mpi_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DVARNIC_MPI=ON "$@"
  cmake --build "$dir" -j "$jobs" --target mpi_pool_test varnic varnic-mpi
  (cd "$dir" && ctest --output-on-failure -L mpi)
}

run_mpi_suite build-mpi -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-mpi -j "$jobs" --target mpi_pool_bench mpi_testall_tree
# Open MPI leaves memory behind in plugins that it unloads before the leak
# check runs, so that no suppression can name them: leaks are not checked.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_mpi_suite build-mpi-sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNIC_SANITIZE=ON -DVARNIC_BENCH=OFF
# A worker's threads under ThreadSanitizer. Open MPI itself is not built with
# it; the one report from inside it (two locks of its TCP transport taken in
# either order while MPI starts and ends) is suppressed.
TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$PWD/tests/mpi/tsan.supp" \
  run_mpi_suite build-mpi-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_TSAN=ON -DVARNIC_BENCH=OFF
