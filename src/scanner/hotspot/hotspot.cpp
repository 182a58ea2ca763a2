/*
 * Finds the folders that take the most space, on a whole drive or below AppData, and empties a
 * folder on request. A full scan lists the drive's first-level folders, fills a folder map and a
 * candidate list through either a plain walk or the drive engine, then expands the candidates into
 * the result. The shared flag HOTSPOT_SCAN_CANCELLED stops a full scan with partial results, while
 * the AppData and single-folder scans ignore it. Progress goes out only when an app is given.
 */
#include "scanner/hotspot/hotspot.h"

#include "cleaner/guarded_delete.h"
#include "host/app.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/hotspot/hotspot_assembly.h"
#include "scanner/hotspot/hotspot_classify.h"
#include "scanner/hotspot/hotspot_engine/engine_selector.h"
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"
#include "support/log.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace tolvaskern::scanner {
namespace {

bool cancelled() { return HOTSPOT_SCAN_CANCELLED.load(); }

// Stable, so folders of equal size keep the order in which they were found.
void sort_largest_first(std::vector<HotspotNode>& nodes)
{
    std::ranges::stable_sort(nodes, [](const HotspotNode& a, const HotspotNode& b) { return a.total_size > b.total_size; });
}

// Filled by either branch of a full scan and read afterwards for the result and the last progress
// lines. total_first_level_dirs has to be set before a branch starts, because both report it.
struct FullScanCounters {
    std::uint64_t scanned_dirs = 0;
    std::uint64_t total_size = 0;
    std::uint64_t completed_roots = 0;
    std::uint64_t total_first_level_dirs = 0;
};

// Each first-level folder walked on its own, so a cancel is seen between folders and the
// interface gets one progress line per folder.
void walk_branch(const HotspotScanOptions& options, const std::string& root, const std::vector<std::string>& first_level,
                 const host::App* app, HotspotInstant scan_start, FullScanCounters& counters, FolderMap& folder_map,
                 std::vector<HotspotNode>& candidates)
{
    LOG_INFO(kHotspotLogTarget, "[全盘扫描] {} 盘使用常规并行遍历", options.drive_letter);
    for (const auto& folder : first_level) {
        // Leaves the folders walked so far in the map and the candidates. The walker gets the same
        // flag, and what it returns after a cancel in mid-folder is still recorded below.
        if (cancelled()) break;
        const bool is_protected = is_system_protected_path(folder);
        const auto d_count = components_below(folder, root);
        // The folder's own level, 1 for a direct child of the drive root; the depth limit further
        // down counts from it.
        const std::size_t d = d_count.value_or(0);
        auto walked = parallel_walk_directory_sizes(folder, options.walk_max_depth, options.collect_modified_times,
                                                    HOTSPOT_SCAN_CANCELLED, options.ignore_system_dirs);
        // The start folder is stored from root_stats; entries of walked.folders are written after
        // it and win under the same key.
        folder_map[folder] = walked.root_stats;
        for (const auto& [path, stats] : walked.folders) folder_map[path] = stats;
        if (walked.root_stats.file_count != 0) {
            ++counters.scanned_dirs;
            // Adds first-level totals only, since they already include their subfolders. Files
            // lying directly in the drive root are not part of the sum.
            counters.total_size += walked.root_stats.total_size;
            if (walked.root_stats.total_size >= options.size_threshold)
                candidates.push_back(classify_hotspot_node(folder, walked.root_stats,
                                                           static_cast<std::uint8_t>(std::min<std::size_t>(d, 255)), true));
        }
        // With ignore_system_dirs, a protected folder can be a candidate itself but its subfolders
        // cannot. They stay in folder_map, so they still count as scanned.
        if (!(is_protected && options.ignore_system_dirs)) {
            for (const auto& [path, stats] : walked.folders) {
                if (stats.total_size < options.size_threshold) continue;
                const auto e_count = components_below(path, root);
                const std::size_t e = e_count.value_or(0);
                // The limit is relative to the first-level folder: with d = 1 and max_depth = 3,
                // levels up to 4 pass. A path whose level cannot be determined passes too and is
                // stored as level 0.
                if (e_count && e > d + options.max_depth) continue;
                ++counters.scanned_dirs;
                // Clamped before narrowing to one byte: level 300 becomes 255, where a bare cast
                // would give 44.
                candidates.push_back(classify_hotspot_node(path, stats, static_cast<std::uint8_t>(std::min<std::size_t>(e, 255)), true));
            }
        }
        // Counts folders without files as well, so the progress reaches the total unless the scan
        // is cancelled.
        ++counters.completed_roots;
        if (app)
            emit_hotspot_progress(app, new_hotspot_progress("walkdir", "walkdir",
                                                            fmt::format("正在常规遍历 {} ({}/{})", text::lossy_utf8(folder),
                                                                        counters.completed_roots,
                                                                        counters.total_first_level_dirs),
                                                            counters.scanned_dirs, counters.total_size,
                                                            counters.total_first_level_dirs, counters.completed_roots,
                                                            scan_start, 0, ""));
    }
}

// Gets the whole drive in one call and selects candidates from the finished map, so there is no
// per-folder loop as in walk_branch.
void engine_branch(const HotspotScanOptions& options, const std::string& root, const host::App* app,
                   HotspotInstant scan_start, FullScanCounters& counters, FolderMap& folder_map, std::string& backend,
                   std::vector<HotspotNode>& candidates)
{
    LOG_INFO(kHotspotLogTarget, "[全盘扫描] 使用 MFT 直读引擎扫描 {} 盘", options.drive_letter);
    if (app)
        emit_hotspot_progress(app, new_hotspot_progress("mft", "mft", "MFT 直读引擎已就绪，正在读取主文件表...", 0, 0,
                                                        counters.total_first_level_dirs, 0, scan_start, 0, ""));
    const HotspotProgressContext progress{app, counters.total_first_level_dirs, scan_start};
    auto engine = scan_drive_with_best_engine(options.drive_letter, root, options.walk_max_depth,
                                              options.collect_modified_times, HOTSPOT_SCAN_CANCELLED, progress);
    // Replaces the map instead of adding to it, so the caller must pass one with nothing to keep.
    folder_map = std::move(engine.folders);
    // The engine may have fallen back to a plain walk; the name it returns, not the branch taken,
    // is what the result and later progress lines show.
    backend = std::move(engine.backend);
    LOG_INFO(kHotspotLogTarget, "[全盘扫描] {} 引擎完成，{} 个目录，开始构建结果...",
             backend == "mft" ? "MFT 直读" : "常规遍历", folder_map.size());
    // The root's own record is the drive total, so nothing is summed. If the map has no such
    // record, the total stays 0.
    if (auto found = folder_map.find(root); found != folder_map.end()) counters.total_size = found->second.total_size;
    for (const auto& [path, stats] : folder_map) {
        if (stats.total_size < options.size_threshold) continue;
        const auto e = components_below(path, root).value_or(0);
        // Levels count from the drive root here: with max_depth = 3, levels 1 to 3 pass. The root
        // itself is level 0 and is dropped, as is a path whose level is unknown.
        if (e < 1 || e > options.max_depth) continue;
        ++counters.scanned_dirs;
        candidates.push_back(classify_hotspot_node(path, stats, static_cast<std::uint8_t>(std::min<std::size_t>(e, 255)), true));
    }
}

// An unreadable drive root is the one error returned here; a cancelled scan comes back as a normal
// result with what was found.
std::expected<HotspotResult, std::string> full_scan(const HotspotScanOptions& options, const host::App* app)
{
    const auto scan_start = hotspot_now();
    const std::string root = fmt::format("{}:\\", options.drive_letter);
    auto listing = platform::list_folder(root);
    if (!listing)
        return std::unexpected(
            fmt::format("无法读取 {} 盘根目录: {}", options.drive_letter, describe_os_error(listing.error())));
    std::vector<std::string> first_level;
    for (const auto& entry : *listing) {
        if (entry.kind != platform::EntryKind::Folder) continue;  // links are never followed
        std::string path = platform::join_path(root, entry.name);
        // Dropped before the count is taken, so the progress total covers just the folders that
        // can be walked.
        if (is_meaningless_system_dir(path)) continue;
        first_level.push_back(std::move(path));
    }

    FullScanCounters counters;
    counters.total_first_level_dirs = first_level.size();
    FolderMap folder_map;
    std::vector<HotspotNode> candidates;
    std::string backend = "walkdir";
    // True selects the plain walk, false the engine.
    if (log_engine_choice(options.drive_letter))
        walk_branch(options, root, first_level, app, scan_start, counters, folder_map, candidates);
    else
        engine_branch(options, root, app, scan_start, counters, folder_map, backend, candidates);

    HotspotResult result;
    result.backend = backend;
    // Counts the folders in the map, including those too small or too deep to be candidates.
    result.total_folders_scanned = folder_map.size();
    result.scanned_total_size = counters.total_size;
    result.is_full_scan = true;
    // A cancelled scan skips expand_hotspots, so its entries are the raw candidates, sorted here
    // and cut to the top_n largest. Sorting must come first, or the cut would drop large folders
    // at random.
    if (cancelled()) {
        LOG_INFO(kHotspotLogTarget, "大目录扫描被用户取消");
        if (app) (void)app->emit(std::string(kHotspotCancelledEvent), json(nullptr));
        sort_largest_first(candidates);
        if (candidates.size() > options.top_n) candidates.resize(options.top_n);
        result.entries = std::move(candidates);
        result.scan_duration_ms = hotspot_elapsed_ms(scan_start);
        return result;
    }
    // Times the result stage alone; scan_duration_ms covers the whole scan.
    const auto stage_start = hotspot_now();
    if (app)
        emit_hotspot_progress(app, new_hotspot_progress(backend, "result", "正在生成热点目录列表", counters.scanned_dirs,
                                                        counters.total_size, counters.total_first_level_dirs,
                                                        counters.completed_roots, scan_start, 0, ""));
    result.entries = expand_hotspots(folder_map, std::move(candidates), options);
    if (app)
        emit_hotspot_progress(app, new_hotspot_progress(backend, "result", "扫描完成", counters.scanned_dirs,
                                                        counters.total_size, counters.total_first_level_dirs,
                                                        counters.completed_roots, scan_start,
                                                        hotspot_elapsed_ms(stage_start), ""));
    result.scan_duration_ms = hotspot_elapsed_ms(scan_start);
    return result;
}

// The parent of APPDATA, else of LOCALAPPDATA: the profile's AppData folder.
std::optional<std::string> appdata_root()
{
    for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
        auto value = platform::get_env(name);
        if (!value || !text::is_valid_utf8(*value)) continue;
        auto parent = platform::path_parent(*value);
        if (parent && !parent->empty()) return parent;
    }
    return std::nullopt;
}

