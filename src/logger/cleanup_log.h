// The user-facing cleanup log: one pretty JSON file per cleanup session under "logs" in the
// data directory, rotated to keep the newest files, and read back as the cleanup history.
#pragma once
#include "platform/open_folder.h"
#include "support/json.h"

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::json_reader {
class StreamReader;
}

namespace tolvaskern::logger {

//! One element of the command's `entries` argument.
struct CleanupLogEntryInput {
    bool success = false;
    std::string category;
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::string> error_message;
};
//! Decodes one input element; keys are looked for in the order category, path, size, success.
std::expected<CleanupLogEntryInput, std::string> parse_entry_input(const json& value);

//! One logged path as stored.
struct CleanupLogEntry {
    std::string timestamp;  //!< "%Y-%m-%d %H:%M:%S%.3f", when the entry was recorded
    std::string category;
    std::string path;
    std::uint64_t size = 0;
    std::string result;     //!< "Success" or "Failed"
    std::optional<std::string> error_message;
};
json to_json(const CleanupLogEntry& entry);

struct CleanupSession {
    std::string session_start;
    std::string session_end;
    std::uint64_t total_files = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t total_freed_bytes = 0;
    std::vector<CleanupLogEntry> entries;
};
json to_json(const CleanupSession& session);

//! A local wall-clock reading: seconds since 1970 and the millisecond within the second.
struct ClockReading {
    std::time_t seconds = 0;
    int milliseconds = 0;
};
using Clock = std::function<ClockReading()>;
//! The system clock.
ClockReading system_clock_now();
//! Replaces the clock (tests); an empty function restores the system clock.
void set_clock_for_tests(Clock clock);

//! Local time in a strftime format; "%.3f" is not strftime's, the entry stamp adds it.
std::string format_local(const ClockReading& reading, const char* format);
std::string entry_timestamp(const ClockReading& reading);

//! `maxLogFiles` as the rotation limit: absent 10, 0 becomes 1, above 100 becomes 100.
std::uint64_t clamp_max_log_files(std::optional<std::uint64_t> requested);

//! The names a session tries in turn: "cleanup_<%Y%m%d_%H%M%S>.json" first, then "_2", "_3", ...
//! before the extension, so that a second session in the same second never replaces the first.
//! `attempt` counts from 1.
std::string session_file_name(std::string_view stamp, unsigned attempt);
//! How many names a session tries before it fails naming the last one taken.
inline constexpr unsigned kSessionNameTries = 100;

//! The folder "logs" of the data directory, entered from its judged handle and created (for its
//! user alone) when missing; a creation failure is logged and answered.
std::expected<platform::OpenFolder, Win32Error> logs_dir(const platform::OpenFolder& data_dir);
//! Writes one session file, new, into the logs folder through its handle and starts the rotation
//! there as a detached task; returns the path. Each name taken by anything (a file, a link, an
//! entry that is no file at all) makes it try the next; after kSessionNameTries it fails
//! ("写入失败: {}") naming the last.
std::expected<std::string, std::string> save_cleanup_session(platform::OpenFolder logs_folder,
                                                             std::vector<CleanupLogEntry> entries,
                                                             std::uint64_t max_log_files);
//! The whole command body: "日志已保存: {}" or "没有需要记录的清理操作".
std::expected<std::string, std::string> record_cleanup_action(const std::vector<CleanupLogEntryInput>& entries,
                                                              std::optional<std::uint64_t> max_log_files);

// ---- Rotation ----

//! True for a name whose extension (after its last point, not the first character) is "json".
bool is_cleanup_log_name(std::string_view name);

struct RotationCandidate {
    std::string path;
    std::int64_t created = 0;  //!< 100-ns intervals, as the listing reports
};
//! The entries to remove: the oldest by creation time beyond the limit (stable for ties).
std::vector<std::string> rotation_victims(std::vector<RotationCandidate> candidates, std::uint64_t limit);
//! One rotation pass over the logs folder, listed and removed through its handle (the one the
//! session was written through); the error is "读取日志目录失败: {}".
std::expected<void, std::string> rotate_cleanup_logs(const platform::OpenFolder& logs_folder, std::uint64_t max_log_files);
//! Starts a pass as a detached task whose failure is logged.
void spawn_rotation(std::shared_ptr<const platform::OpenFolder> logs_folder, std::uint64_t max_log_files);

// ---- History ----

struct CleanupHistoryItem {
    std::string filename;
    std::string session_start;
    std::string session_end;
    std::uint64_t total_files = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t total_freed_bytes = 0;
};
json to_json(const CleanupHistoryItem& item);

//! The largest session file the program writes and the history reads. The history streams a
//! session, keeping only its totals, so this bounds the time a read takes, not what it holds: a
//! session holds one pretty entry of about 300 bytes per path, so some 3.5 million paths fit,
//! more than one clean-up sends. A session larger than this is not written ("写入失败: {}"), and
//! a larger file is left out unread, named in the log.
inline constexpr std::uint64_t kCleanupLogMaxBytes = 1ull << 30;
//! What reading one session holds at most of its text: the times it keeps, the keys of the
//! open objects, a number. The program writes a few hundred bytes of these; a file holding
//! more is not a session of ours and is left out. An entry's texts are checked and never held,
//! so an entry of any length is listed with its session.
inline constexpr std::size_t kSessionHeldTextBytes = 4096;

//! A session's text as a history item (without the file name), or none when the text is not a
//! readable session. The stream form reads it as it comes, holding neither the text nor its
//! entries.
std::optional<CleanupHistoryItem> parse_session_summary(json_reader::StreamReader& reader);
std::optional<CleanupHistoryItem> parse_session_summary(std::string_view text);
//! Newest session_start first, ties in listing order.
void sort_history(std::vector<CleanupHistoryItem>& items);
std::vector<CleanupHistoryItem> get_cleanup_history();
std::expected<void, std::string> open_logs_folder();

}  // namespace tolvaskern::logger
