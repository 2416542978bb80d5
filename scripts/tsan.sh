#!/usr/bin/env bash
# Builds the unit tests under ThreadSanitizer (build-tsan/) and runs every
# test that runs work on several threads.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_TSAN=ON -DVARNIC_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target unit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/unit_tests --gtest_filter='Threads*'
