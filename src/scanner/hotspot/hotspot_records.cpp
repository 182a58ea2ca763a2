/*
 * Adds up folder totals, turns hotspot results and progress into JSON, and times and sends the
 * progress. A sender has its progress value built and stamped with the elapsed time here, then
 * hands it on; it becomes JSON only when there is an application to receive it. The JSON keys
 * equal the field names, so renaming a key changes what the receiver has to read.
 */
#include "scanner/hotspot/hotspot_records.h"

#include "host/app.h"
#include "platform/clock.h"

#include <algorithm>
#include <limits>

namespace tolvaskern::scanner {

void DirStats::add(const DirStats& other)
{
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // The test compares with the room left, because the sum itself could wrap: with 10 left,
    // adding 11 gives the maximum.
    total_size = other.total_size > max - total_size ? max : total_size + other.total_size;
    file_count += other.file_count;
    // The later change of the two subtrees wins; a 0 for times not collected never displaces a
    // later one.
    last_modified = std::max(last_modified, other.last_modified);
}

// Recurses through the children, so the JSON nests as deep as the tree; a leaf gets an empty
// array, not null.
json to_json(const HotspotNode& node)
{
    json children = json::array();
    for (const auto& child : node.children) children.push_back(to_json(child));
    return json{
        {"path", node.path},
        {"name", node.name},
        {"total_size", node.total_size},
        {"file_count", node.file_count},
        {"last_modified", node.last_modified},
        {"parent_type", node.parent_type},
        {"is_cache", node.is_cache},
        {"is_program", node.is_program},
        {"is_safe_to_clean", node.is_safe_to_clean},
        {"is_protected", node.is_protected},
        {"children", std::move(children)},
        {"depth", node.depth},
    };
}

json to_json(const HotspotResult& result)
{
    json entries = json::array();
    for (const auto& entry : result.entries) entries.push_back(to_json(entry));
    return json{
        {"entries", std::move(entries)},
        {"total_folders_scanned", result.total_folders_scanned},
        {"scan_duration_ms", result.scan_duration_ms},
        {"scanned_total_size", result.scanned_total_size},
        {"is_full_scan", result.is_full_scan},
        {"backend", result.backend},
    };
}

json to_json(const HotspotProgress& progress)
{
    return json{
        {"current_dir", progress.current_dir},
        {"scanned_dirs", progress.scanned_dirs},
        {"found_entries", progress.found_entries},
        {"total_size", progress.total_size},
        {"total_first_level_dirs", progress.total_first_level_dirs},
        {"completed_roots", progress.completed_roots},
        {"backend", progress.backend},
        {"stage", progress.stage},
        {"message", progress.message},
        {"elapsed_ms", progress.elapsed_ms},
        {"stage_elapsed_ms", progress.stage_elapsed_ms},
        {"detail", progress.detail},
    };
}

HotspotInstant hotspot_now() { return platform::steady_now(); }

std::uint64_t hotspot_elapsed_ms(HotspotInstant start)
{
    const auto elapsed = hotspot_now() - start;
    // A start later than now gives 0; as an unsigned number the negative difference would turn
    // huge.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

HotspotProgress new_hotspot_progress(std::string backend, std::string stage, std::string message,
                                     std::uint64_t scanned_dirs, std::uint64_t total_size,
                                     std::uint64_t total_first_level_dirs, std::uint64_t completed_roots,
                                     HotspotInstant scan_start, std::uint64_t stage_elapsed_ms,
                                     std::string detail)
{
    HotspotProgress progress;
    // Copied before `message` is moved from below; after the move its text would be unspecified.
    progress.current_dir = message;
    progress.scanned_dirs = scanned_dirs;
    progress.total_size = total_size;
    progress.total_first_level_dirs = total_first_level_dirs;
    progress.completed_roots = completed_roots;
    progress.backend = std::move(backend);
    progress.stage = std::move(stage);
    progress.message = std::move(message);
    // Two times are reported: the whole scan, measured here, and the stage, measured by the
    // caller. `found_entries` keeps its 0.
    progress.elapsed_ms = hotspot_elapsed_ms(scan_start);
    progress.stage_elapsed_ms = stage_elapsed_ms;
    progress.detail = std::move(detail);
    return progress;
}

void emit_hotspot_progress(const host::App* app, const HotspotProgress& progress)
{
    // Returning before `to_json` spares the conversion when there is nobody to send to.
    if (!app) return;
    (void)app->emit(std::string(kHotspotProgressEvent), to_json(progress));
}

}  // namespace tolvaskern::scanner
