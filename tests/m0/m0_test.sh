#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zqi.h on an emulated Cortex-M0 (QEMU's micro:bit, output through
# semihosting): the example files of docs/FORMAT.md, the device example's
# picture, a photo-sized picture in each coding and damaged files each give
# on the board exactly what the same decode prints natively, and that is
# what the format's description, the device example's text and the damaged
# file's known fault say.
#   m0_test.sh SOURCE_DIR BMP2ZQI ZQI_CODINGS
set -euo pipefail
source=$1 bmp2zqi=$2 codings=$3
here=$source/tests/m0
for tool in arm-none-eabi-gcc arm-none-eabi-objcopy qemu-system-arm gcc timeout; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

strict=(-std=c99 -pedantic -Wall -Wextra -Wconversion -Werror -I"$source/src" -I"$here")
m0=(-mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib)
for unit in board show m0_show; do
  arm-none-eabi-gcc "${m0[@]}" "${strict[@]}" -c "$here/$unit.c" -o "$work/$unit.o"
done
gcc -O2 "${strict[@]}" "$here/show.c" "$here/native_show.c" -o "$work/native_show"

# Prints what the board prints for FILE, and its exit status last.
on_board() {
  local file=$1 elf=$work/board.elf
  cp "$file" "$work/picture.bin"
  (cd "$work" && arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm \
    --rename-section .data=.picture,alloc,load,readonly,data,contents picture.bin picture.o)
  arm-none-eabi-gcc "${m0[@]}" -T "$here/m0.ld" "$work/board.o" "$work/show.o" "$work/m0_show.o" \
    "$work/picture.o" -lgcc -o "$elf"
  local status=0
  # The board's output goes to a file of its own, QEMU's messages to stderr.
  timeout 60 qemu-system-arm -M microbit -display none -monitor none -serial none \
    -chardev file,id=out,path="$work/board.txt" -semihosting-config enable=on,target=native,chardev=out \
    -kernel "$elf" </dev/null || status=$?
  cat "$work/board.txt"
  echo "exit $status"
}

natively() {
  local status=0
  "$work/native_show" "$1" || status=$?
  echo "exit $status"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs FILE on both and compares; leaves the board's output in $work/out.
run() {
  local name=$1 file=$2
  on_board "$file" >"$work/out"
  natively "$file" >"$work/native"
  if ! cmp -s "$work/out" "$work/native"; then
    fail "$name: the board and the native build differ"
    diff "$work/native" "$work/out" | head -n 20
  fi
}

# Expects LINE among the board's output lines.
expect() {
  local name=$1 line=$2
  grep -qxF -- "$line" "$work/out" || { fail "$name: no line '$line' in:"; tail -n 3 "$work/out"; }
}

# The example files of docs/FORMAT.md, with the frames it gives for them.
fifty_fives=$(printf ' 55%.0s' {1..127})
while IFS='|' read -r name verdict frame; do
  run "$name" "$source/tests/data/zqi/$name"
  expect "$name" "$verdict"
  expect "$name" "$(grep -o '^frame [0-9]* bytes, fnv1a [0-9a-f]*' "$work/native"):$frame"
  expect "$name" "exit 0"
done <<TABLE
raw-8x2.zqi|ok 8 x 2 method 0| 1b e4 00 ff
rle-16x2.zqi|ok 16 x 2 method 1| 55 55 55 aa 00 00 00 00
rle-508x1.zqi|ok 508 x 1 method 1|$fifty_fives
delta1-12x2.zqi|ok 12 x 2 method 2| 55 55 aa aa 55 00
delta2-12x2.zqi|ok 12 x 2 method 3| 55 55 aa aa 55 00
delta2-5x3.zqi|ok 5 x 3 method 3| 00 1b 00
TABLE
# The last of 5 x 3 pixels are not in the file and show as white.
expect delta2-5x3.zqi "     " && expect delta2-5x3.zqi ".+#  "

# The device example's picture gives the device example's text.
run picture.zqi "$source/examples/device/picture.zqi"
expect picture.zqi "ok 50 x 21 method 3"
head -n 21 "$work/out" | cmp -s - "$source/examples/device/picture.txt" ||
  fail "picture.zqi: the rows are not examples/device/picture.txt"

# A photo-sized picture in each coding: one frame, whichever the coding.
cp "$source/examples/sample.bmp" "$work/sample.bmp"
"$bmp2zqi" "$work/sample.bmp" >/dev/null
"$codings" "$work/sample.bmp.zqi" "$work/sample"
frames=()
for coding in raw rle delta1 delta2; do
  run "sample-$coding" "$work/sample-$coding.zqi"
  expect "sample-$coding" "ok 320 x 240 method $(od -An -tu1 -j13 -N1 "$work/sample-$coding.zqi" | tr -d ' ')"
  frames+=("$(grep '^frame ' "$work/out")")
done
[[ ${frames[0]} == "frame 19200 bytes, fnv1a "* ]] || fail "sample: ${frames[0]}"
for frame in "${frames[@]}"; do [[ $frame == "${frames[0]}" ]] || fail "sample: $frame, not ${frames[0]}"; done

# Damaged files, each with the fault and offset that docs/FORMAT.md gives.
header() { printf '7a71696d%04x%04x7a716431%04x%02x000000%04x' "$@"; }
damage() { # NAME HEX EXPECTED
  printf '%b' "$(sed 's/../\\x&/g' <<<"$2")" >"$work/$1"
  run "$1" "$work/$1"
  expect "$1" "$3"
  expect "$1" "exit 1"
}
picture=$(od -An -tx1 -v "$source/examples/device/picture.zqi" | tr -d ' \n')
damage overrun.zqi "$(header 16 1 1 0 4)7e000000" "error -9 at 20: run overruns the frame"
damage cut.zqi "$(header 16 1 3 0 2)05aa" "error -8 at 20: entry is cut off by the end of the file"
damage longer.zqi "$(header 16 1 1 0 4)7e00000000" \
  "error -5 at 18: size does not match the bytes after the header"
damage bad-tag.zqi "5a${picture:2}" "error -2 at 0: tag is not \"zqim\""
damage bad-count.zqi "${picture:0:40}80${picture:42}" \
  "error -7 at 20: count byte never occurs in this coding"
damage short.zqi "${picture:0:400}" "error -5 at 18: size does not match the bytes after the header"

((failures == 0)) && echo "the Cortex-M0 decodes as natively: every case passed"
((failures == 0))