// Walks AppData once and builds the tree from the folders that pass is_appdata_candidate. It takes
// no app and sends no progress.
std::expected<HotspotResult, std::string> appdata_scan(const HotspotScanOptions& options)
{
    const auto scan_start = hotspot_now();
    auto root = appdata_root();
    if (!root) return std::unexpected("无法获取 AppData 路径");
    // Stands in for the shared cancel flag, so cancelling a full scan does not cut this one short.
    const std::atomic<bool> never_set{false};
    auto walked = parallel_walk_directory_sizes(*root, options.walk_max_depth, options.collect_modified_times,
                                                never_set, true);
    std::vector<AppDataItem> items;
    for (const auto& [path, stats] : walked.folders)
        if (is_appdata_candidate(path, stats, *root, options))
            items.push_back({path, stats, components_below(path, *root).value_or(0)});
    HotspotResult result;
    result.entries = assemble_appdata_tree(items, options);
    // The number of candidates, not of folders walked, unlike the full scan.
    result.total_folders_scanned = items.size();
    result.scanned_total_size = walked.root_stats.total_size;
    result.is_full_scan = false;
    result.scan_duration_ms = hotspot_elapsed_ms(scan_start);
    return result;
}

}  // namespace

// One upper-case drive letter from "d", "D:", "D:\" or "D:/" (spaces around allowed); the
// argument when given, else SystemDrive, else "C:".
std::expected<char, std::string> resolve_drive_letter(const std::optional<std::string>& argument)
{
    std::string text;
    // An argument that is given but blank is an error; it does not fall back to SystemDrive.
    if (argument) text = *argument;
    else if (auto drive = platform::get_env("SystemDrive"); drive && text::is_valid_utf8(*drive)) text = *drive;
    else text = "C:";
    // Captures text, so the message quotes the input with its spaces.
    auto invalid = [&] { return std::unexpected(fmt::format("无效的磁盘盘符: {}", text)); };
    std::string_view trimmed = text;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
    // Must precede front(), which is undefined on an empty view.
    if (trimmed.empty()) return invalid();
    const char first = trimmed.front();
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (!letter) return invalid();
    const std::string_view rest = trimmed.substr(1);
    // Accepts a drive and nothing below it: "D:\" passes, "D:\Games" is refused.
    if (!(rest.empty() || rest == ":" || rest == ":\\" || rest == ":/")) return invalid();
    // Only ASCII letters get this far, and upper case sorts below 'a', so one comparison tells the
    // cases apart: 'd' gives 'D'.
    return first >= 'a' ? static_cast<char>(first - 'a' + 'A') : first;
}

