// The deep junk scan: every local fixed drive, read through its master file table when it is
// NTFS and the volume can be opened, otherwise by walking a fixed list of cache, log, update and
// crash-dump folders; the recycle bin beside them; the eighteen buckets merged at the end.
// Finished scans are kept in memory for an hour and handed to the interface page by page.
#pragma once
#include "scanner/junk/deep_junk_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::host {
class App;
}

namespace tolvaskern::scanner {

// The driver.

//! One deep scan over all fixed drives, with progress events through `app`. Fails with a
//! sentence ("扫描已取消", "没有找到可访问的固定磁盘分区", ...); throws std::runtime_error
//! when one of its threads ended abnormally (the command's task turns that into its sentence).
std::expected<DeepJunkScanResult, std::string> scan_deep_junk(const host::App& app);

//! The fixed drives among the letters of `mask` (bit 0 is A) whose root folder exists, A to Z.
std::vector<char> list_fixed_drives(std::uint32_t mask);

//! One drive: its MFT pass when NTFS (walked with a warning when that fails), else the walk.
std::expected<DeepDriveResult, std::string> deep_scan_drive(char letter, const host::App& app,
                                                            DeepInstant scan_start);

// The NTFS pass.

//! Reads the drive's $MFT, classifies every file record and walks the known cache folders for
//! what the table did not show. Fails with the reader's text, or "扫描已取消".
std::expected<DeepDriveResult, std::string> deep_scan_drive_mft(char letter, const host::App& app,
                                                                DeepInstant scan_start);

//! A folder of the supplementary walk and how deep below it files are taken (1: its own files).
struct WalkTarget {
    std::string path;
    std::uint64_t depth = 1;
};

//! True when `candidate` is one of `accepted` or lies inside one (ASCII case ignored, "/" as "\").
bool is_target_covered(std::string_view candidate, const std::vector<WalkTarget>& accepted);

//! The supplementary walk's targets for a drive root ("D:\"), in the order they are walked;
//! nothing when the cancel flag was found set while they were built.
std::optional<std::vector<WalkTarget>> build_walk_targets(std::string_view root);

//! Files of one target that the classifier takes, with their metadata, each path once.
std::vector<std::pair<CleanupCategory, JunkFile>> walk_cache_target(const WalkTarget& target);

// The directory walk.

//! The 26 fixed walk targets under a drive root, in walking order; existence is not tested.
std::vector<std::string> deep_scan_target_dirs(std::string_view root);

//! Walks the fixed targets and every profile's AppData\Local; never fails (a cancel just stops it).
DeepDriveResult deep_scan_drive_walk(char letter, const host::App& app, DeepInstant scan_start,
                                     std::string_view file_system, std::optional<std::string> warning);

// Stored scans and pages.

inline constexpr std::uint64_t kDeepScanFirstPage = 500;
inline constexpr std::uint64_t kDeepScanMaxPage = 1000;

//! A copy of `category` holding files [offset, offset + limit) of it; `has_more` when files
//! remain after the page. Never fails.
JunkCategory page_category_files(const JunkCategory& category, std::uint64_t offset, std::uint64_t limit);

//! Stores the complete result under a new scan id and answers it with first pages only.
std::expected<DeepJunkScanResult, std::string> store_deep_scan_session(DeepJunkScanResult result);

//! One page of a stored scan's category (limit absent: 500; clamped to 1..1000).
std::expected<JunkCategory, std::string> get_deep_junk_category_page(std::string_view scan_id,
                                                                    std::string_view category_name,
                                                                    std::uint64_t offset,
                                                                    std::optional<std::uint64_t> limit);

//! The stored paths of the named categories minus the excluded paths (compared after full
//! Unicode lower-casing), in stored order; for the deep delete.
std::expected<std::vector<std::string>, std::string> resolve_deep_delete_selection(
    std::string_view scan_id, const std::vector<std::string>& category_names,
    const std::vector<std::string>& excluded_paths);

namespace detail {
//! Test seams: empty the session store (and clear its failure mark), or set the mark.
void reset_deep_scan_sessions();
void mark_deep_scan_sessions_failed();
//! Test seam: when set, called at the start of each drive thread (letter) and of the recycle
//! thread ('#'); throwing from it stands for a thread that ends abnormally.
extern void (*deep_thread_start_hook)(char which);
}  // namespace detail

}  // namespace tolvaskern::scanner
