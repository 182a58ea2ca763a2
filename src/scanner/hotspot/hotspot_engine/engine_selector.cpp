/*
 * Measures a drive with the MFT engine when the process is elevated and the volume is NTFS, and
 * with the parallel walk otherwise. A failed MFT pass continues into the walk with the same
 * arguments, while a cancelled one ends with an empty map. The backend name in the result tells
 * which engine produced it.
 */
#include "scanner/hotspot/hotspot_engine/engine_selector.h"

#include "platform/security.h"
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"
#include "support/log.h"

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::hotspot_engine::engine_selector";

struct Choice {
    bool elevated = false;
    bool ntfs = false;
    bool use_mft() const { return elevated && ntfs; }
};

// Probes and logs anew on each call, so log_engine_choice followed by a scan logs the choice
// twice.
Choice choose(char drive_letter)
{
    Choice choice{platform::is_process_elevated(), ntfs::is_ntfs_volume(drive_letter)};
    LOG_INFO(kLogTarget, "[引擎选择] 管理员: {}, NTFS: {} → {}", choice.elevated, choice.ntfs,
             choice.use_mft() ? "MFT 直读" : "常规遍历");
    return choice;
}

EngineResult walk_drive(std::string_view root_path, std::uint8_t walk_max_depth, bool collect_modified_times,
                        const std::atomic<bool>& cancel_flag)
{
    auto walked = parallel_walk_directory_sizes(root_path, walk_max_depth, collect_modified_times, cancel_flag, true);
    // The walk returns the root's totals apart from the folder map; storing them under the root's
    // path gives the result its drive entry.
    walked.folders[std::string(root_path)] = walked.root_stats;
    return {std::move(walked.folders), "walkdir"};
}

}  // namespace

bool log_engine_choice(char drive_letter) { return !choose(drive_letter).use_mft(); }

EngineResult scan_drive_with_best_engine(char drive_letter, std::string_view root_path, std::uint8_t walk_max_depth,
                                         bool collect_modified_times, const std::atomic<bool>& cancel_flag,
                                         const HotspotProgressContext& progress)
{
    if (choose(drive_letter).use_mft()) {
        LOG_INFO(kLogTarget, "[引擎选择] 使用 MFT 直读引擎扫描 {}:", drive_letter);
        auto scanned = mft_hotspot_scan(drive_letter, progress);
        if (scanned) {
            LOG_INFO(kLogTarget, "[引擎选择] MFT 扫描成功，{} 个目录", scanned->size());
            return {std::move(*scanned), "mft"};
        }
        // A failed pass is checked for cancellation before falling back, otherwise cancelling
        // would start a full walk.
        if (cancel_flag.load()) return {FolderMap{}, "mft"};
        LOG_WARN(kLogTarget, "[引擎选择] MFT 扫描失败，自动回退到并行遍历: {}", scanned.error());
        return walk_drive(root_path, walk_max_depth, collect_modified_times, cancel_flag);
    }
    LOG_INFO(kLogTarget, "[引擎选择] {}: 使用常规并行遍历扫描", drive_letter);
    return walk_drive(root_path, walk_max_depth, collect_modified_times, cancel_flag);
}

}  // namespace tolvaskern::scanner
