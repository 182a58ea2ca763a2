#include "scanner/junk/deep_junk_records.h"

#include "host/app.h"
#include "platform/clock.h"
#include "support/log.h"

#include <algorithm>

namespace tolvaskern::scanner {
namespace {
constexpr const char* kLogTarget = "tolvaskern_lib::scanner::deep_junk";
}

DeepInstant deep_now() { return platform::steady_now(); }

std::uint64_t elapsed_ms_since(DeepInstant start)
{
    const auto elapsed = deep_now() - start;
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

json to_json(const StageDuration& stage)
{
    json out = json::object();
    out["stage"] = stage.stage;
    out["duration_ms"] = stage.duration_ms;
    return out;
}

void record_outer_stage(std::vector<StageDuration>& list, std::string_view stage, DeepInstant start)
{
    list.push_back({std::string(stage), elapsed_ms_since(start)});
}

namespace {
json stages_json(const std::vector<StageDuration>& stages)
{
    json out = json::array();
    for (const auto& stage : stages) out.push_back(to_json(stage));
    return out;
}
}  // namespace

json to_json(const DeepDriveStats& stats)
{
    json out = json::object();
    out["drive_letter"] = stats.drive_letter;
    out["file_system"] = stats.file_system;
    out["backend"] = stats.backend;
    out["matched_file_count"] = stats.matched_file_count;
    out["matched_size"] = stats.matched_size;
    out["warning"] = stats.warning ? json(*stats.warning) : json(nullptr);
    out["stage_durations"] = stages_json(stats.stage_durations);
    out["total_duration_ms"] = stats.total_duration_ms;
    out["mft_fragments"] = stats.mft_fragments;
    out["mft_io_ms"] = stats.mft_io_ms;
    out["mft_parse_ms"] = stats.mft_parse_ms;
    return out;
}

json to_json(const DeepJunkScanResult& result)
{
    json out = json::object();
    out["scan_mode"] = result.scan_mode;
    out["scan_id"] = result.scan_id;
    put_categories_and_totals(out, result);
    json drives = json::array();
    for (const auto& drive : result.drives) drives.push_back(to_json(drive));
    out["drives"] = std::move(drives);
    out["outer_stages"] = stages_json(result.outer_stages);
    out["emit_wait_ms"] = result.emit_wait_ms;
    return out;
}

AnswerValue to_answer(const DeepJunkScanResult& result)
{
    std::size_t size = 4096;
    for (const auto& category : result.categories)
        for (const auto& file : category.files)
            size += 192 + 2 * (file.path.size() + file.name.size() +
                               (file.original_path ? file.original_path->size() : 0));
    return AnswerValue::write(
        [&](JsonWriter& out) {
            out.begin_object();
            out.field("scan_mode", result.scan_mode);
            out.field("scan_id", result.scan_id);
            write_categories_and_totals(out, result, [&](JsonWriter& categories) {
                for (const auto& category : result.categories) write_json(categories, category);
            });
            out.key("drives");
            out.begin_array();
            for (const auto& drive : result.drives) out.value(to_json(drive));
            out.end_array();
            out.field("outer_stages", stages_json(result.outer_stages));
            out.field("emit_wait_ms", result.emit_wait_ms);
            out.end_object();
        },
        size);
}

json to_json(const DeepJunkProgress& progress)
{
    json out = json::object();
    out["stage"] = progress.stage;
    out["drive_letter"] = progress.drive_letter;
    out["message"] = progress.message;
    out["processed"] = progress.processed;
    out["matched_count"] = progress.matched_count;
    out["elapsed_ms"] = progress.elapsed_ms;
    return out;
}

void emit_deep_junk_progress(const host::App& app, std::string_view stage, std::string_view drive_letter,
                             std::string_view message, std::uint64_t processed, std::uint64_t matched_count,
                             DeepInstant start)
{
    DeepJunkProgress progress{std::string(stage), std::string(drive_letter), std::string(message),
                              processed, matched_count, elapsed_ms_since(start)};
    const auto before = deep_now();
    auto sent = app.emit(kDeepJunkProgressEvent, to_json(progress));
    if (!sent) LOG_WARN(kLogTarget, "发送垃圾深度扫描进度失败: {}", sent.error());
    DEEP_JUNK_EMIT_WAIT_MS.fetch_add(elapsed_ms_since(before));
}

void sort_matches_by_path(std::vector<std::pair<CleanupCategory, JunkFile>>& matches)
{
    // std::string's operator< compares bytes as unsigned chars, a prefix first.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.second.path < b.second.path; });
}

std::string ascii_lower_key(std::string_view path)
{
    std::string key(path);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace tolvaskern::scanner
