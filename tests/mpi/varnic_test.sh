#!/usr/bin/env bash
# varnic-mpi end to end, against the single-process program of the same build.
#   varnic_test.sh MPIEXEC VARNIC VARNIC_MPI SOURCE_DIR same-bytes
#     The same inputs and seed give the same standard output, results file
#     and probability file under mpirun -np 3 as in one process: two states
#     with three trait columns, a restriction and a user fossil; three
#     states on six tips with a tie and scaling, each worker running its
#     jobs on two threads, testall twice in one session.
#   varnic_test.sh MPIEXEC VARNIC VARNIC_MPI SOURCE_DIR resumed
#     The whole run killed in the middle of testall, then run again: it
#     goes on from its checkpoint and writes what one process writes.
#   varnic_test.sh MPIEXEC VARNIC VARNIC_MPI SOURCE_DIR killed-worker
#     A worker killed in the middle of testall: the run ends with a status
#     other than 0, mpirun says which process ended, and the results file
#     holds whole reports only, as many as were completed.
set -u
mpiexec=$1
varnic=$2
varnic_mpi=$3
source_dir=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

failed=0
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }

# A caterpillar of the given tips with states drawn by a fixed sequence:
# t1 and t2 join at n1, t(k+1) joins n(k-1) at n(k); the last n, which no
# line defines, is the root.
caterpillar() {
  awk -v tips="$1" -v states="$2" 'BEGIN {
    x = 12345; print tips, 1
    for (k = 1; k <= tips; k++) {
      x = (x * 1103515245 + 12345) % 2147483648
      parent = (k <= 2) ? "n1" : "n" (k - 1)
      printf "t%d %s %.3f %d\n", k, parent, 0.05 + (x % 500) / 1000, int(x / 65536) % states
    }
    for (k = 1; k < tips - 1; k++) printf "n%d n%d %.3f\n", k, k + 1, 0.1 + (k % 7) / 20
  }'
}

# Runs the program both ways on the typed answers; compares what they wrote.
compare() {
  local what=$1 typed=$2
  rm -f r.txt p.tsv
  printf "$typed" | "$varnic" c.ctl >one.out 2>one.err
  local one=$?
  mv r.txt one.res
  [ -f p.tsv ] && mv p.tsv one.tsv
  printf "$typed" | timeout 600 "$mpiexec" -np 3 --oversubscribe "$varnic_mpi" c.ctl >mpi.out 2>mpi.err
  local mpi=$?
  [ "$one" -eq 0 ] || fail "$what: the single process ended with $one"
  [ "$mpi" -eq 0 ] || fail "$what: the MPI run ended with $mpi: $(head -5 mpi.err)"
  cmp -s one.out mpi.out || fail "$what: standard output differs: $(diff one.out mpi.out | head -5)"
  cmp -s one.res r.txt || fail "$what: the results file differs"
  cmp -s one.tsv p.tsv || fail "$what: the probability file differs"
  [ -s mpi.err ] && fail "$what: the MPI run wrote to standard error: $(head -3 mpi.err)"
  grep -q "Testing for node" mpi.out || fail "$what: no node was tested"
}

