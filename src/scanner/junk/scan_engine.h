// The quick junk scan: each category on its own thread, its templates expanded to folders and
// files, repeated folders dropped by canonical path, each folder walked depth-first to a fixed
// depth without following links, protected system folders and web-view storage cut off whole.
#pragma once
#include "scanner/junk/junk_records.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

//! What a scan is asked to do.
struct ScanConfig {
    std::vector<CleanupCategory> categories;
    //! The deepest level below a walked root that is visited (the root is level 0).
    std::size_t max_depth = 10;
    //! The table the folders of the user's variables are judged on; unset, this machine's,
    //! made once per category.
    std::shared_ptr<const cleaner::ProtectedTable> table = nullptr;
};

//! Scans every category of the config at once, one operating-system thread each. Categories
//! come in the order their threads finished; a TEMP or TMP that names no temporary folder of its
//! own is listed in the result. Throws only when a thread cannot be started.
JunkScanResult scan_categories_parallel(const ScanConfig& config);
//! The same scan's answer, byte for byte to_answer(scan_categories_parallel(...)), each
//! category written straight from what its walk found. `totals` receives the result's totals,
//! duration and time stamp, its categories left empty.
AnswerValue scan_categories_answer(const ScanConfig& config, JunkScanResult& totals);
//! One category; only `max_depth` and `table` of the config are read. Never fails: unreadable places are
//! skipped.
JunkCategory scan_category_files(CleanupCategory category, const ScanConfig& config);
//! The same category's answer, byte for byte to_answer(scan_category_files(...)), written
//! straight from what the walk found without making a record per file.
AnswerValue scan_category_answer(CleanupCategory category, const ScanConfig& config);
//! A JunkFile for a path (links followed), or nothing when its metadata cannot be read.
std::optional<JunkFile> read_junk_file_metadata(std::string_view path, CleanupCategory category);

//! System folders and binaries the quick scan never touches; the exempt system caches are
//! let through.
bool is_protected_system_path(std::string_view path);
//! Browser and app storage (local storage, IndexedDB, ...) inside packaged apps and web views:
//! deleting it logs users out or loses data.
bool is_webview_storage_path(std::string_view path);

}  // namespace tolvaskern::scanner
