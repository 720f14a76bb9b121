#!/usr/bin/env bash
# The decoder's speed goal: MB/s of output on six streams (text and binary data in each literal
# mode, a real program, a real C header), the new decoder beside today's (explode_bench
# --speed-goals, which adds its goal lines to run-bench's table).
# Usage: bench/explode-speed.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
"$build/bench/explode_bench" --speed-goals
