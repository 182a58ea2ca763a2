/* Holds a file open as a reader that lets others read and write it but not delete it, as a
 * scanner or backup tool may: writing it succeeds, removing it fails. Built and run under Wine by
 * tests/windows/package_checks.mjs: hold_file FILE SIGNAL creates SIGNAL once the file is held and
 * then waits until it is ended; ends with 1 when the file cannot be opened. */
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) return 2;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE signal = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
  if (signal == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(signal);
  Sleep(INFINITE);
  return 0;
}
