#!/usr/bin/env bash
# Many small files, side by side with the peers in one run: tree B (this machine's
# documentation, headers and locale files, copied without their symbolic links, 15,000 to 25,000
# files), one directory of 100,000 empty files, and 100,000 empty files over 1,000 directories.
# Each is restored by the self-extracting file (default threads, and for tree B one thread), by
# `tar -x` of an uncompressed tar, by `tar -I 'zstd -T0' -x` (tree B) and copied with `cp -r`;
# medians of RUNS rounds (default 3; FLAT_RUNS for the 100,000-file layouts, default 3), warm
# cache. Prints the medians, the host calls per restored file beside tar's (when strace is
# there), the extractor's peak memory and each goal's figure next to its target.
# Usage: bench/many-files.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
runs=${RUNS:-3}
flat_runs=${FLAT_RUNS:-3}
work=$(mktemp -d /tmp/wq4sfx-many-XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- Tree B ----------------------------------------------------------------------------------
tree=$work/B
mkdir -p "$tree"
count_files() { find "$1" -type f | wc -l; }
for source in /usr/share/doc /usr/include /usr/share/locale /usr/share/man /usr/lib/python3; do
  [ -d "$source" ] || continue
  [ "$(count_files "$tree")" -lt 15000 ] || break
  cp -r "$source" "$tree/$(echo "${source#/usr/}" | tr / -)" 2>/dev/null || true
done
# Only what every tool restores alike: no links, and no two names that differ only in case.
find "$tree" -type l -delete
find "$tree" -depth -type d -empty -delete
find "$tree" -type f | awk '{ key = tolower($0); if (seen[key]++) print }' | tr '\n' '\0' |
  xargs -0 -r rm -f
files=$(count_files "$tree")
mb=$(calc "$(du -sb "$tree" | cut -f1) / 1000000")
echo "tree B: $files files in $(find "$tree" -type d | wc -l) directories, $mb MB"

pack() {  # setup file, tree
  "$build/wq4zip" create --quiet --options D --stub "$build/wq4sfx" "$1" "$2" 2>/dev/null
}
pack "$work/B-setup" "$tree"
tar -C "$tree" -cf "$work/B.tar" .
tar -C "$tree" -I 'zstd -T0' -cf "$work/B.tar.zst" .

# One round of a restore into a fresh $work/out: the seconds it takes.
out=$work/out
fresh() { rm -rf "$out"; mkdir -p "$out"; sync; }
round() {  # what: cp | tar | zstd | default | one, then the archive or tree
  fresh
  case $1 in
    cp) rmdir "$out"; time_of cp -r "$2" "$out" ;;
    tar) time_of tar -C "$out" -xf "$2" ;;
    zstd) time_of tar -C "$out" -I 'zstd -T0' -xf "$2" ;;
    default) with_workers default time_of "$2" "C:$out" /Q ;;
    one) with_workers 1 time_of "$2" "C:$out" /Q ;;
  esac
}
median_of_rounds() {  # rounds, what, archive or tree
  local n=$1 times=() i
  shift
  for i in $(seq "$n"); do times+=("$(round "$@")"); done
  median_of "${times[@]}"
}

b_cp=$(median_of_rounds "$runs" cp "$tree")
b_tar=$(median_of_rounds "$runs" tar "$work/B.tar")
b_zstd=$(median_of_rounds "$runs" zstd "$work/B.tar.zst")
b_default=$(median_of_rounds "$runs" default "$work/B-setup")
b_one=$(median_of_rounds "$runs" one "$work/B-setup")
echo "tree B: cp -r $b_cp s, tar -x $b_tar s, tar+zstd -x $b_zstd s," \
  "self-extracting file $b_default s (default threads), $b_one s (one thread)"
fresh
with_workers default "$work/B-setup" "C:$out" /Q >/dev/null
if difference=$(diff -r "$tree" "$out" 2>&1); then echo "tree B restored: identical"; else
  echo "tree B restored: DIFFERENT: $(echo "$difference" | head -1)"; fi
