; The setup program (scripts/package-windows): a per-machine install of tolvaskern.exe with its
; uninstaller, shortcuts and uninstall registration. makensis gets VERSION, EXE, UNINSTALLER (the
; program uninstall.nsi builds), ICON, OUTFILE, and the name and text of the marker resources that
; program's launcher and tolvaskern.exe carry (UNINSTALL_MARKER_NAME, UNINSTALL_MARKER_TEXT,
; PROGRAM_MARKER_NAME, PROGRAM_MARKER_TEXT).
; One installation is registered at a time: a setup into another folder than the registered one
; moves the installation, writing and checking the new copy first, then switching the shortcuts and
; the registration to it, and removing the registered copy's program files last, as its uninstaller
; would, keeping the user's data; until they are gone their folder is recorded with the
; registration, and a setup or uninstall after a move that stopped there removes them
; (FinishEarlierRemoval); a step that fails before the switch removes what the setup made
; and leaves the installation as it was, saying what failed (a silent run with exit code 2). A registration
; counts only when it names a folder that holds this program's uninstaller and is no system or
; profile folder (FindRegisteredCopy); the setup installs into no folder that check refuses, nor
; over another program's tolvaskern.exe or uninstall.exe (WhyNotHere). When something stays in the
; earlier folder (a file of the user's keeps a folder the setup made), the setup installs all the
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
; A file that cannot be written stops the setup (a silent one with exit code 2; .onInstFailed)
; instead of being skipped: a skipped program file under a new registration is an upgrade that did
; not happen.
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

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running copy keeps its file, so the setup could not replace it.
!insertmacro CHECK_NOT_RUNNING_FUNCTION "" "安装" \
  "tolvaskern setup: tolvaskern.exe is running from the installation folder; close the program and run the setup again. Nothing was changed."
!insertmacro FOLDER_COMPARISON_FUNCTIONS ""
!insertmacro HAS_MARK_FUNCTION ""
; While an earlier copy is removed, the new one's folder stays (KeepFolder, set in the section).
Var KeepFolder
!insertmacro REMOVE_PROGRAM_FILES_FUNCTION "" "$KeepFolder"
!insertmacro FOLDER_STAYED_FUNCTION "" "$KeepFolder"
!insertmacro FOLDER_CHECK_FUNCTIONS ""
!insertmacro EARLIER_FOLDER_FUNCTION ""
!insertmacro FINISH_EARLIER_REMOVAL_FUNCTION ""

; The folder the registration names, into $R7 ("" when it names none that an installation can be):
; one CheckedFolder takes, whose uninstall.exe is the one UninstallString names.
Function RegisteredFolder
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R7 ""
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  Call CheckedFolder
  ${If} $0 == ""
    Goto done
  ${EndIf}
  ; UninstallString: "<folder>\uninstall.exe", quoted or not.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UninstallString"
  StrCpy $2 $1 1
  ${If} $2 == '"'
    StrCpy $1 $1 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $3 $1 1 $2
      ${IfThen} $3 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $1 $1 $2
  ${EndIf}
  Push $1
  Call PlainFolder
  Pop $1
  ${GetFileName} "$1" $2
  ${If} $2 != "uninstall.exe"
    Goto done
  ${EndIf}
  ${GetParent} "$1" $1
  Push $1
  Push $0
  Call SameFolder
  Pop $1
  ${If} $1 = 1
    StrCpy $R7 $0
  ${EndIf}
  done:
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The registered installation's folder into $R7 when the registration names a copy of this program
; ("" otherwise): the registered folder (RegisteredFolder) when its uninstall.exe carries this
; program's marker (scripts/package-windows builds it in). Only such a folder is ever taken for the
; old copy or offered for a new install: a damaged or hand-edited registration must not make the
; setup remove or write files anywhere else.
Function FindRegisteredCopy
  Push $0
  Call RegisteredFolder
  ${If} $R7 != ""
    Push "$R7\uninstall.exe"
    Push "${UNINSTALL_MARKER_NAME}"
    Push "${UNINSTALL_MARKER_TEXT}"
    Call HasMark
    Pop $0
    ${IfThen} $0 <> 1 ${|} StrCpy $R7 "" ${|}
  ${EndIf}
  Pop $0
FunctionEnd

; Within UnmarkedFile: $3 becomes $0\FILE when it is there (a file or a folder) without the marker
; NAME holding TEXT.
!macro UNMARKED_FILE FILE NAME TEXT
  ${If} $3 == ""
  ${AndIf} ${FileExists} "$0\${FILE}"
    Push "$0\${FILE}"
    Push "${NAME}"
    Push "${TEXT}"
    Call HasMark
    Pop $4
    ${IfThen} $4 <> 1 ${|} StrCpy $3 "$0\${FILE}" ${|}
  ${EndIf}
!macroend

; The first of the program's files in the folder $0 that is there without this program's marker,
; into $3 ("" when none is): another program's, or one written short of its end.
Function UnmarkedFile
  Push $4
  StrCpy $3 ""
  !insertmacro UNMARKED_FILE "uninstall.exe" "${UNINSTALL_MARKER_NAME}" "${UNINSTALL_MARKER_TEXT}"
  !insertmacro UNMARKED_FILE "tolvaskern.exe" "${PROGRAM_MARKER_NAME}" "${PROGRAM_MARKER_TEXT}"
  Pop $4
FunctionEnd

; The outermost folder of $INSTDIR that does not exist yet, into $R0 ("" when $INSTDIR exists). A
; root is never one (IsRoot): an empty drive's would look missing.
Function FindFolderToCreate
  Push $R2
  StrCpy $R0 ""
  StrCpy $R1 "$INSTDIR"
  ${DoUntil} ${FileExists} "$R1\*.*"
    Push $R1
    Call IsRoot
    Pop $R2
    ${IfThen} $R2 = 1 ${|} ${Break} ${|}
    StrCpy $R0 "$R1"
    ${GetParent} "$R1" $R1
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $R2
FunctionEnd

; The setup runs elevated; Explorer starts the program as the signed-in user instead.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\tolvaskern.exe"'
FunctionEnd

; A program file is written under this prefix to its name and renamed into place only once it is
; whole and on the disk: a setup stopped while writing (killed, the power gone) leaves no file
; under a program file's name that the next setup would take for another program's. The next
; setup clears such files, and files of no other name.
!define WRITING "~setup-writing."

; Writes the file pushed to the disk (FlushFileBuffers), popped as 1 when it did, else 0.
Function FlushFile
  Exch $0
  Push $1
  ; GENERIC_WRITE, sharing read, OPEN_EXISTING.
  System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 1, p 0, i 3, i 0, p 0) p .r1'
  StrCpy $0 0
  ${If} $1 P<> -1
    System::Call 'kernel32::FlushFileBuffers(p r1) i .r0'
    System::Call 'kernel32::CloseHandle(p r1)'
    ${IfThen} $0 <> 0 ${|} StrCpy $0 1 ${|}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Within the section: writes NAME from SOURCE under its writing name in $INSTDIR, flushed, and
