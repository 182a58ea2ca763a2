// The cleanup log's records, clock, file names and the pure halves of rotation and history.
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

// Turns cleanup records into JSON and back, stamps and names session files, and decides which
// files rotation drops and how the history is ordered. Command input becomes typed entries, which
// are serialised with their session; later the same text is streamed back into one history item
// that keeps the totals and drops the entries. The writing and reading halves share no key table,
// so a key renamed in one must be renamed in the other. The replaceable clock, guarded by this
// mutex, is the only state kept between calls.
std::mutex clock_mutex;
// Empty means the system clock is used. Read and replaced only under clock_mutex.
Clock test_clock;

}  // namespace

// The first field that fails ends the decoding, so the order of the reads decides which error is
// reported: input with a bad category and a bad size reports the category.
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
    // The key is left out when there is no message, not written as null; read_entry accepts both
    // forms.
    if (entry.error_message) out["error_message"] = *entry.error_message;
    return out;
}

// parse_session_summary requires all seven of these keys, so a session written without one would
// be missing from the history.
json to_json(const CleanupSession& session)
{
    json entries = json::array();
    for (const auto& entry : session.entries) entries.push_back(to_json(entry));
    return {{"session_start", session.session_start}, {"session_end", session.session_end},
            {"total_files", session.total_files},     {"success_count", session.success_count},
            {"failed_count", session.failed_count},   {"total_freed_bytes", session.total_freed_bytes},
            {"entries", std::move(entries)}};
}

// The parser leaves filename empty; get_cleanup_history fills it in from the directory listing.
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
        // The replacement runs with the mutex held, so it must not call system_clock_now or
        // set_clock_for_tests itself: the mutex is not recursive.
        if (test_clock) return test_clock();
    }
    auto now = std::chrono::system_clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Both parts come from one count, so they belong to the same instant: 1700000000123 gives
    // 1700000000 seconds and 123 milliseconds.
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
    // Padded to three digits, so 7 ms is written as ".007" and not as ".7".
    return fmt::format("{}.{:03}", format_local(reading, "%Y-%m-%d %H:%M:%S"), reading.milliseconds);
}

std::uint64_t clamp_max_log_files(std::optional<std::uint64_t> requested)
{
    // The lower bound matters to rotation_victims: with a limit of 0 every candidate would be
    // removed, the session just written included.
    return std::clamp<std::uint64_t>(requested.value_or(10), 1, 100);
}

// The plain name has no number, so the first suffix seen is "_2"; attempt 3 gives
// "cleanup_<stamp>_3.json".
std::string session_file_name(std::string_view stamp, unsigned attempt)
{
    if (attempt <= 1) return fmt::format("cleanup_{}.json", stamp);
    return fmt::format("cleanup_{}_{}.json", stamp, attempt);
}

// Only the extension is judged, with case: "notes.json" passes, while ".json", "a.JSON" and
// "a.json.bak" do not.
bool is_cleanup_log_name(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "json";
}

std::vector<std::string> rotation_victims(std::vector<RotationCandidate> candidates, std::uint64_t limit)
{
    std::vector<std::string> victims;
    // Returning here also keeps the unsigned subtraction below from wrapping when there are fewer
    // candidates than the limit.
    if (candidates.size() <= limit) return victims;
    std::ranges::stable_sort(candidates, {}, &RotationCandidate::created);
    auto excess = candidates.size() - limit;
    // After the ascending sort the oldest come first: 12 candidates with a limit of 10 give an
    // excess of 2, so indexes 0 and 1 go.
    for (std::size_t i = 0; i < excess; ++i) victims.push_back(candidates[i].path);
    return victims;
}

