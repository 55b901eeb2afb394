#!/usr/bin/env bash
# The core names no plug-in format, GUI kit, editor or front end, and the
# converter built on it links none of them.
set -euo pipefail
source_dir=$1
converter=$2
found=$(grep -nE '#include +"(vst|vstgui|editor|plugin|converter)/' "$source_dir"/core/*.h "$source_dir"/core/*.cpp || true)
if [ -n "$found" ]; then
  echo "the core includes a format, the kit or a front end:"
  echo "$found"
  exit 1
fi
linked=$(nm -C "$converter" | grep -cE ' (vst|VSTGUI)::' || true)
if [ "$linked" != "0" ]; then
  echo "the converter links $linked symbols of the VST layer or the kit"
  exit 1
fi
echo "core includes and converter link are format-free"
