#include "cleaner/deep_delete.h"

#include "cleaner/enhanced_delete.h"
#include "cleaner/rule_paths.h"
#include "scanner/junk/deep_junk_classifier.h"
#include "platform/win_path.h"

#include <unordered_set>

namespace tolvaskern::cleaner {

bool passes_deep_guard(std::string_view path)
{
    if (is_user_recycle_entry(path)) return true;
    // Both the spelling and where it leads must be junk: "…\Temp\..\..\Documents" is neither a
    // plain path nor junk once resolved.
    auto forms = rule_forms(path);
    if (!forms) return false;
    std::string scratch;
    for (const auto* form : {&forms->normalised, &forms->resolved}) {
        scratch.clear();
        if (!scanner::classify_junk_path(*form, scratch)) return false;
    }
    return true;
}

std::vector<std::string> drop_duplicate_paths(const std::vector<std::string>& paths)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    for (const auto& path : paths)
        if (seen.insert(platform::name_key(path)).second) unique.push_back(path);
    return unique;
}

}  // namespace tolvaskern::cleaner