// app serves the full scan alone; the AppData scan drops it.
std::expected<HotspotResult, std::string> scan_hotspots(const HotspotScanOptions& options, const host::App* app)
{
    return options.full_scan ? full_scan(options, app) : appdata_scan(options);
}

// Measures the folders below one given folder, four levels deep and without a cancel. No size
// threshold or top_n applies, so each folder the walk returns becomes an entry.
std::expected<HotspotResult, std::string> scan_directory_direct(std::string_view path)
{
    const auto start = hotspot_now();
    // Links are followed for the start path, so a link to a folder is accepted. Any metadata error
    // is reported as a missing path.
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!metadata) return std::unexpected(fmt::format("路径不存在: {}", path));
    if (!metadata->is_folder()) return std::unexpected(fmt::format("路径不是文件夹: {}", path));
    const std::atomic<bool> never_set{false};
    auto walked = parallel_walk_directory_sizes(path, 4, false, never_set, true);
    HotspotResult result;
    result.entries.reserve(walked.folders.size());
    for (const auto& [folder, stats] : walked.folders) {
        // Files lying directly in the start folder belong to no first-level folder, so
        // scanned_total_size leaves them out.
        const auto depth = depth_below(folder, path);
        // Each byte once: the first level's subtrees already hold everything deeper.
        if (depth == 1) result.scanned_total_size += stats.total_size;
        result.entries.push_back(classify_hotspot_node(folder, stats, depth, false));
    }
    sort_largest_first(result.entries);
    result.total_folders_scanned = result.entries.size();
    result.is_full_scan = false;
    result.scan_duration_ms = hotspot_elapsed_ms(start);
    return result;
}

