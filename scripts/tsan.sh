#!/usr/bin/env bash
# Builds the program, varnic-mpi and the tests that run work on several
# threads or processes under ThreadSanitizer (build-tsan/, with
# -DVARNIC_MPI=ON; CMakeLists.txt builds no other test there) and runs them:
# the unit tests of evaluations, searches, the ordered runner and the node
# jobs, testall end to end (a smaller case than the plain build's), and the
# MPI tests under mpirun.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_TSAN=ON -DVARNIC_BENCH=OFF -DVARNIC_MPI=ON
cmake --build build-tsan -j "$jobs" --target unit_tests cli_tests varnic varnic-mpi mpi_pool_test
# A race in the program makes it end with status 66 and the report on its
# standard error, which the end-to-end test compares with a clean run's.
# The MPI tests set their own options, with the suppression of one report
# from inside Open MPI (tests/mpi/tsan.supp).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66
(cd build-tsan && ctest --output-on-failure -j "$jobs" -R '^(Threads|NodeJobs|MpiPool)')
