#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions that zqi.h takes on a Cortex-M0 (QEMU's micro:bit under
# -icount shift=0, read with SysTick: tests/m0/m0_bench.c) to decode the
# sample picture (320 x 240) in each coding and hand its rows to a display,
# with the decoder's code, table and stack sizes. The counts are the same on
# every run: no timing, no machine load in them. Exits 77 without the tools.
#   bench/m0_decode.sh [BUILD_DIR]    (after cmake --workflow --preset dev)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build/dev}
here=$source/tests/m0
for tool in arm-none-eabi-gcc arm-none-eabi-objcopy arm-none-eabi-size qemu-system-arm timeout; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$source/examples/sample.bmp" "$work/sample.bmp"
"$build/bmp2zqi" "$work/sample.bmp" >/dev/null
"$build/tests/m0/zqi_codings" "$work/sample.bmp.zqi" "$work/sample"
pixels=76800

for level in -Os -O2; do
  flags=(-std=c99 -mcpu=cortex-m0 -mthumb "$level" -ffreestanding -nostdlib -pedantic -Wall -Wextra
    -Wconversion -Werror -I"$source/src" -I"$here")
  mkdir -p "$work/$level" && cd "$work/$level"
  printf '#define ZQI_IMPLEMENTATION\n#include "zqi.h"\n' >zqi.c
  arm-none-eabi-gcc "${flags[@]}" -fstack-usage -c zqi.c -o zqi.o
  arm-none-eabi-gcc "${flags[@]}" -c "$here/board.c" -o board.o
  arm-none-eabi-gcc "${flags[@]}" -c "$here/m0_bench.c" -o m0_bench.o
  # Sections by name prefix: -O2 aligns the message texts in .rodata.str1.4.
  section() { arm-none-eabi-size -A zqi.o | awk -v name="$1" 'index($1, name) == 1 { s += $2 } END { print s + 0 }'; }
  echo "## zqi.h built with $level: .text $(section .text), .rodata $(($(section .rodata) - $(section .rodata.str)))," \
    "messages $(section .rodata.str)"
  echo "stack per function (-fstack-usage, bytes):"
  sed 's/^.*zqi.h:[0-9]*:[0-9]*:/  /' zqi.su
  echo
  echo "| coding | file bytes | instructions | per pixel | rows (64-byte chunks) | frame bytes only | rows as planes | stack |"
  echo "|---|---|---|---|---|---|---|---|"
  for coding in raw rle delta1 delta2; do
    cp "$work/sample-$coding.zqi" picture.bin
    arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm \
      --rename-section .data=.picture,alloc,load,readonly,data,contents picture.bin picture.o
    arm-none-eabi-gcc "${flags[@]}" -T "$here/m0.ld" board.o m0_bench.o zqi.o picture.o -lgcc -o bench.elf
    timeout 120 qemu-system-arm -M microbit -display none -monitor none -serial none -icount shift=0 \
      -chardev file,id=out,path=out.txt -semihosting-config enable=on,target=native,chardev=out \
      -kernel bench.elf </dev/null
    # ticks x 62.5, less the reading of the clock itself (the empty measurement).
    awk -v coding="$coding" -v bytes="$(stat -c %s picture.bin)" -v pixels=$pixels '
      { ticks[$1] = $3; stack[$1] = $5; rows[$1] = $7 }
      function count(name) { return (ticks[name] - ticks["nothing"]) * 62.5 }
      function per(name) { return sprintf("%.2f", count(name) / pixels) }
      END {
        if (count("known-100001") != 100000 || rows["rows"] != 240) {
          printf "calibration off: %d instructions for 100001, %d rows\n", count("known-100001"), rows["rows"]
          exit 1
        }
        printf "| %s | %d | %d | %s | %s | %s | %s | %d |\n", coding, bytes, count("rows"), per("rows"),
          per("rows-64"), per("bytes"), per("planes"), stack["rows"]
      }' out.txt
  done
  echo
done
