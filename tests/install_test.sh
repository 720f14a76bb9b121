#!/usr/bin/env bash
# The install into a scratch prefix, and DESTDIR staging: the installed wq4zip, run through PATH
# from another directory, finds its stub under the prefix, makes a file that restores, and the
# manual pages and the bash completion are where they belong.
# Usage: tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wq-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/wq4zip lib/wq4zip/wq4sfx share/man/man1/wq4zip.1.gz share/man/man1/wq4sfx.1.gz \
    share/bash-completion/completions/wq4zip; do
  [ -f "$scratch/prefix/$file" ] || fail "not installed: $file"
done
[ -x "$scratch/prefix/bin/wq4zip" ] || fail "bin/wq4zip is not executable"
# The stubs built for other architectures, beside this machine's.
for stub in "$build"/wq4sfx-*; do
  [ -f "$stub" ] || continue
  [ -x "$scratch/prefix/lib/wq4zip/$(basename "$stub")" ] || fail "not installed: $(basename "$stub")"
done

# From a directory that has nothing to do with the build, with only the prefix's bin on PATH
# besides the system's.
mkdir -p "$scratch/elsewhere"
cp -r "$source/examples/sample" "$scratch/elsewhere/sample"
cd "$scratch/elsewhere"
export PATH="$scratch/prefix/bin:/usr/bin:/bin"
[ "$(command -v wq4zip)" = "$scratch/prefix/bin/wq4zip" ] || fail "wq4zip not found on PATH"
wq4zip create --quiet sample-setup sample 2>/dev/null
./sample-setup "$scratch/elsewhere/out/" /Q >/dev/null
diff -r sample out >/dev/null || fail "the restored tree differs from the packed one"
listing=$(wq4zip list sample-setup)
[[ $listing == *"  README"* ]] || fail "list does not show README"
# --stub still wins over the installed stub.
if wq4zip create --stub "$scratch/no-such-stub" x sample 2>"$scratch/err"; then
  fail "a missing --stub was not refused"
fi
grep -q "no-such-stub" "$scratch/err" || fail "the refusal does not name the --stub file"

# The manual pages format, and the completion defines itself.
# (mandoc is in the test packages; man -l where only man-db is there.)
format() {
  if command -v mandoc >/dev/null; then mandoc -T ascii "$1"; else man -l "$1"; fi | sed 's/.\x08//g'
}
page=$(format "$scratch/prefix/share/man/man1/wq4zip.1.gz" 2>/dev/null)
[[ $page == *follow-links* ]] || fail "man wq4zip does not format"
page=$(format "$scratch/prefix/share/man/man1/wq4sfx.1.gz" 2>/dev/null)
[[ $page == *WQ4SFX_DRIVES* ]] || fail "man wq4sfx does not format"
bash -c "source '$scratch/prefix/share/bash-completion/completions/wq4zip' && complete -p wq4zip" \
  >/dev/null || fail "the completion does not define itself"

# DESTDIR puts the same tree below a staging directory.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$scratch/stage/usr/bin/wq4zip" ] && [ -f "$scratch/stage/usr/lib/wq4zip/wq4sfx" ] ||
  fail "DESTDIR staging is incomplete"
echo "installed, found through PATH, packed and restored"
