// The parallel-walk engine: folder totals of any tree without special rights and on any file
// system. Listings run in parallel on the data-parallel pool; totals are added on the calling
// thread to each file's own folder and folded upward once at the end.
#pragma once
#include "scanner/hotspot/hotspot_records.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tolvaskern::scanner {

struct FolderWalkResult {
    DirStats root_stats;  //!< every counted file of the walk, those directly in the root included
    FolderMap folders;    //!< folders strictly below the root with a counted file in their subtree
};

//! Walks `root_path` down to `walk_max_depth` levels (the root is 0), links never followed.
//! Counts every file (length 0 included) that the entry filter keeps: names starting with "$"
//! or ".", and with `skip_huge_system_dirs` the component and driver stores, are neither
//! counted nor entered. Never fails; a set `cancel_flag` ends the walk with what it gathered.
FolderWalkResult parallel_walk_directory_sizes(std::string_view root_path, std::uint8_t walk_max_depth,
                                               bool collect_modified_times, const std::atomic<bool>& cancel_flag,
                                               bool skip_huge_system_dirs);

}  // namespace tolvaskern::scanner