case $5 in
  same-bytes)
    cp "$source_dir/examples/traits3.txt" d.txt
    printf 'datafile d.txt\noutfile r.txt\ninteractive 1\nseed 5\nrestrict q10 = 0.4\n' >c.ctl
    compare "two states" '2\nfossil 1 a\ntestall p.tsv\nstatus\nquit\ny\n'
    # Fifteen node analyses (five nodes, three states) for two workers.
    caterpillar 6 3 >d.txt
    printf 'datafile d.txt\noutfile r.txt\ninteractive 2\nseed 8\nrestrict q21 = q12\nscaling 1\nthreads 2\n' >c.ctl
    compare "three states" '3\ntestall p.tsv\ntestall p.tsv\nquit\ny\n'
    ;;
  killed-worker)
    caterpillar 40 3 >d.txt
    printf 'datafile d.txt\noutfile r.txt\ninteractive 2\nseed 4\n' >c.ctl
    printf '3\ntestall p.tsv\nquit\ny\n' | timeout 300 "$mpiexec" -np 3 --oversubscribe "$varnic_mpi" c.ctl \
      >mpi.out 2>mpi.err &
    run=$!
    # Once some reports are in, kill the process of rank 2.
    for _ in $(seq 1 600); do
      [ "$(grep -c '^Likelihood' r.txt 2>/dev/null)" -ge 6 ] && break
      sleep 0.1
    done
    worker=""
    for pid in $(pgrep -f "$varnic_mpi c.ctl"); do
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=2' && worker=$pid
    done
    [ -n "$worker" ] || fail "no process of rank 2 found"
    [ -n "$worker" ] && kill -KILL "$worker"
    wait "$run"
    status=$?
    [ "$status" -ne 0 ] || fail "the run ended with status 0"
    grep -E -q "exited on signal 9 \(Killed\)" mpi.err || fail "mpirun did not say which process ended: $(head -5 mpi.err)"
    # Whole reports only: every "Likelihood" line is followed by its blank
    # line and the six rates of three states.
    awk -v params=6 '/^Likelihood = / { open = 1; lines = 0; next }
         open { lines++; if (lines == params + 1) open = 0 }
         END { exit open ? 1 : 0 }' r.txt || fail "the results file ends inside a report"
    reports=$(grep -c '^Likelihood' r.txt)
    [ "$reports" -ge 6 ] || fail "only $reports reports in the results file"
    [ -f p.tsv ] && [ "$(wc -l <p.tsv)" -gt 1 ] && fail "a probability file was completed"
    ;;
  resumed)
    # The run as a whole (mpirun and every rank) killed in the middle of
    # testall, as a scheduler's time limit or a lost node ends it; run
    # again, it goes on from its checkpoint and writes what one process
    # writes uninterrupted.
    # Three states on 30 tips: 84 node analyses with searches, long
    # enough that the run is caught in the middle.
    caterpillar 30 3 >d.txt
    printf 'datafile d.txt\noutfile r.txt\ninteractive 2\nseed 6\nthreads 2\n' >c.ctl
    typed='3\ntestall p.tsv\nquit\ny\n'
    printf "$typed" | "$varnic" c.ctl >one.out 2>one.err || fail "the single process failed"
    mv r.txt one.res
    mv p.tsv one.tsv
    # Its own session, so that one signal reaches every process of the run.
    printf "$typed" | setsid timeout 300 "$mpiexec" -np 3 --oversubscribe "$varnic_mpi" c.ctl >/dev/null 2>killed.err &
    run=$!
    third=$(($(wc -c <one.out) / 3))
    # Until the checkpoint holds a third of the work, or the run has ended.
    for _ in $(seq 1 15000); do
      [ "$(stat -c %s p.tsv.checkpoint 2>/dev/null || echo 0)" -ge "$third" ] && break
      kill -0 "$run" 2>/dev/null || break
      sleep 0.02
    done
    [ -f p.tsv.checkpoint ] || fail "no checkpoint while the run went on"
    pkill -KILL -s "$run"
    wait "$run"
    printf "$typed" | timeout 600 "$mpiexec" -np 3 --oversubscribe "$varnic_mpi" c.ctl >mpi.out 2>mpi.err
    status=$?
    [ "$status" -eq 0 ] || fail "the resumed run ended with $status: $(head -5 mpi.err)"
    grep -q "testall: going on from 'p.tsv.checkpoint'" mpi.err || fail "the run did not resume: $(head -3 mpi.err)"
    cmp -s one.out mpi.out || fail "standard output differs: $(diff one.out mpi.out | head -5)"
    cmp -s one.res r.txt || fail "the results file differs"
    cmp -s one.tsv p.tsv || fail "the probability file differs"
    [ -f p.tsv.checkpoint ] && fail "the checkpoint was left"
    ;;
  *)
    echo "unknown case $5"
    exit 2
    ;;
esac
[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
