// The disk-growth volume scan: one pass over an NTFS drive's master file table, turned into
// what a snapshot stores (every folder down to depth 4 with the size and newest change of the
// files below it, and every file with its size), plus the path key and the progress event
// that the rest of the disk-growth module shares.
#pragma once
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::host {
class App;
}

namespace tolvaskern::disk_growth {

using ScanInstant = std::chrono::steady_clock::time_point;

//! Folders deeper than this get no entry; their files still count in shallower ancestors.
inline constexpr std::uint8_t kGrowthDepthLimit = 4;

//! One folder of a scan (and of a stored snapshot): its normalised path, the summed size of
//! the kept files below it, its depth below the root, and the newest `modified` of those files.
struct DiskSnapshotEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint8_t depth = 0;
    std::int64_t modified = 0;  //!< seconds since 1970
};
json to_json(const DiskSnapshotEntry& entry);

//! One kept file: a size above 0, read from the table or from the file system.
struct GrowthFileEntry {
    std::string path;  //!< normalised full path
    std::uint64_t parent_record = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  //!< seconds since 1970; 0 when unknown or earlier
};

struct PhaseDuration {
    std::string stage;
    std::uint64_t duration_ms = 0;
};
json to_json(const PhaseDuration& phase);

struct DriveScanOutput {
    std::vector<DiskSnapshotEntry> entries;     //!< largest first, equal sizes by path
    std::vector<GrowthFileEntry> file_entries;  //!< in the table's record order
    std::string root_path;                      //!< "C:\"
    std::string backend = "mft";
    std::vector<PhaseDuration> phase_durations;  //!< "mft", "path", "metadata", "aggregate"
    std::uint64_t total_size = 0;
    std::uint64_t total_files_scanned = 0;
    std::uint64_t scan_duration_ms = 0;
    std::uint64_t mft_size_count = 0;
    std::uint64_t metadata_fallback_count = 0;
    std::uint64_t mft_fragments = 0;
    std::uint64_t mft_io_ms = 0;
    std::uint64_t mft_parse_ms = 0;
};

//! The payload of "disk-growth:progress".
struct DiskGrowthProgress {
    std::string stage;
    std::string message;
    std::uint64_t processed = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t elapsed_ms = 0;
};
json to_json(const DiskGrowthProgress& progress);

inline constexpr std::string_view kGrowthScanCancelled = "扫描已取消";

//! The drive letter asked for (trimmed; absent or blank: SystemDrive, else "C:"), upper-cased
//! and without its colon; "无效的磁盘盘符: {}" for anything but a letter with an optional ":".
std::expected<std::string, std::string> resolve_growth_drive(const std::optional<std::string>& drive_letter);

//! The one key by which disk-growth paths are compared: full Unicode lower case (final sigma
//! included) with every "\" turned into "/". Nothing is trimmed.
std::string normalize_growth_path(std::string_view path);
//! The parent, "/" unless it already ends with one, then the name, all lower-cased.
std::string join_growth_path(std::string_view parent, std::string_view name);

//! Whole milliseconds since `since` (seconds × 1000 plus the nanoseconds' whole milliseconds).
std::uint64_t elapsed_whole_ms(ScanInstant since);

//! Sends "disk-growth:progress" to every window; a failed send is ignored.
void emit_disk_growth_progress(const host::App& app, ScanInstant start, std::string_view stage,
                               std::string_view message, std::uint64_t processed, std::optional<std::uint64_t> total);

//! Reads the drive (a fixed NTFS drive, opened raw: needs elevation) in four stages, each
//! announced, timed and followed by a cancellation check. Errors are the user's sentences.
std::expected<DriveScanOutput, std::string> scan_drive_mft(std::string_view drive, const host::App& app);

//! max(4, min(processors, 8)): the metadata stage's pool.
std::size_t metadata_pool_threads(std::size_t processors);

}  // namespace tolvaskern::disk_growth
