; The setup program (scripts/package-windows): a per-machine install of tolvaskern.exe with its
; uninstaller, shortcuts and uninstall registration. makensis gets VERSION, EXE, UNINSTALLER (the
; program uninstall.nsi builds), ICON and OUTFILE.
; The program reads the registration and uninstall.exe to tell an installed copy from a portable
; one, so both must sit where it looks: uninstall.exe beside the program, the key in HKLM's
; 64-bit view.
Unicode true
; The Wine of the test machines runs 64-bit programs only, and a 64-bit installer writes the
; 64-bit registry view without redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written stops the setup (a silent one with exit code 2) instead of being
; skipped: a skipped program file under a new registration is an upgrade that did not happen.
AllowSkipFiles off

!include MUI2.nsh
!include FileFunc.nsh
!include Sections.nsh
!addincludedir "${__FILEDIR__}"
!include common.nsh

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\tolvaskern"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${DISPLAY_NAME} ${VERSION}"

; No copyright line of our own to state.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "tolvaskern"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${DISPLAY_NAME} ${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "运行 ${DISPLAY_NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running copy keeps its file, so the setup could not replace it.
!insertmacro CHECK_NOT_RUNNING_FUNCTION "" "安装" \
  "tolvaskern setup: tolvaskern.exe is running from the installation folder; close the program and run the setup again. Nothing was changed."

; The outermost folder of $INSTDIR that does not exist yet, into $R0 ("" when $INSTDIR exists).
Function FindFolderToCreate
  StrCpy $R0 ""
  StrCpy $R1 "$INSTDIR"
  ${DoUntil} ${FileExists} "$R1\*.*"
    StrCpy $R0 "$R1"
    ${GetParent} "$R1" $R1
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

; The setup runs elevated; Explorer starts the program as the signed-in user instead.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\tolvaskern.exe"'
FunctionEnd

Section "${DISPLAY_NAME}" SectionProgram
  SectionIn RO
  Call CheckNotRunning
  ${If} $0 = 1
    DetailPrint "${DISPLAY_NAME} 正在运行，安装已取消。"
    Abort "${DISPLAY_NAME} 正在运行，安装已取消。"
  ${EndIf}
  Call FindFolderToCreate
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  SetOutPath "$INSTDIR"
  File "/oname=tolvaskern.exe" "${EXE}"
  File "/oname=uninstall.exe" "${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\tolvaskern.exe"

  ; The registration follows the files: a setup stopped above leaves the earlier one as it was.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tolvaskern.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The installation folder itself when the setup made only that one, as it does the default
  ; folder. A reinstall into the same folder keeps what the first install made.
  ${If} $R0 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}" "$R0"
  ${ElseIf} $R2 != "$INSTDIR"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  ${EndIf}
  ; In KiB, as Apps & Features reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "桌面快捷方式" SectionDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\tolvaskern.exe"
SectionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; Over an installed copy without its desktop shortcut the user had unticked it (or removed it):
  ; the box starts unticked again.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

