// The Windows command line: how an argument vector is written so that CommandLineToArgvW and
// the C runtime's parser give the same vector back.
#include "platform/process.h"

namespace tolvaskern::platform {

std::string quote_windows_argument(std::string_view argument)
{
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') out.append(backslashes + 1, '\\');  // double the run and escape the quote
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');  // so the closing quote is not escaped
        out += '"';
    }
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments)
{
    std::string line = quote_windows_argument(program);
    for (const auto& argument : arguments) {
        line += ' ';
        line += quote_windows_argument(argument);
    }
    return line;
}

}  // namespace tolvaskern::platform
