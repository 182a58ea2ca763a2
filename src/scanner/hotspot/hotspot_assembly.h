// Turns measured folders into the list the interface shows: the largest folders, a very large
// or structural folder replaced by its largest subfolders, each entry with a small tree of its
// own largest children. Works on the folder map only, never the disk.
#pragma once
#include "scanner/hotspot/hotspot_classify.h"
#include "scanner/hotspot/hotspot_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

//! Folders above this size are replaced by their subfolders unless protected.
inline constexpr std::uint64_t kExpandAboveBytes = 20ULL << 30;

//! The full scan's list: `top_n` nodes largest first, each with up to three children per level.
std::vector<HotspotNode> expand_hotspots(const FolderMap& folder_map, std::vector<HotspotNode> candidates,
                                         const HotspotScanOptions& options);

//! The AppData scan's trees: depth-1 items largest first (cut to `top_n`), three children per
//! level down to depth `max_depth` + 1.
std::vector<HotspotNode> assemble_appdata_tree(const std::vector<AppDataItem>& items,
                                               const HotspotScanOptions& options);
std::vector<HotspotNode> build_appdata_children(std::string_view path, std::size_t wanted_depth,
                                                std::size_t depth_limit, const std::vector<AppDataItem>& items);

}  // namespace tolvaskern::scanner
