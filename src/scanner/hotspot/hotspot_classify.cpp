/*
 * Judges folders by their path text and produces the labels, depths and refusals that the scans
 * and the clean-up rely on. classify_hotspot_node combines the name tables with the protection
 * test into one node, and cleanup_refusal_reason runs the system-folder tests in sequence on a
 * resolved path. Some tables are matched against text that was lowercased first, others through a
 * comparison that ignores ASCII case, so the spelling of a new entry depends on how its table is
 * used.
 */
#include "scanner/hotspot/hotspot_classify.h"

#include "platform/win_path.h"
#include "support/text.h"

#include <algorithm>
#include <array>

namespace tolvaskern::scanner {
namespace {

// Entries must be lower case: they are searched for as fragments of a lowercased name, so
// "GPUCache" matches through "cache".
constexpr std::string_view kCacheWords[] = {
    "cache", "caches", "tmp", "temp", "log", "logs", "download", "downloads",
    "thumb", "thumbnails", "crashdump", "crashreport", "backup",
};
// The separators on both sides mean that a folder matches when it lies inside one of these, not
// when it is one of them.
constexpr std::string_view kProgramFragments[] = {"\\programs\\", "\\program files\\", "\\program files (x86)\\"};
constexpr std::string_view kProtectedNames[] = {
    "Windows", "Windows.old", "WinSxS", "System32", "SysWOW64", "System Volume Information", "$Recycle.Bin",
    "$WINDOWS.~BT", "$WINDOWS.~WS", "Recovery", "PerfLogs", "Program Files", "Program Files (x86)", "Intel",
    "AMD", "NVIDIA", "Boot", "EFI", "softwaredistribution",
};
// Compared exactly with a lowercased component, so entries must be lower case, unlike those of
// kProtectedNames.
constexpr std::string_view kProtectedTopFolders[] = {"windows", "program files", "program files (x86)"};
constexpr std::string_view kMeaninglessNames[] = {
    "Recovery", "MSOCache", "Config.Msi", "System Volume Information", "$Recycle.Bin", "$WINDOWS.~BT", "$WINDOWS.~WS",
};
constexpr std::string_view kHugeSystemFolders[] = {
    "winsxs", "packages", "assembly", "installer", "windowsapps", "driverstore", "catroot",
};
constexpr std::string_view kIgnorableSystemFolders[] = {
    "windowsapps", "driverstore", "assembly", "system32", "syswow64", "winsxs",
};
// Also compared exactly with a lowercased name; an upper-case letter here would never match.
constexpr std::string_view kAppDataSkippedNames[] = {
    "comms", "windows", "history", "inetcache", "inetcookies", "systemcertificates", "connecteddevicesplatform",
};
// The profile's own folders: a cache word in their name ("Downloads") does not make emptying
// them harmless, and the deletion rules protect them everywhere else.
constexpr std::string_view kUserFolderNames[] = {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"};

struct ParentType {
    std::string_view fragment;
    std::string_view label;
};
constexpr ParentType kParentTypes[] = {
    {"\\appdata\\local\\", "Local"},
    {"\\appdata\\roaming\\", "Roaming"},
    {"\\appdata\\locallow\\", "LocalLow"},
    {"\\program files (x86)\\", "Program Files (x86)"},
    {"\\program files\\", "Program Files"},
    {"\\windows\\", "Windows"},
    {"\\users\\", "Users"},
};

// Changes A to Z and leaves other bytes alone, so multi-byte UTF-8 sequences pass through intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

template <std::size_t N>
bool in_list_ascii_ci(std::string_view name, const std::string_view (&list)[N])
{
    return std::ranges::any_of(list, [&](std::string_view member) { return equals_ascii_ci(name, member); });
}

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

// The name as the path parser gives it: none for a root or a path ending in "..".
std::string name_of(std::string_view path) { return platform::path_file_name(path); }

}  // namespace

HotspotNode classify_hotspot_node(std::string_view path, const DirStats& stats, std::uint8_t depth, bool never_safe)
{
    HotspotNode node;
    node.path = text::lossy_utf8(path);
    node.name = text::lossy_utf8(name_of(path));
    const std::string lower_path = text::to_lower(node.path);
    const std::string lower_name = text::to_lower(node.name);

    // Besides the name, the location counts: anything below a folder called Temp is a cache
    // whatever its own name is.
    node.is_cache = std::ranges::any_of(kCacheWords, [&](std::string_view word) { return contains(lower_name, word); }) ||
                    contains(lower_path, "\\temp\\") || lower_path.ends_with("\\temp");
    node.is_program =
        std::ranges::any_of(kProgramFragments, [&](std::string_view fragment) { return contains(lower_path, fragment); });
    // Stays "System" when no fragment matches. "C:\Windows" itself keeps it, since the fragment
    // needs a separator after the name.
    node.parent_type = "System";
    for (const auto& type : kParentTypes) {
        if (contains(lower_path, type.fragment)) {
            node.parent_type = std::string(type.label);
            break;
        }
    }
    node.is_protected = is_system_protected_path(path);
    // "Downloads" and names with "backup" match the cache words too, so without this veto they
    // could be offered for emptying. They keep the is_cache label and lose just the safe one.
    const bool user_data = in_list_ascii_ci(node.name, kUserFolderNames) || contains(lower_name, "backup");
    node.is_safe_to_clean = node.is_cache && !node.is_program && !node.is_protected && !never_safe && !user_data;
    node.total_size = stats.total_size;
    node.file_count = stats.file_count;
    node.last_modified = stats.last_modified;
    node.depth = depth;
    return node;
}

// The two tests reach differently: a listed name protects a folder at any depth, but its contents
// are covered only through the first component. "D:\Games\Windows" is protected by its last piece,
// "D:\Games\Windows\x" is not.
bool is_system_protected_path(std::string_view path)
{
    const std::string lower = text::to_lower(text::lossy_utf8(path));
    const auto slash = lower.rfind('\\');
    const std::string_view piece = slash == std::string::npos ? std::string_view(lower)
                                                              : std::string_view(lower).substr(slash + 1);
    if (in_list_ascii_ci(piece, kProtectedNames)) return true;
    for (const auto& component : platform::path_components(path)) {
        if (component == "." || component == "..") continue;
        const std::string first = text::to_lower(text::lossy_utf8(component));
        // Returns on the first component that is not "." or "..", so deeper ones are not looked
        // at.
        return std::ranges::find(kProtectedTopFolders, std::string_view(first)) != std::end(kProtectedTopFolders);
    }
    return false;
}

bool is_meaningless_system_dir(std::string_view path)
{
    const std::string name = name_of(path);
    // A root has no name, and front() on an empty string would be undefined.
    if (name.empty()) return false;
    return name.front() == '$' || in_list_ascii_ci(name, kMeaninglessNames);
}

bool is_huge_system_dir_name(std::string_view name)
{
    return text::is_valid_utf8(name) && in_list_ascii_ci(name, kHugeSystemFolders);
}

bool is_huge_system_dir(std::string_view path)
{
    const std::string name = name_of(path);
    return !name.empty() && is_huge_system_dir_name(name);
}

bool is_ignorable_system_dir(std::string_view path)
{
    const std::string name = name_of(path);
    return !name.empty() && text::is_valid_utf8(name) && in_list_ascii_ci(name, kIgnorableSystemFolders);
}

// ".git" and "$x" count as hidden, "." and ".." do not. A name that is not valid UTF-8 is reported
// as not hidden, even when it starts with "$".
bool is_hidden_or_system_file_name(std::string_view name)
{
    if (name.empty() || !text::is_valid_utf8(name)) return false;
    if (name.front() == '$') return true;
    if (name.front() == '.') return name != "." && name != "..";
    return equals_ascii_ci(name, "System Volume Information");
}

bool is_hidden_or_system_name(std::string_view path) { return is_hidden_or_system_file_name(name_of(path)); }

std::optional<std::string> cleanup_refusal_reason(std::string_view path)
{
    // Without this step "C:\Users\..\Windows\Logs" would be judged by "Users" instead of
    // "Windows".
    const std::string resolved = platform::resolve_dot_segments(path);
    if (name_of(resolved).empty()) return "不能清理磁盘根目录";
    // The first matching test supplies the reason: WinSxS is in both the protected and the huge
    // table and is reported as protected.
    if (is_system_protected_path(resolved)) return "位于系统保护路径下";
    if (is_huge_system_dir(resolved)) return "属于系统巨型目录";
    if (is_meaningless_system_dir(resolved)) return "属于无意义的系统目录";
    return std::nullopt;
}

// "C:\Users\me" lies 2 below "C:\". The root itself gives 0, which callers must tell apart from
// the empty result for a path outside it.
std::optional<std::size_t> components_below(std::string_view path, std::string_view root)
{
    if (!platform::path_starts_with(path, root)) return std::nullopt;
    const auto below = platform::path_components(path).size();
    const auto above = platform::path_components(root).size();
    return below >= above ? below - above : 0;
}

std::uint8_t depth_below(std::string_view path, std::string_view root)
{
    const auto count = components_below(path, root);
    // Capped because a plain cast would wrap, turning 256 into 0, the value for the root.
    return count ? static_cast<std::uint8_t>(std::min<std::size_t>(*count, 255)) : 0;
}

// The skipped names are tested on the entry's own name alone, so a subfolder of a skipped folder
// can still pass.
bool is_appdata_candidate(std::string_view entry, const DirStats& stats, std::string_view appdata,
                          const HotspotScanOptions& options)
{
    if (stats.total_size < options.size_threshold) return false;
    const std::string name = name_of(entry);
    if (!name.empty()) {
        const std::string lower = text::to_lower(text::lossy_utf8(name));
        if (std::ranges::find(kAppDataSkippedNames, std::string_view(lower)) != std::end(kAppDataSkippedNames))
            return false;
    }
    const auto count = components_below(entry, appdata);
    // Excludes the AppData folder itself (0) and, with `max_depth` 3, accepts depths 1 to 4, the
    // same range that assemble_appdata_tree shows.
    return count && *count != 0 && *count <= options.max_depth + 1;
}

// The cheap depth test comes first because this runs over the whole item list for each node;
// parents are compared by key rather than by raw text.
bool is_appdata_child_of(const AppDataItem& item, std::size_t wanted_depth, std::string_view folder)
{
    if (item.depth != wanted_depth) return false;
    const auto parent = platform::path_parent(item.path);
    return parent && platform::path_compare_key(*parent) == platform::path_compare_key(folder);
}

}  // namespace tolvaskern::scanner
