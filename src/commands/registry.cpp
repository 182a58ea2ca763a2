// Registry and context-menu cleanup: the scans, the deletions behind verified .reg backups and
// the buttons that open the backup folders.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "data_dir/data_dir.h"
#include "platform/explorer.h"
#include "platform/fs.h"
#include "scanner/registry/context_menu.h"
#include "scanner/registry/registry.h"
#include "scanner/registry/registry_backup.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

// Answers six commands: two registry scans, two deletions and two that open a backup folder. Scans
// and deletions run on a blocking task, so failure can come from two places: the task itself or
// the scanner code inside it. Both scans check that the registry can be read before they start.
// The deletions work from the entries in their arguments and not from a remembered scan, since
// nothing is kept here between calls.
constexpr const char* kTarget = "tolvaskern_lib::commands::registry";

//! Creates the folder and shows it in Explorer (started without creation flags, not waited for).
//! One in the data directory `own` is made for the user alone and never through a link; `own` is
//! empty for a folder of the user's (Documents).
std::expected<json, std::string> open_backup_folder(const std::string& folder, const std::string& own)
{
    // Creation comes first because Explorer has nothing to show until the folder exists; a failure
    // returns before any window is opened.
    if (auto created = scanner::create_backup_folder(folder, own); !created)
        return std::unexpected(fmt::format("创建备份目录失败: {}", describe_os_error(created.error())));
    if (auto started = platform::launch_explorer(platform::ExplorerView::Open, folder); !started)
        return std::unexpected(fmt::format("打开目录失败: {}", platform::describe_show_failure(started.error())));
    return json(nullptr);
}

std::expected<json, std::string> scan_context_menu(const json&)
{
    LOG_INFO(kTarget, "开始扫描右键菜单注册表条目");
    // The lambda returns an expected of its own, so `scanned` is nested: the outer layer tells
    // whether the task ran, the inner one holds the scan's result or its error.
    auto scanned = tasks::run_blocking([]() -> std::expected<scanner::ContextMenuScanResult, std::string> {
        TRY(scanner::require_readable_registry());
        return scanner::scan_context_menu_entries();
    });
    if (!scanned) return std::unexpected(fmt::format("扫描任务执行失败: {}", scanned.error()));
    // The outer layer was checked above. This unwraps the inner one and returns its error text
    // without the task prefix.
    auto result = TRY(std::move(*scanned));
    LOG_INFO(kTarget, "右键菜单扫描完成: {} 条目，其中 {} 个无效，耗时 {}ms", result.entries.size(),
             result.invalid_count, result.scan_duration_ms);
    return to_json(result);
}

std::expected<json, std::string> delete_context_menu_entries(const json& arguments)
{
    // An error in the arguments returns here, before any key is touched.
    auto requests = TRY(args::read_record_array(arguments, "delete_context_menu_entries", "entries",
                                                scanner::decode_context_menu_delete_request));
    LOG_INFO(kTarget, "开始删除 {} 个右键菜单条目", requests.size());
    // The requests move into the closure, so the vector must not be read after this line; that is
    // why its size is logged beforehand.
    auto result = tasks::run_blocking([requests = std::move(requests)] { return scanner::delete_context_menu_keys(requests); });
    if (!result) return std::unexpected(fmt::format("删除任务执行失败: {}", result.error()));
    LOG_INFO(kTarget, "右键菜单清理完成: 成功 {} 个，失败 {} 个", result->deleted_count, result->failed_count);
    // A partly failed run still answers as a success: 3 deleted and 2 failed go through to_json
    // like any other result. Only a failed task gives an error.
    return to_json(*result);
}

std::expected<json, std::string> scan_registry_redundancy(const json&)
{
    LOG_INFO(kTarget, "开始扫描注册表冗余...");
    auto scanned = tasks::run_blocking([]() -> std::expected<scanner::RegistryScanResult, std::string> {
        TRY(scanner::require_readable_registry());
        // The scanner object is built inside the task and ends with it, so two calls never share
        // one.
        scanner::RegistryScanner scanner;
        return scanner.scan();
    });
    if (!scanned) return std::unexpected(fmt::format("扫描任务失败: {}", scanned.error()));
    auto result = TRY(std::move(*scanned));
    LOG_INFO(kTarget, "注册表扫描完成: 发现 {} 个冗余条目", result.total_count);
    return to_json(result);
}

std::expected<json, std::string> delete_registry_entries(const json& arguments)
{
    auto entries = TRY(args::read_record_array(arguments, "delete_registry_entries", "entries",
                                               scanner::decode_registry_entry));
    LOG_INFO(kTarget, "开始删除 {} 个注册表条目...", entries.size());
    auto result = tasks::run_blocking([entries = std::move(entries)] { return scanner::delete_registry_entries_blocking(entries); });
    if (!result) return std::unexpected(fmt::format("删除任务失败: {}", result.error()));
    // Unlike the context-menu deletion, this one can also fail as a whole. The inner error must be
    // handled before the double dereference below.
    if (!*result) return std::unexpected(std::move(*result).error());
    return to_json(**result);
}

}  // namespace

void register_registry_commands()
{
    register_command("scan_context_menu", scan_context_menu);
    register_command("delete_context_menu_entries", delete_context_menu_entries);
    register_command("open_context_menu_backup_dir",
                     [](const json&) { return open_backup_folder(scanner::context_menu_backup_dir(), data_dir::get_data_dir()); });
    register_command("scan_registry_redundancy", scan_registry_redundancy);
    register_command("delete_registry_entries", delete_registry_entries);
    // The empty `own` marks this folder as the user's own, whereas the context-menu folder passes
    // the data directory and gets its stricter creation.
    register_command("open_registry_backup_dir",
                     [](const json&) { return open_backup_folder(scanner::registry_backup_dir(), {}); });
}

}  // namespace tolvaskern::commands
