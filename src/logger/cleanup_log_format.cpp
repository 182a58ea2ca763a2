// The cleanup log's records, clock, file names and the pure halves of rotation and history.
#include "data_dir/stored_json.h"
#include "logger/cleanup_log.h"

#include "platform/clock.h"
#include "support/json_reader.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tolvaskern::logger {

namespace {

std::mutex clock_mutex;
Clock test_clock;

bool is_u64(const json& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

std::expected<CleanupLogEntryInput, std::string> parse_entry_input(const json& value)
{
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct CleanupLogEntryInput"));
    CleanupLogEntryInput input;
    input.category = TRY(json_reader::field(value, "category", json_reader::read_string));
    input.path = TRY(json_reader::field(value, "path", json_reader::read_string));
    input.size = TRY(json_reader::field(value, "size", json_reader::read_u64));
    input.success = TRY(json_reader::field(value, "success", json_reader::read_bool));
    input.error_message = TRY(json_reader::optional_field(value, "error_message", json_reader::read_string));
    return input;
}

json to_json(const CleanupLogEntry& entry)
{
    json out = {{"timestamp", entry.timestamp}, {"category", entry.category}, {"path", entry.path},
                {"size", entry.size},           {"result", entry.result}};
    if (entry.error_message) out["error_message"] = *entry.error_message;
    return out;
}

json to_json(const CleanupSession& session)
{
    json entries = json::array();
    for (const auto& entry : session.entries) entries.push_back(to_json(entry));
    return {{"session_start", session.session_start}, {"session_end", session.session_end},
            {"total_files", session.total_files},     {"success_count", session.success_count},
            {"failed_count", session.failed_count},   {"total_freed_bytes", session.total_freed_bytes},
            {"entries", std::move(entries)}};
}

json to_json(const CleanupHistoryItem& item)
{
    return {{"filename", item.filename},           {"session_start", item.session_start},
            {"session_end", item.session_end},     {"total_files", item.total_files},
            {"success_count", item.success_count}, {"failed_count", item.failed_count},
            {"total_freed_bytes", item.total_freed_bytes}};
}

ClockReading system_clock_now()
{
    {
        std::lock_guard lock(clock_mutex);
        if (test_clock) return test_clock();
    }
    auto now = std::chrono::system_clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return {static_cast<std::time_t>(millis / 1000), static_cast<int>(millis % 1000)};
}

void set_clock_for_tests(Clock clock)
{
    std::lock_guard lock(clock_mutex);
    test_clock = std::move(clock);
}

std::string format_local(const ClockReading& reading, const char* format)
{
    return platform::format_local_time(std::chrono::system_clock::from_time_t(reading.seconds), format);
}

std::string entry_timestamp(const ClockReading& reading)
{
    return fmt::format("{}.{:03}", format_local(reading, "%Y-%m-%d %H:%M:%S"), reading.milliseconds);
}

std::uint64_t clamp_max_log_files(std::optional<std::uint64_t> requested)
{
    return std::clamp<std::uint64_t>(requested.value_or(10), 1, 100);
}

std::string session_file_name(std::string_view stamp, unsigned attempt)
{
    if (attempt <= 1) return fmt::format("cleanup_{}.json", stamp);
    return fmt::format("cleanup_{}_{}.json", stamp, attempt);
}

bool is_cleanup_log_name(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "json";
}

std::vector<std::string> rotation_victims(std::vector<RotationCandidate> candidates, std::uint64_t limit)
{
    std::vector<std::string> victims;
    if (candidates.size() <= limit) return victims;
    std::ranges::stable_sort(candidates, {}, &RotationCandidate::created);
    auto excess = candidates.size() - limit;
    for (std::size_t i = 0; i < excess; ++i) victims.push_back(candidates[i].path);
    return victims;
}

std::optional<CleanupHistoryItem> parse_session_summary(std::string_view text)
{
    if (data_dir::replace_invalid_utf8(text) != text) return std::nullopt;
    auto parsed = data_dir::parse_stored_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& session = *parsed;
    for (const char* key : {"session_start", "session_end", "total_files", "success_count", "failed_count",
                            "total_freed_bytes", "entries"})
        if (!session.contains(key)) return std::nullopt;
    if (!session["session_start"].is_string() || !session["session_end"].is_string()) return std::nullopt;
    for (const char* key : {"total_files", "success_count", "failed_count", "total_freed_bytes"})
        if (!is_u64(session[key])) return std::nullopt;
    if (!session["entries"].is_array()) return std::nullopt;
    for (const json& entry : session["entries"]) {
        if (!entry.is_object()) return std::nullopt;
        for (const char* key : {"timestamp", "category", "path", "result"})
            if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
        if (!entry.contains("size") || !is_u64(entry["size"])) return std::nullopt;
        if (entry.contains("error_message") && !entry["error_message"].is_null() && !entry["error_message"].is_string())
            return std::nullopt;
    }
    CleanupHistoryItem item;
    item.session_start = session["session_start"].get<std::string>();
    item.session_end = session["session_end"].get<std::string>();
    item.total_files = session["total_files"].get<std::uint64_t>();
    item.success_count = session["success_count"].get<std::uint64_t>();
    item.failed_count = session["failed_count"].get<std::uint64_t>();
    item.total_freed_bytes = session["total_freed_bytes"].get<std::uint64_t>();
    return item;
}

void sort_history(std::vector<CleanupHistoryItem>& items)
{
    std::ranges::stable_sort(items, [](const CleanupHistoryItem& a, const CleanupHistoryItem& b) {
        return a.session_start > b.session_start;  // byte order, newest first
    });
}

}  // namespace tolvaskern::logger
