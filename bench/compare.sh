#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process comparison on one 320 x 240 picture: bmp2zqi in each mode
# against the floor program (reads every input byte, prints the converter's
# 12 lines, writes a 19220-byte file; static like the converter) and, when
# they are installed, the nearest ImageMagick and netpbm commands (grey, four
# levels; ordered 8x8, error diffusion, no dither).
#
# Each command is timed against the floor in interleaved pairs (floor then
# command, command then floor, ...), so that a change in machine load falls
# on both sides of a pair; the ratio is the median of the per-pair ratios,
# with the smallest and largest beside it. The same is given for processor
# time (user and system), which leaves out the time a process waits for a
# processor on a busy machine. Peak memory is the median maximum
# resident set; instructions are those of a whole run, start-up included,
# counted by valgrind's callgrind (the same on every run, however busy the
# machine).
#
#   bench/compare.sh [BUILD_DIR] [PICTURE.bmp] [PAIRS]      needs valgrind for instructions
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
picture=$(realpath "${2:-examples/sample.bmp}")
pairs=${3:-300}
converter=$(realpath "$build/bmp2zqi")
floor=$(realpath "$build/bench/floor")
runner=$(realpath "$build/bench/pairs")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$picture" "$work/in.bmp"
cd "$work"

names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
for mode in ordered diffuse nodither; do add "bmp2zqi -$mode" "$converter -$mode in.bmp"; done
# ImageMagick 6 ships its convert as convert-im6.q16 on Debian.
magick=$(command -v convert-im6.q16 || true)
if [[ -n $magick ]]; then
  add "imagemagick ordered" "$magick in.bmp -colorspace Gray -ordered-dither o8x8,4 im.pgm"
  add "imagemagick diffuse" "$magick in.bmp -colorspace Gray -dither FloydSteinberg -posterize 4 im.pgm"
  add "imagemagick nodither" "$magick in.bmp -colorspace Gray +dither -posterize 4 im.pgm"
fi
if command -v bmptopnm >/dev/null; then
  add "netpbm ordered" "sh -c 'bmptopnm -quiet in.bmp | ppmtopgm | pgmtoppm white | ppmdither -dim 8 -red 4 -green 4 -blue 4 | ppmtopgm > nb.pgm'"
  add "netpbm diffuse" "sh -c 'bmptopnm -quiet in.bmp | ppmtopgm | pnmquant -fs 4 2>/dev/null > nb.pgm'"
  add "netpbm nodither" "sh -c 'bmptopnm -quiet in.bmp | ppmtopgm | pamdepth 3 > nb.pgm'"
fi

instructions() {
  command -v valgrind >/dev/null || { echo -; return; }
  valgrind --tool=callgrind --callgrind-out-file=cg.out "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

row() { printf '%-20s %7s %15s %7s %15s %8s %8s %9s %9s %12s\n' "$@"; }
row command "x floor" "(min - max)" "cpu x" "(min - max)" ms "floor ms" "peak KiB" "floor KiB" \
  instructions
row floor 1.00 - 1.00 - - - - - "$(instructions "$floor" in.bmp)"
for i in "${!names[@]}"; do
  eval "command=(${commands[$i]})"
  # Fewer pairs for commands that take tens of milliseconds.
  count=$pairs
  [[ ${names[$i]} == bmp2zqi* ]] || count=$((pairs / 10 > 10 ? pairs / 10 : 10))
  # Every run creates its output afresh (-r): truncating the last one waits
  # on the file system's journal, milliseconds on a busy disk, for both sides.
  read -r _ ratio _ low _ high _ cpu _ cpuLow _ cpuHigh _ floorMs _ ms _ floorKib _ kib < <(
    "$runner" -r in.bmp.zqi "$count" 10 "$floor" in.bmp :: "${command[@]}")
  counted=-
  [[ ${names[$i]} == bmp2zqi* ]] && counted=$(instructions "${command[@]}")
  row "${names[$i]}" "$ratio" "($low - $high)" "$cpu" "($cpuLow - $cpuHigh)" "$ms" "$floorMs" \
    "$kib" "$floorKib" "$counted"
done
