/* The setup program and uninstall.exe (scripts/package-windows builds this file twice: with
 * UNINSTALL_LAUNCHER for uninstall.exe). Each carries an NSIS program as a resource (RCDATA 1),
 * writes it into a fresh folder of its own under TEMP, runs it there with its own arguments, waits
 * for it and ends with its exit code.
 * Why: an NSIS program's start loads DLLs such as version.dll and uxtheme.dll from the folder it
 * runs from, which for a setup in Downloads is a folder anyone's download can put files in. This
 * launcher searches System32 only, and its NSIS program runs from a folder nobody else wrote to.
 * That folder is its TEMP as well: NSIS writes its plug-ins (System.dll) into a folder it makes
 * under TEMP and loads them from there, which under the user's own TEMP any of the user's
 * unelevated programs could replace first.
 * uninstall.exe acts only on the folder it sits in, and refuses (exit code 2, nothing changed) when
 * it cannot name that folder by a drive letter or a share: NSIS would quietly take its default
 * folder, the registered installation's, instead of a folder without a root.
 * uninstall.exe first moves its own running file out of the installation folder (a running
 * program's file can be renamed, not deleted), so that it can wait for the removal, answer with
 * its result and still let the folder go; the NSIS uninstall program deletes the moved file once
 * all have ended. A copy of it takes its place at once, so that the registration names an
 * uninstaller that runs until the uninstaller proper removes the registration, then the copy. A
 * rename stays on its volume: with TEMP on another one, the file goes into a folder of its own
 * made at the root of the installation's volume instead, which no setup records as made and no
 * uninstall removes or names. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <sddl.h>
#include <wchar.h>

#ifdef UNINSTALL_LAUNCHER
#define PAYLOAD_NAME L"uninstall.exe"
#else
#define PAYLOAD_NAME L"setup.exe"
#endif
/* The name uninstall.exe takes in its temporary folder. */
#define MOVED_NAME L"launcher.exe"
/* The name the copy that takes uninstall.exe's place is written under, beside it, and renamed
 * from once whole: the setup's own name for a program file it is writing, which it clears. */
#define COPY_NAME L"~setup-writing.uninstall.exe"
/* The folder at the root of the installation's volume that uninstall.exe moved into, for the
 * uninstaller proper's clean-up (uninstall.nsi); unset when it moved into its temporary folder. */
#define VOLUME_FOLDER_VARIABLE L"TOLVASKERN_UNINSTALL_VOLUME_FOLDER"

/* Exit codes of the launcher's own failures: NSIS uses 1 (cancelled) and 2 (aborted). */
#define EXIT_NOT_STARTED 2

static int is_silent(const wchar_t *args) {
  for (const wchar_t *p = args; (p = wcsstr(p, L"/S")) != NULL; p += 2) {
    if ((p == args || p[-1] == L' ' || p[-1] == L'\t') && (p[2] == 0 || p[2] == L' ' || p[2] == L'\t')) return 1;
  }
  return 0;
}

/* A silent run has only standard error to say why; otherwise a box. user32 comes from System32,
 * as every DLL loaded after the start does. */
static int fail(const wchar_t *args, const char *line, const wchar_t *text) {
  if (is_silent(args)) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == NULL || err == INVALID_HANDLE_VALUE) {
      AttachConsole(ATTACH_PARENT_PROCESS);
      err = GetStdHandle(STD_ERROR_HANDLE);
    }
    DWORD written;
    if (err != NULL && err != INVALID_HANDLE_VALUE) {
      WriteFile(err, line, (DWORD)strlen(line), &written, NULL);
      WriteFile(err, "\r\n", 2, &written, NULL);
    }
  } else {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    typedef int(WINAPI * MessageBoxWFn)(HWND, LPCWSTR, LPCWSTR, UINT);
    MessageBoxWFn box = user32 ? (MessageBoxWFn)(void *)GetProcAddress(user32, "MessageBoxW") : NULL;
    if (box) box(NULL, text, L"\x67ef\x5c9a\x821f", MB_OK | MB_ICONSTOP);
  }
  return EXIT_NOT_STARTED;
}

/* The arguments as the launcher got them: its command line past the program name, which Windows
 * splits at the first space outside quotes. */
