#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, build and script file names its licence in an SPDX line near
# its top.
#   spdx_lines.sh SOURCE_DIR
set -euo pipefail
cd "$1"
missing=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX line: $file"
    missing=1
  fi
done < <(find src tests fuzz bench tools scripts docs cmake man .ci CMakeLists.txt \
  \( -path tests/data -o -path fuzz/corpus \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.sh' -o -name '*.py' -o -name '*.js' \
     -o -name '*.mjs' -o -name '*.html' -o -name '*.css' -o -name '*.in' -o -name '*.[1-8]' \
     -o -name 'CMakeLists.txt' -o -path 'scripts/*' -o -path .ci/run \) -print0)
((checked > 0)) || { echo "no files found under $1"; exit 1; }
((missing == 0)) && echo "$checked files name their licence"