; checks that it carries the marker MARKER_NAME holding MARKER_TEXT, as the registered folder's
; uninstaller is checked: a file written short carries none.
!macro WRITE_PROGRAM_FILE NAME SOURCE MARKER_NAME MARKER_TEXT
  StrCpy $Step "$INSTDIR\${NAME} could not be written"
  StrCpy $StepText "无法写入 $INSTDIR\${NAME}。"
  File "/oname=${WRITING}${NAME}" "${SOURCE}"
  Push "$INSTDIR\${WRITING}${NAME}"
  Call FlushFile
  Pop $0
  ${IfThen} $0 <> 1 ${|} Goto failed ${|}
  Push "$INSTDIR\${WRITING}${NAME}"
  Push "${MARKER_NAME}"
  Push "${MARKER_TEXT}"
  Call HasMark
  Pop $0
  ${If} $0 <> 1
    StrCpy $Step "$INSTDIR\${NAME} was not written whole"
    StrCpy $StepText "$INSTDIR\${NAME} 未能完整写入。"
    Goto failed
  ${EndIf}
!macroend

; Within the section: renames the written NAME into place, replacing the one there, through to
; the disk (MOVEFILE_REPLACE_EXISTING, MOVEFILE_WRITE_THROUGH).
!macro MOVE_INTO_PLACE NAME
  StrCpy $Step "$INSTDIR\${NAME} could not be written"
  StrCpy $StepText "无法写入 $INSTDIR\${NAME}。"
  StrCpy $1 "$INSTDIR\${WRITING}${NAME}"
  StrCpy $2 "$INSTDIR\${NAME}"
  System::Call 'kernel32::MoveFileExW(w r1, w r2, i 9) i .r0'
  ${IfThen} $0 = 0 ${|} Goto failed ${|}
