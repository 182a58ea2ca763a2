#include "driver_cleanup/restore.h"

#include "driver_cleanup/backup.h"
#include "driver_cleanup/cleanup_lock.h"
#include "driver_cleanup/deletion.h"
#include "driver_cleanup/pnputil.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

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

//! Regular files whose extension is "inf" in any ASCII case; the first unreadable entry fails.
std::expected<std::uint64_t, std::string> count_backup_infs(const std::string& root)
{
    std::uint64_t count = 0;
    std::optional<std::string> failure;
    auto walked = platform::walk(root, {}, [&](const platform::WalkEntry& entry) {
        if (entry.error) {
            failure = fmt::format("{}: {}", entry.path, describe_os_error(*entry.error));
            return platform::WalkControl::Stop;
        }
        const auto name = text::to_lower_ascii(entry.name);
        if (entry.kind == platform::EntryKind::File && name.size() > 4 && name.ends_with(".inf")) ++count;
        return platform::WalkControl::Continue;
    });
    if (!walked) failure = describe_os_error(walked.error());
    if (failure) return std::unexpected(fmt::format("读取驱动备份目录失败: {}", *failure));
    return count;
}

std::expected<DriverRestoreResult, std::string> restore_locked()
{
    if (!platform::is_process_elevated())
        return std::unexpected("恢复驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    DriverRestoreResult result;
    result.backup_directory = driver_backup_root();
    if (!platform::is_folder(result.backup_directory))
        return std::unexpected(fmt::format("当前数据目录没有找到驱动备份目录: {}", result.backup_directory));
    auto count = count_backup_infs(result.backup_directory);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(fmt::format("当前驱动备份目录中没有找到 INF 文件: {}", result.backup_directory));

    auto ran = run_pnputil(
        {"/add-driver", platform::join_path(result.backup_directory, "*.inf"), "/subdirs", "/install"});
    if (!ran) return std::unexpected(ran.error());
    const auto text = pnputil_error_text(*ran);
    result.message = fmt::format("已发现 {} 个备份 INF。{}", *count, text);
    result.needs_reboot = mentions_restart(text);
    result.success = ran->success;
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
