// The snapshot store: per drive, the last three growth scans in "disk_growth_snapshots" under
// the data directory. A snapshot is one compact JSON file (totals and folder list) and a shard
// folder beside it with the drive's whole file list, split into up to 256 line-delimited JSON
// files by a hash of each file's folder, so one folder's files are read from one shard.
//
// A snapshot is committed last: the ".tmp" file and every shard are written first, and only
// then is the ".tmp" renamed to ".json". A snapshot file that can be listed therefore always
// has its complete shard folder. Names carry a UTC time stamp, so name order stays age order
// across time-zone and daylight-saving changes.
#pragma once
#include "disk_growth/mft_scan.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::disk_growth {

//! The snapshot folder and the drive's file-name prefix ("disk_growth_" for C, "d_disk_growth_").
struct SnapshotLocation {
    std::string folder;
    std::string prefix;
    std::string own;  //!< the data directory it lies in, entered from there without following a link
};

struct FileSnapshotEntry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};
json to_json(const FileSnapshotEntry& entry);

struct DiskFileShardEntry {
    std::string parent;  //!< the file's parent_key
    std::string name;    //!< the last path segment
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

struct DiskSnapshot {
    std::int64_t timestamp = 0;  //!< milliseconds since 1970 (UTC)
    std::string date;            //!< local time, "%Y-%m-%d %H:%M:%S"
    std::uint64_t total_size = 0;
    std::uint64_t total_files_scanned = 0;
    std::string root_path;
    std::vector<DiskSnapshotEntry> entries;
    std::vector<FileSnapshotEntry> file_entries;  //!< written empty: the shards hold the files
    std::uint8_t version = 2;
};

struct LoadedSnapshot {
    DiskSnapshot snapshot;
    std::string path;
};

inline constexpr std::string_view kSnapshotFolderName = "disk_growth_snapshots";
inline constexpr std::size_t kShardCount = 256;
inline constexpr std::size_t kKeptSnapshots = 3;

//! Creates the snapshot folder (for its user alone, never through a link); the prefix comes from
//! the first ASCII letter of the text.
std::expected<SnapshotLocation, std::string> snapshot_location(std::string_view drive);
DiskSnapshot build_disk_snapshot(const DriveScanOutput& scan);
//! Writes the snapshot and its shards, commits it, then prunes the drive to three snapshots. Every
//! file is made new through the snapshot folder's handle and committed by a rename within it, so
//! a link planted at a name the save uses is never written through.
std::expected<std::string, std::string> save_snapshot(const SnapshotLocation& location, const DriveScanOutput& scan,
                                                      std::vector<GrowthFileEntry> files);
//! The drive's snapshot files, newest first.
std::expected<std::vector<std::string>, std::string> list_snapshot_files(const SnapshotLocation& location);
//! Nothing when the file is gone (deleted after the listing).
std::expected<std::optional<DiskSnapshot>, std::string> read_snapshot_file(const std::string& path);
std::expected<std::optional<DiskSnapshot>, std::string> load_latest_snapshot(const SnapshotLocation& location);
//! The newest and the next older readable snapshots, or nothing with fewer than two.
std::expected<std::optional<std::pair<LoadedSnapshot, LoadedSnapshot>>, std::string>
load_two_latest_snapshots(const SnapshotLocation& location);
bool has_file_level_data(const std::string& snapshot_path, const DiskSnapshot& snapshot);

//! The shard folder of a snapshot file: the same name with the extension "files".
std::string shard_folder_of(std::string_view snapshot_path);
//! "NNN.jsonl" inside the shard folder.
std::string shard_file_path(std::string_view shard_folder, std::size_t shard);
std::optional<std::string> parent_key(std::string_view path);
//! FNV-1a (64-bit) of the key's bytes, low 8 bits.
std::size_t file_shard_index(std::string_view parent_key);

struct ShardFileValue {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};
//! The longest shard line read. A line holds one file's parent and name, at most 129 folders of
//! 255 UTF-16 units at six bytes a unit once escaped, so under 200 KB: a longer line was not
//! written here, and the shard is refused before that line is held whole.
inline constexpr std::size_t kMaxShardLineBytes = 1u << 20;
//! The files of one shard whose parent starts with `prefix`, keyed "parent/name"; a missing
//! shard is an empty map.
std::expected<std::unordered_map<std::string, ShardFileValue>, std::string>
read_file_shard(const std::string& shard_path, std::string_view prefix);

// The exact stored forms, for the save and for tests.
void append_json_string(std::string& out, std::string_view text);
std::string snapshot_json(const DiskSnapshot& snapshot);
void append_shard_line(std::string& out, const DiskFileShardEntry& entry);
void append_shard_line(std::string& out, std::string_view parent, std::string_view name, std::uint64_t size,
                       std::int64_t modified);
//! The names' time stamp: "%Y%m%d_%H%M%S" and nine digits of nanoseconds, in UTC.
std::string snapshot_name_stamp(std::chrono::system_clock::time_point moment);

namespace detail {
//! Test seam: called before each step of a save with its name ("tmp", "header", "sync",
//! "shards", "shard_flush", "commit"); answering an error makes that step fail with it. The
//! shards' steps ("shards", "shard_flush") come from a thread of their own, beside the snapshot
//! file's steps.
extern std::expected<void, std::string> (*save_step_hook)(std::string_view step);
}  // namespace detail

}  // namespace tolvaskern::disk_growth
