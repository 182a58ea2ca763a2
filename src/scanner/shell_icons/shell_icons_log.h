// The answer of the shell-icon commands that change the registry, and their operation log:
// "logs\shell_icons.log" in the data directory, one compact JSON line per completed call,
// only ever appended. A failed log write is a warning, never a changed answer.
#pragma once
#include "scanner/shell_icons/shell_icons.h"
#include "support/json.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

struct ShellIconActionResult {
    bool success = true;
    std::string message;
    std::optional<std::string> backupPath;
    bool needsExplorerRefresh = true;
};
//! Keys in the order success, message, backupPath, needsExplorerRefresh (absent path as null).
json to_json(const ShellIconActionResult& result);

using ShellIconOutcome = std::expected<ShellIconActionResult, std::string>;

//! Local RFC 3339 with a numeric offset ("+08:00", "+00:00", never "Z") and a fraction of 3, 6
//! or 9 digits only when the moment has one.
std::string format_local_rfc3339(std::chrono::system_clock::time_point moment);

//! <data dir>\logs\shell_icons.log
std::string shell_icon_log_path();

//! The operation words of the log.
inline constexpr std::string_view kLogRemove = "删除";
inline constexpr std::string_view kLogRemoveAndLock = "彻底删除";
inline constexpr std::string_view kLogUnlock = "解除防复活";
inline constexpr std::string_view kLogRestore = "恢复节点";

//! Appends one record for a completed call; failures are logged as warnings and forgotten.
void append_shell_icon_log(const ShellIconTarget& target, std::string_view operation, const ShellIconOutcome& outcome);

}  // namespace tolvaskern::scanner
