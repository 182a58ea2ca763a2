// Scan commands: argument reading, hand-off to the blocking pool, the answer.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "scanner/big_files.h"
#include "scanner/scan_flags.h"
#include "support/runtime.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::commands {

namespace {

std::expected<json, std::string> scan_large_files(const json& arguments)
{
    auto top_n = TRY(args::read_optional_u64(arguments, "scan_large_files", "topN"));
    auto drive = TRY(args::read_optional_string(arguments, "scan_large_files", "driveLetter"));
    // A cancel left over from an earlier scan must not stop this one.
    scanner::LARGE_FILE_SCAN_CANCELLED.store(false, std::memory_order_seq_cst);
    const std::uint64_t bounded = top_n ? std::clamp<std::uint64_t>(*top_n, 10, 500) : 50;
    const char letter = TRY(scanner::resolve_scan_root(drive));
    auto listed = tasks::run_blocking([bounded, letter] { return scanner::scan_big_files(host::app(), bounded, letter); });
    if (!listed) return std::unexpected(fmt::format("扫描任务异常: {}", listed.error()));
    json answer = json::array();
    for (const auto& entry : *listed) answer.push_back(scanner::to_json(entry));
    return answer;
}

}  // namespace

void register_scan_commands()
{
    register_command("scan_large_files", scan_large_files);
}

}  // namespace tolvaskern::commands
