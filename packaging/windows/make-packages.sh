#!/usr/bin/env bash
# Makes the packages for Windows users from the two Windows builds:
#
#   BrannowickFree-VERSION-windows.zip   32-bit/ and 64-bit/BrannowickFree.dll and README.txt
#   BrannowickFree-VERSION-setup.exe     the installer (NSIS)
#
#   make-packages.sh WIN32_BUILD WIN64_BUILD OUTPUT_DIR
#
# The DLLs are shipped without their debugging information; the version is
# the project's one version, as CMake recorded it in the builds.
set -euo pipefail

win32=$1 win64=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)

version_of() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}
version=$(version_of "$win32")
[ -n "$version" ] || { echo "no project version in $win32/CMakeCache.txt" >&2; exit 1; }
[ "$(version_of "$win64")" = "$version" ] ||
  { echo "$win32 and $win64 were built from different versions" >&2; exit 1; }
for file in "$win32/BrannowickFree.dll" "$win64/BrannowickFree.dll" "$win32/defaults_folder.exe"; do
  [ -f "$file" ] || { echo "no $file: build both Windows builds first" >&2; exit 1; }
done

rm -rf "$out"
stage=$out/stage
mkdir -p "$stage/32-bit" "$stage/64-bit"
i686-w64-mingw32-strip --strip-all -o "$stage/32-bit/BrannowickFree.dll" "$win32/BrannowickFree.dll"
x86_64-w64-mingw32-strip --strip-all -o "$stage/64-bit/BrannowickFree.dll" "$win64/BrannowickFree.dll"
i686-w64-mingw32-strip --strip-all -o "$out/defaults_folder.exe" "$win32/defaults_folder.exe"
# A Windows read-me: CR LF line ends, whatever the checkout has.
sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$here/README.txt.in" >"$stage/README.txt"

zip_name=BrannowickFree-$version-windows.zip
# -X: no Unix owners or permissions in the archive.
(cd "$stage" && zip -q -X -r "../$zip_name" README.txt 32-bit 64-bit)

makensis -V2 -NOCD \
  "-DVERSION=$version" \
  "-DDLL32=$stage/32-bit/BrannowickFree.dll" \
  "-DDLL64=$stage/64-bit/BrannowickFree.dll" \
  "-DHELPER=$out/defaults_folder.exe" \
  "-DOUTFILE=$out/BrannowickFree-$version-setup.exe" \
  "$here/installer.nsi"
echo "$out/$zip_name"
echo "$out/BrannowickFree-$version-setup.exe"
