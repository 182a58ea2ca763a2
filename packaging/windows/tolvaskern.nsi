; The setup program (scripts/package-windows): a per-machine install of tolvaskern.exe with its
; uninstaller, shortcuts and uninstall registration. makensis gets VERSION, EXE, ICON and OUTFILE.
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
!include LogicLib.nsh
!include Sections.nsh

!define DISPLAY_NAME "柯岚舟"
!define PUBLISHER "tolvaskern"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvaskern"
!define SHORTCUT "${DISPLAY_NAME}.lnk"
; The outermost folder above the installation folder that the setup made (absent: none), so that
; the uninstaller leaves no empty folder of its own behind.
!define CREATED_FOLDER_VALUE "CreatedFolder"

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
!define MUI_CUSTOMFUNCTION_UNABORT un.OnAbort

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Writes a line to the caller's standard error, where a silent setup has nothing else to say it.
!macro WRITE_STDERR TEXT
  System::Call 'kernel32::GetStdHandle(i -12) p .r9'
  ${If} $9 = 0
  ${OrIf} $9 = -1
    System::Call 'kernel32::AttachConsole(i -1)'
    System::Call 'kernel32::GetStdHandle(i -12) p .r9'
  ${EndIf}
  ${IfNot} $9 = 0
  ${AndIfNot} $9 = -1
    FileWrite $9 "${TEXT}$\r$\n"
  ${EndIf}
!macroend

; A running copy keeps its file, so the setup could not replace it: the user is asked to close it;
; a silent setup stops before it has changed anything. A running image cannot be opened for writing.
Function EnsureNotRunning
  IfFileExists "$INSTDIR\tolvaskern.exe" 0 free
  retry:
  ClearErrors
  FileOpen $0 "$INSTDIR\tolvaskern.exe" a
  IfErrors 0 writable
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${DISPLAY_NAME} 正在运行。请先关闭它，然后点击“重试”继续安装。" /SD IDCANCEL IDRETRY retry
  DetailPrint "${DISPLAY_NAME} 正在运行，安装已取消。"
  ${If} ${Silent}
    !insertmacro WRITE_STDERR "tolvaskern setup: tolvaskern.exe is running from the installation folder; close the program and run the setup again. Nothing was changed."
  ${EndIf}
  Abort "${DISPLAY_NAME} 正在运行，安装已取消。"
  writable:
  FileClose $0
  free:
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
  Call EnsureNotRunning
  Call FindFolderToCreate
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  SetOutPath "$INSTDIR"
  File "/oname=tolvaskern.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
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
  ; A reinstall into the same folder keeps what the first install made.
  ${If} $R0 != ""
  ${AndIf} $R0 != "$INSTDIR"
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

; Only what the setup program put there is removed: the folder itself goes only when it is then
; empty, since a user may have chosen a folder that holds other files; so do the folders above it
; that the setup made.
Section "un.${DISPLAY_NAME}" SectionUninstallProgram
  SectionIn RO
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  Delete "$INSTDIR\tolvaskern.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Upwards from the installation folder to the outermost one the setup made, when that one
  ; does hold it.
  StrLen $R1 "$R0\"
  StrCpy $R2 "$INSTDIR\" $R1
  ${If} $R0 != ""
  ${AndIf} $R2 == "$R0\"
    StrCpy $R3 "$INSTDIR"
    ${DoUntil} $R3 == $R0
      ${un.GetParent} "$R3" $R3
      ${If} $R3 == ""
        ${Break}
      ${EndIf}
      RMDir "$R3"
    ${Loop}
  ${EndIf}
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Unticked unless the user ticks it, so a silent uninstall keeps the data.
Section /o "un.删除用户数据（设置、日志和界面数据）" SectionUninstallData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\tolvaskern"
  RMDir /r "$LOCALAPPDATA\com.tolvaskern.tolvaskern"
SectionEnd

; Whether the uninstaller runs as the user signed in to this session, into $0 (1 or 0). Elevated
; by another administrator's credentials it runs as that administrator instead.
Function un.RunsAsSessionUser
  StrCpy $0 1
  System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i -1, i 5, *p .r1, *i .r2) i .r3'
  ${If} $3 = 0
    Return
  ${EndIf}
  System::Call 'kernel32::lstrcpynW(w .r4, p r1, i ${NSIS_MAX_STRLEN})'
  System::Call 'wtsapi32::WTSFreeMemory(p r1)'
  System::Call 'advapi32::GetUserNameW(w .r5, *i ${NSIS_MAX_STRLEN}) i .r3'
  ${If} $3 = 0
    Return
  ${EndIf}
  ; Case does not count in account names, nor in StrCmp.
  ${If} $4 != $5
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; The uninstaller runs from a copy in a folder of its own under TEMP, which it cannot remove while
; it runs: a hidden command interpreter removes the copy and the folder once the copy has ended.
Function un.RemoveOwnTempFolder
  ${GetFileName} "$EXEDIR" $0
  StrCpy $1 $0 4
  ${GetParent} "$EXEDIR" $2
  ${If} $1 == "~nsu"
  ${AndIf} $2 == $TEMP
    ; Named from TEMP as the working folder: the name holds no space, the path may. Started
    ; with CREATE_NO_WINDOW, so no console shows.
    System::Alloc 104
    Pop $3
    System::Call '*$3(i 104)'
    System::Alloc 24
    Pop $4
    System::Call 'kernel32::CreateProcessW(w "$SYSDIR\cmd.exe", w "cmd.exe /d /c for /l %i in (1,1,30) do (del /f /q $0\$EXEFILE 2>NUL & rmdir $0 2>NUL & (if not exist $0 exit) & ping -n 2 127.0.0.1 >NUL)", p 0, p 0, i 0, i 0x08000000, p 0, w "$TEMP", p r3, p r4) i .r5'
    ${If} $5 <> 0
      System::Call '*$4(p .r6, p .r7)'
      System::Call 'kernel32::CloseHandle(p r6)'
      System::Call 'kernel32::CloseHandle(p r7)'
    ${EndIf}
    System::Free $3
    System::Free $4
  ${EndIf}
FunctionEnd

Function un.onUninstSuccess
  Call un.RemoveOwnTempFolder
FunctionEnd

Function un.onUninstFailed
  Call un.RemoveOwnTempFolder
FunctionEnd

Function un.OnAbort
  Call un.RemoveOwnTempFolder
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ; The data removed would be the administrator's, not that of the user who runs the program:
  ; the choice is not offered then.
  Call un.RunsAsSessionUser
  ${If} $0 = 0
    !insertmacro UnselectSection ${SectionUninstallData}
    SectionSetText ${SectionUninstallData} ""
  ${EndIf}
FunctionEnd
