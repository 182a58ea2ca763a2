; The setup program (scripts/package-windows): a per-machine install of tolvaskern.exe with its
; uninstaller, shortcuts and uninstall registration. makensis gets VERSION, EXE, UNINSTALLER (the
; program uninstall.nsi builds), ICON, OUTFILE, and the name and text of the marker resource that
; program's launcher carries (UNINSTALL_MARKER_NAME, UNINSTALL_MARKER_TEXT).
; One installation is registered at a time: a setup into another folder than the registered one
; moves the installation, removing the registered copy's program files as its uninstaller would
; and keeping the user's data. A registration counts only when it names a folder that holds this
; program's uninstaller and is no system or profile folder (FindRegisteredCopy). When something
; stays there (a file of the user's keeps a folder the setup made), the setup installs all the
; same and then says what stayed, a silent one on standard error with exit code 3, as the
; uninstaller does.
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
; .onInit chooses the folder: /D=, else the registered installation's, else this one.
InstallDir "$PROGRAMFILES64\tolvaskern"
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
!insertmacro FOLDER_COMPARISON_FUNCTIONS ""
!insertmacro REMOVE_PROGRAM_FILES_FUNCTION ""
!insertmacro FOLDER_STAYED_FUNCTION ""

; Within IsSystemOrProfileFolder: $1 becomes 1 when $0 is FOLDER.
!macro SAME_AS_SYSTEM_FOLDER FOLDER
  ${If} $1 = 0
  ${AndIf} "${FOLDER}" != ""
    Push $0
    Push "${FOLDER}"
    Call SameFolder
    Pop $1
  ${EndIf}
!macroend

; Whether the folder $0 (a full path without a trailing "\") is one no installation of this program
; can be: a drive or share root, the Windows folder or one inside it, a folder of programs, common
; files or all users' data itself, the profiles folder or a user's profile. Into $1 (1 or 0).
Function IsSystemOrProfileFolder
  Push $2
  Push $3
  StrCpy $1 0
  ${GetParent} "$0" $2
  StrCpy $3 $0 2
  ${If} $2 == ""
  ${OrIf} $2 == "\"
    StrCpy $1 1
  ${ElseIf} $3 == "\\"
    ; "\\server\share": its parent "\\server" has no "\" after the first two.
    StrCpy $3 $2 "" 2
    ${GetParent} "$3" $3
    ${If} $3 == ""
      StrCpy $1 1
    ${EndIf}
  ${EndIf}
  ; The Windows folder and every folder inside it, by comparing each folder on the way up to the
  ; root ("C:" alone would name the current folder of the drive).
  StrCpy $2 $0
  ${DoUntil} $1 = 1
    StrLen $3 $2
    ${IfThen} $3 <= 2 ${|} ${ExitDo} ${|}
    Push $2
    Push $WINDIR
    Call SameFolder
    Pop $1
    ${GetParent} "$2" $2
  ${Loop}
  ; A user's profile is a folder in the profiles folder, as the administrator's own is.
  ${GetParent} "$PROFILE" $3
  ${GetParent} "$0" $2
  StrLen $2 $2
  ${If} $2 <= 2
    StrCpy $2 ""
  ${Else}
    ${GetParent} "$0" $2
  ${EndIf}
  ${If} $1 = 0
  ${AndIf} $2 != ""
  ${AndIf} $3 != ""
    Push $2
    Push $3
    Call SameFolder
    Pop $1
  ${EndIf}
  ; $APPDATA is all users' (SetShellVarContext all): ProgramData.
  !insertmacro SAME_AS_SYSTEM_FOLDER $3
  !insertmacro SAME_AS_SYSTEM_FOLDER $PROFILE
  !insertmacro SAME_AS_SYSTEM_FOLDER $PROGRAMFILES32
  !insertmacro SAME_AS_SYSTEM_FOLDER $PROGRAMFILES64
  !insertmacro SAME_AS_SYSTEM_FOLDER $COMMONFILES32
  !insertmacro SAME_AS_SYSTEM_FOLDER $COMMONFILES64
  !insertmacro SAME_AS_SYSTEM_FOLDER $APPDATA
  Pop $3
  Pop $2
FunctionEnd

; The registered installation's folder into $R7 when the registration names a copy of this program
; ("" otherwise): an existing folder by an absolute path, no link (whose target a removal would
; otherwise reach), no drive root and no system or profile folder, whose uninstall.exe is the
; one UninstallString names and carries this program's marker (scripts/package-windows builds it
; in). Only such a folder is ever taken for the old copy or offered for a new install: a damaged
; or hand-edited registration must not make the setup remove or write files anywhere else.
Function FindRegisteredCopy
  Push $0
  Push $1
  Push $2
  StrCpy $R7 ""
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  Push $0
  Call PlainFolder
  Pop $0
  StrCpy $1 $0 2 1
  StrCpy $2 $0 2
  ${If} $1 != ":\"
  ${AndIf} $2 != "\\"
    Goto done
  ${EndIf}
  ; Also resolves "." and "..": what is taken is the folder named.
  GetFullPathName $0 $0
  ${DoWhile} $0 != ""
    StrCpy $1 $0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  ${If} $0 == ""
    Goto done
  ${EndIf}
  System::Call 'kernel32::GetFileAttributesW(w r0) i .r1'
  ${If} $1 = -1
    Goto done
  ${EndIf}
  IntOp $2 $1 & 0x10
  IntOp $1 $1 & 0x400
  ${If} $2 = 0
  ${OrIf} $1 <> 0
    Goto done
  ${EndIf}
  Call IsSystemOrProfileFolder
  ${If} $1 = 1
    Goto done
  ${EndIf}
  ; UninstallString: "<folder>\uninstall.exe", quoted or not.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UninstallString"
  StrCpy $2 $1 1
  ${If} $2 == '"'
    StrCpy $1 $1 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $R7 $1 1 $2
      ${IfThen} $R7 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $R7 == "" ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $1 $1 $2
    StrCpy $R7 ""
  ${EndIf}
  ${GetFileName} "$1" $2
  ${If} $2 != "uninstall.exe"
    Goto done
  ${EndIf}
  ${GetParent} "$1" $1
  Push $1
  Push $0
  Call SameFolder
  Pop $1
  ${If} $1 <> 1
    Goto done
  ${EndIf}
  Push "$0\uninstall.exe"
  Call IsOwnUninstaller
  Pop $1
  ${If} $1 = 1
    StrCpy $R7 $0
  ${EndIf}
  done:
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Whether the file pushed is this program's uninstall.exe, popped as 1 or 0: it carries the
; resource UNINSTALL_MARKER_NAME (RCDATA) holding exactly UNINSTALL_MARKER_TEXT and a zero byte. The file is mapped as data
; only: nothing of it runs, and no DLL of its is loaded.
Function IsOwnUninstaller
  Exch $0
  Push $1
  Push $2
  Push $3
  ; LOAD_LIBRARY_AS_DATAFILE
  System::Call 'kernel32::LoadLibraryExW(w r0, p 0, i 2) p .r1'
  StrCpy $0 0
  ${If} $1 P<> 0
    ; RT_RCDATA
    System::Call 'kernel32::FindResourceW(p r1, w "${UNINSTALL_MARKER_NAME}", p 10) p .r2'
    ${If} $2 P<> 0
      System::Call 'kernel32::SizeofResource(p r1, p r2) i .r3'
      ; The text with its closing zero.
      StrLen $0 "${UNINSTALL_MARKER_TEXT}"
      IntOp $0 $0 + 1
      ${If} $3 = $0
        System::Call 'kernel32::LoadResource(p r1, p r2) p .r2'
        System::Call 'kernel32::LockResource(p r2) p .r2'
        StrCpy $0 0
        ${If} $2 P<> 0
          System::Call '*$2(&m$3 .r3)'
          ${If} $3 S== "${UNINSTALL_MARKER_TEXT}"
            StrCpy $0 1
          ${EndIf}
        ${EndIf}
      ${Else}
        StrCpy $0 0
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r1)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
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
  ; anything has changed. $R6: whether this install is over the registered copy.
  Call FindRegisteredCopy
  StrCpy $R3 ""
  StrCpy $R4 ""
  StrCpy $R6 0
  ${If} $R7 != ""
    Push $R7
    Push $INSTDIR
    Call SameFolder
    Pop $R6
    ${If} $R6 <> 1
      StrCpy $R3 $R7
      ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
    ${EndIf}
  ${EndIf}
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