!macroend

; What a failed step of the install did not do, for a silent run's line and for the box: set before
; the step, as NSIS may stop the install within it (.onInstFailed).
Var Step
Var StepText
; 1 while what this run wrote is to be removed when a step fails: until the earlier copy's removal.
Var Undo
; Whether tolvaskern.exe and uninstall.exe were in $INSTDIR before this run (1 or 0): only files and
; folders that this run made are removed.
Var ExeWasThere
Var UninstallerWasThere

; Removes what this run made in $INSTDIR: the program files that were not there before, the files
; it was writing (WRITING) and the folders up to $R0, the outermost one it made. Once only.
Function UndoWrites
  ${If} $Undo = 1
    StrCpy $Undo 0
    ; Out of $INSTDIR, the current folder since SetOutPath, which could not go otherwise.
    SetOutPath "$TEMP"
    Delete "$INSTDIR\${WRITING}tolvaskern.exe"
    Delete "$INSTDIR\${WRITING}uninstall.exe"
    ${IfThen} $ExeWasThere = 0 ${|} Delete "$INSTDIR\tolvaskern.exe" ${|}
    ${IfThen} $UninstallerWasThere = 0 ${|} Delete "$INSTDIR\uninstall.exe" ${|}
    ${If} $R0 != ""
      StrCpy $0 "$INSTDIR"
      ${Do}
        RMDir "$0"
        ${IfThen} $0 == $R0 ${|} ${ExitDo} ${|}
        ${GetParent} "$0" $0
      ${LoopUntil} $0 == ""
    ${EndIf}
  ${EndIf}
FunctionEnd

; A step failed: what this run made goes (UndoWrites), the registered copy elsewhere and the
; registration stay as they were, and the user or the caller learns what failed. A silent run then
; ends with 2.
Function Failed
  Call UndoWrites
  DetailPrint "安装失败：$StepText"
  MessageBox MB_OK|MB_ICONSTOP "无法安装到 $INSTDIR：$StepText$\r$\n$\r$\n本次安装新建的文件和文件夹已删除，注册信息未更改。" /SD IDOK
  ${If} ${Silent}
    !insertmacro WRITE_STDERR "tolvaskern setup: could not install into $INSTDIR: $Step. The files and folders this setup had made there were removed, and the registration was not changed."
  ${EndIf}
  SetErrorLevel 2
FunctionEnd

; A shortcut is written under the setup's own temporary name beside its place (so it takes that
; folder's access list) and renamed over it in one step: a setup stopped while writing it leaves the
; earlier shortcut, never a broken one.
!macro PLACE_SHORTCUT FOLDER
  Push $0
  Delete "${FOLDER}\~setup-writing.${SHORTCUT}"
  CreateShortcut "${FOLDER}\~setup-writing.${SHORTCUT}" "$INSTDIR\tolvaskern.exe"
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  System::Call 'kernel32::MoveFileExW(w "${FOLDER}\~setup-writing.${SHORTCUT}", w "${FOLDER}\${SHORTCUT}", i 9) i .r0'
  ${If} $0 = 0
    Delete "${FOLDER}\~setup-writing.${SHORTCUT}"
    CreateShortcut "${FOLDER}\${SHORTCUT}" "$INSTDIR\tolvaskern.exe"
  ${EndIf}
  Pop $0
!macroend

