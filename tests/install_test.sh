#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks what lands there, and
# builds and runs a small project that finds the library with find_package.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/bmp2zqi bin/zqi2bmp share/man/man1/bmp2zqi.1.gz share/man/man1/zqi2bmp.1.gz \
            include/zqi.h share/doc/bmp2zqi/copyright; do
  [[ -e $work/prefix/$file ]] || { echo "missing from the installation: $file"; exit 1; }
done
# The library, its CMake package and its pkg-config file, in the multiarch
# folder on Debian.
libdir=$(dirname "$(find "$work/prefix" -name libbmp2zqi.a)")
for file in cmake/bmp2zqi/bmp2zqiConfig.cmake pkgconfig/bmp2zqi.pc; do
  [[ -e $libdir/$file ]] || { echo "missing beside the library: $file"; exit 1; }
done
if [[ -e /etc/debian_version ]]; then
  [[ $libdir == "$work/prefix/lib/$(gcc -print-multiarch)" ]] ||
    { echo "library not in the multiarch folder: $libdir"; exit 1; }
fi
# Only the public headers: the front door with its error value, the
# format's facts and the device decoder. Anything else installed would become an interface.
installed=$(cd "$work/prefix/include" && find . -type f | sort | tr '\n' ' ')
expected="./bmp2zqi/base/error.h ./bmp2zqi/codec.h ./bmp2zqi/format/zqi_format.h ./zqi.h "
if [[ $installed != "$expected" ]]; then
  echo "installed headers: $installed; expected: $expected"; exit 1
fi
# zqi is built where libvips is found.
if [[ -x $build/zqi ]]; then
  for file in bin/zqi share/man/man1/zqi.1.gz; do
    [[ -e $work/prefix/$file ]] || { echo "missing from the installation: $file"; exit 1; }
  done
  "$work/prefix/bin/zqi" --version | grep -q '^zqi '
  # Its picture module (libvips) is found from where it is installed.
  "$work/prefix/bin/zqi" encode -q "$source/examples/sample.bmp" -o "$work/sample.zqi"
  [[ -s $work/sample.zqi ]] || { echo "the installed zqi did not convert the sample"; exit 1; }
fi

cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
"$work/prefix/bin/bmp2zqi" | grep -q '^Usage: '
echo "install test passed"
