// Which engine measures a whole drive: the MFT engine on an elevated run over NTFS, else (or
// after its failure) the parallel walk of the drive root.
#pragma once
#include "scanner/hotspot/hotspot_engine/mft_scanner.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tolvaskern::scanner {

//! Logs the choice; true when the walk must be used (not elevated, or not NTFS).
bool log_engine_choice(char drive_letter);

struct EngineResult {
    FolderMap folders;    //!< holds the drive root with the drive's totals (empty after a cancelled MFT pass)
    std::string backend;  //!< "mft" or "walkdir"
};

//! Never fails: a failed MFT pass falls back to the walk, unless it was cancelled.
EngineResult scan_drive_with_best_engine(char drive_letter, std::string_view root_path, std::uint8_t walk_max_depth,
                                         bool collect_modified_times, const std::atomic<bool>& cancel_flag,
                                         const HotspotProgressContext& progress);

}  // namespace tolvaskern::scanner
