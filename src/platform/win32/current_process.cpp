/*
 * Answers questions about processes and the current directory, and hands the program over to a
 * sibling executable. The handover finds the sibling in this executable's own folder, rebuilds the
 * arguments as one quoted command line, and waits for the child so that its exit code becomes this
 * process's own. It returns to the caller only when the sibling could not be started.
 */
#include "platform/current_process.h"

#include "platform/machine.h"
#include "platform/win32/win_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tolvaskern::platform {
namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
void append_argument(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty()) line += L' ';
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring own_folder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count proves that the
        // whole path fitted.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    auto slash = buffer.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : buffer.substr(0, slash + 1);
}

}  // namespace

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(std::uint32_t process_id)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    // Access denied means the process exists but may not be opened, so it counts as running; any
    // other failure counts as not running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

std::expected<std::string, Win32Error> current_directory()
{
    if (auto configured = profile_text("current_dir")) return *configured;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return std::unexpected(static_cast<Win32Error>(GetLastError()));
        // On success n leaves out the final NUL; when the buffer is too small, n is the size
        // needed including it, hence the resize to n below.
        if (n < buffer.size()) {
            buffer.resize(n);
            return win::narrow(buffer);
        }
        buffer.resize(n);
    }
}

void exec_sibling_program(std::string_view program, char** argv)
{
    // Windows cannot replace a process: the sibling runs with the same arguments and standard
    // handles, and this process leaves with its exit code once it ends.
    const std::wstring folder = own_folder();
    if (folder.empty()) return;
    std::wstring path = folder + win::wide(program);
    if (!path.ends_with(L".exe")) path += L".exe";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    std::wstring line;
    append_argument(line, path);
    // The caller's argv[0] is skipped because the sibling's full path already took its place; a
    // null or empty argv adds nothing.
    for (char** arg = argv && *argv ? argv + 1 : argv; arg && *arg; ++arg) append_argument(line, win::wide(*arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Text still buffered here would otherwise appear after the child's output on the shared
    // handle.
    std::fflush(stdout);
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::exit(static_cast<int>(code));
}

}  // namespace tolvaskern::platform
