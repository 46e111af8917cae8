#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unzips zqi-arduino-VERSION.zip as the Arduino IDE's "Add .ZIP Library"
# does (one folder inside, the library), checks that folder against what the
# Arduino and PlatformIO library managers require, then compiles its example
# sketch for a Cortex-M0 as plain C++ (with a stub for the Arduino calls it
# makes) and runs it on QEMU's micro:bit, where it must print the device
# example's picture; and compiles it for an ATmega328P, its picture in flash.
#   check.sh ZIP SOURCE_DIR VERSION
#
# Arduino's library format, rev. 2.2, in the Arduino CLI documentation
# (https://arduino.github.io/arduino-cli/latest/, its page on libraries):
# library.properties in the root with name, version, author,
# maintainer, sentence, paragraph, category, url and architectures (category
# and architectures have defaults, the rest are required), sources in src/,
# each example in examples/NAME/NAME.ino: the Arduino CLI documentation's
# pages on the layout of a library and of a sketch
# (https://arduino.github.io/arduino-cli/latest/, "Library" and "Sketch").
# PlatformIO: library.json with name (required, at most 50 characters: a-z,
# digits and dashes, not at either end), version (required) and description
# (required, at most 255 characters). "library.json", PlatformIO
# documentation: https://docs.platformio.org/en/latest/manifests/library-json/
set -euo pipefail
zip=$1 source=$2 version=$3
here=$source/tests/arduino
command -v unzip >/dev/null || { echo "unzip not found: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/unzipped"
folders=("$work"/unzipped/*)
[[ ${#folders[@]} == 1 && -d ${folders[0]} ]] ||
  { echo "$zip holds $(ls "$work/unzipped"), not one library folder"; exit 1; }
library=${folders[0]}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# library.properties: key=value lines; # starts a comment.
property() { sed -n "s/^$1=//p" "$library/library.properties" | head -n 1; }
[[ -f $library/library.properties ]] || { echo "no library.properties in $library"; exit 1; }
for field in name version author maintainer sentence paragraph category url architectures; do
  [[ -n $(property "$field") ]] || fail "library.properties has no $field"
done
[[ $(property name) =~ ^[A-Za-z0-9][A-Za-z0-9\ _.-]*$ && $(property name) =~ [A-Za-z] ]] ||
  fail "library.properties: name '$(property name)' has characters the Arduino library format does not allow"
[[ $(property version) == "$version" ]] || fail "library.properties: version $(property version), not $version"
[[ $(property version) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "library.properties: version is not semver"
case $(property category) in
  Display | Communication | "Signal Input/Output" | Sensors | "Device Control" | Timing | "Data Storage" | \
    "Data Processing" | Other) ;;
  *) fail "library.properties: category '$(property category)' is not one of the Arduino library format's" ;;
esac
[[ $(property url) =~ ^https?:// ]] || fail "library.properties: url is not a web address"
for include in $(property includes | tr ',' ' '); do
  [[ -f $library/src/$include ]] || fail "library.properties includes $include, which src/ lacks"
done

# library.json, read with Python's JSON parser.
python3 - "$library/library.json" "$version" <<'PY' || fail "library.json"
import json, re, sys
manifest = json.load(open(sys.argv[1]))
problems = []
name = manifest.get("name", "")
if not (0 < len(name) <= 50 and re.fullmatch(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?", name) and "--" not in name):
    problems.append(f"name {name!r}")
if manifest.get("version") != sys.argv[2]:
    problems.append(f"version {manifest.get('version')!r}")
if not 0 < len(manifest.get("description", "")) <= 255:
    problems.append("description missing or longer than 255 characters")
for problem in problems:
    print("library.json:", problem)
sys.exit(1 if problems else 0)
PY

# The decoder is the project's one zqi.h, and its code is compiled once.
cmp -s "$library/src/zqi.h" "$source/src/zqi.h" || fail "src/zqi.h is not the project's src/zqi.h"
grep -qx '#define ZQI_IMPLEMENTATION' "$library/src/zqi.c" || fail "src/zqi.c does not compile zqi.h's code"
examples=("$library"/examples/*/)
((${#examples[@]} > 0)) || fail "no example under examples/"
for example in "${examples[@]}"; do
  name=$(basename "$example")
  [[ -f $example/$name.ino ]] || fail "examples/$name holds no $name.ino"
done
sketch=$library/examples/ShowPicture/ShowPicture.ino

for tool in arm-none-eabi-gcc arm-none-eabi-g++ qemu-system-arm timeout; do
  command -v "$tool" >/dev/null ||
    { echo "$tool not found: the sketch is not compiled ($failures failures above)"; ((failures == 0)) && exit 77; exit 1; }
done
m0=(-mcpu=cortex-m0 -mthumb -Os -ffreestanding -nostdlib -Wall -Wextra -Werror)
arm-none-eabi-gcc "${m0[@]}" -std=c99 -pedantic -Wconversion -I"$library/src" -c "$library/src/zqi.c" -o "$work/zqi.o"
arm-none-eabi-gcc "${m0[@]}" -std=c99 -c "$source/tests/m0/board.c" -o "$work/board.o"
cxx=(-std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics -I"$here" -I"$source/tests/m0" -I"$library/src")
arm-none-eabi-g++ "${m0[@]}" "${cxx[@]}" -x c++ -c "$sketch" -o "$work/sketch.o"
arm-none-eabi-g++ "${m0[@]}" "${cxx[@]}" -c "$here/sketch_main.cpp" -o "$work/main.o"
arm-none-eabi-g++ "${m0[@]}" -T "$source/tests/m0/m0.ld" "$work"/{board,zqi,sketch,main}.o -lgcc \
  -o "$work/sketch.elf"
timeout 60 qemu-system-arm -M microbit -display none -monitor none -serial none \
  -chardev file,id=out,path="$work/printed.txt" -semihosting-config enable=on,target=native,chardev=out \
  -kernel "$work/sketch.elf" </dev/null
cmp -s "$work/printed.txt" "$source/examples/device/picture.txt" ||
  { fail "the sketch on the board printed:"; cat "$work/printed.txt"; }

# The sketch for an ATmega328P (Arduino Uno), its picture in flash: zqi.h
# and the sketch compile without a warning and fit the board.
if command -v avr-g++ >/dev/null; then
  avr=(-mmcu=atmega328p -Os -Wall -Wextra -Werror -ffunction-sections -fdata-sections)
  avr-gcc "${avr[@]}" -std=c99 -pedantic -I"$library/src" -c "$library/src/zqi.c" -o "$work/avr-zqi.o"
  mkdir -p "$work/avr"
  printf '%s\n' '#pragma once' '#include <avr/pgmspace.h>' '#include <stddef.h>' '#include <stdint.h>' \
    'struct SerialPort { void begin(unsigned long) {} size_t print(const char*); size_t print(unsigned long);' \
    '  size_t println(const char*); };' 'extern SerialPort Serial;' >"$work/avr/Arduino.h"
  avr-g++ "${avr[@]}" -std=c++11 -fno-exceptions -fno-rtti -I"$work/avr" -I"$library/src" -x c++ \
    -c "$sketch" -o "$work/avr-sketch.o"
  avr-size "$work/avr-sketch.o" | awk 'NR == 2 && $2 + $3 > 1024 { exit 1 }' ||
    fail "the sketch keeps more than 1 KB in an ATmega328P's RAM: $(avr-size "$work/avr-sketch.o" | tail -n 1)"
  echo "ATmega328P: the sketch compiles, its picture in flash"
else
  echo "avr-g++ not found: the sketch is not compiled for an ATmega328P"
fi

((failures == 0)) && echo "the library zip is complete, and its example runs on the Cortex-M0"
((failures == 0))
