#include "driver_cleanup/restore.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "driver_cleanup/backup.h"
#include "driver_cleanup/backup_record.h"
#include "driver_cleanup/cleanup_lock.h"
#include "driver_cleanup/deletion.h"
#include "driver_cleanup/pnputil.h"
#include "platform/digest.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/os_error.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <variant>
#include <vector>

namespace tolvaskern::driver_cleanup {

json to_json(const DriverRestoreResult& result)
{
    json out = json::object();
    out["backup_directory"] = result.backup_directory;
    out["success"] = result.success;
    out["needs_reboot"] = result.needs_reboot;
    out["message"] = result.message;
    return out;
}

namespace {

//! The regular files below the root whose extension is "inf" in any ASCII case, by their path
//! below it; the first unreadable entry fails.
std::expected<std::vector<std::string>, std::string> backup_infs(const std::string& root)
{
    std::vector<std::string> found;
    std::optional<std::string> failure;
    auto walked = platform::walk(root, {}, [&](const platform::WalkEntry& entry) {
        if (entry.error) {
            failure = fmt::format("{}: {}", entry.path, describe_os_error(*entry.error));
            return platform::WalkControl::Stop;
        }
        const auto name = text::to_lower_ascii(entry.name);
        if (entry.kind == platform::EntryKind::File && name.size() > 4 && name.ends_with(".inf"))
            found.push_back(entry.path.substr(root.size() + 1));
        return platform::WalkControl::Continue;
    });
    if (!walked) failure = describe_os_error(walked.error());
    if (failure) return std::unexpected(fmt::format("读取驱动备份目录失败: {}", *failure));
    // Named in the answer in one order, whatever order the folder lists them in.
    std::ranges::sort(found, {}, [](const std::string& path) { return platform::name_key(path); });
    return found;
}

//! Why a backup is left: its files are not what was recorded when its package was removed.
struct Mismatch {
    std::string why;
};

//! The folder `below` (a path below `top`, "" for itself) of a folder held open, entered
//! through the handle of each one above, never through a link; with `make`, missing ones are made.
std::expected<platform::OpenFolder, Win32Error> enter(const platform::OpenFolder& top, std::string_view below, bool make)
{
    auto folder = TRY(top.duplicate());
    for (const auto& part : platform::path_components(below)) {
        auto next = folder.open_child(part);
        if (!next && make && (next.error() == win32::kFileNotFound || next.error() == win32::kPathNotFound))
            next = folder.create_child_folder(part);
        if (!next) return std::unexpected(next.error());
        folder = std::move(*next);
    }
    return folder;
}

//! One recorded file carried from the backup into the tool's folder: read once through the
//! backup folder's handle, hashed as it is written, and compared with the record. What the tool
//! is then given is exactly what was compared, in a folder the user's programs cannot write.
std::expected<void, std::variant<Mismatch, Win32Error>> carry_checked(const platform::OpenFolder& backup,
                                                                    const platform::OpenFolder& tool, const BackupFile& file)
{
    using Failure = std::variant<Mismatch, Win32Error>;
    const auto parent = platform::path_parent(file.path).value_or("");
    const auto name = platform::path_file_name(file.path);
    const auto differs = [&] { return std::unexpected(Failure(Mismatch{fmt::format("备份中的 {} 与删除时记录的不同", file.path)})); };
    auto from_folder = enter(backup, parent, false);
    if (!from_folder) {
        if (from_folder.error() == win32::kFileNotFound || from_folder.error() == win32::kPathNotFound)
            return std::unexpected(Failure(Mismatch{fmt::format("备份中没有 {}", file.path)}));
        return std::unexpected(Failure(from_folder.error()));
    }
    auto from = from_folder->read_child(name);
    if (!from) {
        if (from.error() == win32::kFileNotFound) return std::unexpected(Failure(Mismatch{fmt::format("备份中没有 {}", file.path)}));
        return std::unexpected(Failure(from.error()));
    }
    if (from->size() != file.size) return differs();
    auto to_folder = enter(tool, parent, true);
    if (!to_folder) return std::unexpected(Failure(to_folder.error()));
    auto to = to_folder->create_new_private_child(name, 1 << 20);
    if (!to) return std::unexpected(Failure(to.error()));
    platform::Sha256 digest;
    std::uint64_t carried = 0;
    std::string buffer(1 << 20, '\0');
    while (true) {
        auto got = from->read(buffer.data(), buffer.size());
        if (!got) return std::unexpected(Failure(got.error()));
        if (*got == 0) break;
        carried += *got;
        // A file that grows while it is read is not the one recorded: nothing past its size is kept.
        if (carried > file.size) return differs();
        const std::string_view piece(buffer.data(), *got);
        digest.update(piece);
        if (auto written = to->write(piece); !written) return std::unexpected(Failure(written.error()));
    }
    if (auto closed = to->close(); !closed) return std::unexpected(Failure(closed.error()));
    if (carried != file.size || digest.finish() != file.sha256) return differs();
    return {};
}

//! A recorded backup carried whole into a new tool folder, each file as recorded; or why not.
std::expected<cleaner::ToolFolder, std::string> held_copy(const std::string& root, const DriverBackup& backup)
{
    const auto own = platform::path_parent(root);
    if (!own) return std::unexpected(describe_os_error(win32::kInvalidName));
    auto folder = cleaner::open_own_folder(*own, platform::join_path(root, backup.folder));
    if (!folder) return std::unexpected(fmt::format("无法打开备份目录: {}", describe_os_error(folder.error())));
    auto tool = cleaner::ToolFolder::make();
    if (!tool) return std::unexpected(fmt::format("无法创建安装用临时目录: {}", describe_os_error(tool.error())));
    for (const auto& file : backup.files) {
        auto carried = carry_checked(*folder, tool->folder(), file);
        if (carried) continue;
        if (const auto* mismatch = std::get_if<Mismatch>(&carried.error()))
            return std::unexpected(fmt::format("与删除时的记录不符: {}", mismatch->why));
        return std::unexpected(
            fmt::format("无法复制备份中的 {}: {}", file.path, describe_os_error(std::get<Win32Error>(carried.error()))));
    }
    return std::move(*tool);
}

std::expected<DriverRestoreResult, std::string> restore_locked()
{
    if (!platform::is_process_elevated())
        return std::unexpected("恢复驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    DriverRestoreResult result;
    const auto root = driver_backup_root();
    result.backup_directory = root;
    if (!platform::is_folder(root))
        return std::unexpected(fmt::format("当前数据目录没有找到驱动备份目录: {}", root));
    auto infs = backup_infs(root);
    if (!infs) return std::unexpected(infs.error());
    if (infs->empty()) return std::unexpected(fmt::format("当前驱动备份目录中没有找到 INF 文件: {}", root));
    // Only what this program removed, as it was then: the data folder is the user's, and any of
    // the user's programs could have put an INF there, or a record beside it.
    auto recorded = recorded_backups();
    if (!recorded) return std::unexpected(recorded.error());

    std::vector<std::string> left;
    std::set<std::string> named;  // the INFs (name keys, below the root) answered for
    std::string transcripts;      // the tool's own words, in the system's language: for the log and the restart test
    std::size_t restored = 0;
    for (const auto& record : *recorded) {
        const auto& backup = record.backup;
        const auto inf = platform::join_path(backup.folder, backup.inf);
        // A backup whose folder is gone (cleared with the local data) is no backup any more.
        if (!platform::file_metadata(platform::join_path(root, backup.folder), platform::FollowLinks::No)) continue;
        named.insert(platform::name_key(inf));
        auto held = held_copy(root, backup);
        if (!held) {
            left.push_back(fmt::format("{}（{}）", backup.folder, held.error()));
            continue;
        }
        // Each package by its own INF, from the copy held for the tool: never a pattern, never a search.
        auto ran = run_pnputil({"/add-driver", held->path_of(backup.inf), "/install"});
        if (!ran) return std::unexpected(ran.error());
        const auto transcript = pnputil_error_text(*ran);
        transcripts += transcript + " ";
        if (ran->success) {
            ++restored;
            LOG_INFO(kLogTarget, "pnputil 已恢复驱动包 {}: {}", backup.folder, transcript);
        } else {
            LOG_WARN(kLogTarget, "pnputil 未能恢复驱动包 {}: {}", backup.folder, transcript);
            left.push_back(fmt::format("{}（pnputil 未能添加并安装该驱动包）", backup.folder));
        }
        if (auto removed = held->discard(); !removed)
            LOG_WARN(kLogTarget, "删除驱动安装临时目录失败 {}: {}", held->path(), describe_os_error(removed.error()));
    }
    for (const auto& inf : *infs)
        if (!named.contains(platform::name_key(inf))) left.push_back(fmt::format("{}（不是本程序删除驱动包时留下的备份）", inf));

    // The outcome in our own sentences; what the tool printed is in the log.
    std::vector<std::string> outcome;
    if (restored > 0) outcome.push_back(fmt::format("已恢复 {} 个驱动包", restored));
    if (!left.empty()) outcome.push_back(fmt::format("以下备份未恢复: {}", fmt::join(left, "；")));
    result.message = fmt::format("已发现 {} 个备份 INF。{}", infs->size(), fmt::join(outcome, "。"));
    result.needs_reboot = mentions_restart(transcripts);
    result.success = restored > 0 && left.empty();
    return result;
}

}  // namespace

std::expected<DriverRestoreResult, std::string> restore_driver_backups()
{
    std::expected<DriverRestoreResult, std::string> outcome = std::unexpected(std::string());
    auto locked = with_driver_cleanup_lock([&]() -> std::expected<void, std::string> {
        outcome = restore_locked();
        return {};
    });
    if (!locked) return std::unexpected(locked.error());
    return outcome;
}

}  // namespace tolvaskern::driver_cleanup
