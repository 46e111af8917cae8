#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if groff has anything to say about a man page.
#   man_lint.sh PAGE...
# With --examples, runs instead each example block (.EX to .EE) of the pages'
# EXAMPLES sections, as written, with the programs of BIN_DIR, each block in a
# fresh folder holding what the examples name: photo-sized pictures
# (photo.png, photos/*.jpg) and a 320 x 240 photo.bmp. Every block must
# succeed.
#   man_lint.sh --examples BIN_DIR SAMPLE_BMP PAGE...
set -euo pipefail
if [[ ${1-} == --examples ]]; then
  bin=$(realpath "$2") sample=$(realpath "$3")
  shift 3
  command -v convert >/dev/null || { echo "convert (ImageMagick) not found: skipped"; exit 77; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/inputs" "$work/inputs/photos"
  # Camera-sized, so that an example that forgets to scale fails as it would
  # for a user.
  convert -size 1600x1200 gradient:white-black "$work/inputs/photo.png"
  convert -size 1200x1600 gradient:black-white "$work/inputs/photos/a.jpg"
  convert -size 4000x3000 gradient:grey-black "$work/inputs/photos/b.jpg"
  cp "$sample" "$work/inputs/photo.bmp"
  status=0 blocks=0
  for page in "$@"; do
    # One block a record, separated by NUL; groff's \- is a plain hyphen.
    while IFS= read -r -d '' block; do
      blocks=$((blocks + 1))
      rm -rf "$work/run" && cp -r "$work/inputs" "$work/run"
      if ! (cd "$work/run" && PATH="$bin:$PATH" bash -euo pipefail -c "$block") \
        >"$work/out" 2>&1 </dev/null; then
        echo "$page: this example fails:"; echo "$block"; cat "$work/out"; status=1
      fi
    done < <(awk '
      /^\.SH/ { examples = ($0 ~ /^\.SH EXAMPLES/) }
      examples && /^\.EX/ { inside = 1; next }
      examples && /^\.EE/ { inside = 0; printf "%c", 0; next }
      inside { gsub(/\\-/, "-"); print }' "$page")
  done
  ((blocks > 0)) || { echo "no examples found in $*"; exit 1; }
  ((status == 0)) && echo "$blocks examples ran"
  exit $status
fi

status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [[ -n $warnings ]]; then echo "$page:"; echo "$warnings"; status=1; fi
done
exit $status
