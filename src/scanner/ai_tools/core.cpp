/*
 * Finds the cache folders of AI tools in the user's profile, measures them, lists their files and
 * deletes them. ai_tool_definitions is the one table behind both directions: a scan goes down from
 * each tool's candidate folders and collects folders with a cache name, while a deletion starts
 * from a path handed in and accepts it only if it lies below a candidate folder and bears a cache
 * name of that same tool. Both take the roots as an argument and must get the same ones, or a
 * reported folder may be refused on deletion.
 */
#include "scanner/ai_tools/core.h"

#include "cleaner/guarded_delete.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <functional>

namespace tolvaskern::scanner::ai_tools {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::ai_tool_cleaner::core";

// Compared byte for byte: "Cache" and "cache" count, "CACHE" and "Logs" do not.
constexpr std::array<std::string_view, 19> kGenericCacheDirNames = {
    "Cache", "cache", "Code Cache", "GPUCache", "GrShaderCache", "ShaderCache", "ScriptCache",
    "DawnGraphiteCache", "GraphiteDawnCache", "DawnWebGPUCache", "GPUPersistentCache", "CachedData",
    "CachedExtensions", "CachedExtensionVSIXs", "CachedProfilesData", "Crashpad", "crash-reports", "logs", "log"};
// Version control, plug-in and package trees: large, and never caches of the tool itself.
constexpr std::array<std::string_view, 4> kSearchSkipDirNames = {".git", "plugins", "extensions", "node_modules"};

std::string env_or(std::string_view name, std::string fallback)
{
    // A value that is not valid UTF-8 is treated like an unset one, so the fallback applies to
    // both.
    auto value = platform::get_env(name);
    return value && text::is_valid_utf8(*value) ? *value : std::move(fallback);
}

std::string join(std::string_view base, std::initializer_list<std::string_view> names)
{
    std::string out(base);
    for (auto name : names) {
        // A separator goes in only where none is: "C:\" with "a" and "b" gives C:\a\b, and an
        // empty base gets no leading one.
        if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
        out += name;
    }
    return out;
}

//! Depth-first walk in listing order; links are neither followed nor reported, a starting
//! folder that is a link is listed through it. `visit` returns false to stop.
bool walk_files(const std::string& dir, const std::function<bool(const std::string&, std::uint64_t)>& visit)
{
    auto listing = platform::list_folder_sized(dir);
    // A folder that cannot be listed is passed over as if it were empty; returning false here
    // would end the whole walk.
    if (!listing) return true;
    for (const auto& entry : *listing) {
        std::string path = join(dir, {entry.name});
        if (entry.kind == platform::EntryKind::File) {
            // The visitor gets readable text, but the recursion below goes on with the raw path: a
            // name with replaced characters would no longer open.
            if (!visit(text::lossy_utf8(path), entry.size)) return false;
        } else if (entry.kind == platform::EntryKind::Folder) {
            if (!walk_files(path, visit)) return false;
        }
    }
    return true;
}

bool ascii_equal(std::string_view a, std::string_view b) { return text::to_lower_ascii(a) == text::to_lower_ascii(b); }

//! True when every raw component of the path text is neither "." nor "..".
bool has_dot_component(std::string_view path)
{
    // Splits the raw text at both separators and stops at the first component that is exactly "."
    // or ".."; names such as "..." or "a..b" do not match. After the last component start passes
    // the text's length, which ends the loop.
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

//! Number of leading components of the path the candidate folder takes, when the path lies
//! strictly below it (ASCII case folded); 0 otherwise.
std::size_t below_candidate(const platform::ParsedPath& path, const platform::ParsedPath& candidate)
{
    if (!ascii_equal(path.prefix_text, candidate.prefix_text) || path.has_root != candidate.has_root) return 0;
    if (path.components.size() <= candidate.components.size()) return 0;
    for (std::size_t i = 0; i < candidate.components.size(); ++i)
        if (!ascii_equal(path.components[i], candidate.components[i])) return 0;
    return candidate.components.size();
}

//! The candidate folder (its component count) under which `path` is a managed cache folder.
std::optional<std::size_t> managed_depth(const UserRoots& roots, std::string_view path)
{
    if (has_dot_component(path)) return std::nullopt;
    auto parsed = platform::parse_path(path);
    if (parsed.components.empty()) return std::nullopt;
    const std::string& name = parsed.components.back();
    if (!text::is_valid_utf8(name)) return std::nullopt;
    for (const auto& tool : ai_tool_definitions(roots)) {
        // Name and candidate folder have to come from the same tool: "tmp" passes below .codex but
        // not below .gemini.
        if (!is_cache_folder_name(name, tool)) continue;
        for (const auto& candidate : tool.candidate_dirs)
            if (auto taken = below_candidate(parsed, platform::parse_path(candidate))) return taken;
    }
    return std::nullopt;
}

}  // namespace

json to_json(const AiToolCacheEntry& entry) { return json_row::tree(entry); }

json to_json(const AiToolCacheGroup& group) { return json_row::tree(group); }

json to_json(const AiToolCacheScan& scan) { return json_row::tree(scan); }

json to_json(const AiToolCacheDeleteResult& result) { return json_row::tree(result); }

json to_json(const AiCacheFileList& list) { return json_row::tree(list); }

AnswerValue to_answer(const AiCacheFileList& list)
{
    // An estimate made before writing that grows with the paths: one file with a 52-byte path
    // gives 64 + 48 + 52 = 164.
    std::size_t size = 64;
    for (const auto& file : list.files) size += 48 + file.path.size();
    return AnswerValue::write([&](JsonWriter& out) { json_row::write(out, list); }, size);
}

UserRoots resolve_user_roots()
{
    UserRoots roots;
    roots.home = env_or("USERPROFILE", "C:\\Users\\Default");
    roots.local_app_data = env_or("LOCALAPPDATA", join(roots.home, {"AppData", "Local"}));
    roots.app_data = env_or("APPDATA", join(roots.home, {"AppData", "Roaming"}));
    return roots;
}

std::vector<AiToolDefinition> ai_tool_definitions(const UserRoots& r)
{
    const auto& h = r.home;
    const auto& a = r.app_data;
    const auto& l = r.local_app_data;
    // Each row holds the id, the shown name, the candidate folders, then extra cache names and
    // extra prefixes that count for this tool alone. A row widens what may be deleted as well as
    // what is scanned, so a new folder or name takes effect in both.
    return {
        {"claude-code", "Claude Code", {join(h, {".claude"}), join(h, {".cache", "claude"})}, {"shell-snapshots", "statsig"}, {}},
        {"codex", "Codex", {join(h, {".codex"}), join(h, {".cache", "codex-runtimes"})}, {".tmp", "tmp"},
         {"codex-primary-runtime.previous-"}},
        {"dsh", "DeepSeek（dsh）", {join(h, {".dsh"}), join(h, {".dsh-wallpaper-engine"}), join(a, {"@deepseek-ai", "dsh-desktop"})}, {}, {}},
        {"cursor", "Cursor", {join(a, {"Cursor"})}, {}, {}},
        {"trae", "Trae", {join(a, {"Trae"}), join(a, {"Trae CN"}), join(a, {"TRAE SOLO CN"})}, {}, {}},
        {"workbuddy", "WorkBuddy", {join(l, {"WorkBuddy"}), join(a, {"WorkBuddy"}), join(h, {".workbuddy"})}, {"traces"}, {}},
        {"devin", "Devin", {join(a, {"devin"}), join(h, {".devin"})}, {}, {}},
        {"windsurf", "Windsurf", {join(a, {"Windsurf"})}, {}, {}},
        {"codeium", "Codeium / Windsurf", {join(h, {".codeium"})}, {}, {}},
        {"continue", "Continue", {join(h, {".continue"})}, {}, {}},
        {"codebuddy", "CodeBuddy", {join(h, {".codebuddy"})}, {}, {}},
        {"gemini", "Gemini CLI", {join(h, {".gemini"})}, {}, {}},
        {"antigravity", "Antigravity", {join(a, {"Antigravity"})}, {}, {}},
        {"kimi", "Kimi", {join(a, {"kimi-desktop"})}, {}, {}},
        {"doubao", "豆包（Doubao）", {join(l, {"Doubao"})}, {"downloads"}, {}},
        {"qwen", "Qwen Code", {join(h, {".qwen"})}, {}, {}},
        {"grok", "Grok Build", {join(h, {".grok"})}, {}, {}},
        {"opencode", "OpenCode", {join(h, {".cache", "opencode"}), join(h, {".local", "share", "opencode"})}, {}, {}},
        {"kilo", "Kilo Code", {join(h, {".cache", "kilo"}), join(h, {".local", "share", "kilo"}), join(a, {"Kilo Desktop"})}, {}, {}},
        {"zcode", "ZCode", {join(h, {".zcode"})}, {}, {}},
        {"autoclaw", "AutoClaw",
         {join(l, {"Zwork"}), join(a, {"Zwork"}), join(l, {"AutoClaw"}), join(a, {"AutoClaw"}), join(h, {".autoclaw"})}, {}, {}},
        {"qoder", "Qoder", {join(a, {"Qoder"}), join(l, {"Qoder"}), join(h, {".qoder"})}, {}, {}},
        {"copilot", "Copilot CLI", {join(h, {".copilot"})}, {}, {}},
        {"kiro", "Kiro", {join(a, {"Kiro"}), join(h, {".kiro"})}, {}, {}},
        {"amazon-q", "Amazon Q CLI", {join(h, {".aws", "amazonq"})}, {}, {}},
        {"iflow", "iFlow CLI", {join(h, {".iflow"})}, {}, {}},
        {"droid", "Droid（Factory）", {join(h, {".factory"})}, {}, {}},
        {"goose", "Goose", {join(h, {".config", "goose"})}, {}, {}},
        {"crush", "Crush", {join(h, {".config", "crush"})}, {}, {}},
    };
}

bool is_cache_folder_name(std::string_view name, const AiToolDefinition& tool)
{
    if (std::ranges::find(kGenericCacheDirNames, name) != kGenericCacheDirNames.end()) return true;
    if (std::ranges::find(tool.extra_cache_names, name) != tool.extra_cache_names.end()) return true;
    // An empty prefix would match every name. "codex-primary-runtime.previous-2" matches the
    // prefix in the Codex row, while plain "codex-primary-runtime" does not.
    return std::ranges::any_of(tool.extra_cache_prefixes, [&](const std::string& prefix) { return name.starts_with(prefix); });
}

std::pair<std::uint64_t, std::uint64_t> measure_cache_dir(const std::string& path)
{
    std::uint64_t size = 0, count = 0;
    // Unreadable subfolders and links add nothing, so both numbers can fall short of what lies on
    // the disk. The visitor returns true each time, as no file may end the count early.
    walk_files(path, [&](const std::string&, std::uint64_t length) {
        size += length;
        ++count;
        return true;
    });
    return {size, count};
}

void collect_cache_dirs(const std::string& dir, std::size_t depth, const AiToolDefinition& tool,
                        std::vector<AiToolCacheEntry>& out)
{
    // The depth is 0 for the candidate folder, so as many levels are listed as
    // kCacheSearchMaxDepth says. The limit holds for the search only: a cache once found is
    // measured to its full depth.
    if (depth >= kCacheSearchMaxDepth) return;
    auto listing = platform::list_folder(dir);
    if (!listing) {
        LOG_DEBUG(kLogTarget, "跳过 {}：{}", dir, describe_os_error(listing.error()));
        return;
    }
    for (const auto& entry : *listing) {
        // Links and junctions are neither measured nor entered.
        if (entry.kind != platform::EntryKind::Folder) continue;
        const std::string name = text::lossy_utf8(entry.name);
        // Tested before the cache names, so a skipped folder is neither reported nor entered, and
        // caches inside it stay unseen.
        if (std::ranges::find(kSearchSkipDirNames, name) != kSearchSkipDirNames.end()) continue;
        std::string path = join(dir, {entry.name});
        if (is_cache_folder_name(name, tool)) {
            // A cache inside a cache is counted once, as part of the outer one.
            auto [size, count] = measure_cache_dir(path);
            // A cache without any file is left out; one holding only empty files is reported with
            // size 0.
            if (count > 0) out.push_back({name, text::lossy_utf8(path), size, count});
            continue;
        }
        collect_cache_dirs(path, depth + 1, tool, out);
    }
}

AiToolCacheScan scan_tool_caches(const UserRoots& roots)
{
    AiToolCacheScan scan;
    for (const auto& tool : ai_tool_definitions(roots)) {
        std::vector<AiToolCacheEntry> entries;
        for (const auto& candidate : tool.candidate_dirs)
            if (platform::is_folder(candidate)) collect_cache_dirs(candidate, 0, tool, entries);
        if (entries.empty()) continue;
        std::ranges::stable_sort(entries, std::greater<>{}, &AiToolCacheEntry::size);
        // The entries are moved away here, so the totals below are summed over group.entries.
        AiToolCacheGroup group{tool.id, tool.name, 0, 0, std::move(entries)};
        for (const auto& entry : group.entries) {
            group.total_size += entry.size;
            group.file_count += entry.file_count;
        }
        scan.groups.push_back(std::move(group));
    }
    // Needs the finished totals. Both sorts run from large to small and are stable, so equal sizes
    // keep the order in which they were found or stand in the table.
    std::ranges::stable_sort(scan.groups, std::greater<>{}, &AiToolCacheGroup::total_size);
    for (const auto& group : scan.groups) {
        scan.total_size += group.total_size;
        scan.total_files += group.file_count;
    }
    return scan;
}

bool is_managed_cache_dir(const UserRoots& roots, std::string_view path)
{
    // Judges the path by its names; is_deletable_cache_dir adds the look at links on the disk.
    return managed_depth(roots, path).has_value();
}

bool is_deletable_cache_dir(const UserRoots& roots, std::string_view path)
{
    auto taken = managed_depth(roots, path);
    if (!taken) return false;
    // A link below the candidate folder would lead the removal out of the tool's data.
    auto parsed = platform::parse_path(path);
    std::string prefix = parsed.prefix_text + (parsed.has_root ? "\\" : "");
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        // The first component is appended without join, which would turn the rootless "C:x" into
        // C:\x.
        prefix = i == 0 ? prefix + parsed.components[0] : join(prefix, {parsed.components[i]});
        if (i < *taken) continue;
        auto meta = platform::file_metadata(prefix, platform::FollowLinks::No);
        if (!meta) break;  // missing: the removal reports it
        // A reparse point that is_link() does not count is refused as well, so another kind cannot
        // pass as a plain folder.
        if (meta->is_link() || (meta->attributes & platform::file_attribute::kReparsePoint)) return false;
    }
    return true;
}

