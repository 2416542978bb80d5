#!/usr/bin/env bash
# Builds the program and the tests under ThreadSanitizer (build-tsan/) and
# runs every test that runs work on several threads: the unit tests of
# evaluations, searches, the ordered runner and the node jobs, and testall
# end to end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_TSAN=ON -DVARNIC_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target unit_tests cli_tests varnic
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66
build-tsan/unit_tests --gtest_filter='Threads*:NodeJobs*'
# A race in the program makes it end with status 66 and the report on its
# standard error, which the end-to-end test compares with a clean run's.
build-tsan/cli_tests --gtest_filter='Threads*'
