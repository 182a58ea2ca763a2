/*
 * Gives the deep scan its clock readings, serialised records, progress events and path ordering.
 * Records become JSON through their row descriptions, either as a tree or, for the large result,
 * written straight as text with a size estimate. Durations all go through elapsed_ms_since,
 * including the time spent in each emit, which accumulates in a process-wide atomic counter.
 */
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
    // A start later than now gives 0; cast to unsigned, a negative duration would become a huge
    // number.
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

json to_json(const StageDuration& stage) { return json_row::tree(stage); }

void record_outer_stage(std::vector<StageDuration>& list, std::string_view stage, DeepInstant start)
{
    list.push_back({std::string(stage), elapsed_ms_since(start)});
}

json to_json(const DeepDriveStats& stats) { return json_row::tree(stats); }

json to_json(const DeepJunkScanResult& result) { return json_row::tree(result); }

AnswerValue to_answer(const DeepJunkScanResult& result)
{
    // A buffer estimate: one file with a 40-byte path, a 10-byte name and no original path gives
    // 4096 + 192 + 2 * 50 = 4388.
    std::size_t size = 4096;
    for (const auto& category : result.categories)
        for (const auto& file : category.files)
            size += 192 + 2 * (file.path.size() + file.name.size() +
                               (file.original_path ? file.original_path->size() : 0));
    return AnswerValue::write([&](JsonWriter& out) { json_row::write(out, result); }, size);
}

json to_json(const DeepJunkProgress& progress) { return json_row::tree(progress); }

void emit_deep_junk_progress(const host::App& app, std::string_view stage, std::string_view drive_letter,
                             std::string_view message, std::uint64_t processed, std::uint64_t matched_count,
                             DeepInstant start)
{
    DeepJunkProgress progress{std::string(stage), std::string(drive_letter), std::string(message),
                              processed, matched_count, elapsed_ms_since(start)};
    // Taken after the payload is built, so only serialising and sending count as waiting; an emit
    // under one millisecond adds 0.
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
    // Bytes outside A to Z stay as they are, so UTF-8 sequences survive intact, but paths
    // differing only in the case of an accented letter get different keys.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

}  // namespace tolvaskern::scanner