; The new copy is written and checked, then the registration switched to it, and the registered
; copy elsewhere is removed last: a step that fails before the switch leaves the installation as it
; was (Failed).
Section "${DISPLAY_NAME}" SectionProgram
  SectionIn RO
  Call CheckNotRunning
  ${If} $0 = 1
    DetailPrint "${DISPLAY_NAME} 正在运行，安装已取消。"
    Abort "${DISPLAY_NAME} 正在运行，安装已取消。"
  ${EndIf}
  ; The registered copy elsewhere is refused as an upgrade over a running copy is, before
  ; anything has changed. $R6: whether this install is over the registered folder (an older
  ; release's too).
  Call RegisteredFolder
  StrCpy $R6 0
  ${If} $R7 != ""
    Push $R7
    Push $INSTDIR
    Call SameFolder
    Pop $R6
  ${EndIf}
  Call FindRegisteredCopy
  StrCpy $R3 ""
  StrCpy $R4 ""
  ${If} $R7 != ""
  ${AndIf} $R6 <> 1
    StrCpy $R3 $R7
    ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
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
  ; What a move that stopped after its switch left of its earlier copy goes first. While that copy
  ; cannot go, a move elsewhere is refused before anything has changed: the record it would write
  ; in place of that copy's would leave that copy to nobody.
  StrCpy $R8 ""
  StrCpy $KeepFolder "$INSTDIR"
  Call FinishEarlierRemoval
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "${EARLIER_FOLDER_VALUE}"
  ${If} $R3 != ""
  ${AndIf} $0 != ""
    DetailPrint "无法删除 $0 中原有的 ${DISPLAY_NAME}，安装已取消。"
    MessageBox MB_OK|MB_ICONSTOP "无法删除 $0 中原有的 ${DISPLAY_NAME}（它可能正在运行）。请关闭它，然后重新运行安装程序。安装未更改。" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern setup: the earlier installation in $0, which an interrupted setup left, could not be removed (tolvaskern.exe may be running from there); close it and run the setup again. The installation was not changed."
    ${EndIf}
    SetErrorLevel 2
    Abort "无法删除 $0 中原有的 ${DISPLAY_NAME}，安装已取消。"
  ${EndIf}

  Call FindFolderToCreate
  StrCpy $ExeWasThere 0
  StrCpy $UninstallerWasThere 0
  ${IfThen} ${FileExists} "$INSTDIR\tolvaskern.exe" ${|} StrCpy $ExeWasThere 1 ${|}
  ${IfThen} ${FileExists} "$INSTDIR\uninstall.exe" ${|} StrCpy $UninstallerWasThere 1 ${|}
  StrCpy $Undo 1
  StrCpy $Step "$INSTDIR could not be made"
  StrCpy $StepText "无法创建文件夹 $INSTDIR。"
  ClearErrors
  SetOutPath "$INSTDIR"
  IfErrors failed
  ; What an earlier setup stopped while writing left here.
  Delete "$INSTDIR\${WRITING}tolvaskern.exe"
  Delete "$INSTDIR\${WRITING}uninstall.exe"
  !insertmacro WRITE_PROGRAM_FILE "tolvaskern.exe" "${EXE}" "${PROGRAM_MARKER_NAME}" "${PROGRAM_MARKER_TEXT}"
  !insertmacro WRITE_PROGRAM_FILE "uninstall.exe" "${UNINSTALLER}" "${UNINSTALL_MARKER_NAME}" "${UNINSTALL_MARKER_TEXT}"
  !insertmacro MOVE_INTO_PLACE "tolvaskern.exe"
  !insertmacro MOVE_INTO_PLACE "uninstall.exe"

  ; The new copy is whole: the shortcuts and the registration switch to it before anything of the
  ; earlier copy goes, so that whenever the setup stops they name a whole copy. It stays from here.
  StrCpy $Undo 0
  ${If} $R3 != ""
    ; A folder the setup made for the earlier copy that holds this one stays the setup's.
    StrLen $0 "$R4\"
    StrCpy $1 "$INSTDIR\" $0
    ${If} $R4 != ""
    ${AndIf} $1 == "$R4\"
      StrCpy $R0 $R4
    ${EndIf}
    Call SwitchDesktopShortcut
  ${EndIf}
  !insertmacro PLACE_SHORTCUT "$SMPROGRAMS"
  ; Until the earlier copy is gone its folder is recorded with the registration: a setup or an
  ; uninstall after this one stopped finishes its removal (FinishEarlierRemoval).
  ${If} $R3 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${EARLIER_FOLDER_VALUE}" "$R3"
    ${If} $R4 != ""
      WriteRegStr HKLM "${UNINSTALL_KEY}" "${EARLIER_CREATED_FOLDER_VALUE}" "$R4"
    ${Else}
      DeleteRegValue HKLM "${UNINSTALL_KEY}" "${EARLIER_CREATED_FOLDER_VALUE}"
    ${EndIf}
  ${EndIf}
  ; Where the copy is, together: the earlier copy these values may still name is whole as well.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tolvaskern.exe,0"
  ; The installation folder itself when the setup made only that one, as it does the default
  ; folder. A reinstall into the same folder keeps what the first install made.
  ${If} $R0 != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}" "$R0"
  ${ElseIf} $R6 <> 1
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${CREATED_FOLDER_VALUE}"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Apps & Features reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $R3 != ""
    DetailPrint "移除 $R3 中的 ${DISPLAY_NAME}"
    ; Its program first: while that cannot go (it was started meanwhile), nothing else does, and
    ; the earlier copy stays whole with its uninstaller (FolderStayed names it), for the next
    ; setup to remove.
    Delete "$R3\tolvaskern.exe"
    ${IfNot} ${FileExists} "$R3\tolvaskern.exe"
      ; The new copy's folder may lie in the earlier one's, or hold it.
      Call RemoveProgramFiles
    ${EndIf}
    Call FolderStayed
    ; The record goes with the earlier copy's uninstaller.
    Push "$R3\uninstall.exe"
    Push "${UNINSTALL_MARKER_NAME}"
    Push "${UNINSTALL_MARKER_TEXT}"
    Call HasMark
    Pop $0
    ${If} $0 <> 1
      DeleteRegValue HKLM "${UNINSTALL_KEY}" "${EARLIER_FOLDER_VALUE}"
      DeleteRegValue HKLM "${UNINSTALL_KEY}" "${EARLIER_CREATED_FOLDER_VALUE}"
    ${EndIf}
  ${EndIf}
  ${If} $R8 != ""
    StrCpy $R8 $R8 "" 1
    DetailPrint "原安装位置未能全部删除，仍保留：$R8"
    MessageBox MB_OK|MB_ICONINFORMATION "${DISPLAY_NAME} 已安装到 $INSTDIR。$\r$\n$\r$\n原安装位置未能全部删除，仍保留：$\r$\n$R8" /SD IDOK
    ${If} ${Silent}
      !insertmacro WRITE_STDERR "tolvaskern setup: installed into $INSTDIR; the earlier installation could not be removed entirely; still there: $R8"
    ${EndIf}
    SetErrorLevel 3
  ${EndIf}
  Return

  failed:
  Call Failed
  Abort "安装失败：$StepText"
