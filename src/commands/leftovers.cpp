// Uninstall-leftover commands: the scan, the whitelist and the deletion. Each body hands its work
// to one blocking task; none emits events.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "scanner/leftovers/leftovers.h"
#include "scanner/registry/registry.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

namespace lo = scanner::leftovers;
constexpr const char* kLogTarget = "tolvaskern_lib::commands::leftovers";

std::expected<json, std::string> scan_uninstall_leftovers(const json& arguments)
{
    // The flag is only logged: the scan is the same either way.
    auto deep = TRY(args::read_optional_bool(arguments, "scan_uninstall_leftovers", "deepScan")).value_or(false);
    // Although it changes nothing in the scan, deepScan is still read through TRY, so a value that
    // cannot be read fails the call.
    LOG_INFO(kLogTarget, "开始扫描卸载残留... 深度扫描: {}", deep);
    // The return type is spelled out because TRY returns from the lambda, not from the command,
    // and the error and the scan result must share one type.
    auto task = tasks::run_blocking([]() -> std::expected<lo::LeftoverScanResult, std::string> {
        // The installed programs come from the registry: an unreadable one would report every
        // program's folder as a leftover.
        TRY(scanner::require_readable_registry());
        // The context is built after the registry check, and the scan takes it as input, so these
        // steps cannot be reordered.
        auto context = lo::build_leftover_context();
        return lo::scan_leftovers(context);
    });
    if (!task) return std::unexpected(fmt::format("扫描任务失败: {}", task.error()));
    // Unwraps the inner layer: an unreadable registry or a failed scan leaves here as the error
    // the user sees, without the task prefix.
    auto scanned = TRY(std::move(*task));
    LOG_INFO(kLogTarget, "卸载残留扫描完成: 发现 {} 个残留, 总大小 {} 字节", scanned.leftovers.size(), scanned.total_size);
    return lo::to_json(scanned);
}

// Loads the list anew on each call; nothing is cached in this file.
std::expected<json, std::string> list_leftover_whitelist(const json&)
{
    auto loaded = tasks::run_blocking([] { return scanner::load_leftover_whitelist(); });
    if (!loaded) return std::unexpected(fmt::format("读取卸载残留白名单任务失败: {}", loaded.error()));
    auto entries = TRY(std::move(*loaded));
    // An explicit array, so an empty whitelist answers [] and not null.
    json out = json::array();
    for (const auto& entry : entries) out.push_back(scanner::to_json(entry));
    return out;
}

std::expected<json, std::string> add_leftover_whitelist_entry(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "add_leftover_whitelist_entry", "path"));
    // The path is passed on as received, with no check here; whatever error the whitelist code
    // reports is returned by the TRY below.
    auto added = tasks::run_blocking([&path] { return scanner::add_whitelist_entry(path); });
    if (!added) return std::unexpected(fmt::format("添加卸载残留白名单任务失败: {}", added.error()));
    // Answers the entry produced by the call, so the caller need not reload the whole list to show
    // it.
    return scanner::to_json(TRY(std::move(*added)));
}

std::expected<json, std::string> remove_leftover_whitelist_entry(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "remove_leftover_whitelist_entry", "path"));
    auto removed = tasks::run_blocking([&path] { return scanner::remove_whitelist_entry(path); });
    if (!removed) return std::unexpected(fmt::format("移除卸载残留白名单任务失败: {}", removed.error()));
    // There is no value to use; the unwrap is there so that a failed removal is not answered as
    // success.
    TRY(std::move(*removed));
    return json(nullptr);
}

// Deletes several folders in one task and answers a summary. Unlike the other bodies here, it has
// a single error layer: only a task failure makes the call fail.
std::expected<json, std::string> delete_leftover_folders(const json& arguments)
{
    auto paths = TRY(args::read_string_array(arguments, "delete_leftover_folders", "paths"));
    LOG_INFO(kLogTarget, "开始删除 {} 个卸载残留文件夹...", paths.size());
    auto deleted = tasks::run_blocking([&paths] { return lo::delete_leftover_paths(paths); });
    if (!deleted) return std::unexpected(fmt::format("删除任务失败: {}", deleted.error()));
    // Paths that could not be deleted are listed in the result, so a caller must look at
    // failed_paths even when the answer is ok: 3 deleted and 2 failed is still a successful call.
    LOG_INFO(kLogTarget, "卸载残留删除完成: 成功 {}, 失败 {}", deleted->deleted_count, deleted->failed_paths.size());
    return lo::to_json(*deleted);
}

}  // namespace

void register_leftovers_commands()
{
    register_command("scan_uninstall_leftovers", scan_uninstall_leftovers);
    register_command("list_leftover_whitelist", list_leftover_whitelist);
    register_command("add_leftover_whitelist_entry", add_leftover_whitelist_entry);
    register_command("remove_leftover_whitelist_entry", remove_leftover_whitelist_entry);
    register_command("delete_leftover_folders", delete_leftover_folders);
}

}  // namespace tolvaskern::commands
