#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process comparison on one 320 x 240 picture: bmp2zqi in each mode
# against the floor program (open, read whole, write 19220 bytes) and, when
# they are installed, the nearest ImageMagick and netpbm commands (grey, four
# levels; ordered 8x8, error diffusion, no dither). Prints median wall time,
# its ratio to the floor, peak memory (GNU time's maximum resident set) and,
# for bmp2zqi, the instructions of a whole run (valgrind's callgrind).
#
#   bench/compare.sh [BUILD_DIR] [PICTURE.bmp]      needs hyperfine and GNU time
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
picture=$(realpath "${2:-examples/sample.bmp}")
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install hyperfine time)"; exit 1; }
done
converter=$(realpath "$build/bmp2zqi")
floor=$(realpath "$build/bench/floor")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$picture" "$work/in.bmp"
cd "$work"

names=() commands=()
add() { names+=("$1"); commands+=("$2"); }
add floor "$floor in.bmp floor.out"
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

args=()
for c in "${commands[@]}"; do args+=("$c"); done
hyperfine -N --warmup 20 --min-runs 200 --export-json times.json "${args[@]}" >/dev/null 2>&1

median() { python3 -c "import json,sys; r=json.load(open('times.json'))['results'][int(sys.argv[1])]; print(r['median'])" "$1"; }
peak() { eval "/usr/bin/time -o mem.txt -f %M $1" >/dev/null 2>&1; tail -1 mem.txt; }
floorTime=$(median 0)
floorMemory=$(peak "${commands[0]}")

printf '%-22s %12s %10s %12s %10s %14s\n' command "median ms" "x floor" "peak KiB" "x floor" instructions
for i in "${!names[@]}"; do
  t=$(median "$i")
  if ((i == 0)); then m=$floorMemory; else m=$(peak "${commands[$i]}"); fi
  instructions=-
  if [[ ${names[$i]} == bmp2zqi* ]] && command -v valgrind >/dev/null; then
    instructions=$(valgrind --tool=callgrind --callgrind-out-file=cg.out ${commands[$i]} 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  fi
  python3 -c "import sys; n,t,ft,m,fm,ins=sys.argv[1:]; print(f'{n:<22} {float(t)*1000:12.3f} {float(t)/float(ft):10.2f} {m:>12} {int(m)/int(fm):10.2f} {ins:>14}')" \
    "${names[$i]}" "$t" "$floorTime" "$m" "$floorMemory" "$instructions"
done
