// The chat-app cache scan command: one blocking task builds a scanner, scans and answers.
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "scanner/social/core.h"
#include "support/log.h"
#include "support/tasks.h"

#include <fmt/format.h>

namespace tolvaskern::commands {
namespace {

// Scans chat-app caches on a blocking task, logs the totals and answers with the result.
constexpr const char* kLogTarget = "tolvaskern_lib::commands::social";

std::expected<AnswerValue, std::string> scan_social_cache(const json&)
{
    LOG_INFO(kLogTarget, "开始扫描社交软件缓存（带风险分级）");
    auto scanned = tasks::run_blocking([] {
        scanner::social::SocialScanner scanner;
        return scanner.scan();
    });
    if (!scanned) return std::unexpected(fmt::format("扫描任务异常: {}", scanned.error()));
    // The result moves into a shared, read-only object that the log line and the answer both use
    // without copying it.
    auto result = std::make_shared<const scanner::social::SocialScanResult>(std::move(*scanned));
    LOG_INFO(kLogTarget, "社交软件扫描完成: {} 个文件, {} 字节, 可删除 {} 个文件 ({} 字节)", result->total_files,
             result->total_size, result->deletable_files, result->deletable_size);
    // The pointer is given away here, so the log line that reads through it has to come first.
    return scanner::social::to_answer(std::move(result));
}

}  // namespace

void register_social_commands() { register_command("scan_social_cache", scan_social_cache); }

}  // namespace tolvaskern::commands
