// Entry point of tolvaskern.exe: the command line as UTF-8 and standard streams that carry
// bytes as they are (JSON lines on --stdio), then the same start-up as on Linux.
// The packaged program is of the GUI subsystem, so it gets no console of its own; --stdio talks
// through the pipes its caller hands it, and the flags typed in a terminal borrow that one's.
#include "lib.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "support/text.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every DLL loaded after this comes from System32 (known DLLs from their own section): neither the
// program's folder, which may be Downloads, nor the current folder or PATH is searched. The
// system DLLs outside the known ones are delay-loaded (cmake/windows/system_dlls.cmake), so none
// is loaded before this runs, ahead of every static constructor.
__attribute__((constructor(101))) void load_dlls_from_system32_only()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool is_open_stream(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Without this a user who types "tolvaskern --serve" would never see the address. Streams the
// caller redirected stay where they point; a program that has a console keeps it.
void write_to_parent_console()
{
    if (GetConsoleWindow()) return;
    const bool has_out = is_open_stream(STD_OUTPUT_HANDLE);
    const bool has_err = is_open_stream(STD_ERROR_HANDLE);
    if (has_out && has_err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!has_out) std::freopen("CONOUT$", "w", stdout);
    if (!has_err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(tolvaskern::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(wide[i])));
    if (wide) LocalFree(wide);
    // No flags is the window (started from Explorer or the Start menu); --stdio has its pipes.
    bool wants_console = arguments.size() > 1;
    for (std::string_view argument : arguments)
        if (argument == "--stdio") wants_console = false;
    if (wants_console) write_to_parent_console();

    // No CR before each LF, no Ctrl+Z taken for the end of input.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return tolvaskern::run(static_cast<int>(arguments.size()), argv.data());
}
