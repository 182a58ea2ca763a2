; The uninstall program (scripts/package-windows builds it, then wraps it in the launcher that
; ships as uninstall.exe beside the program). makensis gets VERSION, ICON, OUTFILE, and the name and
; text of the marker resources that uninstall.exe and tolvaskern.exe carry (UNINSTALL_MARKER_NAME,
; UNINSTALL_MARKER_TEXT, PROGRAM_MARKER_NAME, PROGRAM_MARKER_TEXT).
; An uninstaller of NSIS's own kind hands itself to a copy in the temporary folder before any of
; its code runs, and ends at once with 0: it could neither refuse while the program runs nor tell
; its caller that it did. So this is a program of the installer kind instead, which makes that
; test first, as the setup does (Retry/Cancel; a silent run ends with 2 and a line on standard
; error, nothing removed), then writes the uninstaller proper beside itself, waits for it and ends
; with the result: a deployment script that uninstalls and then installs must find the removal
; done, and learn of a refusal. The uninstaller proper tests again before it removes anything: the
; program may have been started while its confirmation page was open.
; It runs only from the launcher's own folder "~nsu<unique>.tmp" under TEMP, which hands it the
; installation folder as /D= (NSIS keeps that out of the parameters), and where the launcher has
; moved uninstall.exe's running file (or into a folder of its own at the root of the installation's
; volume, when TEMP is on another one), so that nothing holds the installation folder.
; DLLs: NSIS's start loads some from the folder it runs from, which nobody but the launcher wrote
; to; its plug-ins come from a folder it makes under TEMP, which the launcher points at its own
; folder; the System plugin's calls below name system DLLs only.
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
; The last page says what stayed, as a silent run's exit code 3 and line do (un.Stayed).
Var FinishTitle
Var FinishSubtitle
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$FinishTitle"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$FinishSubtitle"

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!define NOT_REMOVED_LINE "tolvaskern uninstall: tolvaskern.exe is running from the installation folder; close the program and run the uninstaller again. Nothing was removed."
!insertmacro CHECK_NOT_RUNNING_FUNCTION "" "卸载" "${NOT_REMOVED_LINE}"
!insertmacro CHECK_NOT_RUNNING_FUNCTION "un." "卸载" "${NOT_REMOVED_LINE}"
!insertmacro FOLDER_COMPARISON_FUNCTIONS ""
!insertmacro FOLDER_COMPARISON_FUNCTIONS "un."
!insertmacro FOLDER_STAYED_FUNCTION "" ""
!insertmacro FOLDER_STAYED_FUNCTION "un." ""
!insertmacro HAS_MARK_FUNCTION ""
!insertmacro HAS_MARK_FUNCTION "un."
!insertmacro REMOVE_PROGRAM_FILES_FUNCTION "un." ""
!insertmacro FOLDER_CHECK_FUNCTIONS ""
!insertmacro FOLDER_CHECK_FUNCTIONS "un."
!insertmacro EARLIER_FOLDER_FUNCTION ""
!insertmacro EARLIER_FOLDER_FUNCTION "un."
!insertmacro FINISH_EARLIER_REMOVAL_FUNCTION "un."

