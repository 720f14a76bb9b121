#!/usr/bin/env bash
# Signing and verifying a self-extracting file of about 100 MB: wq4zip sign (the file copied and
# its record filled in), wq4zip verify of the embedded signature and of the detached one, and,
# beside them, minisign -V of the same detached signature and b2sum (BLAKE2b over the file, the
# hash both sign). Also the time of one use of a password-protected key (scrypt with minisign's
# limits). Prints the medians.
# Usage: bench/signing.sh BUILD_DIR   (RUNS rounds, default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
runs=${RUNS:-5}
work=$(mktemp -d /tmp/wq4sfx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One file of 100 MB of random bytes (which do not compress: the file holds them all), packed at
# the fastest level.
mkdir -p "$work/tree"
head -c 100000000 /dev/urandom >"$work/tree/data.bin"
"$build/wq4zip" create --quiet --level fast --stub "$build/wq4sfx" "$work/setup" "$work/tree"
bytes=$(stat -c %s "$work/setup")
mb=$(calc "$bytes / 1000000")
"$build/wq4zip" keygen -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
"$build/wq4zip" sign --detached "$work/k.key" "$work/setup" >/dev/null
echo "file: $mb MB"

median_time() {
  local times=() i
  for i in $(seq "$runs"); do times+=("$(time_of "$@")"); done
  median_of "${times[@]}"
}
report() { echo "$1: $2 s ($(calc "$mb / $2") MB/s)"; }
rm "$work/setup.minisig"
report "wq4zip sign" "$(median_time "$build/wq4zip" sign "$work/k.key" "$work/setup")"
"$build/wq4zip" sign --detached "$work/k.key" "$work/setup" >/dev/null
report "wq4zip verify, embedded" "$(median_time "$build/wq4zip" verify --key "$work/k.pub" "$work/setup")"
report "wq4zip verify, detached" \
  "$(median_time "$build/wq4zip" verify --key "$work/k.pub" --detached "$work/setup.minisig" "$work/setup")"
if command -v minisign >/dev/null; then
  report "minisign -V, detached" "$(median_time minisign -Vm "$work/setup" -p "$work/k.pub" -q)"
fi
if command -v b2sum >/dev/null; then
  report "b2sum" "$(median_time b2sum "$work/setup")"
fi
echo pw >"$work/pw"
derivation=$(time_of "$build/wq4zip" keygen -p "$work/e.pub" -s "$work/e.key" --password-fd 3 3<"$work/pw")
echo "wq4zip keygen with a password (one key derivation): $(calc "$derivation") s"
rm "$work/setup.minisig"
peak=$(peak_kb "$build/wq4zip" sign --password-fd 3 "$work/e.key" "$work/setup" 3<"$work/pw")
echo "wq4zip sign with that key: peak memory $peak KB"
