#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each recipe of docs/CONVERTER.md that prepares a BMP for the
# converter, as written there, on a photo whose EXIF orientation says
# "rotate 90", and checks that the converter takes the result.
#   recipes_test.sh docs/CONVERTER.md BMP2ZQI
# Exits 77 (skipped) when a tool the recipes use is missing.
set -euo pipefail
readme=$(realpath "$1") converter=$(realpath "$2")
python=/usr/bin/python3
for tool in convert jpegtopnm pamscale ppmtobmp "$python"; do
  command -v "$tool" >/dev/null || { echo "$tool not found: recipes not tested"; exit 77; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "Pillow not found: recipes not tested"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A recipe is the fenced block after its "<!-- recipe NAME -->" line.
recipe() {
  awk -v name="$1" '
    $0 == "<!-- recipe " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}

# 1600 x 1200 as stored, a black block at the top left; shown 1200 x 1600
# with the block at the top right.
"$python" - <<'PY'
from PIL import Image, ImageDraw
picture = Image.new("RGB", (1600, 1200), (200, 220, 255))
ImageDraw.Draw(picture).rectangle((0, 0, 399, 299), fill="black")
exif = Image.Exif()
exif[0x0112] = 6
picture.save("photo.jpg", exif=exif, quality=90)
PY

status=0
# name, interpreter, the converter's information line
for row in "imagemagick bash 180x240" "netpbm bash 320x240" "pillow $python 180x240"; do
  read -r name interpreter size <<<"$row"
  rm -f photo.bmp photo.bmp.zqi
  script=$(recipe "$name")
  if [[ -z $script ]]; then echo "$name: no recipe in the README"; status=1; continue; fi
  if ! "$interpreter" -c "$script" 2>recipe.err; then
    echo "$name: the recipe fails:"; cat recipe.err; status=1; continue
  fi
  lines=$("$converter" photo.bmp)
  expected="photo.bmp : ${size/x/ x } x 24"
  if ! grep -qxF "$expected" <<<"$lines" || ! grep -qxF "Saving as photo.bmp.zqi..." <<<"$lines"; then
    echo "$name: the converter does not take the result (expected \"$expected\"):"
    echo "$lines"
    status=1
    continue
  fi
  echo "$name: $expected"
done
exit $status
