#!/usr/bin/env bash
# Runs one check of the Windows builds for ctest. Where wine or the mingw-w64
# tools are missing the check is skipped (exit 77) with a message, except on
# CI (the CI variable set), where a missing tool is a failure.
#
#   wine_test.sh build SOURCE_DIR                  builds build-win32/ and build-win64/
#   wine_test.sh prefix PREFIX [PROGRAMDATA]       makes a wine prefix (ProgramData moved when given)
#                                                  and keeps its server and services running
#   wine_test.sh stop PREFIX                       ends them
#   wine_test.sh exports DLL ARCH                  the DLL's exports and imports
#   wine_test.sh run PREFIX BUILD PROGRAM [ARG...] a program of a Windows build under wine
#   wine_test.sh compare PREFIX BUILD REFERENCE_PROGRAM REFERENCE_PLUGIN RECORDING [OPTION...]
#                                                  the transcripts of both builds, line for line
#   wine_test.sh editor PREFIX BUILD ARTEFACT_DIR REFERENCE_PROGRAM
#                                                  the editor in a window under Xvfb, against
#                                                  the Linux panel that REFERENCE_PROGRAM writes
set -euo pipefail

. "$(dirname "$0")/tool_checks.sh"

export WINEDEBUG=-all
# No display unless a test makes one, and no prompt to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="

mode=$1; shift
case $mode in
  build)
    need wine x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix
    exec bash "$1/tools/build-windows.sh"
    ;;
  prefix)
    need wine
    prefix=$1
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    log=$prefix.log
    ( unset DISPLAY; WINEPREFIX=$prefix wineboot --init ) >"$log" 2>&1 ||
      { echo "wineboot failed:" >&2; tail -n 20 "$log" >&2; exit 1; }
    if [ -n "${2:-}" ]; then
      WINEPREFIX=$prefix wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' \
        /v ProgramData /t REG_EXPAND_SZ /d "$2" /f >>"$log" 2>&1
      WINEPREFIX=$prefix wine cmd /c mkdir "$2" >>"$log" 2>&1
    fi
    WINEPREFIX=$prefix wineserver -w
    # One server and one start of wine's services for all the tests: a start
    # of those services now and then hangs, and each costs a second or two.
    # Both outlive this script: they must not hold its output open.
    WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
    ( unset DISPLAY; WINEPREFIX=$prefix wine cmd /c exit ) </dev/null >>"$log" 2>&1 ||
      { echo "wine does not start in $prefix:" >&2; tail -n 20 "$log" >&2; exit 1; }
    echo "made $prefix${2:+ with ProgramData $2}"
    ;;
  stop)
    need wine
    WINEPREFIX=$1 wineserver -k || true
    ;;
  exports)
    need python3
    dll=$1 arch=$2
    case $arch in
      win32) objdump=i686-w64-mingw32-objdump ;;
      win64) objdump=x86_64-w64-mingw32-objdump ;;
    esac
    need "$objdump"
    [ -f "$dll" ] || { echo "no $dll: run tools/build-windows.sh" >&2; exit 1; }
    "$objdump" -p "$dll" | python3 "$(dirname "$0")/check_pe.py" "$arch"
    ;;
  run)
    need wine
    prefix=$1 build=$2; shift 2
    cd "$build"
    ( unset DISPLAY; WINEPREFIX=$prefix wine "$@" )
    ;;
  compare)
    need wine
    prefix=$1 build=$2 reference=$3 plugin=$4 recording=$5; shift 5
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    "$reference" "$plugin" "$recording" >"$out/linux.txt"
    ( cd "$build"; unset DISPLAY; WINEPREFIX=$prefix wine host_transcript.exe BrannowickFree.dll \
        "$(winepath -w "$recording" 2>/dev/null || echo "$recording")" "$@" ) | tr -d '\r' >"$out/windows.txt"
    lines=$(wc -l <"$out/linux.txt")
    [ "$lines" -gt 1000 ] || { echo "the Linux transcript has only $lines lines" >&2; exit 1; }
    if ! diff -u "$out/linux.txt" "$out/windows.txt" >"$out/diff.txt"; then
      echo "the Windows build ($build${*:+, $*}) differs from the Linux build:" >&2
      head -n 40 "$out/diff.txt" >&2
      exit 1
    fi
    echo "$lines lines alike, $(grep -c '^event' "$out/linux.txt") events, $(grep -c '^automate' "$out/linux.txt") automations"
    ;;
  editor)
    need wine xvfb-run
    prefix=$1 build=$2 artefacts=$3 reference=$4
    mkdir -p "$artefacts"
    "$reference" "$artefacts/panel-linux.raw"
    # A prefix of its own, whose desktop starts on this test's display.
    if [ ! -d "$prefix/drive_c" ]; then
      ( unset DISPLAY; WINEPREFIX=$prefix wineboot --init ) >"$prefix.log" 2>&1
      WINEPREFIX=$prefix wineserver -w
    fi
    cd "$build"
    status=0
    WINEPREFIX=$prefix xvfb-run -a -s "-screen 0 1024x768x24" \
      wine editor_window_test.exe BrannowickFree.dll "$(winepath -w "$artefacts")" \
      "$(winepath -w "$artefacts/panel-linux.raw")" </dev/null || status=$?
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    exit $status
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
