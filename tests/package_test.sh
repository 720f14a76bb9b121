#!/usr/bin/env bash
# The Debian package: built with cpack from the build's configuration, unpacked with dpkg -x into
# a scratch root, and the tools run from there. Its dependencies are the shared libraries of
# wq4zip alone.
# Usage: tests/package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wq-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian; do
  command -v "$tool" >/dev/null || fail "$tool not found (Debian: dpkg-dev, cmake, file, lintian)"
done

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
deb=$(ls "$scratch"/pkg/wq4zip_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = wq4zip ] || fail "the package is not named wq4zip"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libc6*) ;; *) fail "Depends lacks libc6: $depends" ;; esac
case "$depends" in *musl* | *gtest* | *cli11* | *nlohmann*) fail "Depends holds a build tool: $depends" ;; esac
description=$(dpkg-deb -f "$deb" Description)
case "$description" in *";"*) fail "the Description holds a list separator: $description" ;; esac
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] || fail "Recommends is not bash-completion"
# lintian, as make package runs it: any error fails, and so does a warning here.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 ||
  fail "lintian: $(grep -v 'root privileges' "$scratch/lintian")"

dpkg -x "$deb" "$scratch/root"
for file in usr/bin/wq4zip usr/lib/wq4zip/wq4sfx usr/share/man/man1/wq4zip.1.gz \
    usr/share/man/man1/wq4sfx.1.gz usr/share/bash-completion/completions/wq4zip \
    usr/share/doc/wq4zip/copyright usr/share/doc/wq4zip/changelog.Debian.gz \
    usr/share/lintian/overrides/wq4zip; do
  [ -f "$scratch/root/$file" ] || fail "not in the package: $file"
done
for variable in WQ4SFX_DRIVES WQ4SFX_THREADS; do
  gzip -dc "$scratch/root/usr/share/man/man1/wq4sfx.1.gz" |
    sed -n '/^\.SH ENVIRONMENT/,/^\.SH [^E]/p' |
    grep -qx "\.B $variable" || fail "wq4sfx(1) has no $variable under ENVIRONMENT"
done
# Each stub the build made for another architecture is shipped beside this machine's.
for stub in "$build"/wq4sfx-*; do
  [ -f "$stub" ] || continue
  name=$(basename "$stub")
  [ -f "$scratch/root/usr/lib/wq4zip/$name" ] || fail "not in the package: usr/lib/wq4zip/$name"
done
mkdir -p "$scratch/work"
cd "$scratch/work"
cp -r "$source/examples/sample" sample
"$scratch/root/usr/bin/wq4zip" create --quiet setup sample 2>/dev/null
./setup ./out /Q >/dev/null
diff -r sample out >/dev/null || fail "the restored tree differs from the packed one"
"$scratch/root/usr/bin/wq4zip" test setup >/dev/null || fail "test finds the file damaged"
if [ -f "$scratch/root/usr/lib/wq4zip/wq4sfx-aarch64" ]; then
  "$scratch/root/usr/bin/wq4zip" create --quiet --arch aarch64 setup-arm sample 2>/dev/null
  file -b setup-arm | grep -q 'ARM aarch64' || fail "create --arch aarch64 made: $(file -b setup-arm)"
fi
echo "package $(basename "$deb"), Depends: $depends"
