#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lands there, and
# builds and runs a small project that finds the library with find_package.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/bmp2zqi bin/zqi2bmp share/man/man1/bmp2zqi.1 share/man/man1/zqi2bmp.1 \
            include/bmp2zqi/zq1.h include/bmp2zqi/bmp2zqi.h lib/cmake/bmp2zqi/bmp2zqiConfig.cmake; do
  [[ -e $work/prefix/$file ]] || { echo "missing from the installation: $file"; exit 1; }
done
ls "$work"/prefix/lib*/libbmp2zqi.a >/dev/null

cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
"$work/prefix/bin/bmp2zqi" | grep -q '^Usage: '
echo "install test passed"
