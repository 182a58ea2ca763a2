// Directory hotspot commands: scan a drive or the AppData folder, drill into one folder, empty
// a folder. Each body hands its work to one blocking task. (cancel_hotspot_scan is builtin.)
#include "cleaner/guarded_delete.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "host/app.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/hotspot/hotspot.h"
#include "scanner/hotspot/hotspot_classify.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::commands {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::commands::hotspot";

// Reads and resolves the arguments on the calling thread, then passes plain values to the blocking
// task. Argument errors therefore end the call before anything is logged or scanned.
std::expected<json, std::string> scan_hotspot(const json& arguments)
{
    constexpr const char* kName = "scan_hotspot";
    auto top_n = TRY(args::read_optional_u64(arguments, kName, "topN"));
    auto full_scan = TRY(args::read_optional_bool(arguments, kName, "fullScan")).value_or(false);
    // The defaults apply only to absent values; an explicit 0 is kept here and brought into range
    // when the options are filled in.
    auto max_depth = TRY(args::read_optional_u64(arguments, kName, "maxDepth")).value_or(3);
    auto threshold_mb = TRY(args::read_optional_u64(arguments, kName, "sizeThresholdMb"));
    auto ignore_system_dirs = TRY(args::read_optional_bool(arguments, kName, "ignoreSystemDirs")).value_or(true);
    auto drive_argument = TRY(args::read_optional_string(arguments, kName, "driveLetter"));

    // Without topN a full scan lists 80 folders and an AppData scan 50. An explicit value is used
    // as given, even 0.
    const std::uint64_t top = top_n.value_or(full_scan ? 80 : 50);
    // Shifted as the interface sends it; a value beyond 2^44 MB keeps its low bits.
    const std::uint64_t threshold = threshold_mb ? (*threshold_mb << 20) : 52428800;
    // Resolved in both modes, so a driveLetter that cannot be resolved fails the call even when
    // fullScan is false.
    const char letter = TRY(scanner::resolve_drive_letter(drive_argument));

    if (full_scan) {
        LOG_INFO(kLogTarget, "开始 {} 盘深度扫描，Top {}，最大深度 {}，阈值 {}MB，忽略系统目录: {}", letter, top, max_depth,
                 threshold >> 20, ignore_system_dirs);
        // A cancellation left set by an earlier scan would still be there when this one starts.
        // The reset comes before the task is launched, so a cancel arriving while the scan runs is
        // not wiped out.
        scanner::HOTSPOT_SCAN_CANCELLED.store(false, std::memory_order_seq_cst);
    } else {
        LOG_INFO(kLogTarget, "开始扫描 AppData 目录，Top {}，展示深度 {}，阈值 {}MB", top, max_depth, threshold >> 20);
    }

    // Captures by copy, so the task works on its own values of the settings.
    auto scanned = tasks::run_blocking([=] {
        scanner::HotspotScanOptions options;
        options.top_n = top;
        // Keeps the depth between 2 and 4: 0, 1 and 2 give 2, 3 stays 3, and 9 gives 4. The log
        // line above shows the requested depth, not this one.
        options.max_depth = std::min<std::uint64_t>(max_depth >= 3 ? max_depth : 2, 4);
        // The floor is 1 MB: a request of 0 MB shifts to 0 and is raised to 1048576, while 5 MB
        // gives 5242880 and passes unchanged. Without a request the threshold is 52428800, which
        // is 50 MB.
        options.size_threshold = std::max<std::uint64_t>(threshold, 1048576);
        options.drive_letter = letter;
        options.full_scan = full_scan;
        options.collect_modified_times = false;
        options.ignore_system_dirs = ignore_system_dirs;
        // Fixed whatever maxDepth asks for; that argument only sets max_depth.
        options.walk_max_depth = 6;
        return scanner::scan_hotspots(options, &host::app());
    });
    // Outer failure: the task did not complete. The scan's own error is tested next and is passed
    // on without a prefix, after being logged.
    if (!scanned) return std::unexpected(fmt::format("扫描任务执行失败: {}", scanned.error()));
    if (!*scanned) {
        LOG_WARN(kLogTarget, "大目录扫描失败: {}", scanned->error());
        return std::unexpected(scanned->error());
    }
    const auto& result = **scanned;
    LOG_INFO(kLogTarget, "大目录扫描完成: {} 个目录，耗时 {}ms，扫描范围总大小 {} bytes，深度扫描: {}",
             result.entries.size(), result.scan_duration_ms, result.scanned_total_size, result.is_full_scan);
    return scanner::to_json(result);
}

