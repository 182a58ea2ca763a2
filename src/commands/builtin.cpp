// Commands whose whole body is their wrapper: the size text and the cancel requests.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "support/format_size.h"
#include "support/scan_flags.h"
#include "support/log.h"
#include "support/try.h"

namespace tolvaskern::commands {
namespace {

// A cancel only stores its flag; it never waits, and the next scan of that kind clears it.
CommandBody cancel(std::atomic<bool>& flag, const char* target, const char* message)
{
    return [&flag, target, message](const json&) -> std::expected<json, std::string> {
        LOG_INFO(target, "{}", message);
        flag.store(true, std::memory_order_seq_cst);
        return json(nullptr);
    };
}

}  // namespace

void register_builtin_commands()
{
    register_command("format_size", [](const json& arguments) -> std::expected<json, std::string> {
        auto bytes = TRY(args::read_u64(arguments, "format_size", "bytes"));
        return json(scanner::format_size(bytes));
    });
    register_command("cancel_large_file_scan",
                     cancel(scanner::LARGE_FILE_SCAN_CANCELLED, "tolvaskern_lib::scanner::big_files",
                            "收到取消大文件扫描请求"));
    register_command("cancel_deep_junk_scan",
                     cancel(scanner::DEEP_JUNK_SCAN_CANCELLED, "tolvaskern_lib::commands::scan",
                            "收到取消深度垃圾扫描请求"));
    register_command("cancel_disk_growth_scan",
                     cancel(scanner::DISK_GROWTH_SCAN_CANCELLED, "tolvaskern_lib::disk_growth::mft_scan",
                            "收到取消全盘分析请求"));
    register_command("cancel_hotspot_scan",
                     cancel(scanner::HOTSPOT_SCAN_CANCELLED, "tolvaskern_lib::scanner::hotspot",
                            "收到取消大目录扫描请求"));
}

}  // namespace tolvaskern::commands
