#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles zqi.h as the devices that use it will: C99 and C++20 with every
# warning an error, for 32-bit x86, and for a Cortex-M0 without any C library,
# whose code must stay within 2 KB. Each build also checks, as it compiles,
# that the decoder's state is at most 64 bytes.
#   zqi_builds.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for compiler in gcc g++ arm-none-eabi-gcc arm-none-eabi-nm arm-none-eabi-size; do
  command -v "$compiler" >/dev/null || { echo "$compiler not found: skipped"; exit 77; }
done
# The declarations twice (as from two headers), then the code.
printf '#include "zqi.h"\n#include "zqi.h"\n#define ZQI_IMPLEMENTATION\n#include "zqi.h"\n' >"$work/zqi.c"
printf '#define ZQI_STATIC\n#define ZQI_IMPLEMENTATION\n#include "zqi.h"\n' >"$work/static.c"
strict=(-pedantic -Wall -Wextra -Wconversion -Werror -I"$source/src" -c)

gcc -std=c99 -O2 "${strict[@]}" "$work/zqi.c" -o "$work/c99.o"
gcc -std=c99 -O2 "${strict[@]}" "$work/static.c" -o "$work/static.o"
g++ -std=c++20 -x c++ -O2 -Wsign-conversion -Wshadow "${strict[@]}" "$work/zqi.c" -o "$work/cxx.o"
if gcc -m32 -std=c99 -O2 "${strict[@]}" "$work/zqi.c" -o "$work/m32.o" 2>"$work/m32.log"; then
  echo "32-bit x86: ok"
elif grep -q 'No such file\|cannot find\|bits/' "$work/m32.log"; then
  echo "gcc -m32 has no 32-bit headers (gcc-multilib): skipped"; exit 77
else
  cat "$work/m32.log" >&2; exit 1
fi

arm-none-eabi-gcc -std=c99 -mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib "${strict[@]}" \
  "$work/zqi.c" -o "$work/m0.o"
if [[ -n $(arm-none-eabi-nm -u "$work/m0.o") ]]; then
  echo "the Cortex-M0 code needs functions from outside zqi.h:"; arm-none-eabi-nm -u "$work/m0.o"; exit 1
fi
text=$(arm-none-eabi-size -A "$work/m0.o" | awk '$1 == ".text" { print $2 }')
echo "Cortex-M0 (-Os): .text $text bytes"
((text <= 2048)) || { echo ".text is above the 2 KB goal"; exit 1; }
