#!/usr/bin/env bash
# The plug-in library exports its two entry symbols and nothing else.
set -euo pipefail
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "VSTPluginMain main " ]; then
  echo "exported symbols: $exported"
  exit 1
fi
echo "exports: $exported"
