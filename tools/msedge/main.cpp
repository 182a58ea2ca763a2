// A stand-in for Microsoft Edge (msedge.exe) in the Windows package checks: it appends its
// command line to msedge-calls.txt beside itself and, when asked for an app window (--app=),
// stays running like the browser process of that window until a file msedge-close appears
// beside it, which it removes before exiting.
#include <windows.h>

#include <string>

namespace {

std::wstring own_folder()
{
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

void append_line(const std::wstring& file, const std::wstring& line)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
    bytes += '\n';
    HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
}

}  // namespace

int wmain()
{
    const std::wstring folder = own_folder();
    const std::wstring command_line = GetCommandLineW();
    append_line(folder + L"\\msedge-calls.txt", command_line);
    if (command_line.find(L"--app=") == std::wstring::npos) return 0;
    const std::wstring close_request = folder + L"\\msedge-close";
    // Bounded, so that a check that fails never leaves it behind.
    for (int waited = 0; waited < 120000; waited += 100) {
        if (GetFileAttributesW(close_request.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(close_request.c_str());
            return 0;
        }
        Sleep(100);
    }
    return 1;
}
