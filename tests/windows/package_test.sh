#!/usr/bin/env bash
# Checks the packages for Windows users that tools/build-windows.sh makes in
# build-windows-packages/. Where a tool is missing the check is skipped (exit
# 77) with a message, except on CI (the CI variable set), where that fails.
#
#   package_test.sh zip PACKAGES VERSION WIN32_BUILD WIN64_BUILD
#       the ZIP holds exactly the read-me and one DLL per architecture, each
#       the build's code for its folder
#   package_test.sh installer PACKAGES VERSION WIN32_BUILD WIN64_BUILD PREFIX win64|win32
#       the installer run silently in a new wine prefix of that kind: where
#       the DLLs, the uninstaller, the registry entry and the defaults folder
#       go, a reinstall into other folders, a refused defaults folder, and
#       what the uninstaller removes and keeps
#
# Wine keeps no access control lists (it maps a folder's rights onto Unix
# modes and reads them back from those), and makes no links or junctions
# that a Windows program sees as such: the folder's rights and the refusal
# of a link cannot be shown here. What stands in for them: a file in the
# place of the product folder is refused the same way, and left alone.
set -euo pipefail

. "$(dirname "$0")/tool_checks.sh"

failures=0
check() {
  local what=$1; shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}

here=$(cd "$(dirname "$0")" && pwd)
mode=$1 packages=$2 version=$3 win32=$4 win64=$5
shift 5

# The code of a DLL, whatever debugging information it carries.
code_of() {
  local objdump=i686-w64-mingw32
  [ "$2" = win64 ] && objdump=x86_64-w64-mingw32
  "$objdump-objcopy" -O binary --only-section=.text "$1" /dev/stdout | sha256sum
}
# True when DLL is a plug-in for ARCH (machine, exports, imports) with the code of BUILD's DLL.
is_build_dll() {
  local dll=$1 arch=$2 build=$3 objdump=i686-w64-mingw32-objdump
  [ "$arch" = win64 ] && objdump=x86_64-w64-mingw32-objdump
  [ -f "$dll" ] && "$objdump" -p "$dll" | python3 "$here/check_pe.py" "$arch" >/dev/null &&
    [ "$(code_of "$dll" "$arch")" = "$(code_of "$build/BrannowickFree.dll" "$arch")" ]
}

