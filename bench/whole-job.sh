#!/usr/bin/env bash
# The whole job: builds a tree of about 130 files and 200 MB (binaries from the system's library
# and program folders, text from its headers and documentation, one to three levels deep), packs
# it with wq4zip, and times running the self-extracting file into a fresh directory against
# `cp -r` of the same tree (median of several runs), with the extractor's peak memory.
# Usage: bench/whole-job.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
runs=${RUNS:-5}
work=$(mktemp -d /tmp/wq4sfx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/tree

# Binaries of 0.7 to 8 MB in name order, and the largest text files, until each folder has its
# share: about 200 MB in 130 files.
mkdir -p "$tree/bin" "$tree/lib/deep" "$tree/doc/a/b" "$tree/include"
add_files() {  # dest, budget in MB, count, order (name|size), find args...
  local dest=$1 budget=$(( $2 * 1024 * 1024 )) count=$3 order=$4; shift 4
  local total=0 n=0 sort_keys=(-k2)
  [ "$order" = size ] && sort_keys=(-k1,1nr -k2)
  while IFS= read -r f; do
    [ -r "$f" ] || continue
    local size; size=$(stat -c %s "$f")
    [ $((total + size)) -le $budget ] || continue
    cp "$f" "$dest/$(printf '%03d' $n)-$(basename "$f")"
    total=$((total + size)); n=$((n + 1))
    [ $n -lt "$count" ] || break
  done < <(find "$@" -type f -printf '%s %p\n' 2>/dev/null | sort "${sort_keys[@]}" | cut -d' ' -f2-)
}
add_files "$tree/bin" 95 50 name /usr/bin -size +700k -size -8M
add_files "$tree/lib/deep" 95 50 name /usr/lib/x86_64-linux-gnu -name '*.so*' -size +700k -size -8M
add_files "$tree/include" 10 25 size /usr/include -size -3M
add_files "$tree/doc/a/b" 10 25 size /usr/share/doc /usr/share/common-licenses -size -3M
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $files files, $((bytes / 1024 / 1024)) MB"

start=$(date +%s.%N)
"$build/wq4zip" create --options D --stub "$build/wq4sfx" "$work/setup" "$tree" >/dev/null
end=$(date +%s.%N)
packed=$(stat -c %s "$work/setup")
echo "packed: $((packed / 1024 / 1024)) MB (ratio $(echo "scale=3; $packed / $bytes" | bc)), in $(echo "$end - $start" | bc) s"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_it() {  # prints seconds
  local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc
}
cp_times=(); sfx_times=()
for i in $(seq "$runs"); do
  rm -rf "$work/cp-out" "$work/sfx-out"; sync
  cp_times+=("$(time_it cp -r "$tree" "$work/cp-out")")
  sfx_times+=("$(time_it "$work/setup" "C:$work/sfx-out" /Q)")
done
cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
sfx_median=$(printf '%s\n' "${sfx_times[@]}" | median)
echo "cp -r: median ${cp_median} s; self-extracting file: median ${sfx_median} s; ratio $(echo "scale=2; $sfx_median / $cp_median" | bc)"
diff -r "$tree" "$work/sfx-out" >/dev/null && echo "restored tree is identical"
rm -rf "$work/sfx-out"
peak=$(/usr/bin/time -v "$work/setup" "C:$work/sfx-out" /Q 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
echo "extractor peak memory: ${peak} KB"
