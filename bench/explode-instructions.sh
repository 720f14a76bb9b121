#!/usr/bin/env bash
# Instructions per output byte of explode, counted by callgrind on fixed streams: explode_bench
# --decode-once decodes each stream once with an output callback that only counts. "explode" is
# everything inside the call, callbacks included; "decoder" leaves out the two callbacks.
# Skipped when valgrind is not installed. The goals: text mode (text-300000.ascii) at most 7
# instructions per output byte, binary mode (binary-200000.binary) no more than its 6.44 before
# the text-mode work, both counted as "explode".
# Usage: bench/explode-instructions.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
data=$(cd "$(dirname "$0")/../tests/data/dcl" && pwd)
if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
  echo "explode-instructions: valgrind not installed, skipped"
  goal "decoder, text mode" "-" "at most 7 instructions per byte" "n/a: no valgrind"
  goal "decoder, binary mode" "-" "at most 6.44 instructions per byte" "n/a: no valgrind"
  exit 0
fi
out=$(mktemp -d /tmp/explode-instructions-XXXXXX)
trap 'rm -rf "$out"' EXIT
printf '%-32s %10s %12s %9s %9s\n' stream bytes Ir explode decoder
for stream in binary-200000.binary.large.pk text-300000.ascii.large.pk \
              binary-200000.ascii.large.pk text-300000.binary.large.pk; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='explode(*' \
    "$build/bench/explode_bench" --decode-once "$data/$stream" >"$out/decoded" 2>/dev/null
  bytes=$(cut -f3 "$out/decoded")
  callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" >"$out/report" 2>/dev/null
  # Inclusive costs: the explode call and the two callbacks it makes.
  cost() { grep -E "$1" "$out/report" | head -1 | awk '{gsub(",", "", $1); print $1}'; }
  total=$(cost ':explode\(')
  callbacks=$(( $(cost 'bench_read\(' || echo 0) + $(cost 'bench_count\(' || echo 0) ))
  awk -v s="$stream" -v b="$bytes" -v t="$total" -v c="$callbacks" \
    'BEGIN { printf "%-32s %10d %12d %9.2f %9.2f\n", s, b, t, t / b, (t - c) / b }'
  per_byte=$(calc "$total / $bytes")
  case "$stream" in
    text-300000.ascii.*)
      goal "decoder, text mode" "$per_byte instructions per byte" \
        "at most 7 instructions per byte" "$(verdict "$per_byte <= 7")" >>"$out/goals" ;;
    binary-200000.binary.*)
      goal "decoder, binary mode" "$per_byte instructions per byte" \
        "at most 6.44 instructions per byte" "$(verdict "$per_byte <= 6.44")" >>"$out/goals" ;;
  esac
done
cat "$out/goals"
