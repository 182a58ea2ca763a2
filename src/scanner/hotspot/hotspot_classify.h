// Labels of the hotspot analysis: is a folder a cache, a program folder, protected, safe to
// empty, and where in the system it lies; which folders scans leave out and clean-ups refuse.
// Pure functions of the path text; nothing here touches the disk.
#pragma once
#include "scanner/hotspot/hotspot_records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! The node of a folder with its labels. `never_safe` (every full-scan node) keeps
//! is_safe_to_clean false whatever the folder is.
HotspotNode classify_hotspot_node(std::string_view path, const DirStats& stats, std::uint8_t depth, bool never_safe);

//! Windows, program and boot folders: by the last piece of the text, or the first component.
bool is_system_protected_path(std::string_view path);
//! Recovery, MSOCache, Config.Msi, ... and every name starting with "$".
bool is_meaningless_system_dir(std::string_view path);
//! Component store, installer caches, driver store and the like (by name).
bool is_huge_system_dir(std::string_view path);
bool is_huge_system_dir_name(std::string_view name);
//! Folders a scan with `ignore_system_dirs` leaves out of the list (by name).
bool is_ignorable_system_dir(std::string_view path);
//! Names starting with "$" or "." (but not "." and ".."), and System Volume Information.
bool is_hidden_or_system_name(std::string_view path);
bool is_hidden_or_system_file_name(std::string_view name);

//! Why a folder's contents may not be cleared, or nothing. "." and ".." are resolved first,
//! so the test is made on the folder the clean-up reaches.
std::optional<std::string> cleanup_refusal_reason(std::string_view path);

//! Components of `path` below `root`, or nothing when it does not lie under `root`.
std::optional<std::size_t> components_below(std::string_view path, std::string_view root);
//! The same as a depth field: 0 when not under the root, at most 255.
std::uint8_t depth_below(std::string_view path, std::string_view root);

bool is_appdata_candidate(std::string_view entry, const DirStats& stats, std::string_view appdata,
                          const HotspotScanOptions& options);

//! One measured folder of an AppData scan.
struct AppDataItem {
    std::string path;
    DirStats stats;
    std::size_t depth = 0;  //!< below the AppData folder, 1 for its direct subfolders
};
bool is_appdata_child_of(const AppDataItem& item, std::size_t wanted_depth, std::string_view folder);

}  // namespace tolvaskern::scanner
