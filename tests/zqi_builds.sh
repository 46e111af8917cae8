#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles zqi.h as the devices that use it will: C99 and C++20 with every
# warning an error, for 32-bit x86, and for a Cortex-M0 without any C library,
# whose whole size (code, table and messages) must be what README.md says and
# whose code without the row copy (ZQI_NO_ROW_COPY) must stay within 2 KB. Each build also checks, as it
# compiles, that the decoder's state is at most 64 bytes.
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

m0=(arm-none-eabi-gcc -std=c99 -mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib "${strict[@]}")
"${m0[@]}" "$work/zqi.c" -o "$work/m0.o"
"${m0[@]}" -DZQI_NO_ROW_COPY "$work/zqi.c" -o "$work/m0-small.o"
if [[ -n $(arm-none-eabi-nm -u "$work/m0.o") ]]; then
  echo "the Cortex-M0 code needs functions from outside zqi.h:"; arm-none-eabi-nm -u "$work/m0.o"; exit 1
fi
section() { arm-none-eabi-size -A "${2:-$work/m0.o}" | awk -v name="$1" '$1 == name { s += $2 } END { print s + 0 }'; }
text=$(section .text) table=$(section .rodata) messages=$(section .rodata.str1.1)
small=$(section .text "$work/m0-small.o")
# The whole, as arm-none-eabi-size counts it: code, constant tables, strings.
whole=$(arm-none-eabi-size "$work/m0.o" | awk 'NR == 2 { print $1 }')
echo "Cortex-M0 (-Os): .text $text, .rodata $table, messages $messages: $whole bytes in all"
echo "Cortex-M0 (-Os) without the row copy: .text $small"
status=0
((small <= 2048)) || { echo ".text without the row copy is above the 2 KB goal"; status=1; }
((text + table + messages == whole)) ||
  { echo "$whole bytes in all are more than code, table and messages: the README must name the rest"; status=1; }

# The README states these figures for one compiler version; with that version
# they must be what it says.
readme=$(tr -s ' \n' '  ' <"$source/README.md")
stated() { grep -oP "$1" <<<"$readme" | head -n 1 | tr -d ,; }
version=$(stated "Debian's gcc-arm-none-eabi \K[0-9.]+")
[[ -n $version ]] || { echo "README.md names no gcc-arm-none-eabi version for its Cortex-M0 figure"; exit 1; }
if [[ $(arm-none-eabi-gcc -dumpversion) != "$version"* ]]; then
  echo "arm-none-eabi-gcc $(arm-none-eabi-gcc -dumpversion), not the README's $version: its figures not compared"
  exit $status
fi
readme_figures="$(stated '\K[0-9,]+(?= bytes in all)') $(stated '\K[0-9,]+(?= bytes of code)')"
readme_figures+=" $(stated '\K[0-9]+(?=-byte table)') $(stated '\K[0-9,]+(?= bytes of message texts)')"
if [[ $readme_figures != "$whole $text $table $messages" ]]; then
  echo "README.md says (in all, code, table, messages): $readme_figures; measured: $whole $text $table $messages"
  exit 1
fi
echo "README.md states these figures"
exit $status
