// %NAME% expansion with ExpandEnvironmentStrings' rules, through get_env so that a profile's
// variables count (or through another environment's lookup): shared by every implementation.
#include "platform/env.h"

#include <optional>

namespace tolvaskern::platform {

std::string expand_env_strings(std::string_view text, const VariableLookup& lookup)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('%', i);
        if (open == std::string_view::npos) break;
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        auto name = text.substr(open + 1, close - open - 1);
        auto value = name.empty() ? std::nullopt : lookup(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Unknown: keep the first "%" and look again from the second, as Windows does.
            out.append(text.substr(open, close - open));
            i = close;
        }
    }
    out.append(text.substr(i));
    return out;
}

std::string expand_env_strings(std::string_view text)
{
    return expand_env_strings(text, [](std::string_view name) { return get_env(name); });
}

}  // namespace tolvaskern::platform
