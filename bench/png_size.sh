#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 2-bit PNG that `zqi encode --format png --fit 800x480` makes of a
# 12-megapixel photo, beside ImageMagick's `-colors 4 -depth 2` PNG of the
# same picture at the same size, in bytes (and how many colours ImageMagick
# chose).
#
# The photos are real ones from Debian's plasma-workspace-wallpapers
# (CC-BY-SA and LGPL, credited in the package), whose largest photographs are
# 2560 x 1600: each is scaled up to 4000 x 2500 and saved as a JPEG at quality
# 90, so that zqi meets a 12-megapixel file. Only the file size grows: at
# 800 x 480 the picture is the photograph's own.
#   bench/png_size.sh [BUILD_DIR]     needs plasma-workspace-wallpapers, libvips-tools, imagemagick
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source/build/dev}
wallpapers=/usr/share/wallpapers
for tool in vips convert identify; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
[[ -d $wallpapers/Autumn ]] || { echo "plasma-workspace-wallpapers not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

methods=(floyd-steinberg atkinson bayer blue-noise)
printf '| photo | ImageMagick `-colors 4 -depth 2` |'
printf ' %s |' "${methods[@]}"
printf '\n|---|---|'
printf -- '---|%.0s' "${methods[@]}"
printf '\n'
for photo in Autumn BytheWater ColdRipple EveningGlow FallenLeaf Kite Path; do
  jpeg=$work/$photo.jpg
  vips resize "$wallpapers/$photo/contents/images/2560x1600.jpg" "$jpeg[Q=90]" 1.5625 --kernel lanczos3 2>/dev/null
  convert "$jpeg" -resize 800x480 -colors 4 -depth 2 "$work/magick.png"
  row="| $photo | $(stat -c %s "$work/magick.png") ($(identify -format %k "$work/magick.png") colours) |"
  for method in "${methods[@]}"; do
    "$build/zqi" encode -q -f --format png --fit 800x480 --dither "$method" -o "$work/$method.png" "$jpeg"
    row+=" $(stat -c %s "$work/$method.png") |"
  done
  echo "$row"
done
