// Which names Windows accepts: shared by both platform implementations.
#include "platform/drive_map.h"
#include "platform/win_path.h"

#include <array>

namespace tolvaskern::platform {
namespace {

// The names Win32 takes for a device in any folder, also with an extension ("nul.txt") or
// trailing spaces. Digits include 0 and the superscripts Windows counts as digits here.
bool is_device_name(std::string_view name)
{
    name = name.substr(0, name.find('.'));
    while (name.ends_with(' ')) name.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equals_ignore_case(name, device)) return true;
    if (name.size() < 4 || !(equals_ignore_case(name.substr(0, 3), "COM") || equals_ignore_case(name.substr(0, 3), "LPT")))
        return false;
    const std::string_view digit = name.substr(3);
    static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    for (auto superscript : kSuperscripts)
        if (digit == superscript) return true;
    return false;
}

}  // namespace

bool is_valid_windows_name(std::string_view name)
{
    for (unsigned char ch : name) {
        if (ch < 0x20) return false;
        switch (ch) {
        // "/" can only reach here inside a verbatim path, where Windows takes it as a name character.
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '/': return false;
        default: break;
        }
    }
    return true;
}

bool win32_reads_as_written(std::string_view path)
{
    if (path.size() < 3 || !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) ||
        path[1] != ':' || path[2] != '\\')
        return false;
    std::string_view rest = path.substr(3);
    while (!rest.empty()) {
        const auto cut = rest.find('\\');
        const std::string_view name = rest.substr(0, cut);
        // "." and ".." end in a dot too.
        if (name.empty() || name.ends_with('.') || name.ends_with(' ') || !is_valid_windows_name(name) || is_device_name(name))
            return false;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
        if (rest.empty()) return false;  // a trailing separator
    }
    return true;
}

}  // namespace tolvaskern::platform