static const wchar_t *own_arguments(void) {
  const wchar_t *p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

/* A new folder "~nsu<unique>.tmp" directly under base (which ends in "\"), made by this call (an
 * existing one is never taken), into folder. TEMP is the user's: the folder lets only
 * administrators and the system write, so that the user's own unelevated programs cannot put a
 * DLL beside the NSIS program between its writing and its start. */
static int make_own_folder_in(const wchar_t *base, wchar_t *folder, size_t size) {
  SECURITY_ATTRIBUTES security = {sizeof security, NULL, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                            &security.lpSecurityDescriptor, NULL))
    return 0;
  int made = 0;
  DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 100 && !made; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    _snwprintf(folder, size, L"%ls~nsu%08lX.tmp", base, (unsigned long)seed);
    folder[size - 1] = 0;
    if (CreateDirectoryW(folder, &security)) made = 1;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  LocalFree(security.lpSecurityDescriptor);
  return made;
}

/* make_own_folder_in TEMP. */
static int make_own_folder(wchar_t *folder, size_t size) {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return 0;
  return make_own_folder_in(temp, folder, size);
}

/* The NSIS program's TEMP and TMP, and those of whatever it starts: the launcher's own folder. */
static int hand_on_own_folder_as_temp(const wchar_t *folder) {
  return SetEnvironmentVariableW(L"TEMP", folder) && SetEnvironmentVariableW(L"TMP", folder);
}

/* folder\name into out, when it fits. */
static int join(wchar_t *out, size_t size, const wchar_t *folder, const wchar_t *name) {
  int length = _snwprintf(out, size, L"%ls\\%ls", folder, name);
  return length >= 0 && (size_t)length < size;
}

/* The launcher's folder with what the NSIS program left in it once that has ended: files, and its
 * plug-ins folders with their files. A link found there is removed, never followed (only
 * administrators and the system can have put one there). */
static void remove_own_folder(const wchar_t *folder) {
  wchar_t pattern[MAX_PATH * 2];
  WIN32_FIND_DATAW found;
  HANDLE search = join(pattern, MAX_PATH * 2, folder, L"*") ? FindFirstFileW(pattern, &found) : INVALID_HANDLE_VALUE;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
      wchar_t entry[MAX_PATH * 2];
      if (!join(entry, MAX_PATH * 2, folder, found.cFileName)) continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_own_folder(entry);
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(entry);
      } else {
        DeleteFileW(entry);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder);
}

#ifdef UNINSTALL_LAUNCHER
/* Whether folder (a full path in its plain spelling, no "\" at its end) lies below a drive letter
 * ("X:\name...") or a share ("\\server\share\name..."). Anything else, such as Wine's
 * "UNC\server\share\..." or what is left of "\\?\Volume{...}\...", has no root NSIS would take;
 * a root itself is no installation folder. */
static int is_folder_below_root(const wchar_t *folder) {
  const wchar_t *rest;
  if (((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) && folder[1] == L':' &&
      folder[2] == L'\\') {
    rest = folder + 3;
  } else if (folder[0] == L'\\' && folder[1] == L'\\') {
    const wchar_t *server = folder + 2;
    const wchar_t *share = wcschr(server, L'\\');
    if (!share || share == server || wcsncmp(server, L"?\\", 2) == 0 || wcsncmp(server, L".\\", 2) == 0) return 0;
    ++share;
    rest = wcschr(share, L'\\');
    if (!rest || rest == share) return 0;
    ++rest;
  } else {
    return 0;
  }
  return *rest != 0 && *rest != L'\\';
}

/* The installation folder, in place of the path of uninstall.exe given: its folder. Started as
 * "\\?\C:\..." (or "\\?\UNC\server\share\..."), the folder is handed on in its plain spelling,
 * the one the registration holds. 0 when that is no folder below a root (is_folder_below_root). */
static int installation_folder(wchar_t *path) {
  wchar_t *slash = wcsrchr(path, L'\\');
  if (slash) *slash = 0;
  if (_wcsnicmp(path, L"\\\\?\\UNC\\", 8) == 0)
    memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof(wchar_t));
  else if (wcsncmp(path, L"\\\\?\\", 4) == 0)
    memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
  return slash && is_folder_below_root(path);
}

/* Copies source to target, replacing a file there, through to the disk. */
static int copy_whole(const wchar_t *source, const wchar_t *target) {
  if (!CopyFileW(source, target, FALSE)) return 0;
  HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  BOOL flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!flushed) DeleteFileW(target);
  return flushed;
}
#endif

