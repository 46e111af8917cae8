#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the README's pictures: the sample, and the sample converted in each
# mode and decoded with zqi2bmp, as grey PNG files; and zqi's calibration
# chart at 320 x 240, as the 2-bit PNG that zqi chart writes.
#   docs/make-pictures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp examples/sample.bmp "$work/sample.bmp"
python3 docs/bmp2png.py examples/sample.bmp docs/sample.png
for mode in ordered diffuse nodither; do
  (cd "$work" && "$build/bmp2zqi" "-$mode" sample.bmp >/dev/null && "$build/zqi2bmp" sample.bmp.zqi "$mode.bmp")
  python3 docs/bmp2png.py "$work/$mode.bmp" "docs/$mode.png"
done
"$build/zqi" chart -q -f -o docs/chart.png
ls -l docs/*.png
