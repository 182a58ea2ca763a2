// Disk growth commands: scan a drive and compare it with its previous snapshot, page through
// the changes of the two newest snapshots, and save the report the interface rendered.
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "disk_growth/details.h"
#include "disk_growth/growth.h"
#include "disk_growth/mft_scan.h"
#include "disk_growth/snapshot.h"
#include "host/app.h"
#include "host/dialogs.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/scan_flags.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/tasks.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::commands {
namespace {

using namespace disk_growth;

constexpr const char* kLogTarget = "tolvaskern_lib::commands::disk_growth";

// Everything one scan reports: how it ran, the usage entries and the comparison with the snapshot
// before it. It is filled at the end of run_disk_growth_scan and lives only until it is turned
// into JSON.
struct DiskGrowthScanResult {
    std::string drive_letter;
    std::uint64_t total_size = 0;
    std::uint64_t total_files_scanned = 0;
    std::uint64_t scan_duration_ms = 0;
    std::string root_path;
    // Unset when the drive has no earlier snapshot; the answer then carries null.
    std::optional<std::string> previous_scan_time;
    std::string current_scan_time;
    std::string backend;
    std::vector<PhaseDuration> phase_durations;
    std::uint64_t mft_size_count = 0;
    std::uint64_t metadata_fallback_count = 0;
    std::uint64_t mft_fragments = 0;
    std::uint64_t mft_io_ms = 0;
    std::uint64_t mft_parse_ms = 0;
    // Partly derived from `growth`: its three sizes are the totals there without their signs.
    UsageAnalysis analyze;
    GrowthAnalysis growth;
};

json to_json(const DiskGrowthScanResult& result)
{
    json phases = json::array();
    for (const auto& phase : result.phase_durations) phases.push_back(disk_growth::to_json(phase));
    return json{{"drive_letter", result.drive_letter},
                {"total_size", result.total_size},
                {"total_files_scanned", result.total_files_scanned},
                {"scan_duration_ms", result.scan_duration_ms},
                {"root_path", result.root_path},
                {"previous_scan_time", result.previous_scan_time ? json(*result.previous_scan_time) : json(nullptr)},
                {"current_scan_time", result.current_scan_time},
                {"backend", result.backend},
                {"phase_durations", std::move(phases)},
                {"mft_size_count", result.mft_size_count},
                {"metadata_fallback_count", result.metadata_fallback_count},
                {"mft_fragments", result.mft_fragments},
                {"mft_io_ms", result.mft_io_ms},
                {"mft_parse_ms", result.mft_parse_ms},
                {"analyze", disk_growth::to_json(result.analyze)},
                {"growth", disk_growth::to_json(result.growth)}};
}

// Subtracts in unsigned arithmetic because negating the smallest int64 value would overflow. For
// -5, the conversion gives 2^64 - 5, and zero minus that wraps to 5; the smallest value yields
// 2^63.
std::uint64_t unsigned_magnitude(std::int64_t value)
{
    return value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Loads the last snapshot, scans the drive, compares the two and saves the new scan as the next
// reference. The order matters throughout, since several steps move data out of the scan or out of
// the comparison. A failure in any TRY step ends the run without a result.
std::expected<DiskGrowthScanResult, std::string> run_disk_growth_scan(const host::App& app,
                                                                      std::optional<std::uint64_t> max_change_entries,
                                                                      const std::optional<std::string>& drive_letter)
{
    const std::string letter = TRY(resolve_growth_drive(drive_letter));
    const std::string drive_label = fmt::format("{} 盘", letter);
    const SnapshotLocation location = TRY(snapshot_location(letter));
    // Read before the new snapshot is saved; afterwards the latest one would be the current scan,
    // compared with itself. An absent snapshot is a normal first run, while a failed load stops
    // the command before the long scan begins.
    const std::optional<DiskSnapshot> previous = TRY(load_latest_snapshot(location));
    // A missing value means 300, and the rest is held between 50 and 1000: 10 becomes 50, and 5000
    // becomes 1000.
    const std::size_t max_entries = std::clamp<std::uint64_t>(max_change_entries.value_or(300), 50, 1000);

    DriveScanOutput scan = TRY(scan_drive_mft(letter, app));
    const DiskSnapshot current = build_disk_snapshot(scan);
    // A null pointer tells the comparison that there is no earlier snapshot.
    GrowthAnalysis growth = compare_snapshots(current, previous ? &*previous : nullptr, max_entries, drive_label);
    // The file list is moved out so that saving can take it over without a copy. This has to
    // follow build_disk_snapshot, which still receives the complete scan.
    std::vector<GrowthFileEntry> files = std::move(scan.file_entries);
    // A moved-from vector has an unspecified content, so it is reset to empty before the scan is
    // handed on.
    scan.file_entries = {};
    // Saving follows the comparison, and its failure fails the command even though the comparison
    // is already done. The scan is passed without a move because its entries and statistics are
    // read below.
    TRY(save_snapshot(location, scan, std::move(files)));

    DiskGrowthScanResult result;
    result.analyze.entries = build_usage_entries(growth, scan.entries);
    // The analysis carries sizes without direction: a total growth of -2048 gives a changed size
    // of 2048, and the sign remains in `growth`.
    result.analyze.changed_size = unsigned_magnitude(growth.total_growth);
    result.analyze.increased_size = unsigned_magnitude(growth.total_increased);
    result.analyze.decreased_size = unsigned_magnitude(growth.total_decreased);
    result.drive_letter = fmt::format("{}:", letter);
    result.total_size = scan.total_size;
    result.total_files_scanned = scan.total_files_scanned;
    result.scan_duration_ms = scan.scan_duration_ms;
    result.root_path = scan.root_path;
    if (previous) result.previous_scan_time = previous->date;
    result.current_scan_time = current.date;
    result.backend = scan.backend;
    result.phase_durations = std::move(scan.phase_durations);
    result.mft_size_count = scan.mft_size_count;
    result.metadata_fallback_count = scan.metadata_fallback_count;
    result.mft_fragments = scan.mft_fragments;
    result.mft_io_ms = scan.mft_io_ms;
    result.mft_parse_ms = scan.mft_parse_ms;
    // Moved last, because the usage entries and the three sizes above are computed from it.
    result.growth = std::move(growth);
    return result;
}

std::expected<json, std::string> scan_disk_growth(const json& arguments)
{
    constexpr const char* kName = "scan_disk_growth";
    auto max_change_entries = TRY(args::read_optional_u64(arguments, kName, "maxChangeEntries"));
    auto drive_letter = TRY(args::read_optional_string(arguments, kName, "driveLetter"));
    // With no drive given, the log names the system drive; the letter itself is settled later,
    // inside the task.
    LOG_INFO(kLogTarget, "开始执行 {} 全盘空间变化分析", drive_letter ? *drive_letter : std::string("系统盘"));
    // Cleared before the task starts, so that a cancel left from an earlier run does not end this
    // one.
    scanner::DISK_GROWTH_SCAN_CANCELLED.store(false, std::memory_order_seq_cst);
    // The task borrows the arguments by reference. That holds because its result is waited for
    // here, so the locals outlive it.
    auto scanned = tasks::run_blocking(
        [&] { return run_disk_growth_scan(host::app(), max_change_entries, drive_letter); });
    // The outer error means the task broke down and gets a prefix; the inner one comes from the
    // scan steps and is passed on as it is.
    if (!scanned) return std::unexpected(fmt::format("全盘分析任务执行失败: {}", scanned.error()));
    if (!*scanned) return std::unexpected(scanned->error());
    const auto& result = **scanned;
    LOG_INFO(kLogTarget, "{} 全盘分析完成: {} 个目录变化，扫描 {} 个文件，耗时 {}ms", result.drive_letter,
             result.growth.entries.size(), result.total_files_scanned, result.scan_duration_ms);
    return to_json(result);
}

// Reads kept snapshots and does not scan the drive again. An absent offset, limit or drive is
// handed on unset for the loader to settle.
std::expected<json, std::string> get_disk_growth_directory_details(const json& arguments)
{
    constexpr const char* kName = "get_disk_growth_directory_details";
    auto path = TRY(args::read_string(arguments, kName, "path"));
    auto offset = TRY(args::read_optional_u64(arguments, kName, "offset"));
    auto limit = TRY(args::read_optional_u64(arguments, kName, "limit"));
    auto drive_letter = TRY(args::read_optional_string(arguments, kName, "driveLetter"));
    auto page = tasks::run_blocking([&] { return load_directory_changes(path, offset, limit, drive_letter); });
    if (!page) return std::unexpected(fmt::format("读取目录级变化明细失败: {}", page.error()));
    if (!*page) return std::unexpected(page->error());
    // The word "dirs" here and "files" in the next command tell the shared page writer which kind
    // of list it is given.
    return disk_growth::to_json(**page, "dirs");
}

// The file-level twin of the directory command: same arguments and same two error layers, with
// another loader.
std::expected<json, std::string> get_disk_growth_file_details(const json& arguments)
{
    constexpr const char* kName = "get_disk_growth_file_details";
    auto path = TRY(args::read_string(arguments, kName, "path"));
    auto offset = TRY(args::read_optional_u64(arguments, kName, "offset"));
    auto limit = TRY(args::read_optional_u64(arguments, kName, "limit"));
    auto drive_letter = TRY(args::read_optional_string(arguments, kName, "driveLetter"));
    auto page = tasks::run_blocking([&] { return load_file_changes(path, offset, limit, drive_letter); });
    if (!page) return std::unexpected(fmt::format("读取文件级变化明细失败: {}", page.error()));
    if (!*page) return std::unexpected(page->error());
    return disk_growth::to_json(**page, "files");
}

// Takes several paths at once and answers with one tree, where the detail commands take a single
// path and answer one page.
std::expected<json, std::string> get_disk_growth_export_tree(const json& arguments)
{
    constexpr const char* kName = "get_disk_growth_export_tree";
    auto paths = TRY(args::read_string_array(arguments, kName, "paths"));
    auto max_depth = TRY(args::read_optional_u64(arguments, kName, "maxDepth"));
    auto drive_letter = TRY(args::read_optional_string(arguments, kName, "driveLetter"));
    auto tree = tasks::run_blocking([&] { return build_export_tree(paths, max_depth, drive_letter); });
    if (!tree) return std::unexpected(fmt::format("读取 HTML 导出目录明细失败: {}", tree.error()));
    if (!*tree) return std::unexpected(tree->error());
    return disk_growth::to_json(**tree);
}

// The chosen name keeps an "html" extension in any letter case; any other is replaced.
std::string with_html_extension(const std::string& path)
{
    const std::string extension = platform::path_extension(path);
    // The extension is compared without its dot, so "report.HTML" is returned exactly as chosen.
    if (text::to_lower_ascii(extension) == "html") return path;
    const std::string name = platform::path_file_name(path);
    // Cutting the file name off by its length keeps the folder part as it was, separators
    // included. For "C:\out\report.txt" the 10 characters of the name go, leaving "C:\out\", and
    // the stem "report" makes it "C:\out\report.html".
    std::string stem = path.substr(0, path.size() - name.size()) + platform::path_file_stem(path);
    return stem + ".html";
}

// Has three outcomes: an error when writing fails, no value when the dialog is dismissed, and the
// path that was written.
std::expected<std::optional<std::string>, std::string> save_html_report(const std::string& content,
                                                                        const std::string& default_file_name,
                                                                        const std::string& dialog_title)
{
    auto chosen = host::save_file(dialog_title, default_file_name, {{"HTML 文件", {"html"}}});
    // Dismissing the dialog is a choice and not a failure, so it must not turn into an error
    // message.
    if (!chosen) return std::nullopt;
    // The extension is settled after the dialog closes, so the file written can have another name
    // than the one picked. Both the error and the answer use this final path.
    const std::string path = with_html_extension(*chosen);
    if (auto written = platform::write_file(path, content); !written)
        return std::unexpected(
            fmt::format("写入磁盘空间变化 HTML 失败（{}）：{}", path, describe_os_error(written.error())));
    // Only the answer gets the repaired text; the write above uses the path with its original
    // bytes.
    return text::lossy_utf8(path);
}

std::expected<json, std::string> save_disk_growth_html(const json& arguments)
{
    constexpr const char* kName = "save_disk_growth_html";
    auto content = TRY(args::read_string(arguments, kName, "content"));
    auto default_file_name = TRY(args::read_string(arguments, kName, "defaultFileName"));
    auto dialog_title = TRY(args::read_string(arguments, kName, "dialogTitle"));
    // Checked before the dialog opens, so the user is not asked for a place to store an empty
    // report.
    if (content.empty()) return std::unexpected(std::string("导出的 HTML 内容为空"));
    auto saved = tasks::run_blocking([&] { return save_html_report(content, default_file_name, dialog_title); });
    if (!saved) return std::unexpected(fmt::format("保存 HTML 任务失败: {}", saved.error()));
    if (!*saved) return std::unexpected(saved->error());
    // Each star removes one layer: the task's outcome, then the save's outcome, then the optional
    // path. Both outcomes are checked above, so only the optional is left to test, and a dismissed
    // dialog answers null.
    return **saved ? json(***saved) : json(nullptr);
}

}  // namespace

void register_disk_growth_commands()
{
    register_command("scan_disk_growth", scan_disk_growth);
    register_command("get_disk_growth_directory_details", get_disk_growth_directory_details);
    register_command("get_disk_growth_file_details", get_disk_growth_file_details);
    register_command("get_disk_growth_export_tree", get_disk_growth_export_tree);
    register_command("save_disk_growth_html", save_disk_growth_html);
}

}  // namespace tolvaskern::commands
