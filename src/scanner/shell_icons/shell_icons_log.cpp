/*
 * Turns the outcome of a shell-icon operation into JSON, either as the answer itself or as one
 * line of the operation log. A log record is built completely in memory, stamped with the local
 * time, and only then is the folder opened and the line appended. Failures to open or write end in
 * a warning, so the caller gets nothing back to handle.
 */
#include "scanner/shell_icons/shell_icons_log.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {
constexpr const char* kTarget = "tolvaskern_lib::scanner::shell_icons";
}

json to_json(const ShellIconActionResult& result)
{
    json out = json::object();
    out["success"] = result.success;
    out["message"] = result.message;
    out["backupPath"] = result.backupPath ? json(*result.backupPath) : json(nullptr);
    out["needsExplorerRefresh"] = result.needsExplorerRefresh;
    return out;
}

std::string format_local_rfc3339(std::chrono::system_clock::time_point moment)
{
    auto since = moment.time_since_epoch();
    // Rounding down, not toward zero, keeps the fraction positive before 1970 too: -0.25 s floors
    // to -1 s and leaves 0.75 s.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - std::chrono::floor<std::chrono::seconds>(since))
                     .count();
    std::string text = platform::format_local_time(moment, "%Y-%m-%dT%H:%M:%S");
    if (nanos != 0) {
        // The shortest exact width wins: 120 ms gives ".120", while 1.5 ms is no whole number of
        // milliseconds and gives ".001500".
        if (nanos % 1'000'000 == 0) text += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) text += fmt::format(".{:06}", nanos / 1'000);
        else text += fmt::format(".{:09}", nanos);
    }
    std::string offset = platform::format_local_time(moment, "%z");  // "+0800"
    // "+0800" becomes "+08:00"; text of any other length is replaced by a zero offset.
    if (offset.size() == 5) offset.insert(3, ":");
    else offset = "+00:00";
    return text + offset;
}

std::string shell_icon_log_path()
{
    return platform::join_path(platform::join_path(data_dir::get_data_dir(), "logs"), "shell_icons.log");
}

void append_shell_icon_log(const ShellIconTarget& target, std::string_view operation, const ShellIconOutcome& outcome)
{
    json record = json::object();
    record["timestamp"] = format_local_rfc3339(platform::system_now());
    record["operation"] = operation;
    record["target"] = to_json(target);
    // An outcome holding an error has no result to read, so it is logged as success false, with
    // the error text as message and a null path.
    record["success"] = outcome ? outcome->success : false;
    record["message"] = outcome ? outcome->message : outcome.error();
    record["backupPath"] = outcome && outcome->backupPath ? json(*outcome->backupPath) : json(nullptr);
    const std::string line = dump_compact(record) + "\n";

    const std::string path = shell_icon_log_path();
    // Made and entered from the data directory by handle, appended to without following a link:
    // a link at "logs" or at the log's name leads no record into a file elsewhere.
    auto folder = cleaner::open_own_folder(data_dir::get_data_dir(), *platform::path_parent(path),
                                           cleaner::MissingFolders::Create);
    if (!folder) {
        LOG_WARN(kTarget, "创建操作记录目录失败: {}", describe_os_error(folder.error()));
        return;
    }
    auto file = folder->append_child(platform::path_file_name(path));
    // A failed open is carried on as a failed write, so the one warning below covers both.
    auto written = file ? file->write(line) : std::expected<void, Win32Error>(std::unexpect, file.error());
    if (!written) LOG_WARN(kTarget, "写入操作记录失败: {}", describe_os_error(written.error()));
}

}  // namespace tolvaskern::scanner
