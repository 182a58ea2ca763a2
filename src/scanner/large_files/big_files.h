// The large-file scan: the top N files of one drive, from one pass over the master file table
// when elevated on NTFS, otherwise (or when that pass fails or finds nothing) by a walk.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::host {
class App;
}
namespace tolvaskern::platform {
struct WalkEntry;
}

namespace tolvaskern::scanner {

//! One listed file.
struct BigFileEntry {
    std::string path;          //!< starts with the drive root, "D:\"
    std::uint64_t size = 0;
    std::int64_t modified = 0; //!< last write, seconds since 1970; 0 before
    std::uint8_t risk_level = 3;
    std::string source_label;
};
json to_json(const BigFileEntry& entry);

//! The payload of "large-file-scan:progress".
struct LargeFileScanProgress {
    std::string current_path;  //!< the file visited, or a status line
    std::uint64_t scanned_count = 0;
    std::uint64_t found_count = 0;
    std::string backend;  //!< "mft" or the walk's identifier
    std::string stage;
    std::string message;
    std::uint64_t elapsed_ms = 0;
    std::string detail;
};
json to_json(const LargeFileScanProgress& progress);

inline constexpr const char* kLargeFileProgressEvent = "large-file-scan:progress";
inline constexpr const char* kLargeFileCancelledEvent = "large-file-scan:cancelled";
//! The walk engine's word in `backend` and `stage`.
inline constexpr const char* kWalkBackend = "walkdir";

//! The top N files of the drive, largest first. Never fails: the MFT pass falls back to the
//! walk, and unreadable entries are skipped. A cancelled scan answers what it has (nothing
//! when the MFT pass was cancelled) after emitting "large-file-scan:cancelled".
std::vector<BigFileEntry> scan_big_files(host::App& app, std::uint64_t top_n, char letter);

//! The command's optional drive text to an upper-case letter whose root exists as a folder:
//! its first ASCII letter, else SYSTEMDRIVE's, else C.
std::expected<char, std::string> resolve_scan_root(const std::optional<std::string>& drive);

//! The walk's pruning rule: recycle bins, "System Volume Information" and a Windows folder's
//! WinSxS are not entered.
bool big_files_walk_filter(const platform::WalkEntry& entry);

}  // namespace tolvaskern::scanner
