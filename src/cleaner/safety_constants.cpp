#include "cleaner/safety_constants.h"

#include <string>

namespace tolvaskern::cleaner {

bool is_exempt_system_cache_path(std::string_view path)
{
    if (path.empty()) return false;
    std::string text(path);
    for (char& c : text) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto entry : EXEMPT_SYSTEM_CACHE_PATHS) {
        // Only the first occurrence counts; it must follow a drive's colon and end at a
        // component boundary, so "...\d3d_cache_old" is not exempt.
        auto at = text.find(entry);
        if (at == std::string::npos || at == 0 || text[at - 1] != ':') continue;
        auto end = at + entry.size();
        if (end == text.size() || text[end] == '\\') return true;
    }
    return false;
}

}  // namespace tolvaskern::cleaner
