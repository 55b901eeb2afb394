#!/usr/bin/env bash
# lv2info finds the plug-in in the build's LV2 folder and lists its twelve
# ports, its sixteen presets and (when built) its X11 UI.
set -euo pipefail
out=$(LV2_PATH=$1 lv2info urn:quarrybell:brannowick-free 2>&1)
echo "$out"
ports=$(grep -c '^	Port [0-9]*:' <<<"$out")
presets=$(sed -n '/Presets:/,/^$/p' <<<"$out" | grep -c 'Init [0-9]*$')
[ "$ports" -eq 12 ] || { echo "ports: $ports"; exit 1; }
[ "$presets" -eq 16 ] || { echo "presets: $presets"; exit 1; }
grep -q 'Name: *Brannowick FREE' <<<"$out"
if [ -f "$1/BrannowickFree.lv2/BrannowickFreeUI.so" ]; then
  grep -q 'urn:quarrybell:brannowick-free#ui' <<<"$out" || { echo "no UI listed"; exit 1; }
  grep -q 'X11UI' <<<"$out" || { echo "UI is not an X11 UI"; exit 1; }
fi
echo "lv2info ok"
