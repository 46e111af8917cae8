#!/usr/bin/env bash
# Builds the .deb with CPack and checks that both programs and both man pages
# are in it, and that the unpacked programs run.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/bmp2zqi ./usr/bin/zqi2bmp ./usr/share/man/man1/bmp2zqi.1 ./usr/share/man/man1/zqi2bmp.1; do
  grep -q " $file\$" <<<"$contents" || { echo "missing from $(basename "$deb"): $file"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/bmp2zqi" | grep -q '^Usage: '
"$work/root/usr/bin/zqi2bmp" --version
echo "package test passed: $(basename "$deb")"