SectionEnd

Section "桌面快捷方式" SectionDesktop
  !insertmacro PLACE_SHORTCUT "$DESKTOP"
SectionEnd

; In a move, before the earlier copy goes: its desktop shortcut names the new copy's program, or
; goes when the box is unticked.
Function SwitchDesktopShortcut
  ${If} ${SectionIsSelected} ${SectionDesktop}
    !insertmacro PLACE_SHORTCUT "$DESKTOP"
  ${Else}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
FunctionEnd

; Why nothing can be written into the folder $0 (a full path as FullFolder gives it), into $1 for a
; silent run's line and $2 for the folder page's box ("" both when nothing stands in the way): a file
; stands where it or a folder above it would be, its drive is not there, or its share does not
; answer. The walk up ends at the root: above "\\server\share" lies "\", the current drive's root,
; which says nothing of the share.
Function WhyNoFolder
  Push $3
  Push $4
  StrCpy $1 ""
  StrCpy $2 ""
  StrCpy $3 $0
  ${Do}
    Push $3
    Call IsRoot
    Pop $4
    ${If} $4 = 1
      ; By its name with "\": "X:" alone names the current folder of the drive.
      StrCpy $4 "$3\"
      System::Call 'kernel32::GetFileAttributesW(w r4) i .r4'
      ${If} $4 = -1
        StrCpy $4 $3 2
        ${If} $4 == "\\"
          StrCpy $1 "the share $3 does not answer"
          StrCpy $2 "共享文件夹 $3 无法访问。"
        ${Else}
          StrCpy $1 "its drive is not there"
          StrCpy $2 "驱动器 $3 不存在。"
        ${EndIf}
      ${EndIf}
      ${ExitDo}
    ${EndIf}
    System::Call 'kernel32::GetFileAttributesW(w r3) i .r4'
    ${If} $4 <> -1
      IntOp $4 $4 & 0x10
      ${If} $4 = 0
        StrCpy $1 "$3 is a file"
        StrCpy $2 "$3 是一个文件。"
      ${EndIf}
      ${ExitDo}
    ${EndIf}
    ${GetParent} "$3" $3
  ${Loop}
  Pop $4
  Pop $3