static int write_payload(const wchar_t *file) {
  HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
  const void *bytes = loaded ? LockResource(loaded) : NULL;
  DWORD size = found ? SizeofResource(NULL, found) : 0;
  if (!bytes || size == 0) return 0;
  /* CREATE_NEW in a folder just made: nothing of anyone else's is opened. */
  HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(out, bytes, size, &written, NULL) && written == size;
  ok = CloseHandle(out) && ok;
  if (!ok) DeleteFileW(file);
  return ok;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  /* Before anything can load a DLL: System32 only, never the launcher's own folder. */
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const wchar_t *args = own_arguments();

  wchar_t folder[MAX_PATH];
  if (!make_own_folder(folder, MAX_PATH))
    return fail(args, "tolvaskern: no temporary folder could be made. Nothing was changed.", L"\x65e0\x6cd5\x521b\x5efa\x4e34\x65f6\x6587\x4ef6\x5939\x3002");
  if (!hand_on_own_folder_as_temp(folder)) {
    RemoveDirectoryW(folder);
    return fail(args, "tolvaskern: no temporary folder could be made. Nothing was changed.", L"\x65e0\x6cd5\x521b\x5efa\x4e34\x65f6\x6587\x4ef6\x5939\x3002");
  }
  wchar_t payload[MAX_PATH + 32];
  _snwprintf(payload, MAX_PATH + 32, L"%ls\\" PAYLOAD_NAME, folder);
  payload[MAX_PATH + 31] = 0;
  if (!write_payload(payload)) {
    RemoveDirectoryW(folder);
    return fail(args, "tolvaskern: the program could not be written to the temporary folder. Nothing was changed.", L"\x65e0\x6cd5\x5199\x5165\x4e34\x65f6\x6587\x4ef6\x3002");
  }

#ifdef UNINSTALL_LAUNCHER
  /* The installation folder is the one uninstall.exe sits in. */
  wchar_t self[32768];
  DWORD self_length = GetModuleFileNameW(NULL, self, 32768);
  if (self_length == 0 || self_length >= 32768) {
    DeleteFileW(payload);
    RemoveDirectoryW(folder);
    return fail(args, "tolvaskern uninstall: its own path could not be read. Nothing was removed.", L"\x65e0\x6cd5\x542f\x52a8\x5378\x8f7d\x7a0b\x5e8f\x3002");
  }
  wchar_t install_folder[32768];
  wcscpy(install_folder, self);
  if (!installation_folder(install_folder)) {
    DeleteFileW(payload);
    RemoveDirectoryW(folder);
    return fail(args,
                "tolvaskern uninstall: the folder it was started from has no drive letter or share (X:\\... or "
                "\\\\server\\share\\...). Nothing was removed.",
                L"\x5378\x8f7d\x7a0b\x5e8f\x6240\x5728\x7684\x6587\x4ef6\x5939\x6ca1\x6709\x9a71\x52a8\x5668\x53f7\x6216"
                L"\x5171\x4eab\x540d\xff0c\x672a\x5220\x9664\x4efb\x4f55\x5185\x5bb9\x3002");
  }
  /* Out of the installation folder, so the folder can go while this waits; a copy written beside
   * it first takes its place, and without one it stays. */
  wchar_t copy[32768];
  wcscpy(copy, self);
  wchar_t *copy_slash = wcsrchr(copy, L'\\');
  int have_copy = copy_slash && (size_t)(copy_slash - copy) + 1 + wcslen(COPY_NAME) < 32768;
  if (have_copy) {
    wcscpy(copy_slash + 1, COPY_NAME);
    have_copy = copy_whole(self, copy);
  }
  wchar_t moved[MAX_PATH + 32];
  _snwprintf(moved, MAX_PATH + 32, L"%ls\\" MOVED_NAME, folder);
  moved[MAX_PATH + 31] = 0;
  BOOL was_moved = have_copy && MoveFileExW(self, moved, 0);
  /* TEMP on another volume: a folder of its own at the root of the installation's volume, the one
   * place there that holds no installation folder. Its name goes to the uninstaller proper, whose
   * clean-up removes it with the temporary folder; an inherited name is never taken. */
  wchar_t volume_folder[MAX_PATH] = L"";
  if (have_copy && !was_moved && GetLastError() == ERROR_NOT_SAME_DEVICE) {
    wchar_t root[MAX_PATH + 1];
    if (GetVolumePathNameW(self, root, MAX_PATH + 1) && make_own_folder_in(root, volume_folder, MAX_PATH)) {
      _snwprintf(moved, MAX_PATH + 32, L"%ls\\" MOVED_NAME, volume_folder);
      moved[MAX_PATH + 31] = 0;
      was_moved = MoveFileExW(self, moved, 0);
      if (!was_moved) {
        RemoveDirectoryW(volume_folder);
        volume_folder[0] = 0;
      }
    }
  }
  /* The copy into the name the registration holds, right after the move (two renames on one
   * volume): should it fail, the file itself goes back. */
  if (was_moved && !MoveFileExW(copy, self, MOVEFILE_WRITE_THROUGH) && MoveFileExW(moved, self, 0)) {
    was_moved = FALSE;
    if (volume_folder[0]) RemoveDirectoryW(volume_folder);
    volume_folder[0] = 0;
  }
  if (have_copy && !was_moved) DeleteFileW(copy);
  SetEnvironmentVariableW(VOLUME_FOLDER_VARIABLE, volume_folder[0] ? volume_folder : NULL);
  /* NSIS takes /D= as the installation folder when it ends the command line, unquoted, and keeps
   * it out of its parameters. */
  size_t line_size = wcslen(payload) + wcslen(args) + wcslen(install_folder) + 16;
#else
  size_t line_size = wcslen(payload) + wcslen(args) + 8;
#endif
  wchar_t *line = HeapAlloc(GetProcessHeap(), 0, line_size * sizeof(wchar_t));
  if (!line) return EXIT_NOT_STARTED;
#ifdef UNINSTALL_LAUNCHER
  /* NSIS takes the first /D= (and the uninstaller proper the first _?=) with all that follows it
   * as the folder: a caller's own would replace the installation folder. */
  size_t kept = wcslen(args);
  for (size_t i = 0; i < kept; ++i) {
    if ((i == 0 || args[i - 1] == L' ') && (wcsncmp(args + i, L"/D=", 3) == 0 || wcsncmp(args + i, L"_?=", 3) == 0)) kept = i;
  }
  while (kept > 0 && (args[kept - 1] == L' ' || args[kept - 1] == L'\t')) --kept;
  _snwprintf(line, line_size, L"\"%ls\"%ls%.*ls /D=%ls", payload, kept ? L" " : L"", (int)kept, args, install_folder);
#else
  _snwprintf(line, line_size, L"\"%ls\"%ls%ls", payload, *args ? L" " : L"", args);
#endif
  line[line_size - 1] = 0;

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  /* A silent run's caller reads what went wrong from the standard streams, which the NSIS program
   * writes to: they are handed on. */
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  BOOL inherit = startup.hStdInput || startup.hStdOutput || startup.hStdError;
  if (inherit) startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process;
  DWORD code = EXIT_NOT_STARTED;
  /* By its full path, in the folder it was written to. */
  if (CreateProcessW(payload, line, NULL, NULL, inherit, 0, NULL, folder, &startup, &process)) {
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code)) code = EXIT_NOT_STARTED;
    CloseHandle(process.hProcess);
  } else {
    code = fail(args, "tolvaskern: the program could not be started from the temporary folder. Nothing was changed.", L"\x65e0\x6cd5\x542f\x52a8\x7a0b\x5e8f\x3002");
  }
  HeapFree(GetProcessHeap(), 0, line);

  DeleteFileW(payload);
#ifdef UNINSTALL_LAUNCHER
  if (was_moved) {
    /* Refused or cancelled before anything was removed: uninstall.exe goes back where it was, over
     * its copy, so that its temporary folder can go. Otherwise the NSIS program's clean-up removes
     * it from here. */
    wchar_t program[32768];
    _snwprintf(program, 32768, L"%ls\\tolvaskern.exe", install_folder);
    program[32767] = 0;
    if (code != 0 && GetFileAttributesW(program) != INVALID_FILE_ATTRIBUTES &&
        MoveFileExW(moved, self, MOVEFILE_REPLACE_EXISTING)) {
      was_moved = FALSE;
      if (volume_folder[0]) RemoveDirectoryW(volume_folder);
    }
  }
  /* The uninstaller proper (Un.exe) has ended with the NSIS program that waited for it. */
  if (!was_moved) remove_own_folder(folder);
#else
  remove_own_folder(folder);
#endif
  return (int)code;
}
