#!/usr/bin/env bash
# varnic-plot's node table (--table, with --tree for ape's node numbers)
# checked in R: a tree with polytomies and a two-state character with
# unequal rates are simulated with ape (written by write.tree), taken
# through varnic-prepare, varnic's testall and varnic-plot --table, and
# bench/peers_table.R then reads the table with read.delim as it is, the
# probability file with the README's line, compares every ape_node with
# the clade read.tree gives that number, and the global probabilities with
# the marginal ancestral states at varnic's rates computed in R, with ape's
# ace beside them.
#
#   bench/peers_table.sh [--install] [--tips N] [--seed N] [--build DIR] [--keep DIR]
#
# --tips (default 60) and --seed (default 1) set the simulation. --install
# first installs R and ape from Debian (apt-get, as root). The programs are
# built in Release mode into DIR (default /tmp/varnic-peers-table-build);
# --keep DIR keeps the files there. Run by hand; not part of the tests or CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
install=0
tips=60
seed=1
build=/tmp/varnic-peers-table-build
keep=

while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --tips) tips=$2; shift ;;
    --seed) seed=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "peers_table.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-base-core r-cran-ape
fi
if ! Rscript -e 'suppressPackageStartupMessages(library(ape))' >/dev/null 2>&1; then
  echo "peers_table.sh: R with ape is needed: run bench/peers_table.sh --install (as root)" >&2
  exit 1
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNIC_BENCH=OFF -DVARNIC_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target varnic varnic-prepare varnic-plot >/dev/null

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

cd "$work"
Rscript "$here/peers_table.R" simulate "$tips" "$seed" case
"$build/varnic-prepare" --tree case.nwk --traits case.csv --out case >/dev/null
printf '2\ntestall case.probs.tsv\n' | "$build/varnic" case.ctl >/dev/null
"$build/varnic-plot" --data case.txt --probs case.probs.tsv --states case.states.tsv --table case.nodes.tsv \
  --tree case.nwk
Rscript "$here/peers_table.R" compare case