; The folder a /D= on the command line names, into $0 ("" when there is none). NSIS replaces a /D=
; it finds no folder in (a file on its way, a drive that is not there) with another folder before
; .onInit, and keeps /D= out of $CMDLINE: the process's own command line still has it. As NSIS
; reads it: the first argument that starts with /D= (possibly inside quotes), with all that follows.
Function RequestedFolder
  Push $1
  Push $2
  Push $3
  System::Call 'kernel32::GetCommandLineW() w .r1'
  StrCpy $0 ""
  StrCpy $3 0
  ; Past the program's name, quoted or not.
  StrCpy $2 $1 1
  ${If} $2 == '"'
    StrCpy $1 $1 "" 1
    ${Do}
      StrCpy $2 $1 1 $3
      IntOp $3 $3 + 1
      ${IfThen} $2 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${Loop}
  ${EndIf}
  ${Do}
    StrCpy $2 $1 1 $3
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    IntOp $3 $3 + 1
    ${If} $2 == " "
      StrCpy $2 $1 3 $3
      ${If} $2 S== "/D="
        StrCpy $0 $1 "" $3
      ${Else}
        StrCpy $2 $1 4 $3
        ${If} $2 S== '"/D='
          IntOp $3 $3 + 1
          StrCpy $0 $1 "" $3
        ${EndIf}
      ${EndIf}
      ${If} $0 != ""
        StrCpy $0 $0 "" 3
        ; A closing quote and spaces at the end are no part of the folder.
        ${Do}
          StrCpy $2 $0 1 -1
          ${If} $2 == '"'
          ${OrIf} $2 == " "
            StrCpy $0 $0 -1
          ${Else}
            ${ExitDo}
          ${EndIf}
        ${Loop}
        ${ExitDo}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Why the folder $0 cannot be an installation folder, into $1 ("" when it can): it is no absolute
