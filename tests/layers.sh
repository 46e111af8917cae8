#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds the library to its layers: every #include "..." under src/ names a
# file by its folder, and no file includes one from a layer above its own;
# and nothing under src/ throws but the converter (errors are values).
#   base   0  the error value, the vector-path switch; zqi.h and the
#             format's facts (format/zqi_format.h) stand here too
#   format, pixels, io   1  beside each other: none includes another
#   codec  2  the front door
#   programs 3  each program; the library never includes one
#   layers.sh SOURCE_DIR
set -euo pipefail
src=$1/src

layer() {
  case $1 in
    zqi.h | base/* | format/zqi_format.h) echo 0 ;;
    format/* | pixels/* | io/*) echo 1 ;;
    codec.h | codec.cpp | codec_*.h | codec_*.cpp) echo 2 ;;
    programs/*) echo 3 ;;
    *) echo unknown ;;
  esac
}
# Which of the three beside each other a file belongs to, if any.
room() {
  case $1 in
    format/zqi_format.h) echo "" ;;
    format/* | pixels/* | io/*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

faults=0
while IFS= read -r file; do
  from=${file#"$src"/}
  from_layer=$(layer "$from")
  if [[ $from_layer == unknown ]]; then
    echo "$from: in no layer; put it in one of the folders"; faults=$((faults + 1)); continue
  fi
  while IFS= read -r target; do
    [[ -z $target ]] && continue
    if [[ ! -f $src/$target ]]; then
      echo "$from includes \"$target\": name it by its folder under src/"; faults=$((faults + 1)); continue
    fi
    to_layer=$(layer "$target")
    if ((to_layer > from_layer)); then
      echo "$from (layer $from_layer) includes $target (layer $to_layer): a layer above"; faults=$((faults + 1))
    elif [[ -n $(room "$from") && -n $(room "$target") && $(room "$from") != $(room "$target") ]]; then
      echo "$from includes $target: $(room "$from") and $(room "$target") stand beside each other"
      faults=$((faults + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# Errors travel as values (base/error.h); only the converter, whose console
# contract is built on them, throws.
while IFS= read -r found; do
  echo "$found: a throw outside src/programs/bmp2zqi*; return an Error"; faults=$((faults + 1))
done < <(grep -rnE '(^|[^"[:alnum:]_])throw([[:space:];(]|$)' "$src" --include='*.cpp' --include='*.h' |
  grep -v "^$src/programs/bmp2zqi" | sed "s|^$src/||")

if ((faults > 0)); then
  echo "$faults fault(s): includes that break the layers, or throws"; exit 1
fi
echo "every include looks down, and nothing throws but the converter"
