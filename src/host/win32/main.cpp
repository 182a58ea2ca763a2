// Entry point of tolvaskern.exe: the command line as UTF-8 and standard streams that carry
// bytes as they are (JSON lines on --stdio), then the same start-up as on Linux.
#include "lib.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "support/text.h"

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    // No CR before each LF, no Ctrl+Z taken for the end of input.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);

    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(tolvaskern::text::utf16_to_utf8(reinterpret_cast<const char16_t*>(wide[i])));
    if (wide) LocalFree(wide);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return tolvaskern::run(static_cast<int>(arguments.size()), argv.data());
}
