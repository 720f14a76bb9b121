#!/usr/bin/env bash
# The whole job on the tree of bench/make-tree (about 130 files and 200 MB): packs it with wq4zip
# (default threads, then --threads 1), then, in each of several rounds, copies it with `cp -r`,
# runs the self-extracting file into a fresh directory with the default workers and with
# WQ4SFX_THREADS=1, and checks it with `wq4zip test`; where the benchmarks' build has the stub
# with the decoder before (wq4sfx-before), the same tree packed with it is restored with
# WQ4SFX_THREADS=1 in the same rounds. Prints the medians, the extractor's peak memory, each
# goal's figure next to its target.
# Usage: bench/whole-job.sh BUILD_DIR   (RUNS rounds, default 5; CREATE_RUNS packings, default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
runs=${RUNS:-5}
create_runs=${CREATE_RUNS:-3}
work=$(mktemp -d /tmp/wq4sfx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
processors=$(nproc)

read -r files bytes < <("$here/make-tree" "$tree")
mb=$(calc "$bytes / 1000000")
echo "tree: $files files, $mb MB; $processors processors online"

# ---- wq4zip create: default threads against one --------------------------------------------
pack() { "$build/wq4zip" create --quiet --options D --stub "$build/wq4sfx" "$work/setup" "$tree" "$@"; }
create_median() {
  local times=() i
  for i in $(seq "$create_runs"); do times+=("$(time_of pack "$@")"); done
  median_of "${times[@]}"
}
create_default=$(create_median)
echo "create, default threads: median $create_default s, $(calc "$mb / $create_default") MB/s"
if "$build/wq4zip" create --help | grep -q -- '--threads'; then
  create_one=$(create_median --threads 1)
  echo "create, --threads 1: median $create_one s, $(calc "$mb / $create_one") MB/s"
  speedup=$(calc "$create_one / $create_default")
  if [ "$processors" -ge 8 ]; then
    goal "create, default threads vs --threads 1" "${speedup}x faster" "at least 6x" \
      "$(verdict "$speedup >= 6")"
  else
    goal "create, default threads vs --threads 1" "${speedup}x faster" "at least 6x" \
      "n/a: $processors processors, fewer than 8"
  fi
else
  goal "create, default threads vs --threads 1" "-" "at least 6x" \
    "n/a: wq4zip create has no --threads"
fi
before_stub=$build/wq4sfx-before
[ -x "$before_stub" ] || before_stub=
if [ -n "$before_stub" ]; then
  "$build/wq4zip" create --quiet --options D --stub "$before_stub" "$work/setup-before" "$tree"
fi
packed=$(stat -c %s "$work/setup")
echo "packed: $(calc "$packed / 1000000") MB (ratio $(calc "$packed / $bytes"))"

# ---- Restoring against cp -r, and wq4zip test ------------------------------------------------
cp_times=(); default_times=(); one_times=(); before_times=(); test_times=()
for i in $(seq "$runs"); do
  rm -rf "$work/out"; sync
  cp_times+=("$(time_of cp -r "$tree" "$work/out")")
  rm -rf "$work/out"; sync
  default_times+=("$(with_workers default time_of "$work/setup" "C:$work/out" /Q)")
  rm -rf "$work/out"; sync
  one_times+=("$(with_workers 1 time_of "$work/setup" "C:$work/out" /Q)")
  if [ -n "$before_stub" ]; then
    rm -rf "$work/out"; sync
    before_times+=("$(with_workers 1 time_of "$work/setup-before" "C:$work/out" /Q)")
  fi
  test_times+=("$(time_of "$build/wq4zip" test "$work/setup")")
done
cp_median=$(median_of "${cp_times[@]}")
default_median=$(median_of "${default_times[@]}")
one_median=$(median_of "${one_times[@]}")
test_median=$(median_of "${test_times[@]}")
echo "cp -r: median $cp_median s"
echo "self-extracting file, default workers: median $default_median s"
echo "self-extracting file, WQ4SFX_THREADS=1: median $one_median s"
echo "wq4zip test: median $test_median s"
before_figure=""
if [ -n "$before_stub" ]; then
  before_median=$(median_of "${before_times[@]}")
  echo "self-extracting file with the decoder before, WQ4SFX_THREADS=1: median $before_median s"
  before_figure=" (the decoder before: $(calc "$before_median / $cp_median")x)"
fi

ratio=$(calc "$default_median / $cp_median")
ratio_one=$(calc "$one_median / $cp_median")
if [ "$processors" -ge 8 ]; then
  goal "whole job vs cp -r, default workers" "${ratio}x" "at most 2x" "$(verdict "$ratio <= 2")"
else
  goal "whole job vs cp -r, default workers" "${ratio}x" "at most 2x" \
    "n/a: $processors processors, fewer than 8"
fi
goal "whole job vs cp -r, WQ4SFX_THREADS=1" "${ratio_one}x$before_figure" "at most 4x" \
  "$(verdict "$ratio_one <= 4")"
goal "tree A, default workers vs cp -r" "${ratio}x" "at most 1.2x" "$(verdict "$ratio <= 1.2")"

# Peak memory, and the restored trees compared with the original.
same() { diff -r "$tree" "$work/out" >/dev/null && echo identical || echo DIFFERENT; }
rm -rf "$work/out"
peak_default=$(with_workers default peak_kb "$work/setup" "C:$work/out" /Q)
echo "restored tree, default workers: $(same)"
rm -rf "$work/out"
peak_one=$(with_workers 1 peak_kb "$work/setup" "C:$work/out" /Q)
echo "restored tree, WQ4SFX_THREADS=1: $(same)"
rm -rf "$work/out"
echo "extractor peak memory: $peak_default KB with the default workers, $peak_one KB with one"
peak=$(( peak_default > peak_one ? peak_default : peak_one ))
goal "extractor peak memory, either worker count" "$(calc "$peak / 1024") MiB" "at most 8 MiB" \
  "$(verdict "$peak <= 8192")"

goal "wq4zip test vs restore (default workers)" "$test_median s vs $default_median s" \
  "test faster" "$(verdict "$test_median < $default_median")"
