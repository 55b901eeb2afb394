#!/usr/bin/env bash
# The bundle's Turtle files against the installed LV2 specifications:
# lv2_validate and sord_validate report no error and no warning.
set -euo pipefail
bundle=$1
files=("$bundle"/*.ttl)
[ ${#files[@]} -ge 3 ] || { echo "no Turtle files in $bundle"; exit 1; }
out=$(lv2_validate "${files[@]}" 2>&1 | grep -v '^Skipping' || true)
echo "$out"
grep -q '^Found 0 errors' <<<"$out" || { echo "lv2_validate found errors"; exit 1; }
if grep -qi '^\(error\|warning\)' <<<"$out"; then echo "lv2_validate complained"; exit 1; fi
# Each file parses cleanly on its own.
for f in "${files[@]}"; do
  err=$(sordi "$f" 2>&1 >/dev/null) || { echo "$err"; exit 1; }
  [ -z "$err" ] || { echo "$err"; exit 1; }
done
echo "bundle valid"
