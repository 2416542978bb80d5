#!/usr/bin/env bash
# How a run under mpirun ends when a process ends before its time.
#   end_test.sh MPIEXEC POOL_TEST killed-worker
#     A worker killed mid-run (SIGKILL, as the kernel's out-of-memory killer
#     or a failing node would end it): mpirun ends the run with the worker's
#     status and names it, and the file rank 0 commits into holds every job
#     committed before. (Rank 0's own message is not checked here: mpirun
#     sends it SIGTERM before SIGKILL only most of the time, and may drop its
#     last output as it ends the run.)
#   end_test.sh MPIEXEC POOL_TEST terminated
#     SIGTERM reaches rank 0 in the middle of a commit, as mpirun sends it to
#     every process when one has ended, and as a cluster's scheduler does
#     when it cancels the job: the commit is finished, rank 0 says why it
#     stops and ends with status 100.
#   end_test.sh MPIEXEC POOL_TEST rank-0-exits
#     Rank 0 ends with status 100 in the middle of a distribution (as a fatal
#     error would end it): the run ends with that status instead of hanging
#     on workers that wait for rank 0.
#   end_test.sh MPIEXEC POOL_TEST commit-throws
#     A commit on rank 0 throws: no distribution follows (rank 0 ends with 4
#     if one runs, and the pool reports a failure if one starts), and the run
#     ends with rank 0's 100 instead of hanging.
set -u
mpiexec=$1
pool_test=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }

expected_commits() { "$pool_test" --end-expected >"$dir/expected" && cmp -s "$dir/expected" "$dir/commits.txt"; }

case $3 in
  killed-worker)
    timeout 60 "$mpiexec" -np 3 --oversubscribe "$pool_test" --kill "$dir/commits.txt" >"$dir/out" 2>"$dir/err"
    status=$?
    # mpirun ends with the status of the first process that failed: 128 + 9.
    [ "$status" -eq 137 ] || fail "the run ended with status $status, not 137"
    grep -E -q "noticed that process rank [12] with PID .* exited on signal 9 \(Killed\)" "$dir/err" ||
      fail "mpirun does not name the killed worker"
    expected_commits || fail "the committed jobs are not jobs 0 to 6, whole"
    ;;
  terminated)
    timeout 60 "$mpiexec" -np 3 --oversubscribe "$pool_test" --term "$dir/commits.txt" >"$dir/out" 2>"$dir/err"
    status=$?
    [ "$status" -eq 100 ] || fail "the run ended with status $status, not 100"
    grep -q "^varnic: the run was stopped before its analyses were done (a worker process ended, or the job was cancelled); every completed report is in the results file$" "$dir/err" ||
      fail "rank 0's message is missing"
    expected_commits || fail "the committed jobs are not jobs 0 to 6, whole"
    ;;
  rank-0-exits | commit-throws)
    how=--exit-in-commit
    [ "$3" = commit-throws ] && how=--throw-in-commit
    timeout 60 "$mpiexec" -np 3 --oversubscribe "$pool_test" "$how" >"$dir/out" 2>"$dir/err"
    status=$?
    [ "$status" -ne 124 ] || fail "the run hung"
    [ "$status" -eq 100 ] || fail "the run ended with status $status, not 100"
    # Nothing went wrong in MPI, and the pool did not try to go on.
    ! grep -q "^varnic:" "$dir/err" || fail "rank 0 reports a failure"
    ;;
  *) fail "unknown case $3" ;;
esac

if [ "$failed" -ne 0 ]; then
  echo "status $status"
  echo "--- stderr"; cat "$dir/err"
  [ -f "$dir/commits.txt" ] && { echo "--- committed"; cat "$dir/commits.txt"; }
  exit 1
fi
echo "mpi $3: status $status as expected"
