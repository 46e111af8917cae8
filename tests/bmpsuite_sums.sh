#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The BMP test pictures are what their checksum list says, and the list
# covers every picture in the folder.
#   bmpsuite_sums.sh FOLDER
set -euo pipefail
cd "$1"
sha256sum --check --quiet --strict SHA256SUMS
listed=$(awk '{print $2}' SHA256SUMS | sort)
present=$(find . -type f -name '*.bmp' | sed 's|^\./||' | sort)
if [[ $listed != "$present" ]]; then
  echo "pictures and SHA256SUMS differ:"
  diff <(echo "$listed") <(echo "$present") || true
  exit 1
fi
echo "$(wc -l <<<"$listed") pictures match SHA256SUMS"
