#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zqi.h on a simulated ATmega328P (simavr; 2 KB of RAM, 32 KB of flash,
# 16-bit size_t): zqi.h and the program that shows a picture compile
# without a warning (avr-gcc -Wall -Wextra -Werror -pedantic), and the board
# prints exactly what the same decode prints natively for the device
# example's picture (linked into flash) and for a 320 x 240 photo in a
# `zqi encode --format c` header, whose array stays in flash. Prints the
# decoder's code size on the board.
#   avr_test.sh SOURCE_DIR ZQI
set -euo pipefail
source=$1 zqi=$2
here=$source/tests/avr m0=$source/tests/m0
for tool in avr-gcc avr-objcopy avr-size simavr gcc timeout; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

strict=(-std=c99 -pedantic -Wall -Wextra -Werror -I"$source/src" -I"$m0")
avr=(-mmcu=atmega328p -Os -ffunction-sections -fdata-sections -Wl,--gc-sections)
gcc -O2 "${strict[@]}" "$m0/show.c" "$m0/native_show.c" -o "$work/native_show"

# What simavr prints of the serial port: each line in green, broken after
# 256 characters, its end shown as '.'; the native text is put the same way.
as_simavr() {
  awk '{ while (length($0) > 256) { print substr($0, 1, 256); $0 = substr($0, 257) } print $0 "." }'
}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs ELF on the board and compares with the native decode of FILE.
run() {
  local name=$1 elf=$2 file=$3 status=0
  timeout 120 simavr -m atmega328p -f 16000000 "$elf" >"$work/simavr.log" 2>"$work/board.raw" ||
    { fail "$name: simavr failed"; cat "$work/simavr.log"; }
  grep -a $'\e\[32m' "$work/board.raw" | sed $'s/\e\[[0-9;]*m//g' >"$work/board.txt" || true
  "$work/native_show" "$file" >"$work/native.txt" || status=$?
  echo "exit $status" >>"$work/native.txt"
  if ! as_simavr <"$work/native.txt" | cmp -s - "$work/board.txt"; then
    fail "$name: the board and the native build differ"
    as_simavr <"$work/native.txt" | diff - "$work/board.txt" | head -n 10
  fi
}

# The device example's picture, linked into flash as it is.
cp "$source/examples/device/picture.zqi" "$work/picture.bin"
(cd "$work" && avr-objcopy -I binary -O elf32-avr \
  --rename-section .data=.progmem.data,contents,alloc,load,readonly,data picture.bin picture.o)
avr-gcc "${avr[@]}" "${strict[@]}" "$here/avr_show.c" "$m0/show.c" "$work/picture.o" -o "$work/device.elf"
run picture.zqi "$work/device.elf" "$source/examples/device/picture.zqi"
head -n 21 "$work/native.txt" | cmp -s - "$source/examples/device/picture.txt" ||
  fail "picture.zqi: the rows are not examples/device/picture.txt"

# A photo fitted to 320 x 240 as zqi's C header, and as the .zqi it holds.
"$zqi" encode -q --fit 320x240 -o "$work/photo.zqi" "$source/examples/sample.bmp"
"$zqi" encode -q --fit 320x240 --format c --name picture -o "$work/photo.h" "$source/examples/sample.bmp"
avr-gcc "${avr[@]}" "${strict[@]}" -DPICTURE_HEADER='"photo.h"' -I"$work" "$here/avr_show.c" \
  "$m0/show.c" -o "$work/photo.elf"
run photo.zqi "$work/photo.elf" "$work/photo.zqi"
grep -q '^ok 320 x 240 method' "$work/native.txt" || fail "photo.zqi: $(tail -n 2 "$work/native.txt")"
# Flash holds the picture, and RAM (2048 bytes, with the stack) does not.
read -r text data bss _ < <(avr-size "$work/photo.elf" | tail -n 1)
((data + bss < 1024)) || fail "photo.elf: $data bytes of data and $bss of bss in RAM"

# zqi.h alone, as README.md states it for this compiler: code, and the
# message texts and their table, which an AVR keeps in RAM.
printf '#define ZQI_IMPLEMENTATION\n#include "zqi.h"\n' >"$work/zqi.c"
avr-gcc -mmcu=atmega328p -Os "${strict[@]}" -c "$work/zqi.c" -o "$work/zqi.o"
section() { avr-size -A "$work/zqi.o" | awk -v name="$1" '$1 == name { s += $2 } END { print s + 0 }'; }
code=$(section .text) texts=$(( $(section .rodata.str1.1) + $(section .rodata) ))
echo "ATmega328P (avr-gcc $(avr-gcc -dumpversion) -Os): zqi.h $code bytes of code, $texts of messages; the photo's program $text bytes of flash"
readme=$(tr -s ' \n' '  ' <"$source/README.md")
stated=$(grep -oP "ATmega328P \(Debian's gcc-avr [0-9.]+[^.]*? \K[0-9,]+ bytes of code and [0-9,]+(?= bytes of message)" <<<"$readme" | head -n 1 | tr -d ,)
if [[ $(avr-gcc -dumpversion) == "$(grep -oP "Debian's gcc-avr \K[0-9.]+" <<<"$readme" | head -n 1)" ]]; then
  [[ $stated == "$code bytes of code and $texts" ]] ||
    fail "README.md says '$stated' for the ATmega328P; measured $code bytes of code, $texts of messages"
fi

((failures == 0)) && echo "the ATmega328P decodes as natively: every case passed"
((failures == 0))
