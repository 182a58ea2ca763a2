/* The uninstall launcher's reading of its own path (packaging/windows/launcher.c, built in here
 * with its entry point renamed): which folder it hands on, and which it refuses. Built and run
 * under Wine by tests/windows/package_checks.mjs; prints one line per wrong case and ends with 1
 * when there was one. */
#define UNINSTALL_LAUNCHER
#define wWinMain launcher_main
#include "../../packaging/windows/launcher.c"
#undef wWinMain

#include <stdio.h>

int wmain(void) {
  struct {
    const wchar_t *path;
    const wchar_t *folder; /* NULL: refused */
  } cases[] = {
      {L"C:\\Program Files\\tolvaskern\\uninstall.exe", L"C:\\Program Files\\tolvaskern"},
      {L"\\\\?\\C:\\tk\\uninstall.exe", L"C:\\tk"},
      {L"\\\\server\\share\\x\\uninstall.exe", L"\\\\server\\share\\x"},
      {L"\\\\?\\UNC\\server\\share\\x\\uninstall.exe", L"\\\\server\\share\\x"},
      {L"\\\\?\\unc\\server\\share\\x\\y\\uninstall.exe", L"\\\\server\\share\\x\\y"},
      /* Wine's spelling of a program started from a share. */
      {L"UNC\\server\\share\\x\\uninstall.exe", NULL},
      {L"\\\\?\\Volume{0f1e2d3c-0000-0000-0000-100000000000}\\tk\\uninstall.exe", NULL},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\tk\\uninstall.exe", NULL},
      {L"\\\\.\\C:\\tk\\uninstall.exe", NULL},
      /* Roots: a drive's, a share's. */
      {L"C:\\uninstall.exe", NULL},
      {L"\\\\?\\C:\\uninstall.exe", NULL},
      {L"\\\\server\\share\\uninstall.exe", NULL},
      {L"\\\\?\\UNC\\server\\share\\uninstall.exe", NULL},
      {L"\\\\?\\UNC\\server\\uninstall.exe", NULL},
      {L"\\\\\\share\\x\\uninstall.exe", NULL},
      {L"C:tk\\uninstall.exe", NULL},
      {L"uninstall.exe", NULL},
  };
  int failed = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    wchar_t folder[512];
    wcscpy(folder, cases[i].path);
    int taken = installation_folder(folder);
    if (cases[i].folder ? !taken || wcscmp(folder, cases[i].folder) != 0 : taken) {
      printf("%ls: %ls, not %ls\n", cases[i].path, taken ? folder : L"refused", cases[i].folder ? cases[i].folder : L"refused");
      failed = 1;
    }
  }
  return failed;
}
