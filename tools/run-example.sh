#!/usr/bin/env bash
# Builds the plug-in and the converter (nothing else), then converts the
# bundled trigger recording (examples/snare-groove.wav) with brannowick-convert:
# prints the summary and writes the MIDI file, the events as CSV and the
# picture of what was detected into build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh example
echo "Building the plug-in and the converter (log: build/build.log)"
mkdir -p build
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANNOWICK_TESTS=OFF -DBRANNOWICK_BENCHMARKS=OFF &&
  cmake --build build -j"$(nproc)" --target BrannowickFree brannowick-convert; } >build/build.log 2>&1; then
  echo "The build failed; the last lines of build/build.log:" >&2
  tail -n 30 build/build.log >&2
  exit 1
fi
mkdir -p build/example
echo
build/brannowick-convert examples/snare-groove.wav -o build/example/snare-groove.mid --csv \
  --plot build/example/snare-groove.png
echo
echo "Plug-in: build/BrannowickFree.so"
echo "Written: build/example/snare-groove.mid, build/example/snare-groove.csv, build/example/snare-groove.png"
