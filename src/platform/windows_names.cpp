// Which names Windows accepts: shared by both platform implementations.
#include "platform/drive_map.h"

namespace tolvaskern::platform {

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

}  // namespace tolvaskern::platform
