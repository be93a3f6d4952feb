; The Windows installer: forgeloom-<version>-setup.exe, per machine into Program Files, with
; Start menu entries, an entry in Apps & features and, on request, the Windows service.
;
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder of the zip's files> -DOUTFILE=<setup.exe>
;            -DSIGN=<command that signs the file given as its last argument> forgeloom.nsi
;
; Silent: setup.exe /S [/SERVICE=run|serve] [/D=C:\other\folder]; the uninstaller takes /S too.
; /SERVICE=run installs the headless worker as the service "forgeloom", /SERVICE=serve the
; dashboard on 127.0.0.1:8900 with its loop started. PATH is not changed.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\forgeloom"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\forgeloom"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\forgeloom"

Name "forgeloom ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\forgeloom"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "forgeloom ${VERSION}"

!ifdef SIGN
  ; Both are signed as they are written: the installer once made, the uninstaller it carries
  ; before it is packed into it.
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "forgeloom"
VIAddVersionKey /LANG=1033 "FileDescription" "forgeloom installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the forgeloom authors, MIT licence"

!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\MANUAL.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the manual"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var ServiceMode

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE=" $ServiceMode
  ${If} ${Errors}
    StrCpy $ServiceMode ""
  ${ElseIf} $ServiceMode != "run"
  ${AndIf} $ServiceMode != "serve"
    MessageBox MB_ICONSTOP "/SERVICE= takes run or serve, not $\"$ServiceMode$\"." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "forgeloom" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\forgeloom.exe"
  File "${STAGE}\velmorad-sim.exe"
  File "${STAGE}\MANUAL.txt"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE"
  File "${STAGE}\demo.cmd"
  File "${STAGE}\demo-start.js"
  SetOutPath "$INSTDIR\prometheus"
  File "${STAGE}\prometheus\forgeloom-rules.yml"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\forgeloom"
  WriteINIStr "$SMPROGRAMS\forgeloom\forgeloom dashboard.url" "InternetShortcut" "URL" "http://127.0.0.1:8900/"
  CreateShortCut "$SMPROGRAMS\forgeloom\forgeloom demo.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\demo.cmd"' "$INSTDIR\forgeloom.exe" 0
  CreateShortCut "$SMPROGRAMS\forgeloom\forgeloom manual.lnk" "$INSTDIR\MANUAL.txt"
  CreateShortCut "$SMPROGRAMS\forgeloom\Uninstall forgeloom.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "forgeloom"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the forgeloom authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\forgeloom.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $ServiceMode == "run"
    DetailPrint "Installing the service forgeloom (forgeloom run)"
    nsExec::ExecToLog '"$INSTDIR\forgeloom.exe" service install -- run'
    Pop $0
  ${ElseIf} $ServiceMode == "serve"
    DetailPrint "Installing the service forgeloom (forgeloom serve on 127.0.0.1:8900)"
    nsExec::ExecToLog '"$INSTDIR\forgeloom.exe" service install --start-loop -- serve -http 127.0.0.1:8900'
    Pop $0
  ${Else}
    StrCpy $0 0
  ${EndIf}
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "The service could not be installed (exit status $0); the program is installed." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  ; The service first, while its program is still there to remove it: it is stopped (the order
  ; in flight finishes) and deleted. Its working folder under ProgramData stays.
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    DetailPrint "Removing the service forgeloom"
    nsExec::ExecToLog '"$INSTDIR\forgeloom.exe" service uninstall'
    Pop $0
  ${EndIf}
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"

  Delete "$SMPROGRAMS\forgeloom\forgeloom dashboard.url"
  Delete "$SMPROGRAMS\forgeloom\forgeloom demo.lnk"
  Delete "$SMPROGRAMS\forgeloom\forgeloom manual.lnk"
  Delete "$SMPROGRAMS\forgeloom\Uninstall forgeloom.lnk"
  RMDir "$SMPROGRAMS\forgeloom"

  Delete "$INSTDIR\forgeloom.exe"
  Delete "$INSTDIR\velmorad-sim.exe"
  Delete "$INSTDIR\MANUAL.txt"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\demo.cmd"
  Delete "$INSTDIR\demo-start.js"
  Delete "$INSTDIR\prometheus\forgeloom-rules.yml"
  RMDir "$INSTDIR\prometheus"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
