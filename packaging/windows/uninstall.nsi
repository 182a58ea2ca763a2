; The uninstaller (scripts/package-windows builds it before the setup program, which installs it
; as uninstall.exe beside the program). makensis gets VERSION, ICON and OUTFILE.
; An uninstaller of NSIS's own kind hands itself to a copy in the temporary folder before any of
; its code runs, and ends at once with 0: it could neither refuse while the program runs nor tell
; its caller that it did. So uninstall.exe is a program of the installer kind instead, which makes
; that test first, as the setup does (Retry/Cancel; a silent run ends with 2 and a line on standard
; error, nothing removed), then writes the uninstaller proper into a folder of its own under TEMP
; and starts it on the installation folder, as NSIS would have, and ends. The uninstaller proper
; tests again before it removes anything: the program may have been started while its
; confirmation page was open.
; DLLs: the System plugin's calls below name system DLLs only. What NSIS's own start loads is
; its own: under Wine told to take native DLLs first, it takes version.dll and uxtheme.dll from
; the folder it runs from.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include Sections.nsh
!addincludedir "${__FILEDIR__}"
!include common.nsh

Name "${DISPLAY_NAME}"
; uninstall.exe is of the installer kind, whose boxes would otherwise be titled as the setup's.
Caption "$(^UninstallCaption)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\tolvaskern"
BrandingText "${DISPLAY_NAME} ${VERSION}"

!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "tolvaskern"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${DISPLAY_NAME} ${VERSION} 卸载程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_CUSTOMFUNCTION_UNABORT un.OnAbort

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!define NOT_REMOVED_LINE "tolvaskern uninstall: tolvaskern.exe is running from the installation folder; close the program and run the uninstaller again. Nothing was removed."
!insertmacro CHECK_NOT_RUNNING_FUNCTION "" "卸载" "${NOT_REMOVED_LINE}"
!insertmacro CHECK_NOT_RUNNING_FUNCTION "un." "卸载" "${NOT_REMOVED_LINE}"

; uninstall.exe itself: all its work is done in .onInit.
Section "-"
SectionEnd

Function .onInit
  StrCpy $INSTDIR $EXEDIR
  Call CheckNotRunning
  ${If} $0 = 1
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; A folder "~nsu<unique>.tmp" directly under TEMP, as NSIS names its own: the uninstaller
  ; proper removes it once it ends (un.RemoveOwnTempFolder).
  GetTempFileName $1
  Delete $1
  ${GetFileName} $1 $2
  StrCpy $3 "$TEMP\~nsu$2"
  CreateDirectory $3
  WriteUninstaller "$3\Un.exe"
  ${GetParameters} $4
  ClearErrors
  ${If} ${FileExists} "$3\Un.exe"
    Exec '"$3\Un.exe" $4 _?=$INSTDIR'
  ${Else}
    SetErrors
  ${EndIf}
  ; Quit from here counts as an abort, 2, unless told otherwise.
  SetErrorLevel 0
  ${If} ${Errors}
    RMDir /r $3
    MessageBox MB_OK|MB_ICONSTOP "无法启动卸载程序。" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern uninstall: the uninstaller could not be started. Nothing was removed."
    ${EndIf}
    SetErrorLevel 2
  ${EndIf}
  Quit
FunctionEnd

; Only what the setup program put there is removed: the folder itself goes only when it is then
; empty, since a user may have chosen a folder that holds other files; so do the folders above it
; that the setup made.
Section "un.${DISPLAY_NAME}" SectionUninstallProgram
  SectionIn RO
  Call un.CheckNotRunning
  ${If} $0 = 1
    DetailPrint "${DISPLAY_NAME} 正在运行，卸载已取消。"
    Abort "${DISPLAY_NAME} 正在运行，卸载已取消。"
  ${EndIf}
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  Delete "$INSTDIR\tolvaskern.exe"
  ; uninstall.exe, which started this copy, ends right after starting it: its file is free a
  ; moment later.
  StrCpy $R4 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${OrIf} $R4 >= 100
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
    Sleep 100
  ${Loop}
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
    ; with CREATE_NO_WINDOW, so no console shows. Every program by its full path from the
    ; system's folder: the command interpreter would look for a bare name in its current folder
    ; (TEMP, which the user can write) first.
    StrCpy $8 'cmd.exe /d /c for /l %i in (1,1,30) do (del /f /q $0\$EXEFILE 2>NUL & rmdir $0 2>NUL & (if not exist $0 exit) & "$SYSDIR\ping.exe" -n 2 127.0.0.1 >NUL)'
    System::Alloc 104
    Pop $3
    System::Call '*$3(i 104)'
    System::Alloc 24
    Pop $4
    System::Call 'kernel32::CreateProcessW(w "$SYSDIR\cmd.exe", w r8, p 0, p 0, i 0, i 0x08000000, p 0, w "$TEMP", p r3, p r4) i .r5'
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
