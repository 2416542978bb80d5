#!/usr/bin/env bash
# Tips without a value and sets of states beside R: a 200-tip tree and a
# three-state character simulated with ape, 20% of the tips without a value
# and a few with a set of two states, taken through varnic-prepare and
# fitted by varnic ('ambiguous 1', 'sets', starts 5, seed 1) and by
# phytools' fitMk with the matching matrix of tip probabilities
# (bench/peers_gaps.R). fitMk weighs the root states 1/k, varnic 1 each:
# fitMk's -lnL minus log k must equal varnic's. Then the cost of the gaps:
# the wall time of varnic's fit with 30% of the tips without a value against
# the complete character, same tree, starts 5, seed 1, a few runs of each.
#
#   bench/peers_gaps.sh [--install] [--tips N] [--states K] [--seed N] [--runs N] [--build DIR] [--keep DIR]
#
# --install first installs R, ape and phytools from Debian (apt-get, as
# root). varnic and varnic-prepare are built in Release mode into DIR
# (default /tmp/varnic-peers-gaps-build); --keep DIR keeps the files there.
# Run by hand; not part of the tests or CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
install=0
tips=200
states=3
seed=1
runs=3
build=/tmp/varnic-peers-gaps-build
keep=

while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --tips) tips=$2; shift ;;
    --states) states=$2; shift ;;
    --seed) seed=$2; shift ;;
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "peers_gaps.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-base-core r-cran-ape r-cran-phytools
fi
if ! Rscript -e 'suppressPackageStartupMessages({library(ape); library(phytools)})' >/dev/null 2>&1; then
  echo "peers_gaps.sh: R with ape and phytools is needed: run bench/peers_gaps.sh --install (as root)" >&2
  exit 1
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNIC_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target varnic varnic-prepare >/dev/null

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# A fit of STEM's first column: a control file of its own, one analysis.
fit() {
  local stem=$1
  "$build/varnic-prepare" --tree "$stem.nwk" --traits "$stem.csv" --out "$stem" > "$stem.prepare"
  sed -e 's/^summary 1$/summary 0/' -e 's/^interactive 1$/interactive 0/' "$stem.ctl" > "$stem.fit.ctl"
  echo "seed 1" >> "$stem.fit.ctl"
  "$build/varnic" --states "$states" "$stem.fit.ctl" < /dev/null > "$stem.out"
}

echo "=== against phytools' fitMk ==="
Rscript "$here/peers_gaps.R" simulate "$tips" "$states" "$seed" 0.2 5 gaps
fit gaps
Rscript "$here/peers_gaps.R" fit gaps "$states" gaps.out

echo
echo "=== the cost of the gaps: wall time of one fit (starts 5), $runs runs each ==="
Rscript "$here/peers_gaps.R" simulate "$tips" "$states" "$seed" 0 0 complete
Rscript "$here/peers_gaps.R" simulate "$tips" "$states" "$seed" 0.3 0 missing
for stem in complete missing; do
  fit "$stem"
  times=""
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$build/varnic" --states "$states" "$stem.fit.ctl" < /dev/null > /dev/null
    end=$(date +%s.%N)
    times="$times $(echo "$end - $start" | bc -l | xargs printf '%.3f')"
  done
  echo "$stem: -lnL $(grep '^Likelihood = ' "$stem.out" | tail -1 | cut -d' ' -f3), seconds:$times"
done
