#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The front door's pipeline as WebAssembly under node beside the same source
# built natively: both programs run in turns (a busy machine slows both alike),
# and the median of the turns counts. Needs the default and wasm builds.
# Usage: bench/wasm_compare.sh [TURNS]
set -euo pipefail
cd "$(dirname "$0")/.."
turns=${1:-7}
native=build/dev/bench/encode_bench
wasm=build/wasm/bench/encode_bench.js
for program in "$native" "$wasm"; do
  [[ -e $program ]] || { echo "wasm_compare.sh: $program is missing: build the default and wasm presets" >&2; exit 1; }
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for ((turn = 0; turn < turns; ++turn)); do
  "$native" 5 | sed 's/^/native /' >>"$log"
  node "$wasm" 5 | sed 's/^/wasm /' >>"$log"
done

# Lines: build, method, microseconds, "us", Mpixel/s, "Mpixel/s".
awk '
  function median(list,    n, values, i, j, t) {
    n = split(list, values, " ")
    for (i = 1; i <= n; ++i)
      for (j = i + 1; j <= n; ++j)
        if (values[j] + 0 < values[i] + 0) { t = values[i]; values[i] = values[j]; values[j] = t }
    return values[int((n + 1) / 2)]
  }
  { speed[$1, $2] = speed[$1, $2] " " $5; if (!seen[$2]++) order[++methods] = $2 }
  END {
    printf "%-20s %16s %16s %12s\n", "method", "native Mpixel/s", "wasm Mpixel/s", "wasm/native"
    for (m = 1; m <= methods; ++m) {
      native = median(speed["native", order[m]]); wasm = median(speed["wasm", order[m]])
      printf "%-20s %16.1f %16.1f %12.2f\n", order[m], native, wasm, wasm / native
    }
  }' "$log"
