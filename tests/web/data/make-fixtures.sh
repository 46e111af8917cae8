#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the page tests' pictures with ImageMagick and exiftool. They are
# committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"

# 400 x 300 (more than the converter takes) with a transparent corner, so
# that scaling and the background grey both matter.
convert -size 400x300 gradient:'#f0e0c0-#203060' \
  -fill '#c03020' -draw 'circle 130,150 130,60' \
  -fill '#40a040' -draw 'rectangle 240,60 360,240' \
  \( -size 400x300 xc:white -fill black -draw 'rectangle 300,0 399,60' \) \
  -alpha off -compose copy_opacity -composite -depth 8 -strip picture.png

# Stored 60 wide and 40 high, left half black and right half white, with an
# EXIF orientation of 6 (turn 90 degrees clockwise to show): shown upright it
# is 40 x 60 with the black half on top.
convert -size 30x40 xc:black -size 30x40 xc:white +append -strip -quality 95 sideways.jpg
exiftool -q -overwrite_original -n -Orientation=6 sideways.jpg

printf 'This is a note, not a picture.\n' >notes.txt

# Four upright bands of the level greys, black to white, as a GIF and as a
# lossless WebP: both decoders must give these greys exactly.
convert -size 16x24 xc:'#000000' xc:'#555555' xc:'#ababab' xc:'#ffffff' +append -strip bands.gif
convert bands.gif -define webp:lossless=true -strip bands.webp

# A photo-like 640 x 480 JPEG without a colour profile: a cloudy texture with
# a patch of one-pixel checks, where scaling sRGB values instead of light
# darkens the result most.
convert -seed 7 -size 640x480 plasma:wheat-steelblue -blur 0x2 \
  \( -size 200x150 pattern:gray50 \) -geometry +380+40 -composite \
  -strip -sampling-factor 1x1 -quality 90 photo.jpg

# The same photo in ProPhoto RGB (ROMM), its profile embedded: its stored
# values are far from the sRGB ones, so a page that ignored the profile
# would show other greys. The profiles come with Debian's icc-profiles-free
# and libgs-common.
convert photo.jpg -profile /usr/share/color/icc/sRGB.icc \
  -profile /usr/share/color/icc/ghostscript/rommrgb.icc \
  -sampling-factor 1x1 -quality 90 photo-prophoto.jpg