; Defines <PREFIX>OwnInstallation: whether the registration names this copy's folder, or there is
; none, into $R6 (1 or 0), with the outermost folder the setup made for it into $R4 ("" when none
; is recorded), and the folder a move that stopped midway left its earlier copy in into $R9 with
; the outermost folder made for that copy into $R2 (EarlierFolder; $R9 "" when there is no copy).
; The shortcuts, the registration, those folders and that copy are this copy's only then: a copy
; elsewhere (one an earlier setup left behind) keeps its hands off the registered one.
!macro OWN_INSTALLATION_FUNCTION PREFIX
Function ${PREFIX}OwnInstallation
  StrCpy $R6 1
  StrCpy $R4 ""
  ReadRegStr $R5 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R5 != ""
    Push $R5
    Push $INSTDIR
    Call ${PREFIX}SameFolder
    Pop $R6
  ${EndIf}
  StrCpy $R9 ""
  StrCpy $R2 ""
  ${If} $R6 = 1
    Push $R3
    Push $R4
    Call ${PREFIX}EarlierFolder
    ; A copy only when its uninstaller is this program's, as FinishEarlierRemoval takes it.
    ${If} $R3 != ""
      Push "$R3\uninstall.exe"
      Push "${UNINSTALL_MARKER_NAME}"
      Push "${UNINSTALL_MARKER_TEXT}"
      Call ${PREFIX}HasMark
      Pop $R9
      ${If} $R9 = 1
        StrCpy $R9 $R3
      ${Else}
        StrCpy $R9 ""
      ${EndIf}
    ${EndIf}
    StrCpy $R2 $R4
    Pop $R4
    Pop $R3
    ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro OWN_INSTALLATION_FUNCTION ""
!insertmacro OWN_INSTALLATION_FUNCTION "un."

; Defines <PREFIX>WhatStayed: what stayed of the installation once the uninstaller proper has
; removed it, into $R8 as " <path>;" items ("" when all is gone), what stayed of an earlier copy
; among them; $R2, $R4, $R6 and $R9 as OwnInstallation gives them.
!macro WHAT_STAYED_FUNCTION PREFIX
Function ${PREFIX}WhatStayed
  StrCpy $R8 ""
  StrCpy $R3 "$INSTDIR"
  Call ${PREFIX}FolderStayed
  ${If} $R6 = 1
    ${If} ${FileExists} "$SMPROGRAMS\${SHORTCUT}"
      StrCpy $R8 "$R8 $SMPROGRAMS\${SHORTCUT};"
    ${EndIf}
    ${If} ${FileExists} "$DESKTOP\${SHORTCUT}"
      StrCpy $R8 "$R8 $DESKTOP\${SHORTCUT};"
    ${EndIf}
    ClearErrors
    EnumRegValue $R7 HKLM "${UNINSTALL_KEY}" 0
    ${IfNot} ${Errors}
      StrCpy $R8 "$R8 HKLM\${UNINSTALL_KEY};"
    ${EndIf}
  ${EndIf}
  ${If} $R9 != ""
    Push $R4
    StrCpy $R3 $R9
    StrCpy $R4 $R2
    Call ${PREFIX}FolderStayed
    Pop $R4
  ${EndIf}
FunctionEnd
!macroend
!insertmacro WHAT_STAYED_FUNCTION ""
!insertmacro WHAT_STAYED_FUNCTION "un."

