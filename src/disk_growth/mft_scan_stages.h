// The stages of the disk-growth volume scan between reading the table and answering, on
// entry lists that tests can make by hand.
#pragma once
#include "disk_growth/mft_scan.h"
#include "ntfs/mft_core.h"

#include <unordered_map>

namespace tolvaskern::disk_growth {

struct GrowthDirNode {
    std::string path;                 //!< normalised; the root's is "c:/"
    std::uint64_t parent_record = 0;  //!< 0 for the root
    std::uint8_t depth = 0;           //!< the root 0, held at 255 when deeper
};
using GrowthDirMap = std::unordered_map<std::uint64_t, GrowthDirNode>;

struct FileSizeCandidate {
    std::string path;
    std::uint64_t parent_record = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool has_data = false;
};

//! Folders reachable from the root (record 5), breadth first. Anything whose chain does not
//! reach the root (metafile folders, orphans) is left out, with everything below it.
GrowthDirMap rebuild_growth_paths(const std::vector<ntfs::MftEntry>& entries, std::string_view root);
//! Files directly in a mapped folder, in the entries' order.
std::vector<FileSizeCandidate> collect_file_candidates(const std::vector<ntfs::MftEntry>& entries,
                                                       const GrowthDirMap& directories);

struct FilledSizes {
    std::vector<GrowthFileEntry> files;  //!< kept files, in the candidates' order
    std::uint64_t mft_size_count = 0;
    std::uint64_t metadata_fallback_count = 0;
};
//! Keeps files with a size: the table's when the record holds the data attribute, else the
//! file system's. Runs on a pool of 4 to 8 threads; stops taking files once the flag is set.
FilledSizes fill_missing_sizes(std::vector<FileSizeCandidate> candidates, const host::App& app, ScanInstant start);

//! Adds each file to its folder and up to 128 ancestors within the depth limit; folders that
//! received a size become entries, largest first, equal sizes by path.
std::vector<DiskSnapshotEntry> aggregate_directory_sizes(const std::vector<GrowthFileEntry>& files,
                                                         const GrowthDirMap& directories, std::uint8_t depth_limit);

}  // namespace tolvaskern::disk_growth