json to_json(const CleanupDirectoryResult& result)
{
    return json{
        {"deleted_count", result.deleted_count},
        {"failed_count", result.failed_count},
        {"freed_size", result.freed_size},
        {"errors", result.errors},
    };
}

// Entries that could not be removed do not make the call fail: they are counted and the result is
// still returned. An error comes back when empty_folder itself fails, and then the counts gathered
// so far are lost.
std::expected<CleanupDirectoryResult, std::string> clear_directory_contents(std::string_view path)
{
    CleanupDirectoryResult result;
    cleaner::EmptyVisitor visitor;
    // Both callbacks write to result by reference, so the visitor must not be used after this
    // function returns.
    visitor.removed = [&](const std::string&, std::uint64_t bytes) {
        ++result.deleted_count;
        result.freed_size += bytes;
    };
    visitor.failed = [&](const std::string& entry, Win32Error code) {
        ++result.failed_count;
        // Keeps the first ten messages while the count goes on: 25 failures give failed_count 25
        // and ten texts.
        if (result.errors.size() < 10) result.errors.push_back(fmt::format("{}: {}", text::lossy_utf8(entry), describe_os_error(code)));
    };
    auto deleter = cleaner::GuardedDelete::for_this_machine();
    if (auto emptied = deleter.empty_folder(path, visitor); !emptied) {
        const auto& error = emptied.error();
        // A protected location gets its own message naming the place; other guard errors use the
        // guard's wording.
        if (error.kind == cleaner::GuardError::Kind::Protected) return std::unexpected(fmt::format("属于受保护的位置 {}", error.place));
        return std::unexpected(cleaner::guard_error_text(error));
    }
    return result;
}

}  // namespace tolvaskern::scanner
