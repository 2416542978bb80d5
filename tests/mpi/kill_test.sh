#!/usr/bin/env bash
# A worker killed mid-run (SIGKILL, as the kernel's out-of-memory killer or a
# failing node would end it): the launcher ends the run with a non-zero
# status, rank 0 says why, and the file rank 0 commits into holds every job
# committed before, each one whole, although the kill came in the middle of
# writing one.
#   kill_test.sh MPIEXEC POOL_TEST
set -u
mpiexec=$1
pool_test=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$mpiexec" -np 3 --oversubscribe "$pool_test" --kill "$dir/commits.txt" >"$dir/out" 2>"$dir/err"
status=$?
"$pool_test" --kill-expected >"$dir/expected"

failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
# mpirun ends with the status of the first process that failed: 128 + 9.
[ "$status" -eq 137 ] || fail "the run ended with status $status, not 137"
grep -q "^varnic: the run was stopped before its analyses were done (a worker process ended, or the job was cancelled); every completed report is in the results file$" "$dir/err" ||
  fail "rank 0's message is missing"
cmp -s "$dir/expected" "$dir/commits.txt" || fail "the committed jobs are not jobs 0 to 6, whole"
if [ "$failed" -ne 0 ]; then
  echo "status $status"
  echo "--- stderr"; cat "$dir/err"
  echo "--- committed"; cat "$dir/commits.txt"
  exit 1
fi
echo "mpi kill: status $status; 3 passed, 0 failed"
