// Writing, rotating and reading back cleanup sessions, and showing the logs folder.
#include "logger/cleanup_log.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/folder_in_use.h"
#include "data_dir/stored_json.h"
#include "platform/explorer.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/tasks.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::logger {

namespace files = data_dir::files;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::logger";
constexpr std::size_t kHistoryReadBufferBytes = 1u << 16;

// Paths in these records are quoted with backslashes doubled, as a debug rendering shows them.
std::string quoted_path(std::string_view path) { return json(data_dir::replace_invalid_utf8(path)).dump(); }

std::string describe(Win32Error code) { return describe_os_error(code); }

}  // namespace

std::expected<platform::OpenFolder, Win32Error> logs_dir(const platform::OpenFolder& data_dir)
{
    auto folder = files::join(data_dir.path(), "logs");
    // Made from the data directory's handle: a link standing at "logs" is not gone through.
    auto made = cleaner::open_own_folder(data_dir, folder, cleaner::MissingFolders::Create);
    if (!made) LOG_ERROR(kTarget, "创建日志目录失败: {}, 错误: {}", quoted_path(folder), describe(made.error()));
    return made;
}

std::expected<std::string, std::string> save_cleanup_session(platform::OpenFolder logs_folder,
                                                             std::vector<CleanupLogEntry> entries,
                                                             std::uint64_t max_log_files)
{
    if (entries.empty()) return std::unexpected("没有清理记录");
    CleanupSession session;
    session.session_start = format_local(system_clock_now(), "%Y-%m-%d %H:%M:%S");
    for (auto& entry : entries) {
        session.total_files += 1;
        if (entry.result == "Success") {
            session.success_count += 1;
            session.total_freed_bytes += entry.size;
        } else {
            session.failed_count += 1;
        }
        session.entries.push_back(std::move(entry));
    }
    session.session_end = format_local(system_clock_now(), "%Y-%m-%d %H:%M:%S");
    auto stamp = format_local(system_clock_now(), "%Y%m%d_%H%M%S");
    std::string text;
    try {
        text = data_dir::pretty_json(to_json(session));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("序列化失败: {}", e.what()));
    }
    // Past the history's bound the session would be written and never listed.
    if (text.size() > kCleanupLogMaxBytes)
        return std::unexpected(fmt::format("写入失败: {}", describe(win32::kFileTooLarge)));
    // Names have a resolution of one second: a second session in the same second gets a
    // suffix, and the file is created exclusively through the folder's handle (for the user
    // alone) so that no session ever replaces another or is written through a link. Whatever
    // takes a name (an entry the listing does not show, such as a pipe, included) sends the
    // session to the next one, a bounded number of times.
    std::string path;
    for (unsigned attempt = 1;; ++attempt) {
        auto name = session_file_name(stamp, attempt);
        path = files::join(logs_folder.path(), name);
        auto written = logs_folder.write_new_child(name, text);
        if (written) break;
        const bool taken = written.error() == win32::kFileExists || written.error() == win32::kAlreadyExists;
        if (taken && attempt < kSessionNameTries) continue;
        if (taken)
            return std::unexpected(fmt::format("写入失败: {}: {}", path, describe(written.error())));
        return std::unexpected(fmt::format("写入失败: {}", describe(written.error())));
    }
    LOG_INFO(kTarget, "清理日志已保存: {}", quoted_path(path));
    spawn_rotation(std::make_shared<const platform::OpenFolder>(std::move(logs_folder)), max_log_files);
    return path;
}

std::expected<std::string, std::string> record_cleanup_action(const std::vector<CleanupLogEntryInput>& inputs,
                                                              std::optional<std::uint64_t> max_log_files)
{
    LOG_INFO(kTarget, "记录清理操作，共 {} 条记录", inputs.size());
    if (inputs.empty()) return std::string("没有需要记录的清理操作");
    // The logs are written and rotated there by name: judged where the data folder leads now,
    // and entered through the handle that was judged.
    auto judged = data_dir::data_dir_for_housekeeping(cleaner::MissingFolders::Create);
    if (!judged && judged.error().code == 0) {
        LOG_WARN(kTarget, "保存清理日志失败: {}", judged.error().sentence);
        return std::unexpected(judged.error().sentence);
    }
    // A data folder that cannot be made leaves no logs folder either: the write then fails.
    auto folder = judged ? logs_dir(*judged) : std::expected<platform::OpenFolder, Win32Error>(std::unexpect, judged.error().code);
    if (!judged)
        LOG_ERROR(kTarget, "创建日志目录失败: {}, 错误: {}", quoted_path(files::join(data_dir::get_data_dir(), "logs")),
                  describe(judged.error().code));
    std::vector<CleanupLogEntry> entries;
    entries.reserve(inputs.size());
    for (const auto& input : inputs)
        entries.push_back({entry_timestamp(system_clock_now()), input.category, input.path, input.size,
                           input.success ? "Success" : "Failed", input.error_message});
    auto saved = folder ? save_cleanup_session(std::move(*folder), std::move(entries), clamp_max_log_files(max_log_files))
                        : std::expected<std::string, std::string>(
                              std::unexpect, fmt::format("写入失败: {}", describe(folder.error())));
    if (!saved) {
        LOG_WARN(kTarget, "保存清理日志失败: {}", saved.error());
        return std::unexpected(saved.error());
    }
    LOG_INFO(kTarget, "清理日志已保存: {}", quoted_path(*saved));
    return fmt::format("日志已保存: {}", *saved);
}

