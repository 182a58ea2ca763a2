// delete_deep_junk_files: the deep scan's selection, guarded path by path, through the enhanced
// delete engine.
#include "cleaner/deep_delete.h"
#include "cleaner/delete_progress.h"
#include "cleaner/enhanced_delete.h"
#include "commands/args.h"
#include "commands/delete_commands.h"
#include "commands/dispatcher.h"
#include "host/app.h"
#include "scanner/junk/deep_junk.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::delete";

// Joins two sources into one list: the paths named outright and the files of whole categories,
// looked up in the kept scan session. The joined list is freed of duplicates and checked in full
// before the engine gets it.
std::expected<AnswerValue, std::string> delete_deep_junk_files(const json& arguments)
{
    constexpr std::string_view kName = "delete_deep_junk_files";
    auto paths = TRY(args::read_string_array(arguments, kName, "paths"));
    auto scan_id = TRY(args::read_optional_string(arguments, kName, "scanId")).value_or("");
    auto categories = TRY(args::read_optional_string_array(arguments, kName, "categoryNames")).value_or(std::vector<std::string>{});
    auto excluded = TRY(args::read_optional_string_array(arguments, kName, "excludedPaths")).value_or(std::vector<std::string>{});

    std::optional<std::string> warning;
    // Without category names the session is not consulted, so a missing scanId does no harm then.
    if (!categories.empty()) {
        auto selection = scanner::resolve_deep_delete_selection(scan_id, categories, excluded);
        if (selection) {
            paths.insert(paths.end(), selection->begin(), selection->end());
        } else {
            LOG_WARN(kTarget, "深度扫描会话失效，降级为清理当前页文件: {}", selection.error());
            // A lost session does not fail the command: the paths named outright are still
            // deleted, and the reason travels to the interface in the result.
            warning = selection.error();
        }
    }
    // A file can be named outright and also belong to a chosen category. Dropping the repeat here,
    // before the count is announced, keeps it from being deleted and counted twice.
    paths = cleaner::drop_duplicate_paths(paths);
    // The whole list is checked before the first deletion, so one refused path rejects the request
    // with nothing removed: if the last of 500 paths fails, the other 499 stay on disk.
    for (const auto& path : paths)
        if (!cleaner::passes_deep_guard(path))
            return std::unexpected(fmt::format("深度清理安全校验失败，拒绝删除路径: {}", path));

    LOG_INFO(kTarget, "深度垃圾清理: 开始删除 {} 个文件", paths.size());
    cleaner::ProgressEmitter emit = [](const std::string& event, const json& payload) { return host::app().emit(event, payload); };
    cleaner::emit_delete_preparing(emit, paths.size());
    // The list is moved into the task, so its size has to be read before this line.
    auto result = tasks::run_blocking([paths = std::move(paths), emit]() mutable {
        cleaner::EnhancedDeleteEngine engine;
        engine.take_ownership = true;
        return cleaner::enhanced_delete_with_progress(engine, std::move(paths), cleaner::delete_progress_observer(emit));
    });
    // This error means the task itself failed; files that could not be deleted are counted in the
    // result instead.
    if (!result) return std::unexpected(fmt::format("深度垃圾删除任务失败: {}", result.error()));
    result->warning = warning;
    LOG_INFO(kTarget, "深度垃圾清理完成: 成功 {}, 失败 {}, 待重启 {}, 释放 {} 字节", result->success_count,
             result->failed_count, result->reboot_pending_count, result->freed_physical_size);
    // Every path is listed in the answer: written as text, never built as a tree.
    return cleaner::to_answer(*result);
}

}  // namespace

void register_deep_delete_command()
{
    register_command("delete_deep_junk_files", delete_deep_junk_files);
}

}  // namespace tolvaskern::commands
