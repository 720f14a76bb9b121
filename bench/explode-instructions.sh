#!/usr/bin/env bash
# Instructions per output byte of explode and of today's decoder (bench/explode_baseline.cc),
# counted by callgrind on fixed streams: explode_bench --decode-once decodes each stream once
# with an output callback that only counts. "explode" is everything inside the call, callbacks
# included; "decoder" leaves out the two callbacks. The streams: text and binary data in each
# literal mode (the goals: at most 4 instructions per byte on each), then a real program and a
# real C header as the archiving tool packs them (explode_bench --write-streams).
# Skipped when valgrind is not installed.
# Usage: bench/explode-instructions.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.bash"
build=${1:?build directory}
data=$(cd "$(dirname "$0")/../tests/data/dcl" && pwd)
goal_streams=(text-300000.ascii.large.pk text-300000.binary.large.pk
  binary-200000.ascii.large.pk binary-200000.binary.large.pk)
if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
  echo "explode-instructions: valgrind not installed, skipped"
  for stream in "${goal_streams[@]}"; do
    goal "decoder instructions, ${stream%.pk}" "-" "at most 4 per byte" "n/a: no valgrind"
  done
  exit 0
fi
out=$(mktemp -d /tmp/explode-instructions-XXXXXX)
trap 'rm -rf "$out"' EXIT
"$build/bench/explode_bench" --write-streams "$out"

# Instructions of one decode per output byte: count DECODER FILE, DECODER new or today; prints
# "explode decoder" figures.
count() {
  local which=() toggle='explode(*' name=':explode\('
  if [ "$1" = today ]; then which=(--today); toggle='baseline::explode(*'; name='baseline::explode\('; fi
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$toggle" \
    "$build/bench/explode_bench" --decode-once "${which[@]}" "$2" >"$out/decoded" 2>/dev/null
  local bytes total callbacks
  bytes=$(cut -f3 "$out/decoded")
  callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" >"$out/report" 2>/dev/null
  # Inclusive costs: the explode call and the two callbacks it makes.
  cost() { grep -E "$1" "$out/report" | head -1 | awk '{gsub(",", "", $1); print $1}'; }
  total=$(cost "$name")
  callbacks=$(( $(cost 'bench_read\(' || echo 0) + $(cost 'bench_count\(' || echo 0) ))
  awk -v b="$bytes" -v t="$total" -v c="$callbacks" 'BEGIN { printf "%.2f %.2f\n", t / b, (t - c) / b }'
}

printf '%-30s %14s %14s\n' "" "today" "new"
printf '%-30s %7s %6s %7s %6s\n' stream explode decoder explode decoder
for stream in "${goal_streams[@]/#/$data/}" "$out"/program.*.pk "$out"/header.*.pk; do
  [ -f "$stream" ] || continue
  read -r today_all today_decoder < <(count today "$stream")
  read -r new_all new_decoder < <(count new "$stream")
  name=$(basename "$stream" .pk)
  printf '%-30s %7s %7s %7s %7s\n' "$name" "$today_all" "$today_decoder" "$new_all" "$new_decoder"
  case "$name" in
    text-300000.* | binary-200000.*)
      goal "decoder instructions, $name" "$new_all per byte (today $today_all)" \
        "at most 4 per byte" "$(verdict "$new_all <= 4")" >>"$out/goals" ;;
  esac
done
cat "$out/goals"