AiToolCacheDeleteResult delete_tool_cache_dirs(const UserRoots& roots, const std::vector<std::string>& paths)
{
    AiToolCacheDeleteResult result;
    auto deleter = cleaner::GuardedDelete::for_this_machine();
    for (const auto& path : paths) {
        // The path as handed in is judged here; the callback further down judges again only when
        // the stored spelling differs from it, for instance in case.
        if (!is_deletable_cache_dir(roots, path)) {
            LOG_WARN(kLogTarget, "拒绝删除非托管路径: {}", path);
            // One refused or failed path does not stop the rest: each path ends either in failed
            // or in the deleted count, so the two add up to the number of paths.
            result.failed.push_back({path, std::string(kOutOfScope)});
            continue;
        }
        // Opened from the drive root without passing a link: a tool folder that is a link (the
        // tool's own folder included) makes the removal fail instead of leading it elsewhere.
        // The tool's scope again on the names as stored of what was found.
        auto removed = deleter.remove_path(
            path, [&](const std::string& stored) { return stored != path && !is_deletable_cache_dir(roots, stored); });
        if (!removed) {
            auto reason = cleaner::guard_error_text(removed.error());
            LOG_WARN(kLogTarget, "删除失败 {}: {}", path, reason);
            result.failed.push_back({path, reason});
            continue;
        }
        LOG_INFO(kLogTarget, "已删除缓存目录: {}", path);
        ++result.deleted;
    }
    return result;
}

AiCacheFileList list_cache_files(const std::string& path)
{
    AiCacheFileList list;
    walk_files(path, [&](const std::string& file, std::uint64_t size) {
        // Asked before adding, so truncated is set only when one more file turns up: exactly
        // kMaxListedFiles files give a full list with truncated left unset. Returning false ends
        // the walk through all its levels.
        if (list.files.size() >= kMaxListedFiles) {
            list.truncated = true;
            return false;
        }
        list.files.push_back({file, size});
        return true;
    });
    return list;
}

}  // namespace tolvaskern::scanner::ai_tools
