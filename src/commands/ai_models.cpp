// AI model storage commands: the model scan and deleting one model.
#include "ai_models/delete_model.h"
#include "ai_models/model_scan.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::commands::ai_models";

std::expected<json, std::string> scan_ai_model_assets(const json& arguments)
{
    // A missing or null flag means a scan without deep discovery, but a value of the wrong type
    // still ends the call with an error.
    const bool deep =
        TRY(args::read_optional_bool(arguments, "scan_ai_model_assets", "enableDeepDiscovery")).value_or(false);
    LOG_INFO(kLogTarget, "开始扫描 AI 模型，深度发现: {}", deep);
    auto scanned = tasks::run_blocking([deep] { return ai_models::discover_ai_models(deep, &host::app()); });
    // Only a broken-off task is an error here. The scan hands back its result directly, with no
    // error value of its own to unwrap.
    if (!scanned) {
        LOG_ERROR(kLogTarget, "AI 模型扫描任务异常: {}", scanned.error());
        return std::unexpected(fmt::format("AI 资产扫描任务异常：{}", scanned.error()));
    }
    LOG_INFO(kLogTarget, "AI 模型扫描完成：{} 个来源，{} 个模型，{} 字节，模式 {}，耗时 {}ms", scanned->source_count,
             scanned->total_model_count, scanned->total_size, scanned->discovery_mode, scanned->scan_duration_ms);
    return ai_models::to_json(*scanned);
}

std::expected<json, std::string> delete_ai_model(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "delete_ai_model", "path"));
    auto deleted = tasks::run_blocking([&path] { return ai_models::delete_ai_model_blocking(path); });
    // The outcome has two layers. The outer one says whether the task ran to its end, the inner
    // one whether the deletion was accepted. Only the outer error gets the task wording, and the
    // deletion's own error goes out as it is. Both must be checked before the double dereference
    // below.
    if (!deleted) return std::unexpected(fmt::format("AI 模型删除任务异常：{}", deleted.error()));
    if (!*deleted) return std::unexpected(deleted->error());
    return cleaner::to_json(**deleted);
}

}  // namespace

void register_ai_model_commands()
{
    register_command("scan_ai_model_assets", scan_ai_model_assets);
    register_command("delete_ai_model", delete_ai_model);
}

}  // namespace tolvaskern::commands
