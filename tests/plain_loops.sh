#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if the library holds a function cloned for another processor or one
# of the SSE2 lane helpers: the plain-loops build must run the plain paths.
#   plain_loops.sh LIBRARY
set -euo pipefail
symbols=$(nm -C "$1")
grep -q 'bmp2zqi::packPixels' <<<"$symbols" || { echo "no pixel-step symbols in $1"; exit 1; }
# Functions named for an instruction set are vector paths; the processor
# check stays in every build.
if grep -v 'processorHasAvx2' <<<"$symbols" |
  grep -E 'clone \.(avx2|resolver)|transpose16|diffuseLanes|(Avx2|Sse2)[A-Za-z0-9]*[(<]'; then
  echo "the plain-loops build still has the fast paths above"
  exit 1
fi
echo "plain loops only"
