#!/usr/bin/env bash
# varnic's stochastic maps beside phytools: a two-state character simulated
# with ape on a random tree of TIPS tips; varnic fits it (seed 1), draws MAPS
# maps ("simmap") and the exact expected changes ("changes"), each timed;
# R reads the maps with read.simmap, checks that countSimmap's counts equal
# the file's own, map by map, and times make.simmap drawing as many maps at
# varnic's rates. Then "changes" alone on a tree of BIG tips (timed).
#
#   bench/peers_simmap.sh [--tips N] [--maps N] [--big N] [--build DIR] [--keep DIR]
#
# Needs R with ape and phytools. Run by hand; not part of the tests or CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
tips=1000
maps=1000
big=100000
build=/tmp/varnic-peers-simmap-build
keep=
while [ $# -gt 0 ]; do
  case "$1" in
    --tips) tips=$2; shift ;;
    --maps) maps=$2; shift ;;
    --big) big=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNIC_TESTS=OFF -DVARNIC_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target varnic >/dev/null
varnic=$build/varnic
dir=${keep:-$(mktemp -d)}
mkdir -p "$dir"
[ -n "$keep" ] || trap 'rm -rf "$dir"' EXIT

now() { date +%s.%N; }
Rscript "$here/peers_simmap.R" simulate "$dir" "$tips"
cd "$dir"
printf 'datafile d.txt\noutfile r.txt\ninteractive 1\nseed 1\n' >c.ctl
start=$(now)
printf 'quit\ny\n' | "$varnic" --states 2 c.ctl >fit.out
fitted=$(now)
printf "simmap $maps maps.txt\nquit\ny\n" | "$varnic" --states 2 c.ctl >maps.out
mapped=$(now)
printf 'changes ch.tsv\nquit\ny\n' | "$varnic" --states 2 c.ctl >changes.out
changed=$(now)
fit=$(echo "$fitted - $start" | bc)
echo "varnic, $tips tips: fit $fit s; fit and $maps maps $(echo "$mapped - $fitted" | bc) s; fit and changes $(echo "$changed - $mapped" | bc) s"
grep -A3 "Expected changes" changes.out | sed 's/^/  /'
q01=$(grep -m1 '^q01 = ' fit.out | awk '{print $3}')
q10=$(grep -m1 '^q10 = ' fit.out | awk '{print $3}')
Rscript "$here/peers_simmap.R" compare "$dir" "$maps" "$q01" "$q10"

# "changes" on a large tree: a caterpillar-free random tree made by varnic's
# own benchmark generator is not at hand here, so R makes it.
Rscript "$here/peers_simmap.R" simulate "$dir" "$big"
printf 'datafile d.txt\noutfile r.txt\ninteractive 1\nseed 1\nrestrict q01 = 0.6\nrestrict q10 = 1\n' >c.ctl
start=$(now)
printf 'quit\ny\n' | "$varnic" --states 2 c.ctl >/dev/null
fitted=$(now)
printf 'changes ch.tsv\nquit\ny\n' | "$varnic" --states 2 c.ctl >/dev/null
changed=$(now)
echo "varnic, $big tips, rates fixed: one evaluation $(echo "$fitted - $start" | bc) s; with changes $(echo "$changed - $fitted" | bc) s"
