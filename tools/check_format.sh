#!/usr/bin/env bash
# Fails when a C++ source of the tree is not as clang-format would write it (.clang-format at the
# top). Exits 77, which the test takes as a skip, when clang-format is missing.
# Usage: tools/check_format.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format not found (Debian: clang-format)"; exit 77; }
mapfile -t files < <(find archive bench codec control core extract fuzz packer platform tests \
  \( -name '*.cc' -o -name '*.h' \) -type f | sort)
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format writes them"
