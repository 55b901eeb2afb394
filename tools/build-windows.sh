#!/usr/bin/env bash
# Builds the plug-in for 32-bit and 64-bit Windows with Debian's mingw-w64
# into build-win32/ and build-win64/ (BrannowickFree.dll in each, with the
# test programs that run under wine beside it), then the packages for Windows
# users from both into build-windows-packages/ (a ZIP with both DLLs and a
# read-me, and an installer). Installs the Debian packages it needs first,
# quietly; their output goes to build/apt-windows.log.
#
#   tools/build-windows.sh            the DLLs, the test programs and the packages
#   tools/build-windows.sh --no-tests the DLLs and the packages only
set -euo pipefail
cd "$(dirname "$0")/.."

tests=ON
case "${1:-}" in
  --no-tests) tests=OFF ;;
  "") ;;
  *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
esac

bash tools/setup.sh windows

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for arch in win32 win64; do
  case $arch in
    win32) toolchain=cmake/mingw-w64-i686.cmake ;;
    win64) toolchain=cmake/mingw-w64-x86_64.cmake ;;
  esac
  mkdir -p "build-$arch"
  log="build-$arch/build.log"
  echo "Building build-$arch/BrannowickFree.dll (log: $log)"
  if ! { cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DBRANNOWICK_TESTS=$tests -DBRANNOWICK_BENCHMARKS=OFF &&
         cmake --build "build-$arch" -j"$jobs"; } >"$log" 2>&1; then
    echo "The $arch build failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
done

log=build-win32/packages.log
echo "Making the ZIP and the installer in build-windows-packages/ (log: $log)"
if ! bash packaging/windows/make-packages.sh build-win32 build-win64 build-windows-packages >"$log" 2>&1; then
  echo "The packages failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
