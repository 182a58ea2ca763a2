// Driver package cleanup commands: the scan, the deletion, the restore (each handing its work to
// one blocking task) and the backup folder. None emits events or can be cancelled.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "commands/tools.h"
#include "driver_cleanup/backup.h"
#include "driver_cleanup/deletion.h"
#include "driver_cleanup/restore.h"
#include "driver_cleanup/scan.h"
#include "platform/fs.h"
#include "support/os_error.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

namespace dc = driver_cleanup;

// Without arguments to read, the body only unwraps two layers: a task failure gets its own prefix,
// while an error from the scan passes through TRY unchanged.
std::expected<json, std::string> scan_old_drivers(const json&)
{
    auto scanned = tasks::run_blocking([] { return dc::scan_driver_packages(); });
    if (!scanned) return std::unexpected(fmt::format("驱动扫描任务失败: {}", scanned.error()));
    return dc::to_json(TRY(std::move(*scanned)));
}

std::expected<json, std::string> delete_old_drivers(const json& arguments)
{
    // The list is read before the task starts, so a bad publishedNames argument ends the call with
    // nothing deleted.
    auto names = TRY(args::read_string_array(arguments, "delete_old_drivers", "publishedNames"));
    // Capturing by reference relies on run_blocking handing back the result only after the lambda
    // has finished; names must outlive the work.
    auto deleted = tasks::run_blocking([&names] { return dc::delete_driver_packages(names); });
    if (!deleted) return std::unexpected(fmt::format("驱动清理任务失败: {}", deleted.error()));
    return dc::to_json(TRY(std::move(*deleted)));
}

std::expected<json, std::string> restore_all_driver_backups(const json&)
{
    auto restored = tasks::run_blocking([] { return dc::restore_driver_backups(); });
    // Tests the task, not the restore: an error reported by the restore itself surfaces from TRY
    // on the next line.
    if (!restored) return std::unexpected(fmt::format("驱动恢复任务失败: {}", restored.error()));
    return dc::to_json(TRY(std::move(*restored)));
}

std::expected<json, std::string> open_driver_backup_dir(const json&)
{
    const auto root = dc::driver_backup_root();
    // The folder is prepared before Explorer is asked to show it, and a failure here means that no
    // window is requested.
    TRY(dc::prepare_backup_root(root));
    TRY(open_in_explorer(root));
    // Success carries no data, so the answer is a JSON null.
    return json(nullptr);
}

}  // namespace

void register_driver_commands()
{
    register_command("scan_old_drivers", scan_old_drivers);
    register_command("delete_old_drivers", delete_old_drivers);
    register_command("restore_all_driver_backups", restore_all_driver_backups);
    register_command("open_driver_backup_dir", open_driver_backup_dir);
}

}  // namespace tolvaskern::commands
