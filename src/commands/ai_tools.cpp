// AI tool cache commands: scan the known tools' cache folders, delete chosen ones, list one.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "scanner/ai_tools/core.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::commands::ai_tools";
namespace core = scanner::ai_tools;

std::expected<json, std::string> scan_ai_tool_caches(const json&)
{
    LOG_INFO(kLogTarget, "开始扫描 AI 工具缓存");
    // The roots are resolved inside the task, again for each call. Scanning, deleting and listing
    // all start from the same function, so they judge folders by the same roots.
    auto scanned = tasks::run_blocking([] { return core::scan_tool_caches(core::resolve_user_roots()); });
    if (!scanned) return std::unexpected(fmt::format("扫描任务异常: {}", scanned.error()));
    LOG_INFO(kLogTarget, "AI 工具缓存扫描完成：{} 个工具，{} 个文件", scanned->groups.size(), scanned->total_files);
    return core::to_json(*scanned);
}

std::expected<json, std::string> delete_ai_tool_caches(const json& arguments)
{
    auto paths = TRY(args::read_string_array(arguments, "delete_ai_tool_caches", "paths"));
    // An empty selection is a success with an empty result. It returns before any task is started
    // or any line is logged.
    if (paths.empty()) return core::to_json(core::AiToolCacheDeleteResult{});
    LOG_INFO(kLogTarget, "准备删除 {} 个 AI 工具缓存目录", paths.size());
    auto deleted = tasks::run_blocking([&] { return core::delete_tool_cache_dirs(core::resolve_user_roots(), paths); });
    if (!deleted) return std::unexpected(fmt::format("删除任务异常: {}", deleted.error()));
    // Folders that could not be deleted are listed in `failed` and do not turn the command into an
    // error. With three paths of which one fails, the answer is still a success, so the caller has
    // to look at that list.
    LOG_INFO(kLogTarget, "AI 工具缓存删除完成：成功 {} 个，失败 {} 个", deleted->deleted, deleted->failed.size());
    return core::to_json(*deleted);
}

std::expected<AnswerValue, std::string> list_ai_cache_files(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "list_ai_cache_files", "path"));
    // The return type is spelled out because the two returns differ in type, an `unexpected` and
    // the file list, and a lambda cannot deduce one type from both.
    auto listed = tasks::run_blocking([&]() -> std::expected<core::AiCacheFileList, std::string> {
        // Listing only reads, so a linked cache folder is followed; only the name test applies.
        if (!core::is_managed_cache_dir(core::resolve_user_roots(), path))
            return std::unexpected(fmt::format("不是 AI 工具缓存目录: {}", path));
        // Reached only for a path that passed the name test above, so this command cannot be used
        // to list just any folder.
        return core::list_cache_files(path);
    });
    if (!listed) return std::unexpected(fmt::format("读取任务异常: {}", listed.error()));
    // The refusal or read error from inside the task, passed on without the task wording used one
    // line above.
    if (!*listed) return std::unexpected(listed->error());
    return core::to_answer(**listed);
}

}  // namespace

void register_ai_tools_commands()
{
    register_command("scan_ai_tool_caches", scan_ai_tool_caches);
    register_command("delete_ai_tool_caches", delete_ai_tool_caches);
    register_command("list_ai_cache_files", list_ai_cache_files);
}

}  // namespace tolvaskern::commands
