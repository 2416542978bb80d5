#!/usr/bin/env bash
# The root priors beside phytools' fitMk: a random tree and a character
# simulated with ape, taken through varnic-prepare, and fitted with every
# rate free by varnic ('root equal', 'stationary', 'fitzjohn', 'given ...';
# starts 5, seed 1) and by fitMk with pi = "equal", "estimated",
# "fitzjohn" and the same probabilities (bench/peers_root.R). Each line
# gives both maxima and fitMk's -lnL at varnic's rates, which must equal
# varnic's; fitMk's "estimated" holds pi from a fit with the flat prior, so
# its maximum differs a little from 'root stationary''s.
#
#   bench/peers_root.sh [--install] [--tips N] [--states K] [--seed N] [--build DIR] [--keep DIR]
#
# --install first installs R, ape and phytools from Debian (apt-get, as
# root). varnic and varnic-prepare are built in Release mode into DIR
# (default /tmp/varnic-peers-root-build); --keep DIR keeps the files there.
# Run by hand; not part of the tests or CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
install=0
tips=100
states=3
seed=1
build=/tmp/varnic-peers-root-build
keep=

while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --tips) tips=$2; shift ;;
    --states) states=$2; shift ;;
    --seed) seed=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "peers_root.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-base-core r-cran-ape r-cran-phytools
fi
if ! Rscript -e 'suppressPackageStartupMessages({library(ape); library(phytools)})' >/dev/null 2>&1; then
  echo "peers_root.sh: R with ape and phytools is needed: run bench/peers_root.sh --install (as root)" >&2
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

Rscript "$here/peers_root.R" simulate "$tips" "$states" "$seed" sim
"$build/varnic-prepare" --tree sim.nwk --traits sim.csv --out sim > sim.prepare

# Probabilities 1, 2, ..., k divided by their sum.
given=$(awk -v k="$states" 'BEGIN { s = k * (k + 1) / 2; for (i = 1; i <= k; i++) printf "%s%.10g", (i > 1 ? "," : ""), i / s }')

for prior in equal stationary fitzjohn "given $given"; do
  name=${prior%% *}
  sed -e 's/^summary 1$/summary 0/' -e 's/^interactive 1$/interactive 0/' -e "s/^root flat$/root ${prior//,/ }/" \
    sim.ctl > "sim.$name.ctl"
  echo "seed 1" >> "sim.$name.ctl"
  "$build/varnic" --states "$states" "sim.$name.ctl" < /dev/null > "sim.$name.out"
  case "$name" in
    stationary) pi=estimated ;;
    given) pi=$given ;;
    *) pi=$name ;;
  esac
  Rscript "$here/peers_root.R" fit sim "$states" "$pi" "sim.$name.out"
done
