/*
 * Holds helpers for the system-slim code: conversion of its records to and from JSON, progress
 * events, size texts, number parsing, trimming and the wait timings. The parsers answer nullopt
 * for input they do not accept instead of guessing a value. Apart from the timings, which sit
 * behind a mutex, the functions keep no state between calls.
 */
#include "system_slim/records.h"

#include "support/log.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

namespace tolvaskern::system_slim {

json to_json(const SlimItem& item)
{
    return json{{"id", item.id},
                {"name", item.name},
                {"description", item.description},
                {"warning", item.warning},
                {"statusText", item.status_text},
                {"enabled", item.enabled},
                {"size", item.size},
                {"actionable", item.actionable},
                {"actionText", item.action_text},
                {"analyzing", item.analyzing}};
}

json to_json(const SystemSlimStatus& status)
{
    json items = json::array();
    for (const auto& item : status.items) items.push_back(to_json(item));
    return json{{"isAdmin", status.is_admin}, {"items", std::move(items)}, {"totalReclaimable", status.total_reclaimable}};
}

// These keys must stay the same as in winsxs_result_from_json, which reads this form back and
// rejects an object lacking one of them.
json to_json(const WinsxsAnalyzeResult& result)
{
    return json{{"reclaimable_size", result.reclaimable_size},
                {"cleanup_recommended", result.cleanup_recommended},
                {"reclaimable_packages", result.reclaimable_packages},
                {"analysis_succeeded", result.analysis_succeeded}};
}

std::optional<WinsxsAnalyzeResult> winsxs_result_from_json(const json& value)
{
    if (!value.is_object()) return std::nullopt;
    auto member = [&](const char* key) -> const json* {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    const json* size = member("reclaimable_size");
    const json* recommended = member("cleanup_recommended");
    const json* packages = member("reclaimable_packages");
    const json* succeeded = member("analysis_succeeded");
    // The range test comes before the conversion to 32 bits, so 4294967296 packages are rejected
    // instead of becoming 0. Negative and fractional numbers fail is_number_unsigned.
    if (!size || !size->is_number_unsigned() || !recommended || !recommended->is_boolean() || !packages ||
        !packages->is_number_unsigned() || packages->get<std::uint64_t>() > 0xFFFFFFFFull || !succeeded ||
        !succeeded->is_boolean())
        return std::nullopt;
    return WinsxsAnalyzeResult{size->get<std::uint64_t>(), recommended->get<bool>(),
                               packages->get<std::uint32_t>(), succeeded->get<bool>()};
}

std::uint64_t elapsed_ms_since(Instant start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A start later than now would otherwise turn into a huge unsigned number.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void emit_slim_progress(const host::App& app, std::string_view item_id, std::string_view phase,
                        std::string_view message, std::uint8_t percent, std::string_view status, Instant start)
{
    json payload{{"itemId", item_id},   {"phase", phase},   {"message", message},
                 {"percent", percent},  {"status", status}, {"elapsedMs", elapsed_ms_since(start)}};
    // A lost event is only logged, so a failed send does not stop the work being reported on.
    if (auto sent = app.emit("system-slim:progress", payload); !sent)
        LOG_WARN(kLogTarget, "发送系统瘦身进度失败: {}", sent.error());
}

// Units are powers of 1024. Kilobytes are cut, not rounded: 1536 bytes give "1 KB", while 1572864
// give "1.5 MB".
std::string slim_size_text(std::uint64_t bytes)
{
    if (bytes < 1'048'576) return fmt::format("{} KB", bytes >> 10);
    if (bytes < 1'073'741'824) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1'073'741'824.0);
}

// Takes the first digit from which everything up to the next % is one number. In "Step 2 of 3:
// 40.5%" the tries from 2 and 3 stop at other characters, then 40.5 is read and cut to 40.
std::optional<std::uint32_t> first_percentage(std::string_view line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') continue;
        const auto percent = line.find('%', i);
        if (percent == std::string_view::npos) return std::nullopt;  // no "%" after any later digit either
        const auto number = line.substr(i, percent - i);
        double value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) {
            if (error != std::errc::result_out_of_range || end != number.data() + number.size()) continue;
            value = 4294967295.0;  // a run of digits too long for a double is still "huge"
        }
        if (!(value > 0)) return 0u;
        // Capped before the cast, because converting a double beyond the range of the target type
        // is undefined.
        if (value >= 4294967295.0) return 4294967295u;
        return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: with 1844674407370955161 read so far, a digit 5
        // still fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {
// Guards timings; both accessors copy the whole struct under the lock, so a reader never sees a
// half-written set.
std::mutex timings_mutex;
SlimTimings timings;
}  // namespace

SlimTimings slim_timings()
{
    std::lock_guard lock(timings_mutex);
    return timings;
}

void set_slim_timings(SlimTimings value)
{
    std::lock_guard lock(timings_mutex);
    timings = value;
}

namespace {
//! Length of the white-space character at the front of `text`, 0 when it is none.
std::size_t white_space_at(std::string_view text)
{
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The returned length is in UTF-8 bytes, two for these characters and three for the next
    // group, so trimming removes whole characters.
    if (text.starts_with("\u00A0") || text.starts_with("\u0085")) return 2;
    if (text.starts_with("\u3000") || text.starts_with("\u2028") || text.starts_with("\u2029")) return 3;
    return 0;
}
// Mirror of white_space_at for the end of the text; both must know the same characters, or
// trim_text would treat its two ends differently.
std::size_t white_space_before(std::string_view text)
{
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (text.ends_with("\u00A0") || text.ends_with("\u0085")) return 2;
    if (text.ends_with("\u3000") || text.ends_with("\u2028") || text.ends_with("\u2029")) return 3;
    return 0;
}
}  // namespace

std::string trim_text(std::string_view text)
{
    while (auto n = white_space_at(text)) text.remove_prefix(n);
    while (auto n = white_space_before(text)) text.remove_suffix(n);
    return std::string(text);
}

}  // namespace tolvaskern::system_slim