namespace {

// Reads one value the history does not keep (an entry's texts, a member it does not know), so
// that it is checked as the strict reader checks it, without holding it: a path of any length
// costs the session nothing.
bool skip_string(json_reader::StreamReader& reader)
{
    auto kind = reader.skip_value();
    return kind && *kind == json::value_t::string;
}

bool skip_value(json_reader::StreamReader& reader) { return reader.skip_value().has_value(); }

// One element of `entries`: checked, then forgotten.
bool read_entry(json_reader::StreamReader& reader)
{
    if (!reader.begin_object()) return false;
    // One flag per required member, set when its value was read with the right type; error_message
    // has none, being optional.
    bool timestamp = false, category = false, path = false, size = false, result = false;
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        // Two different endings: no value means the text could not be read, a false value means
        // the object closed normally.
        if (!more) return false;
        if (!*more) break;
        bool read = true;
        // The chained assignment records the member as seen and passes the same outcome to the
        // check after the chain.
        if (key == "timestamp") read = timestamp = skip_string(reader);
        else if (key == "category") read = category = skip_string(reader);
        else if (key == "path") read = path = skip_string(reader);
        else if (key == "result") read = result = skip_string(reader);
        else if (key == "size") read = size = reader.read_u64().has_value();
        else if (key == "error_message") {
            auto kind = reader.skip_value();
            read = kind && (*kind == json::value_t::null || *kind == json::value_t::string);
        } else {
            read = skip_value(reader);
        }
        if (!read) return false;
    }
    return timestamp && category && path && size && result;
}

}  // namespace

std::optional<CleanupHistoryItem> parse_session_summary(json_reader::StreamReader& reader)
{
    // Streamed: a session of a few hundred thousand paths is read through without its entries
    // (or its text) being held, each entry checked and dropped.
    reader.limit_held_text(kSessionHeldTextBytes);
    CleanupHistoryItem item;
    bool start = false, end = false, total = false, success = false, failed = false, freed = false, entries = false;
    if (!reader.begin_object()) return std::nullopt;
    std::string key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        // Stores the number only when it was read, and reports the outcome both to the member's
        // flag and to the caller.
        auto counter = [&](std::uint64_t& out, bool& seen) {
            auto value = reader.read_u64();
            seen = value.has_value();
            if (seen) out = *value;
            return seen;
        };
        bool read = true;
        if (key == "session_start" || key == "session_end") {
            const bool is_start = key == "session_start";
            auto value = reader.read_string();
            read = value.has_value();
            // The conditional picks the field itself, not a copy, so the text is moved straight
            // into the item.
            if (read) (is_start ? item.session_start : item.session_end) = std::move(*value);
            (is_start ? start : end) = read;
        } else if (key == "total_files") read = counter(item.total_files, total);
        else if (key == "success_count") read = counter(item.success_count, success);
        else if (key == "failed_count") read = counter(item.failed_count, failed);
        else if (key == "total_freed_bytes") read = counter(item.total_freed_bytes, freed);
        else if (key == "entries") {
            // A lambda, so that a bad element can leave the inner loop at once and fail the whole
            // session. An empty array counts as read.
            read = entries = [&] {
                if (!reader.begin_array()) return false;
                for (;;) {
                    auto next = reader.next_element();
                    if (!next) return false;
                    if (!*next) return true;
                    if (!read_entry(reader)) return false;
                }
            }();
        } else {
            // Unknown members are tolerated as long as their values are valid.
            read = skip_value(reader);
        }
        if (!read) return std::nullopt;
    }
    if (!reader.finish()) return std::nullopt;
    // A missing member refuses the session rather than showing it with a zero. The totals are
    // taken as stored, not recounted from the entries.
    if (!(start && end && total && success && failed && freed && entries)) return std::nullopt;
    return item;
}

std::optional<CleanupHistoryItem> parse_session_summary(std::string_view text)
{
    json_reader::StreamReader reader(text);
    return parse_session_summary(reader);
}

void sort_history(std::vector<CleanupHistoryItem>& items)
{
    // Text order equals time order because the stamp runs from year to second with padded digits:
    // "2024-10-01 ..." sorts before "2024-09-30 ...". The comparison must stay strict, or equal
    // stamps would break the sort's ordering rule.
    std::ranges::stable_sort(items, [](const CleanupHistoryItem& a, const CleanupHistoryItem& b) {
        return a.session_start > b.session_start;  // byte order, newest first
    });
}

}  // namespace tolvaskern::logger
