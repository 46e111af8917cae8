#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb files with CPack, holds them to lintian (no errors, every
# override with its reason), installs them with dpkg into a scratch root, and
# uses them there as a user would: both programs on the sample, both man
# pages through man, and the -dev package through pkg-config and CMake.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null)
programs=$(ls "$work"/out/bmp2zqi_*.deb)
dev=$(ls "$work"/out/bmp2zqi-dev_*.deb)

# lintian: errors fail; so does an override without a comment above its
# group (lintian shows the comment as the override's reason).
lintian --allow-root --fail-on error "$programs" "$dev"
for deb in "$programs" "$dev"; do
  package=$(dpkg-deb -f "$deb" Package)
  overrides=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/lintian/overrides/$package" 2>/dev/null || true)
  awk -v package="$package" '
    /^#/ { reason = 1; next }
    /^[[:space:]]*$/ { reason = 0; next }
    !reason { print package ": override without a reason: " $0; bad = 1 }
    END { exit bad }' <<<"$overrides"
done

# Install into a scratch root with its own package database.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-not-root --force-depends -i "$programs" "$dev" >/dev/null
dpkg --root="$root" -s bmp2zqi bmp2zqi-dev | grep -c '^Status: install ok installed' | grep -qx 2

# The programs, as installed.
cp "$source/examples/sample.bmp" "$work/sample.bmp"
(cd "$work" && "$root/usr/bin/bmp2zqi" -diffuse sample.bmp | grep -q '^Saving as sample.bmp.zqi...$')
"$root/usr/bin/zqi2bmp" "$work/sample.bmp.zqi" "$work/back.bmp"
[[ $(head -c 2 "$work/back.bmp") == BM ]] || { echo "zqi2bmp wrote no BMP"; exit 1; }
# zqi, where built, finds its picture module (libvips) where the package put them.
if [[ -x $root/usr/bin/zqi ]]; then
  "$root/usr/bin/zqi" encode -q "$work/sample.bmp" -o "$work/zqi.zqi"
  "$root/usr/bin/zqi" info "$work/zqi.zqi" | grep -q '^.*zqi.zqi: 320 x 240$' ||
    { echo "the installed zqi did not convert the sample"; exit 1; }
fi

# The man pages, through man.
for page in bmp2zqi zqi2bmp; do
  MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat "$page" 2>/dev/null | grep -q "^NAME" ||
    { echo "man $page shows nothing"; exit 1; }
done

# The -dev package: pkg-config and CMake find the library where it lies.
libdir=$(dirname "$(find "$root/usr/lib" -name libbmp2zqi.a)")
PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --exact-version="$(dpkg-deb -f "$dev" Version)" bmp2zqi
g++ -std=c++20 "$source/tests/consumer/main.cpp" -o "$work/consumer-pc" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs bmp2zqi)
"$work/consumer-pc" | grep -q '^consumer ok$'
cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" | grep -q '^consumer ok$'

echo "package test passed: $(basename "$programs") $(basename "$dev")"
