#!/usr/bin/env bash
# Fuzzes each of the three readers of hand-written input (data file, control
# file, session commands) for a while, a minute each unless told otherwise:
#
#   bash scripts/fuzz.sh [SECONDS]
#
# Not part of the test command: the tests replay every kept reproducer
# already, and a search of minutes belongs after them (CI runs it there).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
bash scripts/setup.sh
for target in data control session; do
  bash fuzz/run.sh "$target" "$seconds"
done
echo "Fuzzed the three readers for $seconds seconds each."
