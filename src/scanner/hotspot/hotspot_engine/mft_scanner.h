// The MFT hotspot engine: folder totals of a whole NTFS drive from one pass over its master
// file table, in four stages (mft, index, metadata, aggregate). Only folders get full paths;
// files are attached to their parent by record number.
#pragma once
#include "ntfs/mft_core.h"
#include "scanner/hotspot/hotspot_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvaskern::scanner {

using ntfs::MftEntry;
using ntfs::MftScanOutput;
using ntfs::NtfsVolume;
using ntfs::ReadControl;

//! Where progress goes: the driver's application handle (none: nothing is sent), its count of
//! first-level folders and the instant its scan began. Shared with the parser thread.
struct HotspotProgressContext {
    const host::App* app = nullptr;
    std::uint64_t total_first_level_dirs = 0;
    HotspotInstant scan_start{};
};

struct MftProgressUpdate {
    std::string message;
    std::string detail;
    std::string stage;  //!< "mft", "index", "metadata" or "aggregate"
    std::uint64_t count = 0;
    std::uint64_t stage_elapsed_ms = 0;
};

//! Sends one update as "hotspot-scan:progress" (backend "mft"); callable from any thread.
void emit_mft_hotspot_progress(const HotspotProgressContext& progress, MftProgressUpdate update);

//! A folder the index placed: its path, its parent's record number and its depth (root 0).
struct MftFolder {
    std::string path;
    std::uint64_t parent = 0;
    std::uint16_t depth = 0;
};
using MftFolderTable = std::unordered_map<std::uint64_t, MftFolder>;

//! A file whose $DATA the table did not give: its size comes from the file system.
struct UnparsedFile {
    std::uint64_t parent = 0;
    std::string name;
};
struct StatAnswer {
    std::uint64_t parent = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};
std::optional<StatAnswer> stat_unparsed_file(const MftFolderTable& folders, const UnparsedFile& item);

//! The totals of every folder below which a file of non-zero length lies, from parsed entries.
//! `progress` receives the index, metadata and aggregate stage reports.
FolderMap aggregate_mft_entries(const std::vector<ntfs::MftEntry>& entries, char drive_letter,
                                const HotspotProgressContext& progress);

//! Opens the drive's volume, reads its table and aggregates it. Errors are the reader's texts;
//! a cancellation arrives as "扫描已取消".
std::expected<FolderMap, std::string> mft_hotspot_scan(char drive_letter, const HotspotProgressContext& progress);
//! The same on an already opened volume (images in tests and benchmarks).
std::expected<FolderMap, std::string> mft_hotspot_scan(const ntfs::NtfsVolume& volume, char drive_letter,
                                                       const HotspotProgressContext& progress);

}  // namespace tolvaskern::scanner