; All its work is done in .onInit.
Section "-"
SectionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; uninstall.exe's folder as it was started, perhaps as "\\?\C:\...": the plain spelling is the
  ; one the registration holds and the uninstaller proper is handed.
  Push $INSTDIR
  Call PlainFolder
  Pop $INSTDIR
  ; NSIS puts its default folder, the registered installation's, in place of a /D= it will not
  ; take: only the folder the launcher handed on is this copy's.
  Call RequestedFolder
  Push $0
  Call PlainFolder
  Pop $0
  ${If} $0 == ""
  ${OrIf} $0 != $INSTDIR
    MessageBox MB_OK|MB_ICONSTOP "卸载程序所在的文件夹没有驱动器号或共享名，未删除任何内容。" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern uninstall: the folder it was started from ($0) is not one it can take. Nothing was removed."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call CheckNotRunning
  ${If} $0 = 1
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; Read before the removal, which takes the registration with it.
  Call OwnInstallation
  ; Beside this program, in the launcher's folder: the uninstaller proper's clean-up
  ; (un.RemoveOwnTempFolder) removes it, this program and the launcher once all have ended.
  WriteUninstaller "$EXEDIR\Un.exe"
  ${GetParameters} $4
  ClearErrors
  ${If} ${FileExists} "$EXEDIR\Un.exe"
    ; Not from the installation folder: a current folder there would keep it from going.
    SetOutPath $EXEDIR
    ExecWait '"$EXEDIR\Un.exe" $4 _?=$INSTDIR' $5
  ${Else}
    SetErrors
  ${EndIf}
  ${If} ${Errors}
    Delete "$EXEDIR\Un.exe"
    MessageBox MB_OK|MB_ICONSTOP "无法启动卸载程序。" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern uninstall: the uninstaller could not be started. Nothing was removed."
    ${EndIf}
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; The uninstaller proper's own answer: 1 cancelled by the user, 2 refused or stopped; 0 holds
  ; only when nothing stayed (3 otherwise).
  ${If} $5 <> 0
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern uninstall: the uninstaller stopped before removing anything (exit code $5); tolvaskern.exe may have been started meanwhile."
    ${EndIf}
    SetErrorLevel $5
    Quit
  ${EndIf}
  ; What the details of an interactive run say about a copy that is not the registered one.
  ${If} $R6 <> 1
  ${AndIf} ${Silent}
    !insertmacro WRITE_STDERR "tolvaskern uninstall: $INSTDIR is not the registered installation, which is in $R5; its shortcuts and registration were left as they are."
  ${EndIf}
  Call WhatStayed
  ${If} $R8 != ""
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern uninstall: not everything could be removed; still there:$R8"
    ${EndIf}
    SetErrorLevel 3
    Quit
  ${EndIf}
  SetErrorLevel 0
  Quit
FunctionEnd

; Only what the setup program put there is removed, each program file after its mark is checked;
; the shortcuts and the registration only when they are this copy's. The program goes first, and
; while it stays nothing else does; the registration goes with it, before the uninstaller it
; names: stopped at any point, the registration names an uninstaller that runs and finishes.
Section "un.${DISPLAY_NAME}" SectionUninstallProgram
  SectionIn RO
  Call un.CheckNotRunning
  ${If} $0 = 1
    DetailPrint "${DISPLAY_NAME} 正在运行，卸载已取消。"
    Abort "${DISPLAY_NAME} 正在运行，卸载已取消。"
  ${EndIf}
  Call un.OwnInstallation
  StrCpy $R3 "$INSTDIR"
  Push "$R3\tolvaskern.exe"
  Push "${PROGRAM_MARKER_NAME}"
  Push "${PROGRAM_MARKER_TEXT}"
  Call un.HasMark
  Pop $0
  ${IfThen} $0 = 1 ${|} Delete "$R3\tolvaskern.exe" ${|}
  ${If} ${FileExists} "$R3\tolvaskern.exe"
    ; Started meanwhile, or another program's: un.Stayed names what stayed.
    Return
  ${EndIf}
  ${If} $R6 = 1
    ; What a move that stopped midway left of the earlier copy goes with the registration that
    ; records it.
    Call un.FinishEarlierRemoval
    Delete "$SMPROGRAMS\${SHORTCUT}"
    Delete "$DESKTOP\${SHORTCUT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DetailPrint "$INSTDIR 不是已注册的安装。已注册的 ${DISPLAY_NAME} 位于 $R5，其快捷方式和注册信息保持不变。"
  ${EndIf}
  Call un.RemoveProgramFiles
SectionEnd

; Unticked unless the user ticks it, so a silent uninstall keeps the data.
Section /o "un.删除用户数据（设置、日志和界面数据）" SectionUninstallData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\tolvaskern"
  RMDir /r "$LOCALAPPDATA\com.tolvaskern.tolvaskern"
SectionEnd

