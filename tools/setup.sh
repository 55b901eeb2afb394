#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need. Safe to
# run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev    # tests and benchmarks
  clang libclang-rt-14-dev                      # libFuzzer target
  libcairo2-dev                                 # the GUI kit's drawing backend
  libx11-dev libxtst-dev                        # the GUI kit's window backend, XTest clicks
  fonts-liberation                              # a metric-compatible face for "Arial"
  xvfb xauth                                    # a real X server for the window tests
  ardour qtractor                               # real hosts that scan and run the plug-in
  lsp-plugins-vst                               # an open peer to measure the engine's speed against
  libsndfile1-dev                               # the converter's audio files (WAV, FLAC, AIFF, OGG)
  libcli11-dev                                  # the converter's command line (CLI11, header-only)
  python3-mido                                  # reads back the converter's MIDI files in the tests
  dpkg-dev fakeroot                             # the Debian package (cpack -G DEB)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
