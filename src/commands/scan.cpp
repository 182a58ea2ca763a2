// Scan commands: argument reading, hand-off to the blocking pool, the answer.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "scanner/large_files/big_files.h"
#include "scanner/junk/junk_records.h"
#include "scanner/junk/scan_engine.h"
#include "support/scan_flags.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::commands {

namespace {

// Answers the large-file scan, the two junk scans and the list of junk categories. Each scan reads
// its arguments first, runs on a blocking task and reports a task failure apart from an error of
// the scan's own. The large-file scan builds its JSON array here, while the junk scans pass on an
// AnswerValue made by the scanner. The shared cancel flag concerns only the large-file scan and is
// cleared before its task starts.
std::expected<json, std::string> scan_large_files(const json& arguments)
{
    auto top_n = TRY(args::read_optional_u64(arguments, "scan_large_files", "topN"));
    auto drive = TRY(args::read_optional_string(arguments, "scan_large_files", "driveLetter"));
    // A cancel left over from an earlier scan must not stop this one.
    scanner::LARGE_FILE_SCAN_CANCELLED.store(false, std::memory_order_seq_cst);
    // A missing topN means 50, and a given one is held between 10 and 500: 3 becomes 10 and 9000
    // becomes 500.
    const std::uint64_t bounded = top_n ? std::clamp<std::uint64_t>(*top_n, 10, 500) : 50;
    // The root is resolved before the task starts, so an error here is returned without any scan.
    const char letter = TRY(scanner::resolve_scan_root(drive));
    auto listed = tasks::run_blocking([bounded, letter] { return scanner::scan_big_files(host::app(), bounded, letter); });
    if (!listed) return std::unexpected(fmt::format("扫描任务异常: {}", listed.error()));
    json answer = json::array();
    for (const auto& entry : *listed) answer.push_back(scanner::to_json(entry));
    return answer;
}

constexpr const char* kLogTarget = "tolvaskern_lib::commands::scan";

// Named categories in enumeration order; unknown names are ignored, and naming none at all
// (no list, an empty one, or only unknown names) means every category.
std::vector<scanner::CleanupCategory> chosen_categories(const scanner::ScanRequest& request)
{
    std::vector<scanner::CleanupCategory> chosen;
    if (request.categories) {
        // The loop runs over the known categories and not over the request. That gives the
        // enumeration order, and a name sent twice still adds its category once.
        for (auto category : scanner::all_categories()) {
            const auto name = scanner::category_display_name(category);
            if (std::find(request.categories->begin(), request.categories->end(), name) != request.categories->end())
                chosen.push_back(category);
        }
    }
    if (chosen.empty()) chosen.assign(scanner::all_categories().begin(), scanner::all_categories().end());
    return chosen;
}

std::expected<AnswerValue, std::string> scan_junk_files(const json& arguments)
{
    auto request = TRY(args::read_optional_record(arguments, "scan_junk_files", "request", scanner::decode_scan_request));
    LOG_INFO(kLogTarget, "开始扫描垃圾文件");
    scanner::JunkScanResult totals;
    // Leaving the request out has the same effect as sending a default one.
    auto categories = request ? chosen_categories(*request) : chosen_categories({});
    // `totals` is captured by reference, which relies on run_blocking waiting for the task. It
    // brings the counts back for the log line, separately from the answer itself.
    auto scanned = tasks::run_blocking([categories = std::move(categories), &totals] {
        return scanner::scan_categories_answer({categories, 10}, totals);
    });
    if (!scanned) return std::unexpected(fmt::format("扫描任务异常: {}", scanned.error()));
    LOG_INFO(kLogTarget, "扫描完成: {} 个文件, {} 字节", totals.total_file_count, totals.total_size);
    return std::move(*scanned);
}

std::expected<AnswerValue, std::string> scan_category(const json& arguments)
{
    auto name = TRY(args::read_string(arguments, "scan_category", "categoryName"));
    LOG_INFO(kLogTarget, "扫描分类: {}", name);
    // The return type is written out because the body returns both an unexpected and an answer,
    // which deduction can't reconcile. An unknown name comes back through this inner layer and so
    // carries no task-failure prefix.
    auto scanned = tasks::run_blocking([name]() -> std::expected<AnswerValue, std::string> {
        auto category = scanner::category_from_display_name(name);
        if (!category) return std::unexpected(fmt::format("未知分类: {}", name));
        return scanner::scan_category_answer(*category, {{*category}, 10});
    });
    if (!scanned) return std::unexpected(fmt::format("扫描任务异常: {}", scanned.error()));
    // Both layers have to be checked before the double dereference below.
    if (!*scanned) return std::unexpected(std::move(*scanned).error());
    return std::move(**scanned);
}

// Runs without a blocking task, since it only converts the category descriptions and scans
// nothing.
json get_categories()
{
    json answer = json::array();
    for (const auto& info : scanner::category_infos()) answer.push_back(scanner::to_json(info));
    return answer;
}

}  // namespace

void register_scan_commands()
{
    register_command("scan_large_files", scan_large_files);
    register_command("scan_junk_files", scan_junk_files);
    register_command("scan_category", scan_category);
    register_command("get_categories", [](const json&) -> std::expected<json, std::string> { return get_categories(); });
}

}  // namespace tolvaskern::commands