; Last: the data section sets the shell folders to the current user's.
Section "-un.Stayed"
  SetShellVarContext all
  Call un.WhatStayed
  ${If} $R8 == ""
    StrCpy $FinishTitle "$(MUI_UNTEXT_FINISH_TITLE)"
    StrCpy $FinishSubtitle "$(MUI_UNTEXT_FINISH_SUBTITLE)"
  ${Else}
    StrCpy $R8 $R8 "" 1
    StrCpy $FinishTitle "卸载完成，但未能全部删除"
    StrCpy $FinishSubtitle "仍保留：$R8"
    DetailPrint "仍保留：$R8"
    SetDetailsView show
  ${EndIf}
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

; The uninstaller runs from a folder of its own under the user's TEMP, which the launcher made and
; handed on as TEMP, with the uninstall program that waits for it and the launcher (uninstall.exe
; moved there as launcher.exe) that waits for both: none can remove the folder while they run, nor
; the plug-ins folders NSIS made in it while their DLLs are loaded. A hidden command interpreter
; removes the three files once they have ended, then the folder with all that is left in it: a
; plug-ins folder that went earlier would fail a plug-in call still to come. With TEMP on another
; volume than the installation the launcher moved into a folder of its own at that volume's root
; instead (TOLVASKERN_UNINSTALL_VOLUME_FOLDER, which it sets or clears), which goes the same way
; once empty.
Function un.RemoveOwnTempFolder
  ${GetFileName} "$EXEDIR" $0
  StrCpy $1 $0 4
  ${GetParent} "$EXEDIR" $2
  ReadEnvStr $9 TOLVASKERN_UNINSTALL_VOLUME_FOLDER
  ${GetFileName} "$9" $3
  StrCpy $4 $3 4
  StrCpy $3 $3 "" -4
  ${If} $4 != "~nsu"
  ${OrIf} $3 != ".tmp"
    StrCpy $9 ""
  ${EndIf}
  ${If} $1 == "~nsu"
  ${AndIf} $EXEDIR == $TEMP
    ; Named from the folder above as the working folder: the name holds no space, the path may.
    ; Started with CREATE_NO_WINDOW, so no console shows. Every program by its full path from
    ; the system's folder: the command interpreter would look for a bare name in its current
    ; folder (the user's TEMP, which the user can write) first.
    ${If} $9 == ""
      StrCpy $8 'cmd.exe /d /c for /l %i in (1,1,30) do (del /f /q $0\$EXEFILE $0\uninstall.exe $0\launcher.exe 2>NUL & (if not exist $0\$EXEFILE if not exist $0\uninstall.exe if not exist $0\launcher.exe rmdir /s /q $0 2>NUL) & (if not exist $0 exit) & "$SYSDIR\ping.exe" -n 2 127.0.0.1 >NUL)'
    ${Else}
      ; Only the moved launcher is removed there, and the folder only when that leaves it empty.
      StrCpy $8 'cmd.exe /d /c for /l %i in (1,1,30) do (del /f /q $0\$EXEFILE $0\uninstall.exe $0\launcher.exe "$9\launcher.exe" 2>NUL & (if not exist $0\$EXEFILE if not exist $0\uninstall.exe if not exist $0\launcher.exe rmdir /s /q $0 2>NUL) & rmdir "$9" 2>NUL & (if not exist $0 if not exist "$9" exit) & "$SYSDIR\ping.exe" -n 2 127.0.0.1 >NUL)'
    ${EndIf}
    System::Alloc 104
    Pop $3
    System::Call '*$3(i 104)'
    System::Alloc 24
    Pop $4
    System::Call 'kernel32::CreateProcessW(w "$SYSDIR\cmd.exe", w r8, p 0, p 0, i 0, i 0x08000000, p 0, w "$2", p r3, p r4) i .r5'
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
  Push $INSTDIR
  Call un.PlainFolder
  Pop $INSTDIR
  ; The data removed would be the administrator's, not that of the user who runs the program:
  ; the choice is not offered then.
  Call un.RunsAsSessionUser
  ${If} $0 = 0
    !insertmacro UnselectSection ${SectionUninstallData}
    SectionSetText ${SectionUninstallData} ""
  ${EndIf}
FunctionEnd
