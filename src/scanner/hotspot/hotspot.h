// The hotspot analysis: the folders that take the most space on a whole drive (full scan) or
// in the user's AppData folder, the drill-down into one folder, and emptying a folder.
#pragma once
#include "scanner/hotspot/hotspot_records.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

//! The drive of a scan: one upper-case letter from "d", "D:", "D:\\" or "D:/" (white space
//! around allowed); the argument when given, else SystemDrive, else "C:". Existence is not tested.
std::expected<char, std::string> resolve_drive_letter(const std::optional<std::string>& argument);

//! Runs one scan. A full scan sends progress and honours HOTSPOT_SCAN_CANCELLED (a cancelled
//! scan answers its partial, unassembled list); an AppData scan does neither. `app` may be null.
std::expected<HotspotResult, std::string> scan_hotspots(const HotspotScanOptions& options, const host::App* app);


//! The folders 1 to 3 levels below `path`, largest first, without children.
std::expected<HotspotResult, std::string> scan_directory_direct(std::string_view path);

struct CleanupDirectoryResult {
    std::uint64_t deleted_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t freed_size = 0;     //!< bytes of the removed files; folders and links add 0
    std::vector<std::string> errors;  //!< the first 10 failures, "path: error"
};
json to_json(const CleanupDirectoryResult& result);

//! Deletes everything inside `path`, deepest first, and keeps the folder, through the guarded
//! deleter: each entry relative to the handles of the walk, links removed as links and never
//! followed. Per-entry failures are counted and go on. The error is the refusal's reason: a
//! protected place, or a folder that cannot be opened without passing a link.
std::expected<CleanupDirectoryResult, std::string> clear_directory_contents(std::string_view path);

}  // namespace tolvaskern::scanner