case $mode in
  zip)
    need python3 i686-w64-mingw32-objcopy x86_64-w64-mingw32-objcopy
    zip=$packages/BrannowickFree-$version-windows.zip
    [ -f "$zip" ] || { echo "no $zip: run tools/build-windows.sh" >&2; exit 1; }
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    listing=$(python3 - "$zip" "$out" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    archive.extractall(sys.argv[2])
    print(" ".join(sorted(i.filename for i in archive.infolist() if not i.is_dir())))
EOF
)
    check "the ZIP holds the read-me and one DLL per architecture, nothing else" \
      test "$listing" = "32-bit/BrannowickFree.dll 64-bit/BrannowickFree.dll README.txt"
    check "32-bit/ holds the 32-bit plug-in" is_build_dll "$out/32-bit/BrannowickFree.dll" win32 "$win32"
    check "64-bit/ holds the 64-bit plug-in" is_build_dll "$out/64-bit/BrannowickFree.dll" win64 "$win64"
    readme=$out/README.txt
    check "the read-me ends every line with CR LF" \
      python3 -c 'import sys; t = open(sys.argv[1], "rb").read(); sys.exit(not t.endswith(b"\r\n") or t.count(b"\n") != t.count(b"\r\n") or t.count(b"\r") != t.count(b"\r\n"))' "$readme"
    for text in "Brannowick FREE $version" 'C:\Program Files\Common Files\VST2' \
                'C:\Program Files (x86)\Common Files\VST2' 'C:\ProgramData\Quarrybell\Brannowick\BrannowickFree.dat'; do
      check "the read-me names $text" grep -qF "$text" "$readme"
    done
    ;;

  installer)
    need wine python3 i686-w64-mingw32-objcopy x86_64-w64-mingw32-objcopy
    prefix=$1 kind=$2
    setup=$packages/BrannowickFree-$version-setup.exe
    [ -f "$setup" ] || { echo "no $setup: run tools/build-windows.sh" >&2; exit 1; }
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$prefix
    unset DISPLAY
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    WINEARCH=$kind wineboot --init >"$prefix.log" 2>&1 ||
      { echo "wineboot failed:" >&2; tail -n 20 "$prefix.log" >&2; exit 1; }
    trap 'wineserver -k 2>/dev/null || true' EXIT
    c=$prefix/drive_c
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quarrybell Brannowick FREE'
    # A 32-bit installer: its entry is in the 32-bit view on 64-bit Windows.
    reg_value() {
      wine reg query "$key" /v "$1" /reg:32 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
    }
    no_entry() { ! wine reg query "$key" /reg:32 >/dev/null 2>&1 && ! wine reg query "$key" /reg:64 >/dev/null 2>&1; }
    # Runs the installer or uninstaller; its exit code in $status. An
    # uninstaller runs again from a copy of itself: the wait is for the server.
    status=0
    run() { status=0; wine "$@" >>"$prefix.log" 2>&1 || status=$?; wineserver -w; }

    program_data=$c/ProgramData/Quarrybell
    product_folder=$program_data/Brannowick
    defaults=$product_folder/BrannowickFree.dat
    # Where a silent install without options puts things.
    usual_folders() {
      uninstaller='C:\Program Files\Quarrybell\Brannowick FREE\Uninstall.exe'
      if [ "$kind" = win64 ]; then
        vst64=$c/'Program Files/Common Files/VST2' vst32=$c/'Program Files (x86)/Common Files/VST2'
      else
        vst64='' vst32=$c/'Program Files/Common Files/VST2'
      fi
    }
    usual_folders

    if [ "$kind" = win64 ]; then
      run "$setup" /S '/VST2DIR64=C:\Plug-ins' '/VST2DIR32=C:\Plug-ins'
      check "one folder for both DLLs is refused (exit code 2), nothing installed" \
        test "$status" -eq 2 -a ! -e "$c/Plug-ins" -a ! -e "$program_data"
    fi
    run "$setup" /S
    check "the installer succeeds" test "$status" -eq 0
    check "the 32-bit plug-in is in the 32-bit hosts' VST 2 folder" is_build_dll "$vst32/BrannowickFree.dll" win32 "$win32"
    if [ "$kind" = win64 ]; then
      check "the 64-bit plug-in is in the 64-bit hosts' VST 2 folder" is_build_dll "$vst64/BrannowickFree.dll" win64 "$win64"
      check "the entry names both folders" test "$(reg_value Vst2Folder64)|$(reg_value Vst2Folder32)" = \
        'C:\Program Files\Common Files\VST2|C:\Program Files (x86)\Common Files\VST2'
    else
      check "32-bit Windows gets no 64-bit plug-in" \
        test "$(find "$c" -iname BrannowickFree.dll | wc -l)|$(reg_value Vst2Folder64)" = "1|"
    fi
    check "the uninstaller is in the program folder" test -f "$c/Program Files/Quarrybell/Brannowick FREE/Uninstall.exe"
    check "the entry among installed programs" test "$(reg_value DisplayName)|$(reg_value DisplayVersion)|$(reg_value Publisher)|$(reg_value UninstallString)" = \
      "Brannowick FREE|$version|Quarrybell|\"$uninstaller\""
    check "the shared defaults folder is made" test -d "$product_folder" -a ! -L "$product_folder"

    if [ "$kind" = win64 ]; then
      # Again, into folders of the user's choice: the copies in the earlier
      # folders and the earlier uninstaller go. The command line as typed at
      # a Windows prompt, from a batch file: wine would quote each argument
      # with a space as a whole, which no installer takes for an option.
      printf '@"%s" /S /VST2DIR64="C:\\Plug-ins 64" /VST2DIR32="C:\\Plug-ins 32" /D=C:\\Apps\\Brannowick FREE\r\n@exit /b %%errorlevel%%\r\n' \
        "$(winepath -w "$setup")" >"$c/install.bat"
      run cmd /c 'C:\install.bat'
      check "a second install into other folders succeeds" test "$status" -eq 0
      check "the 64-bit plug-in moves to the chosen folder" \
        is_build_dll "$c/Plug-ins 64/BrannowickFree.dll" win64 "$win64"
      check "the 32-bit plug-in moves to the chosen folder" \
        is_build_dll "$c/Plug-ins 32/BrannowickFree.dll" win32 "$win32"
      check "the earlier copies and uninstaller are gone" \
        test ! -e "$vst64/BrannowickFree.dll" -a ! -e "$vst32/BrannowickFree.dll" -a ! -e "$c/Program Files/Quarrybell"
      check "the uninstaller is in the chosen program folder" test -f "$c/Apps/Brannowick FREE/Uninstall.exe"
      check "the entry follows" test "$(reg_value InstallLocation)|$(reg_value Vst2Folder64)|$(reg_value Vst2Folder32)" = \
        'C:\Apps\Brannowick FREE|C:\Plug-ins 64|C:\Plug-ins 32'
      uninstaller='C:\Apps\Brannowick FREE\Uninstall.exe'
      vst64=$c/'Plug-ins 64' vst32=$c/'Plug-ins 32'
    fi

    # A silent uninstall keeps the users' saved defaults.
    printf 'gain1;1.000000\r\n' >"$defaults"
    run "$uninstaller" /S
    check "the uninstaller succeeds" test "$status" -eq 0
    check "the plug-ins are gone" test ! -e "$vst32/BrannowickFree.dll" -a ! -e "$vst64/BrannowickFree.dll"
    check "the uninstaller and its folder are gone" test -z "$(find "$c" -name Uninstall.exe)" -a ! -e "$c/Apps/Brannowick FREE"
    check "the entry is gone" no_entry
    check "the saved defaults stay" test "$(cat "$defaults")" = $'gain1;1.000000\r'
    # What the uninstaller runs when the user agrees to delete them.
    run "$(winepath -w "$packages/defaults_folder.exe")" remove --defaults
    check "deleting the saved defaults takes the empty folders with them" test "$status" -eq 0 -a ! -e "$program_data"

    # A file in the place of the product folder: refused and left as it is;
    # the plug-ins are still installed, and the exit code says what failed.
    usual_folders
    rm -rf "$program_data"
    mkdir "$program_data"
    echo planted >"$product_folder"
    run "$setup" /S
    check "a refused defaults folder gives exit code 3" test "$status" -eq 3
    check "the plug-in is installed all the same" is_build_dll "$vst32/BrannowickFree.dll" win32 "$win32"
    check "the file in the folder's place is left alone" test "$(cat "$product_folder")" = planted
    rm "$product_folder"
    run "$uninstaller" /S
    check "an empty defaults folder goes with the uninstaller" test ! -e "$program_data"
    check "nothing of the product is left" \
      test -z "$(find "$c" \( -iname '*Brannowick*' -o -iname 'Quarrybell' \) -print -quit)"
    ;;

  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
