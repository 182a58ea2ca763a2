// Writing, rotating and reading back cleanup sessions, and showing the logs folder.
#include "logger/cleanup_log.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/folder_in_use.h"
#include "data_dir/stored_json.h"
#include "platform/process.h"
#include "support/log.h"
#include "support/tasks.h"

#include <fmt/format.h>

namespace tolvaskern::logger {

namespace files = data_dir::files;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::logger";

// Paths in these records are quoted with backslashes doubled, as a debug rendering shows them.
std::string quoted_path(std::string_view path) { return json(data_dir::replace_invalid_utf8(path)).dump(); }

std::string describe(Win32Error code) { return describe_os_error(code); }

}  // namespace

std::string logs_dir(const std::string& data_dir)
{
    auto folder = files::join(data_dir, "logs");
    // Made from the data directory by handle: a link standing at "logs" is not gone through.
    if (auto made = files::create_own_directories(data_dir, folder); !made)
        LOG_ERROR(kTarget, "创建日志目录失败: {}, 错误: {}", quoted_path(folder), describe(made.error()));
    return folder;
}

std::expected<std::string, std::string> save_cleanup_session(const std::string& logs_folder,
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
    // The folder is entered from the data directory without following a link: sessions are
    // never written into a folder a link at "logs" leads to, nor is the rotation run there.
    auto entered = cleaner::open_own_folder(files::parent(logs_folder), logs_folder);
    if (!entered) return std::unexpected(fmt::format("写入失败: {}", describe(entered.error())));
    // Names have a resolution of one second: a second session in the same second gets a
    // suffix, and the file is created exclusively through the folder's handle (for the user
    // alone) so that no session ever replaces another or is written through a link.
    std::string path;
    for (;;) {
        auto name = session_file_name(stamp, [&](std::string_view candidate) {
            return entered->entry(candidate).has_value();
        });
        path = files::join(logs_folder, name);
        auto written = entered->write_new_child(name, text);
        if (written) break;
        if (written.error() == win32::kFileExists || written.error() == win32::kAlreadyExists) continue;
        return std::unexpected(fmt::format("写入失败: {}", describe(written.error())));
    }
    LOG_INFO(kTarget, "清理日志已保存: {}", quoted_path(path));
    spawn_rotation(logs_folder, max_log_files);
    return path;
}

std::expected<std::string, std::string> record_cleanup_action(const std::vector<CleanupLogEntryInput>& inputs,
                                                              std::optional<std::uint64_t> max_log_files)
{
    LOG_INFO(kTarget, "记录清理操作，共 {} 条记录", inputs.size());
    if (inputs.empty()) return std::string("没有需要记录的清理操作");
    // The logs are rotated there by name: judged where the data folder leads now.
    auto judged = data_dir::data_dir_for_housekeeping();
    if (!judged) {
        LOG_WARN(kTarget, "保存清理日志失败: {}", judged.error());
        return std::unexpected(judged.error());
    }
    const std::string data_dir = *judged;
    auto folder = logs_dir(data_dir);
    std::vector<CleanupLogEntry> entries;
    entries.reserve(inputs.size());
    for (const auto& input : inputs)
        entries.push_back({entry_timestamp(system_clock_now()), input.category, input.path, input.size,
                           input.success ? "Success" : "Failed", input.error_message});
    auto saved = save_cleanup_session(folder, std::move(entries), clamp_max_log_files(max_log_files));
    if (!saved) {
        LOG_WARN(kTarget, "保存清理日志失败: {}", saved.error());
        return std::unexpected(saved.error());
    }
    LOG_INFO(kTarget, "清理日志已保存: {}", quoted_path(*saved));
    return fmt::format("日志已保存: {}", *saved);
}

std::expected<void, std::string> rotate_cleanup_logs(const std::string& logs_folder, std::uint64_t max_log_files)
{
    LOG_DEBUG(kTarget, "开始日志轮转检查，目录: {}", quoted_path(logs_folder));
    auto limit = clamp_max_log_files(max_log_files);
    // Listed and removed from the data directory by handle: with a link at "logs" the folder
    // it leads to is the user's, and none of its files is a log of ours.
    const std::string data_dir = files::parent(logs_folder);
    auto entries = files::list_own(data_dir, logs_folder);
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
        if (auto removed = files::remove_own_file(data_dir, path); removed)
            LOG_INFO(kTarget, "已删除旧日志: {}", quoted_path(path));
        else
            LOG_WARN(kTarget, "删除旧日志失败: {}, 错误: {}", quoted_path(path), describe(removed.error()));
    }
    return {};
}

void spawn_rotation(std::string logs_folder, std::uint64_t max_log_files)
{
    tasks::spawn([folder = std::move(logs_folder), max_log_files] {
        if (auto rotated = rotate_cleanup_logs(folder, max_log_files); !rotated)
            LOG_WARN(kTarget, "日志轮转失败: {}", rotated.error());
    });
}

std::vector<CleanupHistoryItem> get_cleanup_history()
{
    LOG_INFO(kTarget, "获取清理历史记录");
    const std::string data_dir = data_dir::get_data_dir();
    auto folder = files::join(data_dir, "logs");
    std::vector<CleanupHistoryItem> items;
    if (!files::exists(folder)) return items;
    auto entries = files::list_own(data_dir, folder);
    if (!entries) return items;
    for (const auto& entry : *entries) {
        // A link is not read through: what it leads to is not a session of ours.
        if (entry.info.kind != files::Kind::File || !is_cleanup_log_name(entry.name)) continue;
        auto text = files::read(entry.path);
        if (!text) continue;
        auto item = parse_session_summary(*text);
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
    if (auto started = platform::launch_detached("explorer", {folder}); !started)
        return std::unexpected(fmt::format("打开文件夹失败: {}", describe(started.error())));
    return {};
}

}  // namespace tolvaskern::logger
