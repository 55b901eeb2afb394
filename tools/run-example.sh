#!/usr/bin/env bash
# Builds the plug-in and shows what a host sees when it loads it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target BrannowickFree vsthost-info
build/tests/host/vsthost-info build/BrannowickFree.so
