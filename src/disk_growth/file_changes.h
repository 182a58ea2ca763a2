// File-level changes between two snapshots: the files directly in one folder, and the largest
// changes among all files below a folder, read shard by shard from the stored file lists.
#pragma once
#include "disk_growth/snapshot.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::disk_growth {

struct FileSizeChange {
    std::string path;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::int64_t modified = 0;
};

struct TopFileChanges {
    std::vector<FileSizeChange> changes;  //!< at most the limit, largest change first, then by path
    std::uint64_t total = 0;              //!< every changed file found, not capped
    std::size_t limit = 1;
};

//! The folder's key: normalised, without trailing "/".
std::string trim_growth_path(std::string_view path);

//! The files directly in `directory`: from its one shard file, or from the inline list of a
//! snapshot without a shard folder.
std::expected<std::vector<FileSnapshotEntry>, std::string>
read_directory_files(const std::string& snapshot_path, const DiskSnapshot& snapshot, std::string_view directory);

//! The largest file changes in the folders below `directory` (at any depth), holding two shard
//! maps at a time. `limit` 0 counts as 1.
std::expected<TopFileChanges, std::string> compare_file_shards(const std::string& older_path, const DiskSnapshot& older,
                                                               const std::string& newer_path, const DiskSnapshot& newer,
                                                               std::string_view directory, std::size_t limit);

//! Counts a changed file and keeps it when it is among the `limit` largest.
void push_top_change(TopFileChanges& top, std::string path, std::uint64_t old_size, std::uint64_t new_size,
                     std::int64_t modified);

}  // namespace tolvaskern::disk_growth
