#!/usr/bin/env bash
# Builds the plug-in, shows what a host sees when it loads it, then plays a
# rendered trigger recording (16 strikes at 48 kHz, head hits and side-sticks
# over a low background) through it and lists the notes it hands the host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target BrannowickFree vsthost-info trigger-recording
build/tests/host/vsthost-info build/BrannowickFree.so
echo
echo "Trigger recording build/example-trigger.wav through the plug-in"
echo "(strike: first sample, deciding crossing, polarity; event: position, status, note, velocity)"
build/tests/realhost/trigger-recording build/BrannowickFree.so build/example-trigger.wav 48000
