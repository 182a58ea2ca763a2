// Deep junk scan commands: start a scan and keep its result, page through a kept result.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "scanner/junk/deep_junk.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::commands {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::commands::scan";

// Runs the scan as a blocking task, keeps its result as a session and answers from what the
// session store returns. Page requests and the deep delete later find that session by its scan id.
std::expected<AnswerValue, std::string> scan_deep_junk_files(const json& arguments)
{
    auto max_depth = TRY(args::read_optional_u32(arguments, "scan_deep_junk_files", "maxDepth"));
    LOG_INFO(kLogTarget, "开始深度扫描垃圾文件");
    // A cancel left over from an earlier scan must not stop this one.
    scanner::DEEP_JUNK_SCAN_CANCELLED.store(false, std::memory_order_seq_cst);
    // A missing depth means 16, zero is raised to 1 and larger values are capped at 24: 10 stays
    // 10, and 100 becomes 24.
    const std::uint64_t depth = !max_depth ? 16 : *max_depth == 0 ? 1 : std::min<std::uint64_t>(*max_depth, 24);
    // The scan call takes no depth argument; the value goes through this shared variable and so
    // must be stored before the task starts.
    scanner::DEEP_SCAN_MAX_DEPTH.store(depth, std::memory_order_seq_cst);
    auto scanned = tasks::run_blocking([] { return scanner::scan_deep_junk(host::app()); });
    // Two layers of failure: the outer one is the task breaking down, the inner one on the next
    // line is the scan's own error, passed on unchanged.
    if (!scanned) return std::unexpected(fmt::format("深度扫描任务异常: {}", scanned.error()));
    if (!*scanned) return std::unexpected(scanned->error());
    auto answer = TRY(scanner::store_deep_scan_session(std::move(**scanned)));
    return scanner::to_answer(answer);
}

std::expected<AnswerValue, std::string> get_deep_junk_category_page(const json& arguments)
{
    constexpr const char* kName = "get_deep_junk_category_page";
    auto scan_id = TRY(args::read_string(arguments, kName, "scanId"));
    auto category_name = TRY(args::read_string(arguments, kName, "categoryName"));
    auto offset = TRY(args::read_u64(arguments, kName, "offset"));
    // An absent limit is handed on unset, leaving the page size to the scanner.
    auto limit = TRY(args::read_optional_u64(arguments, kName, "limit"));
    auto page = TRY(scanner::get_deep_junk_category_page(scan_id, category_name, offset, limit));
    return scanner::to_answer(page);
}

}  // namespace

void register_deep_junk_commands()
{
    register_command("scan_deep_junk_files", scan_deep_junk_files);
    register_command("get_deep_junk_category_page", get_deep_junk_category_page);
}

}  // namespace tolvaskern::commands
