#!/usr/bin/env bash
# The stub's size, which every self-extracting file carries, against its goal of 128 KiB, and
# whether it is one static executable; then the same figures of each stub built for another
# architecture (build/wq4sfx-ARCH), whose code is larger where instructions are, with the goal
# shown beside them.
# Usage: bench/stub-size.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
stub=$build/wq4sfx
size=$(stat -c %s "$stub")
goal=$((128 * 1024))
linkage="static"
if readelf -l "$stub" 2>/dev/null | grep -q 'INTERP'; then linkage="dynamic"; fi
libc="musl"
grep -q -a 'GNU C Library' "$stub" && libc="glibc"
verdict="within"
[ "$size" -le "$goal" ] && [ "$linkage" = static ] || verdict="OUTSIDE"
echo "stub: $size bytes, $linkage, $libc (goal: at most $goal bytes, static: $verdict)"
goal "stub size" "$size bytes, $linkage, $libc" "at most $goal bytes, static" \
  "$([ "$verdict" = within ] && echo met || echo "not met")"
for other in "$build"/wq4sfx-*; do
  [ -f "$other" ] || continue
  arch=${other##*/wq4sfx-}
  size=$(stat -c %s "$other")
  linkage="static"
  if readelf -l "$other" 2>/dev/null | grep -q 'INTERP'; then linkage="dynamic"; fi
  verdict="within"
  [ "$size" -le "$goal" ] && [ "$linkage" = static ] || verdict="OUTSIDE"
  echo "stub for $arch: $size bytes, $linkage (goal: at most $goal bytes, static: $verdict)"
  goal "stub size, $arch" "$size bytes, $linkage" "at most $goal bytes, static" \
    "$([ "$verdict" = within ] && echo met || echo "not met")"
done
