; What the setup program (tolvaskern.nsi) and the uninstaller (uninstall.nsi) share: names, the
; registration key, the line a silent run writes to its caller, and the test for a running copy.
!include LogicLib.nsh

!define DISPLAY_NAME "柯岚舟"
!define PUBLISHER "tolvaskern"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tolvaskern"
!define SHORTCUT "${DISPLAY_NAME}.lnk"
; The outermost folder of the installation folder that the setup made, the installation folder
; itself among them (absent: none), so that the uninstaller leaves no empty folder of its own
; behind and tells when one stays.
!define CREATED_FOLDER_VALUE "CreatedFolder"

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
