#!/usr/bin/env bash
# varnic's "summary 1" block checked against R: for a character simulated
# with ape on a random tree, varnic fits the Mk model with every rate free
# (summary 1, starts 5, seed 1), and bench/peers_summary.R computes the same
# figures on its own: the maximum of a likelihood written in R (checked
# against ape's ace, model "ARD"), the 95% profile-likelihood interval of
# every rate (optim over the other rates, uniroot for the ends), and AIC,
# AICc and BIC. One table per case: varnic's estimate and ends beside R's,
# their relative differences, the criteria of both; then, at every end of
# either side, how far below its maximum varnic (run again with the rate
# fixed there by "restrict", starts 10) and R's profile lie: 1.920729 at a
# correct end.
#
#   bench/peers_summary.sh [--install] [--tips N] [--states "2 3"] [--seed N] [--build DIR] [--keep DIR]
#
# --tips (default 200) and --seed (default 1) set the simulation, --states
# the cases (default "2 3"). --install first installs R and ape from Debian
# (apt-get, as root). varnic is built in Release mode into DIR (default
# /tmp/varnic-peers-summary-build); --keep DIR keeps the data, control and
# output files there. The three-state case takes several minutes of R.
# Run by hand; not part of the tests or CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
install=0
tips=200
states_list="2 3"
seed=1
build=/tmp/varnic-peers-summary-build
keep=

while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --tips) tips=$2; shift ;;
    --states) states_list=$2; shift ;;
    --seed) seed=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=$2; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "peers_summary.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-base-core r-cran-ape
fi
if ! Rscript -e 'suppressPackageStartupMessages(library(ape))' >/dev/null 2>&1; then
  echo "peers_summary.sh: R with ape is needed: run bench/peers_summary.sh --install (as root)" >&2
  exit 1
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNIC_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target varnic >/dev/null
varnic="$build/varnic"

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

for states in $states_list; do
  stem="$work/case${states}"
  Rscript "$here/peers_summary.R" simulate "$tips" "$states" "$seed" "$stem"
  (cd "$work" && printf '%s\n' "$states" | "$varnic" "$(basename "$stem").ctl" > "$stem.out")
  echo "=== $states states ==="
  Rscript "$here/peers_summary.R" compare "$stem" "$varnic" "$states"
  echo
done
