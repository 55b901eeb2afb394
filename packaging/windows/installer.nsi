; The Windows installer: the 64-bit DLL into the folder 64-bit hosts scan for
; VST 2 plug-ins, the 32-bit DLL into the one 32-bit hosts scan (only that one
; on 32-bit Windows), the machine-wide defaults folder made so that every user
; can save there, an uninstaller and its entry among the installed programs.
; make-packages.sh defines VERSION, DLL32, DLL64, HELPER and OUTFILE.
;
; Silent use: Setup.exe /S [/VST2DIR64=folder] [/VST2DIR32=folder] [/D=program folder]
; (/D= last, unquoted). Exit code 3: the plug-ins are installed, but the
; defaults folder was refused (a link, a junction or a file in its place).

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "Brannowick FREE"
!define VENDOR "Quarrybell"
!define DLL_NAME "BrannowickFree.dll"
!define DEFAULTS_FILE "Quarrybell\Brannowick\BrannowickFree.dat"
; In the 32-bit view of the registry, where this 32-bit installer reads it
; back before its own code runs (InstallDirRegKey); the list of installed
; programs shows both views.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quarrybell Brannowick FREE"
!define FOLDER_REFUSED 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The uninstaller's folder; a VST 2 folder holds only the plug-ins.
InstallDir "$PROGRAMFILES64\${VENDOR}\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${VENDOR} ${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${VENDOR}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${VENDOR}"

Var Vst2Folder64
Var Vst2Folder32
Var FolderRefused

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckComponents
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "64-bit VST 2 folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 64-bit hosts look for VST 2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the 64-bit plug-in (${DLL_NAME}) in this folder. Most 64-bit hosts scan the one shown; if yours has a plug-in folder of its own in its settings, choose that one."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "64-bit VST 2 plug-in folder"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Folder64
!define MUI_PAGE_CUSTOMFUNCTION_PRE Skip64BitFolder
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "32-bit VST 2 folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where your 32-bit hosts look for VST 2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the 32-bit plug-in (${DLL_NAME}) in this folder. Most 32-bit hosts scan the one shown; if yours has a plug-in folder of its own in its settings, choose that one. It must not be the 64-bit folder: both files have the same name."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "32-bit VST 2 plug-in folder"
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Folder32
!define MUI_PAGE_CUSTOMFUNCTION_PRE Skip32BitFolder
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE Check32BitFolder
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Section "-Defaults folder"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\defaults_folder.exe" "${HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\defaults_folder.exe" create'
  Pop $0
  ${If} $0 != 0
    StrCpy $FolderRefused 1
  ${EndIf}
SectionEnd

Section "64-bit VST 2 plug-in (for 64-bit hosts)" Section64
  SetOutPath "$Vst2Folder64"
  File "/oname=${DLL_NAME}" "${DLL64}"
SectionEnd

Section "32-bit VST 2 plug-in (for 32-bit hosts)" Section32
  SetOutPath "$Vst2Folder32"
  File "/oname=${DLL_NAME}" "${DLL32}"
SectionEnd

; $0: the registry value that names a plug-in's folder; $1: its folder now
; ("" when not installed). A copy that an earlier install left elsewhere goes.
Function ForgetEarlierCopy
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" $0
  ${If} $2 != ""
  ${AndIf} $2 != $1
    Delete "$2\${DLL_NAME}"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" $0 $1
FunctionEnd

Section "-Uninstaller"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    Delete "$0\Uninstall.exe"
    RMDir "$0"
    RMDir "$PROGRAMFILES64\${VENDOR}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  StrCpy $0 "Vst2Folder64"
  StrCpy $1 ""
  ${If} ${SectionIsSelected} ${Section64}
    StrCpy $1 $Vst2Folder64
  ${EndIf}
  Call ForgetEarlierCopy
  StrCpy $0 "Vst2Folder32"
  StrCpy $1 ""
  ${If} ${SectionIsSelected} ${Section32}
    StrCpy $1 $Vst2Folder32
  ${EndIf}
  Call ForgetEarlierCopy

  SectionGetSize ${Section64} $0
  SectionGetSize ${Section32} $1
  IntOp $0 $0 + $1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $FolderRefused == 1
    SetErrorLevel ${FOLDER_REFUSED}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The plug-in is installed, but the shared folder for default settings could not be prepared (see the details). $\"Save as default$\" may fail until a link, junction or file in place of ProgramData\Quarrybell\Brannowick is removed and Setup runs again." /SD IDOK
  ${EndIf}
SectionEnd

Function .onInit
  ; The shared folders, or where an earlier install put the plug-ins; the
  ; command line has the last word.
  StrCpy $Vst2Folder64 "$COMMONFILES64\VST2"
  StrCpy $Vst2Folder32 "$COMMONFILES32\VST2"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Vst2Folder64"
  ${If} $0 != ""
    StrCpy $Vst2Folder64 $0
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Vst2Folder32"
  ${If} $0 != ""
    StrCpy $Vst2Folder32 $0
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VST2DIR64=" $0
  ${IfNot} ${Errors}
    StrCpy $Vst2Folder64 $0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/VST2DIR32=" $0
  ${IfNot} ${Errors}
    StrCpy $Vst2Folder32 $0
  ${EndIf}

  ${IfNot} ${RunningX64}
    ; 32-bit Windows runs no 64-bit host.
    !insertmacro UnselectSection ${Section64}
    SectionSetFlags ${Section64} ${SF_RO}
    SectionSetText ${Section64} ""
  ${ElseIf} ${Silent}
  ${AndIf} $Vst2Folder32 == $Vst2Folder64
    ; The folder pages refuse this; without them, one DLL would overwrite the other.
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Function CheckComponents
  ${IfNot} ${SectionIsSelected} ${Section64}
  ${AndIfNot} ${SectionIsSelected} ${Section32}
    MessageBox MB_OK|MB_ICONEXCLAMATION "Choose at least one of the plug-ins."
    Abort
  ${EndIf}
FunctionEnd

Function Skip64BitFolder
  ${IfNot} ${SectionIsSelected} ${Section64}
    Abort
  ${EndIf}
FunctionEnd

Function Skip32BitFolder
  ${IfNot} ${SectionIsSelected} ${Section32}
    Abort
  ${EndIf}
FunctionEnd

Function Check32BitFolder
  ${If} ${SectionIsSelected} ${Section64}
  ${AndIf} $Vst2Folder32 == $Vst2Folder64
    MessageBox MB_OK|MB_ICONEXCLAMATION "The 32-bit and the 64-bit plug-in need folders of their own: choose another folder."
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Vst2Folder64"
  ${If} $0 != ""
    Delete "$0\${DLL_NAME}"
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "Vst2Folder32"
  ${If} $0 != ""
    Delete "$0\${DLL_NAME}"
  ${EndIf}

  ; The saved defaults are the users' settings: kept unless the user says
  ; otherwise (and always kept by a silent uninstall). The folders go when
  ; empty.
  SetShellVarContext all
  StrCpy $1 ""
  ${If} ${FileExists} "$APPDATA\${DEFAULTS_FILE}"
  ${AndIf} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also delete the saved default settings? Every user of this computer shares them." /SD IDNO IDYES`
    StrCpy $1 "--defaults"
  ${EndIf}
  InitPluginsDir
  File "/oname=$PLUGINSDIR\defaults_folder.exe" "${HELPER}"
  nsExec::ExecToLog '"$PLUGINSDIR\defaults_folder.exe" remove $1'
  Pop $0

  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\${VENDOR}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
