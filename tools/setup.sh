#!/usr/bin/env bash
# Installs the Debian 12 packages that a build needs. Safe to run again: it
# only calls apt-get when something is missing.
#
#   tools/setup.sh example   what the plug-in and the converter need to build and run
#   tools/setup.sh windows   what the Windows builds and their runs under wine need
#   tools/setup.sh           all of these, and what the tests, benchmarks and package checks need
#
# The package manager's output goes to build/apt.log; the terminal gets one line.
set -euo pipefail
cd "$(dirname "$0")/.."

example_packages=(
  build-essential cmake pkg-config
  libcairo2-dev                                 # the GUI kit's drawing backend
  libx11-dev                                    # the GUI kit's window backend
  fonts-liberation                              # a metric-compatible face for "Arial"
  libsndfile1-dev                               # the converter's audio files (WAV, FLAC, AIFF, OGG)
  libcli11-dev                                  # the converter's command line (CLI11, header-only)
)
test_packages=(
  python3
  libgtest-dev libgmock-dev libbenchmark-dev    # tests and benchmarks
  clang libclang-rt-14-dev                      # libFuzzer target
  clang-format                                  # the layout check of every source
  libxtst-dev                                   # XTest clicks in the window tests
  xvfb xauth                                    # a real X server for the window tests
  ardour qtractor                               # real hosts that scan and run the plug-in
  lsp-plugins-vst                               # an open peer to measure the engine's speed against
  python3-mido                                  # reads back the converter's MIDI files in the tests
  sox                                           # pipes recordings into the converter in the tests
  timidity timgm6mb-soundfont                   # plays the converter's MIDI files in the tests (a small GM soundfont)
  dpkg-dev fakeroot                             # the Debian package (cpack -G DEB)
  help2man                                      # the converter's manual page, from its --help
  lintian                                       # the package test lints the built package
  lv2-dev                                       # the LV2 headers the bundle is built with, and lv2_validate
  liblilv-dev lilv-utils                        # the LV2 test host (lilv), lv2info
  sordi                                         # sord_validate and sordi, which lv2_validate and the bundle test run
  jalv jackd2 sndfile-tools                     # the LV2 build in a real host: jalv on JACK's dummy backend, fed by sndfile-jackplay
)
windows_packages=(
  cmake
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix  # the Windows cross-compilers, posix thread model
  libz-mingw-w64-dev                            # zlib for Windows: the editor's PNG images
  googletest                                    # GoogleTest's sources, built for Windows
  wine wine64 wine32:i386                       # runs the Windows builds' tests (wine32 for the 32-bit DLL)
  xvfb xauth                                    # a display for wine's windows in the editor tests
  zip                                           # the ZIP for Windows users
  nsis                                          # the Windows installer (makensis)
)

case "${1:-all}" in
  example) packages=("${example_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  all) packages=("${example_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "usage: $0 [example|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  mkdir -p build
  log=build/apt.log
  echo "Installing ${#missing[@]} Debian packages (log: $log): ${missing[*]}"
  # wine32 is an i386 package: the machine must take that architecture first.
  add_i386=true
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386="$sudo dpkg --add-architecture i386"
  fi
  if ! { $add_i386 && $sudo apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    echo "apt-get failed; the last lines of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
fi
