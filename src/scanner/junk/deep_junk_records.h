// What the parts of the deep junk scan share: per-drive statistics and results, stage timings,
// the scan's result, the progress event "junk-clean:progress" and the process-wide values
// (cancel flag in scan_flags.h, walk depth, emit-wait counter).
#pragma once
#include "scanner/junk/categories.h"
#include "scanner/junk/junk_records.h"
#include "support/scan_flags.h"
#include "support/json.h"
#include "support/json_row.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tolvaskern::host {
class App;
}

namespace tolvaskern::scanner {

//! Maximum walk depth of the deep scan's walks; the scan command stores it before each scan.
inline std::atomic<std::uint64_t> DEEP_SCAN_MAX_DEPTH{16};
//! Milliseconds the current deep scan has spent sending progress events.
inline std::atomic<std::uint64_t> DEEP_JUNK_EMIT_WAIT_MS{0};

//! Instants of the deep scan: the platform's steady clock, so tests can move time by hand.
using DeepInstant = std::chrono::steady_clock::time_point;
DeepInstant deep_now();
//! Whole milliseconds since `start`, truncated.
std::uint64_t elapsed_ms_since(DeepInstant start);

//! One named phase timing; also the phase list element of the social-app scan.
struct StageDuration {
    std::string stage;
    std::uint64_t duration_ms = 0;
};
inline auto row_of(const StageDuration& stage) { return json_row::row("stage", stage.stage, "duration_ms", stage.duration_ms); }
json to_json(const StageDuration& stage);

//! Appends `stage` with the milliseconds elapsed since `start`.
void record_outer_stage(std::vector<StageDuration>& list, std::string_view stage, DeepInstant start);

//! One scanned drive.
struct DeepDriveStats {
    std::string drive_letter;                  //!< "C:"
    std::string file_system;                   //!< "NTFS" or "非 NTFS"
    std::string backend;                       //!< "mft" or "walkdir"
    std::uint64_t matched_file_count = 0;
    std::uint64_t matched_size = 0;
    std::optional<std::string> warning;        //!< why the drive was walked; null after an MFT pass
    std::vector<StageDuration> stage_durations;  //!< the MFT pass's stages; empty for a walk
    std::uint64_t total_duration_ms = 0;
    std::uint64_t mft_fragments = 0;
    std::uint64_t mft_io_ms = 0;
    std::uint64_t mft_parse_ms = 0;
};
inline auto row_of(const DeepDriveStats& stats)
{
    return json_row::row("drive_letter", stats.drive_letter, "file_system", stats.file_system, "backend", stats.backend,
                         "matched_file_count", stats.matched_file_count, "matched_size", stats.matched_size, "warning",
                         stats.warning, "stage_durations", stats.stage_durations, "total_duration_ms",
                         stats.total_duration_ms, "mft_fragments", stats.mft_fragments, "mft_io_ms", stats.mft_io_ms,
                         "mft_parse_ms", stats.mft_parse_ms);
}
json to_json(const DeepDriveStats& stats);

//! What one drive's pass hands the driver (never serialised).
struct DeepDriveResult {
    DeepDriveStats stats;
    std::vector<std::pair<CleanupCategory, JunkFile>> matches;
};

//! The deep scan's result.
struct DeepJunkScanResult {
    std::string scan_mode = "deep";
    std::string scan_id;  //!< empty until the scan is stored
    std::vector<JunkCategory> categories;  //!< the eighteen buckets in category order
    std::uint64_t total_size = 0;
    std::uint64_t total_file_count = 0;
    std::uint64_t scan_duration_ms = 0;
    std::int64_t scan_timestamp = 0;
    std::vector<DeepDriveStats> drives;
    std::vector<StageDuration> outer_stages;  //!< "discover", "recycle", "parallel", "merge"
    std::uint64_t emit_wait_ms = 0;
};
inline auto row_of(const DeepJunkScanResult& result)
{
    return std::tuple_cat(json_row::row("scan_mode", result.scan_mode, "scan_id", result.scan_id),
                          categories_and_totals(result, result.categories),
                          json_row::row("drives", result.drives, "outer_stages", result.outer_stages, "emit_wait_ms",
                                        result.emit_wait_ms));
}
json to_json(const DeepJunkScanResult& result);
//! The same written straight as text (its first pages of files are large).
AnswerValue to_answer(const DeepJunkScanResult& result);

//! The payload of "junk-clean:progress".
struct DeepJunkProgress {
    std::string stage;
    std::string drive_letter;  //!< "D:" for a drive's stage, empty for the whole scan's
    std::string message;
    std::uint64_t processed = 0;
    std::uint64_t matched_count = 0;
    std::uint64_t elapsed_ms = 0;
};
inline auto row_of(const DeepJunkProgress& progress)
{
    return json_row::row("stage", progress.stage, "drive_letter", progress.drive_letter, "message", progress.message,
                         "processed", progress.processed, "matched_count", progress.matched_count, "elapsed_ms",
                         progress.elapsed_ms);
}
json to_json(const DeepJunkProgress& progress);

inline constexpr const char* kDeepJunkProgressEvent = "junk-clean:progress";
inline constexpr std::string_view kDeepScanCancelled = "扫描已取消";

//! Sends one progress event; a failed emit is only logged. Its duration is added to
//! DEEP_JUNK_EMIT_WAIT_MS either way.
void emit_deep_junk_progress(const host::App& app, std::string_view stage, std::string_view drive_letter,
                             std::string_view message, std::uint64_t processed, std::uint64_t matched_count,
                             DeepInstant start);

//! Sorts matches by path bytes (a prefix first), keeping the order of equal paths.
void sort_matches_by_path(std::vector<std::pair<CleanupCategory, JunkFile>>& matches);

//! The text with ASCII letters lower-cased: the deep scan's "same file" key.
std::string ascii_lower_key(std::string_view path);

}  // namespace tolvaskern::scanner
