// Shell icon management: the scan, remove, unlock and restore on a blocking task each (the three
// that change the registry log one line per completed call), and the three launchers.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "scanner/registry/registry.h"
#include "scanner/shell_icons/shell_icons_actions.h"
#include "scanner/shell_icons/shell_icons_log.h"
#include "scanner/shell_icons/shell_icons_scan.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

// Lists shell icon entries, removes, unlocks or restores one of them, and opens the backup folder,
// the log or the registry. The three changing commands read a target, run the action on a blocking
// task and hand its outcome to `answer`, which logs it before turning it into JSON or an error. If
// the task itself fails, the command returns earlier and that log gets no line. The launchers use
// neither the task nor `answer` and share as_null for their empty result.
constexpr const char* kTarget = "tolvaskern_lib::commands::shell_icons";

// Shared by the four commands that act on one entry; each passes its own name on to the argument
// reader.
std::expected<scanner::ShellIconTarget, std::string> read_target(const json& arguments, std::string_view command)
{
    return args::read_record(arguments, command, "target", scanner::decode_shell_icon_target);
}

//! Logs the completed call, then answers with the same outcome.
std::expected<json, std::string> answer(const scanner::ShellIconTarget& target, std::string_view operation,
                                        const scanner::ShellIconOutcome& outcome)
{
    // Logging comes before the check so that failed actions are recorded too. Below the return, it
    // would record only successes.
    scanner::append_shell_icon_log(target, operation, outcome);
    if (!outcome) return std::unexpected(outcome.error());
    return to_json(*outcome);
}

std::expected<json, std::string> scan_shell_icons(const json&)
{
    auto scanned = tasks::run_blocking([]() -> std::expected<std::vector<scanner::ShellIconEntry>, std::string> {
        // A registry that can't be read ends the task with an error before any entry is collected.
        TRY(scanner::require_readable_registry());
        return scanner::scan_shell_icon_entries();
    });
    if (!scanned) return std::unexpected(fmt::format("虚拟磁盘扫描任务失败: {}", scanned.error()));
    auto rows = TRY(std::move(*scanned));
    json out = json::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
}

std::expected<json, std::string> remove_shell_icon(const json& arguments)
{
    auto target = TRY(read_target(arguments, "remove_shell_icon"));
    // Target and mode are both read before the task starts, so an error in either one changes
    // nothing.
    auto mode = TRY(args::read_u8(arguments, "remove_shell_icon", "mode"));
    LOG_INFO(kTarget, "处理虚拟磁盘节点: {} / {}", target.hive, target.clsid);
    // Capturing by reference relies on this call waiting for the task. `target` also has to stay
    // intact, because the log line below needs it.
    auto outcome = tasks::run_blocking([&] { return scanner::remove_shell_icon_entry(target, mode); });
    if (!outcome) return std::unexpected(fmt::format("虚拟磁盘处理任务失败: {}", outcome.error()));
    // The mode only picks the wording of the log line here: 2 is logged as remove and lock, any
    // other value as a plain removal. The outcome logged beside it shows whether the action
    // succeeded.
    return answer(target, mode == 2 ? scanner::kLogRemoveAndLock : scanner::kLogRemove, *outcome);
}

std::expected<json, std::string> unlock_shell_icon(const json& arguments)
{
    auto target = TRY(read_target(arguments, "unlock_shell_icon"));
    auto outcome = tasks::run_blocking([&] { return scanner::unlock_shell_icon_entry(target); });
    if (!outcome) return std::unexpected(fmt::format("解锁虚拟磁盘任务失败: {}", outcome.error()));
    return answer(target, scanner::kLogUnlock, *outcome);
}

std::expected<json, std::string> restore_shell_icon(const json& arguments)
{
    auto target = TRY(read_target(arguments, "restore_shell_icon"));
    auto outcome = tasks::run_blocking([&] { return scanner::restore_shell_icon_entry(target); });
    // This is a failure of the task and not of the restore, whose own error goes through `answer`
    // and is logged.
    if (!outcome) return std::unexpected(fmt::format("恢复虚拟磁盘任务失败: {}", outcome.error()));
    return answer(target, scanner::kLogRestore, *outcome);
}

// Turns a launcher's success, which carries no value, into JSON null and passes its error text on
// unchanged.
std::expected<json, std::string> as_null(std::expected<void, std::string> done)
{
    if (!done) return std::unexpected(std::move(done).error());
    return json(nullptr);
}

}  // namespace

void register_shell_icons_commands()
{
    register_command("scan_shell_icons", scan_shell_icons);
    register_command("remove_shell_icon", remove_shell_icon);
    register_command("unlock_shell_icon", unlock_shell_icon);
    register_command("restore_shell_icon", restore_shell_icon);
    register_command("open_shell_icon_backup_dir", [](const json&) { return as_null(scanner::open_shell_icon_backup_dir()); });
    register_command("open_shell_icon_log", [](const json&) { return as_null(scanner::open_shell_icon_log()); });
    // The one launcher that needs an entry, so the target is read first and an error in it returns
    // before anything is opened.
    register_command("open_shell_icon_registry", [](const json& arguments) -> std::expected<json, std::string> {
        auto target = TRY(read_target(arguments, "open_shell_icon_registry"));
        return as_null(scanner::open_shell_icon_registry(target));
    });
}

}  // namespace tolvaskern::commands
