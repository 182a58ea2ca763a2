#include "cleaner/safety_constants.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <algorithm>

namespace tolvaskern::cleaner {
namespace {

bool contains_any(std::string_view text, auto const& table)
{
    return std::ranges::any_of(table, [&](std::string_view entry) { return text.find(entry) != std::string_view::npos; });
}

bool is_in(std::string_view value, auto const& table)
{
    return std::ranges::find(table, value) != table.end();
}

// The exemption form: "/" as "\", names as keys.
std::string exemption_form(std::string_view text)
{
    std::string out = platform::name_key(text);
    std::ranges::replace(out, '/', '\\');
    return out;
}

}  // namespace

std::string folded_last_component(std::string_view path)
{
    return platform::name_key(platform::path_file_name(path));
}

std::string folded_extension(std::string_view path)
{
    return platform::name_key(platform::path_extension(path));
}

bool is_exempt_system_cache_path(std::string_view text)
{
    if (text.empty()) return false;
    std::string form = exemption_form(text);
    for (std::string_view entry : EXEMPT_SYSTEM_CACHE_PATHS) {
        auto at = form.find(entry);
        if (at == std::string::npos || at == 0 || form[at - 1] != ':') continue;
        auto end = at + entry.size();
        if (end == form.size() || form[end] == '\\') return true;
    }
    return false;
}

bool is_in_cleanup_scope(std::string_view path)
{
    if (contains_any(platform::name_key(path), CLEANUP_SCOPE_FRAGMENTS)) return true;
    auto extension = folded_extension(path);
    return !extension.empty() && is_in(extension, CLEANUP_SCOPE_EXTENSIONS);
}

std::optional<BasicRuleHit> basic_rule_hit(std::string_view path)
{
    std::string folded = platform::name_key(path);
    bool prefixed = std::ranges::any_of(PROTECTED_PATH_PREFIXES, [&](std::string_view p) { return folded.starts_with(p); });
    if (prefixed && !is_exempt_system_cache_path(folded)) return BasicRuleHit{BasicRule::ProtectedPrefix, folded};

    std::string name = folded_last_component(path);
    if (is_in(name, CRITICAL_FILE_NAMES)) return BasicRuleHit{BasicRule::CriticalFileName, name};

    if (folded.find("\\windows\\") != std::string::npos) {
        auto extension = folded_extension(path);
        if (!extension.empty() && is_in(extension, WINDOWS_SYSTEM_FILE_EXTENSIONS))
            return BasicRuleHit{BasicRule::WindowsSystemFile, folded};
    }

    if (!folded.empty() && folded.size() <= 3 && folded.back() == '\\') return BasicRuleHit{BasicRule::DriveRoot, folded};

    for (std::string_view suffix : USER_KEY_FOLDER_SUFFIXES)
        if (folded.ends_with(suffix)) return BasicRuleHit{BasicRule::UserKeyFolder, folded};
    return std::nullopt;
}

std::string basic_rule_message(const BasicRuleHit& hit)
{
    switch (hit.rule) {
    case BasicRule::ProtectedPrefix: return "安全拦截: 尝试删除受保护路径 " + hit.argument;
    case BasicRule::CriticalFileName: return "安全拦截: 尝试删除系统关键文件 " + hit.argument;
    case BasicRule::WindowsSystemFile: return "安全拦截: 尝试删除Windows目录下的系统文件 " + hit.argument;
    case BasicRule::DriveRoot: return "安全拦截: 尝试删除驱动器根目录 " + hit.argument;
    case BasicRule::UserKeyFolder: return "安全拦截: 尝试删除用户关键目录 " + hit.argument;
    }
    return {};
}

bool enhanced_rule_hit(std::string_view path)
{
    std::string folded = platform::name_key(path);
    bool prefixed = std::ranges::any_of(PROTECTED_PATH_PREFIXES, [&](std::string_view p) { return folded.starts_with(p); });
    if (prefixed && !is_exempt_system_cache_path(folded)) return true;
    return is_in(folded_last_component(path), CRITICAL_FILE_NAMES);
}

std::optional<std::string> leftover_protected_hit(std::string_view path)
{
    std::string folded = platform::name_key(path);
    for (std::string_view entry : LEFTOVER_PROTECTED_PATHS) {
        std::string e = platform::name_key(entry);
        if (e.size() >= 2 && e[1] == ':') {
            if (folded == e || (folded.starts_with(e) && folded.size() > e.size() && folded[e.size()] == '\\'))
                return std::string(entry);
            continue;
        }
        std::string bare = e.substr(e.find_first_not_of('\\'));
        if (folded.starts_with(bare + "\\") || folded.find(e + "\\") != std::string::npos || folded.ends_with(e))
            return std::string(entry.substr(entry.find_first_not_of('\\')));
    }
    return std::nullopt;
}

bool is_leftover_drive_root(std::string_view text)
{
    return text.size() < 4;
}

bool is_leftover_user_root(std::string_view text)
{
    std::string folded = platform::name_key(text);
    if (folded.size() < 9 || !folded.starts_with("c:\\users\\")) return false;
    return std::ranges::count(text, '\\') + 1 < 4;
}

std::vector<std::string> scan_executables(std::string_view path)
{
    std::vector<std::string> found;
    platform::WalkOptions options;
    options.max_depth = kExecutableScanDepth;
    (void)platform::walk(path, options, [&](const platform::WalkEntry& entry) {
        if (found.size() >= kExecutableScanLimit) return platform::WalkControl::Stop;
        if (entry.error || entry.kind == platform::EntryKind::Folder || entry.kind == platform::EntryKind::Link)
            return platform::WalkControl::Continue;
        auto extension = folded_extension(entry.path);
        if (extension.size() == 3 && is_in(extension, EXECUTABLE_EXTENSIONS)) found.push_back(text::lossy_utf8(entry.path));
        return platform::WalkControl::Continue;
    });
    return found;
}

}  // namespace tolvaskern::cleaner
