; What the setup program (tolvaskern.nsi) and the uninstaller (uninstall.nsi) share: names, the
; registration key, the line a silent run writes to its caller, the test for a running copy, and
; the removal of an installation folder's program files with the account of what stayed there.
!include LogicLib.nsh
!include FileFunc.nsh

!define DISPLAY_NAME "柯岚舟"
!define PUBLISHER "tolvaskern"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvaskern"
!define SHORTCUT "${DISPLAY_NAME}.lnk"
; The outermost folder of the installation folder that the setup made, the installation folder
; itself among them (absent: none), so that the uninstaller leaves no empty folder of its own
; behind and tells when one stays.
!define CREATED_FOLDER_VALUE "CreatedFolder"
; While a move removes the earlier copy: that copy's folder and its CREATED_FOLDER_VALUE, written
; with the switch and removed once the copy is gone, so that a setup or uninstall after a move
; that stopped midway finishes the removal (FinishEarlierRemoval).
!define EARLIER_FOLDER_VALUE "EarlierFolder"
!define EARLIER_CREATED_FOLDER_VALUE "EarlierCreatedFolder"

; Writes a line to the caller's standard error, where a silent run has nothing else to say it.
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

; Defines the function <PREFIX>CheckNotRunning ("" in an installer's code, "un." in an
; uninstaller's): whether tolvaskern.exe in $INSTDIR runs, asking the user to close it and retry.
; A running image cannot be opened for writing. $0 is 0 when the program is free (or absent), 1
; when it still runs: the user cancelled, or a silent run, which then writes STDERR_TEXT for its
; caller. The caller then stops before it has changed anything.
!macro CHECK_NOT_RUNNING_FUNCTION PREFIX ACTION STDERR_TEXT
Function ${PREFIX}CheckNotRunning
  StrCpy $0 0
  IfFileExists "$INSTDIR\tolvaskern.exe" 0 free
  retry:
  ClearErrors
  FileOpen $1 "$INSTDIR\tolvaskern.exe" a
  IfErrors 0 writable
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${DISPLAY_NAME} 正在运行。请先关闭它，然后点击“重试”继续${ACTION}。" /SD IDCANCEL IDRETRY retry
  ${If} ${Silent}
    !insertmacro WRITE_STDERR "${STDERR_TEXT}"
  ${EndIf}
  StrCpy $0 1
  Return
  writable:
  FileClose $1
  free:
FunctionEnd
!macroend

; Defines <PREFIX>PlainFolder: the path pushed in its plain spelling, popped: "/" as "\", without
; the "\\?\" prefix, and "\\?\UNC\server\share" as "\\server\share". Windows takes these spellings
; for one folder; what the setup writes (registration, shortcuts) and compares is the plain one.
!macro PLAIN_FOLDER_FUNCTION PREFIX
Function ${PREFIX}PlainFolder
  Exch $0
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${If} $2 == "/"
      StrCpy $2 $0 $1
      IntOp $1 $1 + 1
      StrCpy $0 $0 "" $1
      StrCpy $0 "$2\$0"
    ${Else}
      IntOp $1 $1 + 1
    ${EndIf}
  ${Loop}
  Pop $2
  StrCpy $1 $0 8
  ${If} $1 == "\\?\UNC\"
    StrCpy $0 $0 "" 8
    StrCpy $0 "\\$0"
  ${Else}
    StrCpy $1 $0 4
    ${If} $1 == "\\?\"
      StrCpy $0 $0 "" 4
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Defines <PREFIX>FolderId: the volume serial number and file index of the existing file or folder
; pushed, popped as "<volume>:<high>:<low>" ("" when it cannot be opened). A link is followed.
!macro FOLDER_ID_FUNCTION PREFIX
Function ${PREFIX}FolderId
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  ; No access asked, every sharing mode, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS (folders).
  System::Call 'kernel32::CreateFileW(w r0, i 0, i 7, p 0, i 3, i 0x02000000, p 0) p .r1'
  StrCpy $0 ""
  ; BY_HANDLE_FILE_INFORMATION, 52 bytes. A handle that could not be opened fails the call.
  System::Alloc 52
  Pop $2
  System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
  ${If} $3 <> 0
    System::Call '*$2(i, i, i, i, i, i, i, i .r4, i, i, i, i .r5, i .r6)'
    StrCpy $0 "$4:$5:$6"
  ${EndIf}
  System::Free $2
  System::Call 'kernel32::CloseHandle(p r1)'
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

; Defines <PREFIX>SameFolder: whether the two folders pushed are one, popped as 1 or 0. One folder
; is one folder however it is spelled: case does not count, nor a trailing "\", a "." segment, a
; name's short (8.3) form or the "\\?\" prefix; two existing folders are one when their file IDs
; are. A registration and the folder a program runs from may name one folder differently.
; Needs <PREFIX>PlainFolder and <PREFIX>FolderId.
!macro SAME_FOLDER_FUNCTION PREFIX
Function ${PREFIX}SameFolder
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $1
  Call ${PREFIX}PlainFolder
  Pop $1
  Push $0
  Call ${PREFIX}PlainFolder
  Pop $0
  GetFullPathName /SHORT $2 $0
  GetFullPathName /SHORT $3 $1
  ${If} $0 == $1
    StrCpy $0 1
  ${ElseIf} $2 != ""
  ${AndIf} $2 == $3
    StrCpy $0 1
  ${Else}
    Push $0
    Call ${PREFIX}FolderId
    Pop $2
    Push $1
    Call ${PREFIX}FolderId
    Pop $3
    ${If} $2 != ""
    ${AndIf} $2 == $3
      StrCpy $0 1
    ${Else}
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Exch $0
  Exch
  Pop $1
FunctionEnd
!macroend

; Defines <PREFIX>IsRoot: whether the folder pushed (a full path in its plain spelling, without a
; trailing "\") is a root, a drive "X:" or a share "\\server\share", popped as 1 or 0. A root is never
; a folder the setup made: an empty drive holds no entry for "X:\*.*" to match, as an existing
; folder holds "." and "..", so a walk up that asks FileExists must stop there.
!macro IS_ROOT_FUNCTION PREFIX
Function ${PREFIX}IsRoot
  Exch $0
  Push $1
  StrCpy $1 $0 2
  ${If} $1 == "\\"
    StrCpy $0 $0 "" 2
    ${GetParent} "$0" $0
    ${GetParent} "$0" $0
  ${Else}
    StrCpy $0 $0 "" 2
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd
!macroend

; The four functions above, for an installer's code ("") or an uninstaller's ("un.").
!macro FOLDER_COMPARISON_FUNCTIONS PREFIX
!insertmacro PLAIN_FOLDER_FUNCTION "${PREFIX}"
!insertmacro FOLDER_ID_FUNCTION "${PREFIX}"
!insertmacro SAME_FOLDER_FUNCTION "${PREFIX}"
!insertmacro IS_ROOT_FUNCTION "${PREFIX}"
!macroend

; Defines <PREFIX>HasMark: whether a file carries a marker of this program's, popped as 1 or 0;
; pushed: the file, then the marker's resource name (RCDATA), then its text. The resource must hold
; exactly the text and a zero byte. The file is mapped as data only: nothing of it runs, and no DLL
; of its is loaded. scripts/package-windows builds the markers into tolvaskern.exe and uninstall.exe.
!macro HAS_MARK_FUNCTION PREFIX
Function ${PREFIX}HasMark
  Exch $2
  Exch
  Exch $1
  Exch 2
  Exch $0
  Push $3
  Push $4
  Push $5
  ; LOAD_LIBRARY_AS_DATAFILE
  System::Call 'kernel32::LoadLibraryExW(w r0, p 0, i 2) p .r3'
  StrCpy $0 0
  ${If} $3 P<> 0
    ; RT_RCDATA
    System::Call 'kernel32::FindResourceW(p r3, w r1, p 10) p .r4'
    ${If} $4 P<> 0
      System::Call 'kernel32::SizeofResource(p r3, p r4) i .r5'
      ; The text with its closing zero.
      StrLen $0 $2
      IntOp $0 $0 + 1
      ${If} $5 = $0
        System::Call 'kernel32::LoadResource(p r3, p r4) p .r4'
        System::Call 'kernel32::LockResource(p r4) p .r4'
        StrCpy $0 0
        ${If} $4 P<> 0
          System::Call '*$4(&m$5 .r5)'
          ${If} $5 S== $2
            StrCpy $0 1
          ${EndIf}
        ${EndIf}
      ${Else}
        StrCpy $0 0
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r3)'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Exch $0
  Exch 2
  Pop $1
  Pop $2
FunctionEnd
!macroend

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

; Within the walks below: whether the folder $0 is KEEP or holds it, into $1 (1 or 0). KEEP: the
; folder of a new installation while the setup removes an earlier one ("" in the uninstaller); it
; stays, as do the folders above it, and is no remainder of the earlier one.
!macro HOLDS_KEPT_FOLDER KEEP
  StrCpy $1 0
  !if "${KEEP}" != ""
    StrLen $1 "$0\"
    StrCpy $1 "${KEEP}\" $1
    ${If} "${KEEP}" != ""
    ${AndIf} $1 == "$0\"
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
  !endif
!macroend

; Whether $R4, the outermost folder the setup made, holds the installation folder $R3 (or is it),
; into $0 (1 or 0). Only then are the folders between them the setup's.
!macro MADE_ABOVE
  StrLen $0 "$R4\"
  StrCpy $1 "$R3\" $0
  ${If} $R4 != ""
  ${AndIf} $1 == "$R4\"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

; Defines <PREFIX>RemoveProgramFiles: removes from the installation folder $R3 only what the setup
; put there, once the caller has removed its program (tolvaskern.exe, which goes first): the
; uninstaller when it carries its mark; the folder itself only when it is then empty, since a user
; may have chosen a folder that holds other files; so do the folders above it up to $R4, the
; outermost one the setup made ("" when none is known), never a root (an earlier setup recorded an
; empty drive's); none of them that holds KEEP (HOLDS_KEPT_FOLDER). Needs <PREFIX>IsRoot and
; <PREFIX>HasMark.
!macro REMOVE_PROGRAM_FILES_FUNCTION PREFIX KEEP
Function ${PREFIX}RemoveProgramFiles
  Push $0
  Push $1
  ; The uninstaller here is the copy a running uninstall.exe put in its own place; when that could
  ; not move away, its file stays, and the caller then learns that the folder stayed.
  Push "$R3\uninstall.exe"
  Push "${UNINSTALL_MARKER_NAME}"
  Push "${UNINSTALL_MARKER_TEXT}"
  Call ${PREFIX}HasMark
  Pop $0
  ${IfThen} $0 = 1 ${|} Delete "$R3\uninstall.exe" ${|}
  RMDir "$R3"
  !insertmacro MADE_ABOVE
  ${If} $0 = 1
    StrCpy $0 "$R3"
    ${DoUntil} $0 == $R4
      ${GetParent} "$0" $0
      ${If} $0 == ""
        ${Break}
      ${EndIf}
      Push $0
      Call ${PREFIX}IsRoot
      Pop $1
      ${IfThen} $1 = 1 ${|} ${Break} ${|}
      !insertmacro HOLDS_KEPT_FOLDER "${KEEP}"
      ${IfThen} $1 = 1 ${|} ${Break} ${|}
      RMDir "$0"
    ${Loop}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend

; Defines <PREFIX>FolderStayed: what stayed of the installation folder $R3 once its program files
; were removed, added to $R8 as " <path>;" items. A folder the user chose that held files of their
; own before the setup came stays with them, which is no failure; the folders the setup made (from
; $R3 up to $R4, as for RemoveProgramFiles) must go, and the innermost that stays is named, unless
; it holds KEEP (HOLDS_KEPT_FOLDER) or is a root. Needs <PREFIX>IsRoot.
!macro FOLDER_STAYED_FUNCTION PREFIX KEEP
Function ${PREFIX}FolderStayed
  Push $0
  Push $1
  ${If} ${FileExists} "$R3\tolvaskern.exe"
    StrCpy $R8 "$R8 $R3\tolvaskern.exe;"
  ${EndIf}
  ${If} ${FileExists} "$R3\uninstall.exe"
    StrCpy $R8 "$R8 $R3\uninstall.exe;"
  ${EndIf}
  !insertmacro MADE_ABOVE
  ${If} $0 = 1
    StrCpy $0 "$R3"
    ${Do}
      Push $0
      Call ${PREFIX}IsRoot
      Pop $1
      ${IfThen} $1 = 1 ${|} ${Break} ${|}
      ${If} ${FileExists} "$0\*.*"
        !insertmacro HOLDS_KEPT_FOLDER "${KEEP}"
        ${IfThen} $1 = 0 ${|} StrCpy $R8 "$R8 $0;" ${|}
        ${Break}
      ${EndIf}
      ${If} $0 == $R4
        ${Break}
      ${EndIf}
      ${GetParent} "$0" $0
    ${LoopUntil} $0 == ""
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend

; Within IsSystemOrProfileFolder: $1 becomes 1 when $0 is FOLDER.
!macro SAME_AS_SYSTEM_FOLDER PREFIX FOLDER
  ${If} $1 = 0
  ${AndIf} "${FOLDER}" != ""
    Push $0
    Push "${FOLDER}"
    Call ${PREFIX}SameFolder
    Pop $1
  ${EndIf}
!macroend

!macro IS_SYSTEM_OR_PROFILE_FOLDER_FUNCTION PREFIX
; Whether the folder $0 (a full path without a trailing "\") is one no installation of this program
; can be: a drive or share root, the Windows folder or one inside it, a folder of programs, common
; files or all users' data itself, the profiles folder or a user's profile. Into $1 (1 or 0).
Function ${PREFIX}IsSystemOrProfileFolder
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
    Call ${PREFIX}SameFolder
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
    Call ${PREFIX}SameFolder
    Pop $1
  ${EndIf}
  ; $APPDATA is all users' (SetShellVarContext all): ProgramData.
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $3
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $PROFILE
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $PROGRAMFILES32
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $PROGRAMFILES64
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $COMMONFILES32
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $COMMONFILES64
  !insertmacro SAME_AS_SYSTEM_FOLDER "${PREFIX}" $APPDATA
  Pop $3
  Pop $2
FunctionEnd
!macroend

!macro IS_FULL_PATH_FUNCTION PREFIX
; Whether $0 is a full path: "X:\..." or "\\server\share...", into $3 (1 or 0).
Function ${PREFIX}IsFullPath
  Push $4
  StrCpy $3 $0 2 1
  StrCpy $4 $0 2
  ${If} $3 == ":\"
  ${OrIf} $4 == "\\"
    StrCpy $3 1
  ${Else}
    StrCpy $3 0
  ${EndIf}
  Pop $4
FunctionEnd
!macroend

!macro FULL_FOLDER_FUNCTION PREFIX
; The full path $0 as Windows resolves it, into $0 ("" when it cannot): "." and ".." resolved, no "\"
; at the end ("C:\" becomes "C:"). NSIS's GetFullPathName would want the path to exist.
Function ${PREFIX}FullFolder
  Push $1
  System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
  ${If} $1 = 0
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    StrCpy $0 ""
  ${EndIf}
  ${DoWhile} $0 != ""
    StrCpy $1 $0 1 -1
    ${IfThen} $1 != "\" ${|} ${ExitDo} ${|}
    StrCpy $0 $0 -1
  ${Loop}
  Pop $1
FunctionEnd
!macroend

; Defines <PREFIX>CheckedFolder: the folder $0 when an installation can be there, into $0 ("" when
; it cannot): an existing folder by an absolute path, "." and ".." resolved (what is taken is the
; folder named), no link (whose target a removal would otherwise reach), no drive root and no
; system or profile folder.
!macro CHECKED_FOLDER_FUNCTION PREFIX
Function ${PREFIX}CheckedFolder
  Push $1
  Push $2
  Push $3
  Push $0
  Call ${PREFIX}PlainFolder
  Pop $0
  Call ${PREFIX}IsFullPath
  ${IfThen} $3 = 0 ${|} StrCpy $0 "" ${|}
  ${If} $0 != ""
    Call ${PREFIX}FullFolder
  ${EndIf}
  ${If} $0 != ""
    System::Call 'kernel32::GetFileAttributesW(w r0) i .r1'
    IntOp $2 $1 & 0x10
    IntOp $3 $1 & 0x400
    ${If} $1 = -1
    ${OrIf} $2 = 0
    ${OrIf} $3 <> 0
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  ${If} $0 != ""
    Call ${PREFIX}IsSystemOrProfileFolder
    ${IfThen} $1 = 1 ${|} StrCpy $0 "" ${|}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend

; The folder checks above, for an installer's code ("") or an uninstaller's ("un."). Need
; <PREFIX>PlainFolder and <PREFIX>SameFolder (FOLDER_COMPARISON_FUNCTIONS).
!macro FOLDER_CHECK_FUNCTIONS PREFIX
!insertmacro IS_SYSTEM_OR_PROFILE_FOLDER_FUNCTION "${PREFIX}"
!insertmacro IS_FULL_PATH_FUNCTION "${PREFIX}"
!insertmacro FULL_FOLDER_FUNCTION "${PREFIX}"
!insertmacro CHECKED_FOLDER_FUNCTION "${PREFIX}"
!macroend

; Defines <PREFIX>EarlierFolder: the folder a move recorded for its earlier copy, into $R3 ("" when
; none is recorded or it cannot be taken), with the outermost folder the setup made for that copy
; into $R4. It is taken only as the move took it: a folder an installation can be (CheckedFolder),
; neither the registered one nor $INSTDIR, which are the installation's; whether it holds this
; program's uninstaller is for the caller to ask.
!macro EARLIER_FOLDER_FUNCTION PREFIX
Function ${PREFIX}EarlierFolder
  Push $0
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "${EARLIER_FOLDER_VALUE}"
  ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "${EARLIER_CREATED_FOLDER_VALUE}"
  StrCpy $R3 ""
  ${If} $0 != ""
    Call ${PREFIX}CheckedFolder
    StrCpy $R3 $0
  ${EndIf}
  ${If} $R3 != ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    Push $0
    Push $R3
    Call ${PREFIX}SameFolder
    Pop $0
    ${If} $0 <> 1
      Push $INSTDIR
      Push $R3
      Call ${PREFIX}SameFolder
      Pop $0
    ${EndIf}
    ${IfThen} $0 = 1 ${|} StrCpy $R3 "" ${|}
  ${EndIf}
  Pop $0
FunctionEnd
!macroend

; Defines <PREFIX>FinishEarlierRemoval: removes what a move that stopped after its switch left of
; its earlier copy (EarlierFolder), as the move would have, when the folder holds this program's
; uninstaller: the program first, when it carries its mark, and while it stays nothing else does;
; then RemoveProgramFiles, which takes only a marked uninstaller and empty folders, so that the
; user's files stay; what stayed is added to $R8 (FolderStayed). A folder without program files
; only loses the empty folders made for it; any other is left alone. The record goes once no
; uninstaller of this program's is there. Needs <PREFIX>EarlierFolder, <PREFIX>HasMark,
; <PREFIX>RemoveProgramFiles and <PREFIX>FolderStayed.
!macro FINISH_EARLIER_REMOVAL_FUNCTION PREFIX
Function ${PREFIX}FinishEarlierRemoval
  Push $0
  Push $R3
  Push $R4
  Call ${PREFIX}EarlierFolder
  StrCpy $0 0
  ${If} $R3 != ""
    Push "$R3\uninstall.exe"
    Push "${UNINSTALL_MARKER_NAME}"
    Push "${UNINSTALL_MARKER_TEXT}"
    Call ${PREFIX}HasMark
    Pop $0
    ${If} $0 = 1
      Push "$R3\tolvaskern.exe"
      Push "${PROGRAM_MARKER_NAME}"
      Push "${PROGRAM_MARKER_TEXT}"
      Call ${PREFIX}HasMark
      Pop $0
      ${IfThen} $0 = 1 ${|} Delete "$R3\tolvaskern.exe" ${|}
      ${IfNot} ${FileExists} "$R3\tolvaskern.exe"
        Call ${PREFIX}RemoveProgramFiles
      ${EndIf}
      Call ${PREFIX}FolderStayed
      Push "$R3\uninstall.exe"
      Push "${UNINSTALL_MARKER_NAME}"
      Push "${UNINSTALL_MARKER_TEXT}"
      Call ${PREFIX}HasMark
      Pop $0
    ${ElseIfNot} ${FileExists} "$R3\tolvaskern.exe"
      ; Stopped once its files had gone: only the empty folders made for it are left of it.
      ${IfNot} ${FileExists} "$R3\uninstall.exe"
        Call ${PREFIX}RemoveProgramFiles
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $0 <> 1
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${EARLIER_FOLDER_VALUE}"
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "${EARLIER_CREATED_FOLDER_VALUE}"
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $0
FunctionEnd
!macroend
