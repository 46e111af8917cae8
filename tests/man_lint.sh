#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if groff has anything to say about a man page.
set -euo pipefail
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [[ -n $warnings ]]; then echo "$page:"; echo "$warnings"; status=1; fi
done
exit $status