std::expected<void, std::string> rotate_cleanup_logs(const platform::OpenFolder& logs_folder, std::uint64_t max_log_files)
{
    LOG_DEBUG(kTarget, "开始日志轮转检查，目录: {}", quoted_path(logs_folder.path()));
    auto limit = clamp_max_log_files(max_log_files);
    // Listed and removed through the handle the session was written through: a link put at
    // "logs" or at the data folder's place meanwhile leads it nowhere else.
    auto entries = files::list_own(logs_folder, logs_folder.path());
    if (!entries) return std::unexpected(fmt::format("读取日志目录失败: {}", describe(entries.error())));
    std::vector<RotationCandidate> candidates;
    for (const auto& entry : *entries)
        if (entry.info.kind != files::Kind::Missing && is_cleanup_log_name(entry.name))
            candidates.push_back({entry.path, entry.info.created});
    LOG_DEBUG(kTarget, "当前日志文件数量: {}", candidates.size());
    auto victims = rotation_victims(std::move(candidates), limit);
    if (victims.empty()) return {};
    LOG_INFO(kTarget, "日志轮转: 需要删除 {} 个旧文件", victims.size());
    for (const auto& path : victims) {
        if (auto removed = cleaner::remove_own_child(logs_folder, files::file_name(path), cleaner::OwnEntry::File); removed)
            LOG_INFO(kTarget, "已删除旧日志: {}", quoted_path(path));
        else
            LOG_WARN(kTarget, "删除旧日志失败: {}, 错误: {}", quoted_path(path), describe(removed.error()));
    }
    return {};
}

void spawn_rotation(std::shared_ptr<const platform::OpenFolder> logs_folder, std::uint64_t max_log_files)
{
    tasks::spawn([folder = std::move(logs_folder), max_log_files] {
        if (auto rotated = rotate_cleanup_logs(*folder, max_log_files); !rotated)
            LOG_WARN(kTarget, "日志轮转失败: {}", rotated.error());
    });
}

namespace {

// One session file, opened through the logs folder's handle (a link or a second name is not
// read through: what it leads to is not a session of ours) and streamed with the bound.
std::optional<CleanupHistoryItem> read_session_file(const platform::OpenFolder& logs, const std::string& name)
{
    const std::string path = files::join(logs.path(), name);
    auto file = logs.read_child(name);
    if (!file) return std::nullopt;
    auto too_large = [&] {
        // The one failure worth naming, as no session of ours is that large.
        LOG_WARN(kTarget, "跳过过大的清理日志 {}: {}", quoted_path(path),
                 platform::describe_read_failure(win32::kFileTooLarge, kCleanupLogMaxBytes));
        return std::nullopt;
    };
    // Refused from the opened file's size, unread.
    if (file->size() > kCleanupLogMaxBytes) return too_large();
    std::uint64_t taken = 0;
    bool grew_past = false;
    json_reader::StreamReader reader(
        [&](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
            // One byte past the bound at most: a file that keeps growing cannot hold the read.
            const std::uint64_t room = kCleanupLogMaxBytes + 1 - taken;
            auto got = file->read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, room)));
            if (!got) return std::unexpected(describe(got.error()));
            taken += *got;
            if (taken > kCleanupLogMaxBytes) {
                grew_past = true;
                return std::unexpected(std::string("too large"));
            }
            return *got;
        },
        kHistoryReadBufferBytes);
    auto item = parse_session_summary(reader);
    if (grew_past) return too_large();
    return item;
}

}  // namespace

std::vector<CleanupHistoryItem> get_cleanup_history()
{
    LOG_INFO(kTarget, "获取清理历史记录");
    const std::string data_dir = data_dir::get_data_dir();
    auto folder = files::join(data_dir, "logs");
    std::vector<CleanupHistoryItem> items;
    if (!files::exists(folder)) return items;
    // Entered from the data folder without following a link below it, as the sessions are written.
    auto logs = cleaner::open_own_folder(data_dir, folder);
    if (!logs) return items;
    auto entries = logs->list();
    if (!entries) return items;
    for (const auto& entry : *entries) {
        if (entry.kind != platform::EntryKind::File || !is_cleanup_log_name(entry.name)) continue;
        auto item = read_session_file(*logs, entry.name);
        if (!item) continue;
        item->filename = data_dir::replace_invalid_utf8(entry.name);
        items.push_back(std::move(*item));
    }
    sort_history(items);
    return items;
}

std::expected<void, std::string> open_logs_folder()
{
    LOG_INFO(kTarget, "打开日志文件夹");
    const std::string own = data_dir::get_data_dir();
    auto folder = files::join(own, "logs");
    // Made for the user alone and never through a link at "logs", as the sessions are written.
    if (auto made = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create); !made)
        return std::unexpected(fmt::format("创建日志目录失败: {}", describe(made.error())));
    if (auto started = platform::launch_explorer(platform::ExplorerView::Open, folder); !started)
        return std::unexpected(fmt::format("打开文件夹失败: {}", platform::describe_show_failure(started.error())));
    return {};
}

}  // namespace tolvaskern::logger
