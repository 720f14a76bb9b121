# Sourced by the bench steps (not run on its own): timing, medians, peak memory, and the goal
# lines that bench/run-bench gathers into one table at the end of `make bench`.

# Seconds a command takes, its output discarded.
time_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# Runs a command with WQ4SFX_THREADS set to N, or unset for "default": with_workers 1 time_of ...
with_workers() {
  local workers=$1
  shift
  (
    if [ "$workers" = default ]; then unset WQ4SFX_THREADS; else export WQ4SFX_THREADS=$workers; fi
    "$@"
  )
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# The median of the arguments, with three decimals.
median_of() { calc3 "$(printf '%s\n' "$@" | median)"; }

# Peak resident memory of a command in KB, its output discarded.
peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }'
}

# Arithmetic with two decimals: calc "1 / 3" prints 0.33; calc3 with three.
calc() { printf '%.2f' "$(echo "scale=6; $1" | bc)"; }
calc3() { printf '%.3f' "$(echo "scale=6; $1" | bc)"; }

# "met" when the comparison holds, else "not met": verdict "0.8 <= 2".
verdict() {
  if [ "$(echo "$1" | bc)" = 1 ]; then echo met; else echo "not met"; fi
}

# One goal: its name, the figure measured, the target and the verdict. Printed here, and added to
# the file named by WQ_BENCH_GOALS when run-bench has set it.
goal() {
  printf 'goal: %s: %s (target: %s): %s\n' "$1" "$2" "$3" "$4"
  if [ -n "${WQ_BENCH_GOALS:-}" ]; then
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$WQ_BENCH_GOALS"
  fi
}
