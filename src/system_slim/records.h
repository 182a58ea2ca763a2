// The slimming module's records, its progress event and the small helpers its parts share.
#pragma once
#include "host/app.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::system_slim {

inline constexpr const char* kLogTarget = "tolvaskern_lib::system_slim";
//! The one refusal of every action that needs administrator rights.
inline constexpr std::string_view kAdminRequired = "需要管理员权限才能执行此操作，请以管理员身份运行程序";

//! One item of the module.
struct SlimItem {
    std::string id;           //!< hibernation, winsxs, winsxs_resetbase, pagefile, search_index
    std::string name;
    std::string description;
    std::string warning;      //!< the risk of the action
    std::string status_text;  //!< the present state in one sentence
    bool enabled = false;     //!< holds reclaimable space on the system drive (counts in the total)
    std::uint64_t size = 0;   //!< bytes; 0 when unreadable
    bool actionable = false;
    std::string action_text;
    bool analyzing = false;   //!< a component store analysis runs (component-store items only)
};
json to_json(const SlimItem& item);

//! The answer of get_system_slim_status.
struct SystemSlimStatus {
    bool is_admin = false;
    std::vector<SlimItem> items;
    std::uint64_t total_reclaimable = 0;
};
json to_json(const SystemSlimStatus& status);

//! What one component store analysis found; all zero and false is "no result".
struct WinsxsAnalyzeResult {
    std::uint64_t reclaimable_size = 0;
    bool cleanup_recommended = false;
    std::uint32_t reclaimable_packages = 0;
    bool analysis_succeeded = false;
    friend bool operator==(const WinsxsAnalyzeResult&, const WinsxsAnalyzeResult&) = default;
};
json to_json(const WinsxsAnalyzeResult& result);
//! Strict reading (all four members, right types); nothing otherwise.
std::optional<WinsxsAnalyzeResult> winsxs_result_from_json(const json& value);

using Instant = std::chrono::steady_clock::time_point;

//! Whole milliseconds since `start` on the steady clock.
std::uint64_t elapsed_ms_since(Instant start);

//! Emits "system-slim:progress"; a failed emit is logged at warn level and otherwise ignored.
void emit_slim_progress(const host::App& app, std::string_view item_id, std::string_view phase,
                        std::string_view message, std::uint8_t percent, std::string_view status, Instant start);

//! "{} KB" below 1 MiB (truncated), "{:.1} MB" below 1 GiB, else "{:.2} GB".
std::string slim_size_text(std::uint64_t bytes);

//! The first percentage of a progress line: at each ASCII digit with a "%" after it, the text up
//! to that "%" read as a decimal number; the first that parses, clamped to 0..2^32-1 and cut to
//! a whole number. Nothing when no position parses.
std::optional<std::uint32_t> first_percentage(std::string_view line);

//! Unsigned decimal with an optional leading "+", ASCII digits only, 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

//! Waits the slimming tools use; tests shorten them.
struct SlimTimings {
    std::chrono::milliseconds analysis_deadline{600'000};
    std::chrono::milliseconds analysis_poll{150};
    int release_checks = 20;  //!< hibernation file checks after "powercfg /hibernate off"
    std::chrono::milliseconds release_interval{100};
};
SlimTimings slim_timings();
void set_slim_timings(SlimTimings timings);

//! Whitespace trimmed at both ends (Unicode white space of the ASCII and Latin-1 ranges and the
//! ideographic space, as the tools' texts hold).
std::string trim_text(std::string_view text);

}  // namespace tolvaskern::system_slim
