#!/usr/bin/env bash
# Builds everything, shows what a host sees when it loads the plug-in, then
# converts the bundled trigger recording (examples/snare-groove.wav) with
# brannowick-convert: prints the summary and writes the MIDI file, the events
# as CSV and the picture of what was detected into build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
build/tests/host/vsthost-info build/BrannowickFree.so
echo
mkdir -p build/example
build/brannowick-convert examples/snare-groove.wav -o build/example/snare-groove.mid --csv \
  --plot build/example/snare-groove.png
echo
echo "Written: build/example/snare-groove.mid, build/example/snare-groove.csv, build/example/snare-groove.png"