FunctionEnd

; Why the setup cannot install into the folder $0, into $1 for a silent run's line and $2 for the
; folder page's box ("" both when it can): no full path, nothing can be written there (WhyNoFolder),
; a folder no installation can be (the one test the registered folder passes, so that the setup
; never installs where it would not find its copy again), or a tolvaskern.exe or uninstall.exe
; there of another program's. A folder the registration names holds this program's files by its
; word: an older release's carry no marker, and are written over in place. $0 becomes the folder in
; its plain spelling, as Windows resolves it when it is a full path: what $INSTDIR is to be (NSIS
; drops a "/" and the ":" of a path written into it).
Function WhyNotHere
  Push $3
  Push $R7
  StrCpy $1 ""
  StrCpy $2 ""
  Push $0
  Call PlainFolder
  Pop $0
  Call IsFullPath
  ${If} $3 = 0
    StrCpy $1 "$0 is not a full path of a folder"
    StrCpy $2 "$0 不是文件夹的完整路径。"
    Goto done
  ${EndIf}
  Call FullFolder
  ${If} $0 == ""
    StrCpy $1 "the path is too long"
    StrCpy $2 "路径太长。"
    Goto done
  ${EndIf}
  Call WhyNoFolder
  ${If} $1 != ""
    Goto done
  ${EndIf}
  Call IsSystemOrProfileFolder
  ${If} $1 = 1
    ; A drive's root by its own name: "X:" alone names the drive's current folder.
    StrLen $3 $0
    ${IfThen} $3 = 2 ${|} StrCpy $0 "$0\" ${|}
    StrCpy $1 "$0 is a system, root or profile folder"
    StrCpy $2 "$0 是系统文件夹、根目录或用户配置文件夹。"
    Goto done
  ${EndIf}
  StrCpy $1 ""
  Call RegisteredFolder
  StrCpy $3 0
  ${If} $R7 != ""
    Push $R7
    Push $0
    Call SameFolder
    Pop $3
  ${EndIf}
  ${If} $3 <> 1
    Call UnmarkedFile
    ${If} $3 == ""
    ${ElseIf} ${FileExists} "$3\*.*"
      StrCpy $1 "$3 is another program's folder"
      StrCpy $2 "$3 是其他程序的文件夹。"
    ${Else}
      StrCpy $1 "$3 is another program's file"
      StrCpy $2 "$3 属于其他程序。"
    ${EndIf}
  ${EndIf}
  done:
  Pop $R7
  Pop $3
FunctionEnd

; The folder page's Next refuses a folder the setup cannot install into, saying why.
Function DirectoryLeave
  StrCpy $0 $INSTDIR
  Call WhyNotHere
  ${If} $1 != ""
    MessageBox MB_OK|MB_ICONSTOP "无法安装到 $0：$\r$\n$2"
    Abort
  ${EndIf}
  StrCpy $INSTDIR $0
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; The folder: the one /D= names; else the registered installation's when the registration names
  ; one; else the default one.
  Call RequestedFolder
  ${If} $0 == ""
    Call FindRegisteredCopy
    ${If} $R7 != ""
      StrCpy $0 $R7
    ${Else}
      StrCpy $0 "$PROGRAMFILES64\tolvaskern"
    ${EndIf}
  ${EndIf}
  ; An interactive run refuses it on the folder page, where the user can choose another.
  ${If} ${Silent}
    Call WhyNotHere
    ${If} $1 != ""
      !insertmacro WRITE_STDERR "tolvaskern setup: cannot install into $0: $1. Nothing was changed."
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Else}
    Push $0
    Call PlainFolder
    Pop $0
  ${EndIf}
  StrCpy $INSTDIR $0
  ; Over an installed copy without its desktop shortcut the user had unticked it (or removed it):
  ; the box starts unticked again.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

; NSIS's own stop while this run wrote: a file it could not write (Cancel on its box, or a silent
; run) or not extract whole.
Function .onInstFailed
  ${If} $Undo = 1
    Call Failed
  ${EndIf}
FunctionEnd
