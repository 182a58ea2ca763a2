// AI model storage commands: deleting one model.
#include "ai_models/delete_model.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/try.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

std::expected<json, std::string> delete_ai_model(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "delete_ai_model", "path"));
    auto deleted = tasks::run_blocking([&path] { return ai_models::delete_ai_model_blocking(path); });
    if (!deleted) return std::unexpected(fmt::format("AI 模型删除任务异常：{}", deleted.error()));
    if (!*deleted) return std::unexpected(deleted->error());
    return cleaner::to_json(**deleted);
}

}  // namespace

void register_ai_model_commands() { register_command("delete_ai_model", delete_ai_model); }

}  // namespace tolvaskern::commands
