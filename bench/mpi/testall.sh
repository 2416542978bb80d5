#!/usr/bin/env bash
# testall under mpirun on this machine: the 2,000-tip, two-state tree of
# testall's in-process benchmark (BM_Testall) with 1, 2 and 4 processes,
# each running one analysis at a time ("threads 1"), so that beyond the
# machine's cores the figures show the distribution's overhead, not a
# speed-up. Prints, per process count, the wall-clock seconds, the processor
# seconds of every process together, and the wall-clock milliseconds per
# analysis; and checks that every run wrote the same bytes.
#
#   bench/mpi/testall.sh [--build DIR] [--tips N] [--states N] [--ranks "1 2 4"] [--threads N]
#
# The script configures and builds varnic-mpi and the tree writer in DIR
# (default build-mpi-bench, RelWithDebInfo as the in-process benchmarks).
# BUILD_JOBS sets the build's parallel jobs (default: the cores). Needs Open
# MPI (setup.sh installs it). Not part of CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$(dirname "$here")")
build=$repo/build-mpi-bench
tips=2000
states=2
ranks_list="1 2 4"
threads=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --tips) tips=$2; shift ;;
    --states) states=$2; shift ;;
    --ranks) ranks_list=$2; shift ;;
    --threads) threads=$2; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "testall.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_MPI=ON -DVARNIC_BENCH=ON >/dev/null
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target varnic-mpi mpi_testall_tree >/dev/null
build=$(cd "$build" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$build/mpi_testall_tree" "$tips" "$states" tree.txt
printf 'datafile tree.txt\noutfile r.txt\ninteractive 2\nseed 1\nthreads %s\n' "$threads" >c.ctl
analyses=$((1 + 2 * states * (tips - 1)))
echo "testall on $tips tips, $states states: $analyses analyses, $threads thread(s) per process, $(nproc) cores"
printf '%-9s %12s %14s %16s\n' processes wall_seconds cpu_seconds ms_per_analysis
for ranks in $ranks_list; do
  rm -f r.txt p.tsv
  # Bash's time: wall-clock, then the processor time of every process the
  # run started (mpirun reaps its ranks).
  TIMEFORMAT='%R %U %S'
  measured=$( { time mpirun -np "$ranks" --oversubscribe --bind-to none "$build/varnic-mpi" c.ctl \
                <<<"$(printf '%s\ntestall p.tsv\nquit\ny\n' "$states")" >out.txt 2>err.txt; } 2>&1 )
  read -r wall user sys <<<"$measured"
  awk -v r="$ranks" -v w="$wall" -v u="$user" -v s="$sys" -v a="$analyses" \
    'BEGIN { printf "%-9s %12.1f %14.1f %16.2f\n", r, w, u + s, 1000 * w / a }'
  [ -s err.txt ] && { echo "standard error of the run with $ranks:"; head -5 err.txt; }
  sum=$(cat out.txt r.txt p.tsv | md5sum | cut -d' ' -f1)
  [ -z "${first:-}" ] && first=$sum
  [ "$sum" = "$first" ] || echo "the run with $ranks processes wrote other bytes than the first"
done
