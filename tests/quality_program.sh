#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/quality as the quality table uses it: a method's result scored in the
# program, the same result as a .zqi and as zqi decode's PNG score the same;
# a result in more than four greys is refused; a picture drawn in the panel's
# greys is its own perfect result; tone over flat patches.
#   quality_program.sh QUALITY ZQI PICTURE
set -euo pipefail
quality=$(realpath "$1") zqi=$(realpath "$2") picture=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
figures() { grep -E '^(size|hvs_psnr|gaussian_psnr|ssim|mean_error) '; }

for method in "floyd-steinberg" "floyd-steinberg --no-linear" "bayer --levels 230,160,80,20"; do
  # shellcheck disable=SC2086
  "$quality" --fit 48x32 --dither $method "$picture" >inside.txt
  # shellcheck disable=SC2086
  "$zqi" encode -q -f --fit 48x32 --dither $method "$picture" -o result.zqi
  levels=$(sed -n 's/.*--levels \(.*\)/\1/p' <<<"$method")
  "$zqi" decode -q -f ${levels:+--levels "$levels"} result.zqi -o result.png
  for result in result.zqi result.png; do
    # shellcheck disable=SC2086
    "$quality" --fit 48x32 ${levels:+--levels "$levels"} "$picture" "$result" >outside.txt ||
      fail "$method: $result not scored"
    diff <(figures <inside.txt) <(figures <outside.txt) >/dev/null ||
      fail "$method: $result scores $(figures <outside.txt | tr '\n' ' '), in the program $(figures <inside.txt | tr '\n' ' ')"
  done
  hvs=$(sed -n 's/^hvs_psnr //p' inside.txt)
  # The default viewing is the middle of the three; farther away the eye
  # blurs more and sees less of the dots.
  grep -qx "hvs_psnr_150_12 $hvs" inside.txt || fail "$method: $(grep hvs_psnr_ inside.txt | tr '\n' ' ')"
  awk '$1 ~ /^hvs_psnr_/ { v[$1] = $2 } $1 ~ /^delta_l_/ { d[$1] = $2 } $1 == "skips" { s = $2 }
       END { exit !(v["hvs_psnr_100_12"] < v["hvs_psnr_150_12"] && v["hvs_psnr_150_12"] < v["hvs_psnr_200_18"] &&
                    d["delta_l_100_12"] > d["delta_l_200_18"] && s >= 0 && s <= 1) }' inside.txt ||
    fail "$method: viewings $(grep -E '^(hvs_psnr_|delta_l_|skips)' inside.txt | tr '\n' ' ')"
  awk -v v="$hvs" 'BEGIN { exit !(v > 15 && v < 60) }' || fail "$method: HVS PSNR $hvs"
done

# Five greys cannot be four levels: 40 and 0 would both be black.
if command -v convert >/dev/null; then
  convert -size 1x1 xc:white 'xc:gray(171)' 'xc:gray(85)' xc:black 'xc:gray(40)' +append -depth 8 five.png
  if "$quality" five.png five.png 2>err.txt; then fail "five greys scored"; fi
  grep -q 'greys 0 and 40 both stand for' err.txt || fail "five greys: $(cat err.txt)"
fi
"$zqi" encode -q -f --fit 48x32 --dither none "$picture" -o none.zqi
"$zqi" decode -q -f none.zqi -o none.png

# A picture in the panel's own greys against itself: nothing to see.
"$quality" none.png none.png >self.txt
grep -qx 'hvs_psnr inf' self.txt || fail "itself: $(tr '\n' ' ' <self.txt)"
grep -qx 'ssim 1.0000' self.txt || fail "itself: $(tr '\n' ' ' <self.txt)"

# Tone: Floyd-Steinberg keeps the mean light, and with --no-linear the mean
# grey value, within 2 greys; the other is off by several.
"$quality" --tone --dither floyd-steinberg --no-linear >tone.txt
awk '$1 == "tone_grey" { exit !($2 <= 2) }' tone.txt || fail "tone: $(tr '\n' ' ' <tone.txt)"
awk '$1 == "tone_light" { exit !($2 > 5) }' tone.txt || fail "tone: $(tr '\n' ' ' <tone.txt)"
"$quality" --tone --dither floyd-steinberg --linear >tone.txt
awk '$1 == "tone_light" { exit !($2 <= 2) }' tone.txt || fail "linear tone: $(tr '\n' ' ' <tone.txt)"

# Refusals are one line and a failing status.
if "$quality" --dither nosuch "$picture" 2>err.txt; then fail "unknown method taken"; fi
grep -q "unknown dithering method 'nosuch'" err.txt || fail "unknown method: $(cat err.txt)"

[ "$failures" = 0 ] && echo "bench/quality: all cases pass"
exit $((failures > 0))