; path, a file stands where it or a folder above it would be, or its drive is not there.
Function WhyNoFolder
  Push $2
  Push $3
  StrCpy $1 ""
  StrCpy $2 $0 2 1
  StrCpy $3 $0 2
  ${If} $2 != ":\"
  ${AndIf} $3 != "\\"
    StrCpy $1 "$0 is not a full path of a folder"
  ${Else}
    StrCpy $2 $0
    ${Do}
      System::Call 'kernel32::GetFileAttributesW(w r2) i .r3'
      ${If} $3 <> -1
        IntOp $3 $3 & 0x10
        ${If} $3 = 0
          StrCpy $1 "$2 is a file"
        ${EndIf}
        ${ExitDo}
      ${EndIf}
      ${GetParent} "$2" $3
      ${If} $3 == ""
        StrCpy $1 "its drive is not there"
        ${ExitDo}
      ${EndIf}
      StrCpy $2 $3
    ${Loop}
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; The folder: the one /D= names, in its plain spelling; else the registered installation's
  ; when the registration names one; else the default one.
  Call RequestedFolder
  ${If} $0 != ""
    Push $0
    Call PlainFolder
    Pop $0
    Call WhyNoFolder
    ${If} $1 != ""
    ${AndIf} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern setup: cannot install into $0: $1. Nothing was changed."
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $INSTDIR $0
  ${Else}
    Call FindRegisteredCopy
    ${If} $R7 != ""
      StrCpy $INSTDIR $R7
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES64\tolvaskern"
    ${EndIf}
  ${EndIf}
  ; Over an installed copy without its desktop shortcut the user had unticked it (or removed it):
  ; the box starts unticked again.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd
