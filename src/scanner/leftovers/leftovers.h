// The uninstall-leftovers scan and deletion: what the machine has installed (and had before),
// the scoring of every first-level folder under the application-data roots and ProgramData,
// orphan virtual disks and loose installers, and the guarded permanent deletion.
#pragma once
#include "scanner/leftovers/leftovers_rules.h"
#include "scanner/leftovers/leftovers_whitelist.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvaskern::scanner::leftovers {

enum class LeftoverSource { LocalAppData, RoamingAppData, LocalLowAppData, ProgramData, VirtualDiskFile };
enum class LeftoverType { Normal, Emulator, VirtualDisk, LooseFile };
enum class DetectionCategory { HighConfidenceLeftover, Suspicious, LikelyAppData, SystemShared, UpdaterCache, CacheDir };

struct LeftoverContext {
    std::vector<InstalledApp> installed_apps;
    std::unordered_map<std::string, std::vector<std::size_t>> folder_name_index;
    std::unordered_set<std::string> installed_folder_names;
    std::unordered_set<std::string> installed_display_names;
    std::unordered_set<std::string> history_candidates;
    TokenIndex app_token_index;
    HistoryTokens uninstalled_tokens;
    std::vector<FolderNameRule> known_folder_rules;
    std::uint64_t min_leftover_size = 1048576;
    std::uint64_t stale_days = 7;
    float confidence_threshold = 0.3f;
    bool deep_scan = true;
};

struct LeftoverRoot {
    std::string path;
    LeftoverSource source = LeftoverSource::LocalAppData;
};

struct LeftoverItem {
    std::string path;
    std::uint64_t size = 0;
    std::string app_name;
    LeftoverSource source = LeftoverSource::LocalAppData;
    std::int64_t last_modified = 0;
    std::uint32_t file_count = 0;
    bool is_emulator = false;
    bool is_virtual_disk = false;
    LeftoverType leftover_type = LeftoverType::Normal;
    float confidence = 0;
    DetectionCategory detection_category = DetectionCategory::LikelyAppData;
    std::vector<std::string> reasons;
};

struct LeftoverScanResult {
    std::vector<LeftoverItem> leftovers;
    std::uint64_t total_size = 0;
    std::uint64_t scan_duration_ms = 0;
    std::uint64_t scanned_directories = 0;
    std::uint64_t below_threshold = 0;
    float highest_confidence = 0;
    float confidence_threshold = 0.3f;
};

struct LeftoverDeleteResult {
    std::uint32_t deleted_count = 0;
    std::uint64_t deleted_size = 0;
    std::vector<std::string> failed_paths;
    std::vector<std::string> errors;
    std::vector<std::string> skipped_executables;
};

json to_json(const LeftoverItem& item);
json to_json(const LeftoverScanResult& result);
json to_json(const LeftoverDeleteResult& result);

inline constexpr std::string_view kInstallHistoryFile = "install_history.json";
//! The largest install history read: a list of program names, far below it.
inline constexpr std::uint64_t kInstallHistoryMaxBytes = 64ull << 20;

std::string normalize_app_name(std::string_view text);
//! Reads the uninstall registrations and the install history, and stores the merged history.
LeftoverContext build_leftover_context();
//! Whole days since the path was modified; 0 when unreadable or in the future.
std::uint64_t age_in_days(std::string_view path);
LeftoverScanResult analyze_leftover_roots(const LeftoverContext& context, const std::vector<LeftoverRoot>& roots,
                                          const std::vector<LeftoverWhitelistEntry>& whitelist);
//! The roots in scan order, the whitelist loaded, scored.
LeftoverScanResult scan_leftovers(const LeftoverContext& context);

//! The roots a deletion may touch, in order.
std::vector<std::string> leftover_allowed_roots();
//! True when one of the roots admits the path for deletion: no ".." or leading "." component,
//! and a folder or link lying directly in a root, or a file at any depth below one reached
//! without passing a link.
bool leftover_roots_admit(const std::vector<std::string>& roots, std::string_view path);
//! Bytes of the files under a folder; links are neither counted nor followed.
std::uint64_t folder_size(std::string_view path);
LeftoverDeleteResult delete_leftover_paths(const std::vector<std::string>& paths);

}  // namespace tolvaskern::scanner::leftovers
