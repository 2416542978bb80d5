#!/usr/bin/env bash
# Fuzzes each of the eight readers of hand-written input for a while, a
# minute each unless told otherwise: the program's three (data file, control
# file, session commands) and the companion programs' five (Newick tree,
# trait table, states file, probability file, stochastic maps):
#
#   bash scripts/fuzz.sh [SECONDS]
#
# Not part of the test command: the tests replay every kept reproducer
# already, and a search of minutes belongs after them (CI runs it there).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
bash scripts/setup.sh
for target in data control session newick table states probfile simmap; do
  bash fuzz/run.sh "$target" "$seconds"
done
echo "Fuzzed the eight readers for $seconds seconds each."