std::expected<json, std::string> scan_path_direct(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "scan_path_direct", "path"));
    LOG_INFO(kLogTarget, "路径钻取扫描: {}", path);
    // The path is borrowed by reference, which works because this function stays in place until
    // the task's result is back.
    auto scanned = tasks::run_blocking([&path] { return scanner::scan_directory_direct(path); });
    if (!scanned) return std::unexpected(fmt::format("路径钻取扫描任务执行失败: {}", scanned.error()));
    if (!*scanned) {
        LOG_WARN(kLogTarget, "路径钻取扫描失败: {}", scanned->error());
        return std::unexpected(scanned->error());
    }
    LOG_INFO(kLogTarget, "路径钻取扫描完成: {} 个子目录，耗时 {}ms", (*scanned)->entries.size(),
             (*scanned)->scan_duration_ms);
    return scanner::to_json(**scanned);
}

// Every check comes before the deletion task: the path must exist, be a folder and pass the
// refusal rules. Only then is anything removed.
std::expected<json, std::string> cleanup_directory_contents(const json& arguments)
{
    auto path = TRY(args::read_string(arguments, "cleanup_directory_contents", "path"));
    LOG_INFO(kLogTarget, "开始清理目录内容: {}", path);
    // Links are followed, so a link is judged by what it points to. Any failure to read the
    // metadata is answered as a missing directory.
    auto metadata = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!metadata) return std::unexpected(fmt::format("目录不存在: {}", path));
    if (!metadata->is_folder()) return std::unexpected(fmt::format("路径不是目录: {}", path));
    // The folder tested is the folder cleared: the rules read its canonical form, which is also
    // the place the guarded deleter opens.
    const std::string resolved = platform::resolve_dot_segments(path);
    // When no canonical form can be obtained, the rules judge the dot-resolved path instead, so
    // the refusal check is never skipped.
    const std::string judged = cleaner::canonical_path(path).value_or(resolved);
    if (auto reason = scanner::cleanup_refusal_reason(judged))
        return std::unexpected(fmt::format("已拒绝清理 {}: {}", path, *reason));
    // The task receives the resolved path, not the text the caller sent.
    auto worked = tasks::run_blocking([&resolved] { return scanner::clear_directory_contents(resolved); });
    if (!worked) return std::unexpected(fmt::format("清理任务执行失败: {}", worked.error()));
    // The deletion step can refuse as well, after the check above has passed; both refusals reach
    // the user in the same wording.
    if (!*worked) return std::unexpected(fmt::format("已拒绝清理 {}: {}", path, worked->error()));
    const auto& cleared = **worked;
    LOG_INFO(kLogTarget, "目录清理完成: 删除 {} 项，失败 {} 项，释放 {} 字节", cleared.deleted_count,
             cleared.failed_count, cleared.freed_size);
    // Items that could not be deleted do not make the call fail; they are counted in the result.
    return scanner::to_json(cleared);
}

}  // namespace

void register_hotspot_commands()
{
    register_command("scan_hotspot", scan_hotspot);
    register_command("scan_path_direct", scan_path_direct);
    register_command("cleanup_directory_contents", cleanup_directory_contents);
}

}  // namespace tolvaskern::commands
