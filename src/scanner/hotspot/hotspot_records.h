// What the parts of the hotspot analysis share: the options of one scan, the per-folder totals
// both engines measure, the node and result the interface shows, and the progress payload of
// "hotspot-scan:progress". The cancel flag HOTSPOT_SCAN_CANCELLED lives in scan_flags.h.
#pragma once
#include "support/scan_flags.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::host {
class App;
}

namespace tolvaskern::scanner {

inline constexpr const char* kHotspotLogTarget = "tolvaskern_lib::scanner::hotspot";
inline constexpr std::string_view kHotspotProgressEvent = "hotspot-scan:progress";
inline constexpr std::string_view kHotspotCancelledEvent = "hotspot-scan:cancelled";

//! Options of one scan, as the command fills them (ranges already enforced there).
struct HotspotScanOptions {
    std::uint64_t top_n = 50;
    std::uint64_t max_depth = 3;                //!< 2..4
    std::uint64_t size_threshold = 52428800;    //!< bytes, at least 1 MiB
    char drive_letter = 'C';                    //!< upper case
    bool full_scan = false;
    bool collect_modified_times = false;
    bool ignore_system_dirs = true;
    std::uint8_t walk_max_depth = 6;
};

//! The totals of one folder's subtree.
struct DirStats {
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    std::int64_t last_modified = 0;  //!< milliseconds since 1970; 0 when not collected

    //! Adds another subtree's totals: sizes held at the maximum instead of wrapping.
    void add(const DirStats& other);
    bool operator==(const DirStats&) const = default;
};

//! Folder path text → totals. Every producer builds the paths of one map the same way (root
//! joined with names), so equal folders have equal text.
using FolderMap = std::unordered_map<std::string, DirStats>;

struct HotspotNode {
    std::string path;
    std::string name;
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    std::int64_t last_modified = 0;
    std::string parent_type;
    bool is_cache = false;
    bool is_program = false;
    bool is_safe_to_clean = false;
    bool is_protected = false;
    std::vector<HotspotNode> children;
    std::uint8_t depth = 0;  //!< components below the scan root
};
json to_json(const HotspotNode& node);

struct HotspotResult {
    std::vector<HotspotNode> entries;  //!< largest first
    std::uint64_t total_folders_scanned = 0;
    std::uint64_t scan_duration_ms = 0;
    std::uint64_t scanned_total_size = 0;
    bool is_full_scan = false;
    std::string backend;  //!< "mft", "walkdir", or "" for AppData scans and drill-downs
};
json to_json(const HotspotResult& result);

struct HotspotProgress {
    std::string current_dir;  //!< the same text as message
    std::uint64_t scanned_dirs = 0;
    std::uint64_t found_entries = 0;
    std::uint64_t total_size = 0;
    std::uint64_t total_first_level_dirs = 0;
    std::uint64_t completed_roots = 0;
    std::string backend;
    std::string stage;
    std::string message;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t stage_elapsed_ms = 0;
    std::string detail;
};
json to_json(const HotspotProgress& progress);

using HotspotInstant = std::chrono::steady_clock::time_point;
HotspotInstant hotspot_now();
//! Whole milliseconds since `start`, truncated.
std::uint64_t hotspot_elapsed_ms(HotspotInstant start);

HotspotProgress new_hotspot_progress(std::string backend, std::string stage, std::string message,
                                     std::uint64_t scanned_dirs, std::uint64_t total_size,
                                     std::uint64_t total_first_level_dirs, std::uint64_t completed_roots,
                                     HotspotInstant scan_start, std::uint64_t stage_elapsed_ms,
                                     std::string detail);

//! Sends "hotspot-scan:progress"; a failed emit is dropped.
void emit_hotspot_progress(const host::App* app, const HotspotProgress& progress);

}  // namespace tolvaskern::scanner
