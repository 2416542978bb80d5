#!/usr/bin/env bash
# Builds one fuzz target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for the given number of seconds, after replaying every kept
# reproducer of that target.
#
#   bash fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is one of the program's readers (data, control, session) or the
# companion programs' (newick, table, states, probfile, simmap). The seed corpus is
# made from examples/ and fuzz/seeds/TARGET/ (texts taken from the tests),
# each given behind every leading byte the target's README entry lists (for
# the program's readers a two-state and a three-state input); inputs
# the fuzzer finds interesting accumulate in BUILD/fuzz-work/TARGET/corpus and
# are reused by the next run. BUILD is build-fuzz/ unless VARNIC_FUZZ_BUILD
# names another folder. A finding is written to BUILD/fuzz-work/TARGET/artifacts/
# and the script fails; copy it to fuzz/regressions/TARGET/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
seconds=${2:-}
targets="data|control|session|newick|table|states|probfile|simmap"
case "$target" in
  data | control | session | newick | table | states | probfile | simmap) ;;
  *) echo "usage: $0 $targets SECONDS [libFuzzer options...]" >&2; exit 2 ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "SECONDS must be a whole number" >&2; exit 2; }
shift 2

build=${VARNIC_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B "$build" -DVARNIC_FUZZ=ON -DVARNIC_TESTS=OFF -DVARNIC_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "fuzz_$target"
binary=$(cd "$build" && pwd)/fuzz/fuzz_$target

work=$(cd "$build" && pwd)/fuzz-work/$target
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"

# An input is one leading byte, then the text. For the program's readers and
# the Newick tree the byte is the number of states ('2' .. '6'); for the
# table an odd byte chooses trait columns by name; for the states file it
# chooses one of four data files ('0' .. '3'); for the probability file the
# data file, the approach and the trait ('0' .. '8' give each of them); for
# the maps the layout ('0' rectangular, '1' circular).
case "$target" in
  states) leading="0 1 2 3" ;;
  probfile) leading="0 1 2 3 4 5 6 7 8" ;;
  simmap) leading="0 1" ;;
  *) leading="2 3" ;;
esac
add_seed() {
  local file=$1 name byte
  name=$(basename "$file")
  for byte in $leading; do
    { printf '%s' "$byte"; cat "$file"; } >"$work/seeds/$byte-$name"
  done
}
case "$target" in
  data) for f in examples/*.txt; do add_seed "$f"; done ;;
  control) for f in examples/*.ctl; do add_seed "$f"; done ;;
  newick) for f in examples/newick/*.nwk; do add_seed "$f"; done ;;
  table) for f in examples/newick/*.csv; do add_seed "$f"; done ;;
esac
for f in fuzz/seeds/"$target"/*; do add_seed "$f"; done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every kept reproducer must now pass (the target runs each file once).
regressions=(fuzz/regressions/"$target"/*)
if [ -e "${regressions[0]}" ]; then
  echo "Replaying ${#regressions[@]} reproducer(s) of $target"
  "$binary" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}"
fi

# libFuzzer writes its own files (merge state, crash-*) into the working
# directory unless told otherwise: keep them in the work folder.
cd "$work"
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$OLDPWD/fuzz/$target.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" corpus seeds
