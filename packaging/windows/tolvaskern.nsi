; The setup program (scripts/package-windows): a per-machine install of tolvaskern.exe with its
; uninstaller, shortcuts and uninstall registration. makensis gets VERSION, EXE, UNINSTALLER (the
; program uninstall.nsi builds), ICON and OUTFILE.
; One installation is registered at a time: a setup into another folder than the registered one
; moves the installation, removing the registered copy's program files as its uninstaller would
; and keeping the user's data. When something stays there (a file of the user's keeps a folder the
; setup made), the setup installs all the same and then says what stayed, a silent one on standard
; error with exit code 3, as the uninstaller does.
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
!insertmacro SAME_FOLDER_FUNCTION ""
!insertmacro REMOVE_PROGRAM_FILES_FUNCTION ""
!insertmacro FOLDER_STAYED_FUNCTION ""

; The registered copy's folder when it is another than $INSTDIR, into $R3 ("" otherwise), with the
; outermost folder the setup made for it into $R4. The path comes from the registry: it is taken
; as the uninstaller takes its own folder (only the setup's two files and empty folders go), and
; only when it names an existing folder by an absolute path that is no link, whose target the
; removal would otherwise reach.
Function FindRegisteredElsewhere
  StrCpy $R3 ""
  StrCpy $R4 ""
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    Return
  ${EndIf}
  Push $0
  Push $INSTDIR
  Call SameFolder
  Pop $1
  ${If} $1 = 1
    Return
  ${EndIf}
  StrCpy $1 $0 2 1
  StrCpy $2 $0 2
  ${If} $1 != ":\"
  ${AndIf} $2 != "\\"
    Return
  ${EndIf}
  ; Also resolves "." and "..": what is removed is the folder named.
  GetFullPathName $0 $0
  ${If} $0 == ""
    Return
  ${EndIf}
  System::Call 'kernel32::GetFileAttributesW(w r0) i .r1'
  ${If} $1 = -1
    Return
  ${EndIf}
  IntOp $2 $1 & 0x10
  IntOp $1 $1 & 0x400
  ${If} $2 = 0
  ${OrIf} $1 <> 0
    Return
  ${EndIf}
  StrCpy $R3 $0
  ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
FunctionEnd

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
  ; The registered copy elsewhere is refused as an upgrade over a running copy is, before
  ; anything has changed.
  Call FindRegisteredElsewhere
  ${If} $R3 != ""
    StrCpy $R5 "$INSTDIR"
    StrCpy $INSTDIR "$R3"
    Call CheckNotRunning
    StrCpy $INSTDIR "$R5"
    ${If} $0 = 1
      DetailPrint "${DISPLAY_NAME} 正在运行，安装已取消。"
      Abort "${DISPLAY_NAME} 正在运行，安装已取消。"
    ${EndIf}
  ${EndIf}
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $R6 0
  ${If} $R2 != ""
    Push $R2
    Push $INSTDIR
    Call SameFolder
    Pop $R6
  ${EndIf}
  ; Removed first, so that a new folder inside or above it is found as one to make.
  StrCpy $R8 ""
  ${If} $R3 != ""
    DetailPrint "移除 $R3 中的 ${DISPLAY_NAME}"
    Call RemoveProgramFiles
    ; The new ones are made below; a desktop shortcut only when its box is ticked.
    Delete "$SMPROGRAMS\${SHORTCUT}"
    Delete "$DESKTOP\${SHORTCUT}"
    Call FolderStayed
  ${EndIf}
  Call FindFolderToCreate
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
  ${ElseIf} $R6 <> 1
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  ${EndIf}
  ; In KiB, as Apps & Features reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $R8 != ""
    StrCpy $R8 $R8 "" 1
    DetailPrint "原安装位置未能全部删除，仍保留：$R8"
    MessageBox MB_OK|MB_ICONINFORMATION "${DISPLAY_NAME} 已安装到 $INSTDIR。$\r$\n$\r$\n原安装位置未能全部删除，仍保留：$\r$\n$R8" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern setup: installed into $INSTDIR; the earlier installation could not be removed entirely; still there: $R8"
    ${EndIf}
    SetErrorLevel 3
  ${EndIf}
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