fresh
b_peak_default=$(with_workers default peak_kb "$work/B-setup" "C:$out" /Q)
fresh
b_peak_one=$(with_workers 1 peak_kb "$work/B-setup" "C:$out" /Q)

# Host calls per restored file, one thread, against tar -x.
calls_per_file() {  # command...
  local log=$work/strace.txt
  fresh
  strace -f -c -o "$log" "$@" >/dev/null 2>&1 || true
  awk -v files="$files" '$NF == "total" { print $4 / files }' "$log"
}
if command -v strace >/dev/null; then
  ours_calls=$(calls_per_file env WQ4SFX_THREADS=1 "$work/B-setup" "C:$out" /Q)
  tar_calls=$(calls_per_file tar -C "$out" -xf "$work/B.tar")
  echo "host calls per file on tree B: $(calc "$ours_calls") (one thread), tar -x $(calc "$tar_calls")"
fi

# ---- 100,000 empty files: in one directory, and over 1,000 directories -----------------------
flat_layout() {  # name, directories
  local name=$1 dirs=$2 d
  mkdir -p "$work/$name"
  for d in $(seq -w 1 "$dirs"); do
    mkdir -p "$work/$name/d$d"
    (cd "$work/$name/d$d" && seq -f "f%06g" 1 $(( 100000 / dirs )) | xargs touch)
  done
  pack "$work/$name-setup" "$work/$name"
  tar -C "$work/$name" -cf "$work/$name.tar" .
  rm -rf "${work:?}/$name"
}
flat_layout one-dir 1
flat_layout spread 1000
one_tar=$(median_of_rounds "$flat_runs" tar "$work/one-dir.tar")
one_ours=$(median_of_rounds "$flat_runs" default "$work/one-dir-setup")
spread_tar=$(median_of_rounds "$flat_runs" tar "$work/spread.tar")
spread_ours=$(median_of_rounds "$flat_runs" default "$work/spread-setup")
echo "100,000 empty files, one directory: tar -x $one_tar s, self-extracting file $one_ours s"
echo "100,000 empty files, 1,000 directories: tar -x $spread_tar s, self-extracting file $spread_ours s"
fresh
flat_peak=$(with_workers default peak_kb "$work/one-dir-setup" "C:$out" /Q)
rm -rf "$out"

echo "extractor peak memory: tree B $b_peak_default KB (default threads), $b_peak_one KB (one)," \
  "one directory of 100,000 files $flat_peak KB"

# ---- Goals -----------------------------------------------------------------------------------
r=$(calc "$b_default / $b_zstd")
goal "tree B, default threads vs tar -I 'zstd -T0' -x" "${r}x" "at most 1.0x" "$(verdict "$r <= 1.0")"
r=$(calc "$b_default / $b_cp")
goal "tree B, default threads vs cp -r" "${r}x" "at most 1.3x" "$(verdict "$r <= 1.3")"
r=$(calc "$b_one / $b_cp")
goal "tree B, one thread vs cp -r" "${r}x" "at most 2x" "$(verdict "$r <= 2")"
r=$(calc "$one_ours / $one_tar")
goal "100,000 empty files in one directory vs tar -x" "${r}x" "at most 2x" "$(verdict "$r <= 2")"
r=$(calc "$spread_ours / $spread_tar")
goal "100,000 empty files over 1,000 directories vs tar -x" "${r}x" "at most 2x" \
  "$(verdict "$r <= 2")"
peak=$b_peak_default
for kb in "$b_peak_one" "$flat_peak"; do [ "$kb" -gt "$peak" ] && peak=$kb; done
goal "extractor peak memory, many files" "$(calc "$peak / 1024") MiB" "at most 8 MiB" \
  "$(verdict "$peak <= 8192")"
