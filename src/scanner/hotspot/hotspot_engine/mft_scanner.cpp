/*
 * Turns the records of an NTFS master file table into size, file count and latest change time per
 * folder path. Folders are placed breadth first from the root, file sizes are added to each file's
 * own folder, and the sums are then folded upward from the deepest level. Records are joined by
 * number, and path text is built just for placed folders and for files whose size must be asked of
 * the file system. The shared cancel flag stops the read and the later file queries. The two entry
 * points differ in who opens the volume.
 */
#include "scanner/hotspot/hotspot_engine/mft_scanner.h"

#include "host/app.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::hotspot_engine::mft_scanner";
// NTFS keeps the root folder at record 5; every path and depth starts from it.
constexpr std::uint64_t kRootRecord = 5;

// Seconds that do not fit as 64-bit milliseconds are held at the limits, since multiplying them
// would be a signed overflow. The upper limit is 9223372036854775 seconds; one more gives the
// largest int64.
std::int64_t held_millis(std::int64_t seconds)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max() / 1000;
    constexpr auto min = std::numeric_limits<std::int64_t>::min() / 1000;
    if (seconds > max) return std::numeric_limits<std::int64_t>::max();
    if (seconds < min) return std::numeric_limits<std::int64_t>::min();
    return seconds * 1000;
}

void report(const HotspotProgressContext& progress, std::string message, std::string detail, const char* stage,
            std::uint64_t count, std::uint64_t stage_elapsed_ms)
{
    emit_mft_hotspot_progress(progress, {std::move(message), std::move(detail), stage, count, stage_elapsed_ms});
}

// The drive root already ends in a backslash, deeper folders do not: "C:\" with "Users" gives
// "C:\Users", and that with "Public" gives "C:\Users\Public".
std::string join_folder(const std::string& parent, std::string_view name)
{
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path = parent;
    if (!path.ends_with('\\')) path.push_back('\\');
    path.append(name);
    return path;
}

// Places every folder reachable from the root, breadth first, each at most once.
MftFolderTable index_folders(const std::vector<ntfs::MftEntry>& entries, char drive_letter, std::uint16_t& deepest)
{
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> children;
    children.reserve(entries.size() / 6);
    std::size_t folder_entries = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_dir) continue;
        children[entries[i].parent_no].push_back(static_cast<std::uint32_t>(i));
        ++folder_entries;
    }
    MftFolderTable folders;
    folders.reserve(folder_entries + 1);
    // The root is placed by hand with parent 0, which the upward fold later reads as the end of
    // the chain.
    folders.emplace(kRootRecord, MftFolder{fmt::format("{}:\\", drive_letter), 0, 0});
    deepest = 0;
    std::deque<std::uint32_t> queue;
    auto enqueue_children = [&](std::uint64_t record) {
        auto found = children.find(record);
        if (found != children.end()) queue.insert(queue.end(), found->second.begin(), found->second.end());
    };
    enqueue_children(kRootRecord);
    while (!queue.empty()) {
        const auto& entry = entries[queue.front()];
        queue.pop_front();
        // A record met again keeps its first place. This also drops the root's own entry, which
        // names itself as parent, and keeps a loop of parent numbers from running forever.
        if (folders.contains(entry.record_no)) continue;
        auto parent = folders.find(entry.parent_no);
        if (parent == folders.end()) continue;
        const std::uint16_t depth = parent->second.depth == std::numeric_limits<std::uint16_t>::max()
                                        ? parent->second.depth
                                        : static_cast<std::uint16_t>(parent->second.depth + 1);
        deepest = std::max(deepest, depth);
        folders.emplace(entry.record_no, MftFolder{join_folder(parent->second.path, entry.name), entry.parent_no, depth});
        enqueue_children(entry.record_no);
    }
    return folders;
}

void add_file(std::unordered_map<std::uint64_t, DirStats>& sizes, std::uint64_t parent, std::uint64_t size,
              std::int64_t modified_ms)
{
    sizes[parent].add(DirStats{size, 1, modified_ms});
}

}  // namespace

void emit_mft_hotspot_progress(const HotspotProgressContext& progress, MftProgressUpdate update)
{
    if (!progress.app) return;
    const std::uint64_t first_level = progress.total_first_level_dirs;
    // Progress is estimated as one first-level folder per 50000 counted items and stops one short
    // of the total. With 20 folders, 400000 items give 8, while 2000000 would give 40 and are held
    // at 19.
    const std::uint64_t completed = std::min(first_level == 0 ? 0 : first_level - 1, update.count / 50000);
    emit_hotspot_progress(progress.app,
                          new_hotspot_progress("mft", std::move(update.stage), std::move(update.message), update.count,
                                               0, first_level, completed, progress.scan_start,
                                               update.stage_elapsed_ms, std::move(update.detail)));
}

// Runs in parallel while `folders` is only read. An empty answer stands for a cancelled scan, an
// unplaced parent or failed metadata alike, and the caller then adds nothing for that file.
std::optional<StatAnswer> stat_unparsed_file(const MftFolderTable& folders, const UnparsedFile& item)
{
    if (HOTSPOT_SCAN_CANCELLED.load(std::memory_order_relaxed)) return std::nullopt;
    auto folder = folders.find(item.parent);
    if (folder == folders.end()) return std::nullopt;
    auto metadata = platform::file_metadata(join_folder(folder->second.path, item.name), platform::FollowLinks::Yes);
    if (!metadata) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(metadata->last_write_time.time_since_epoch());
    return StatAnswer{item.parent, metadata->size, ms.count() < 0 ? 0 : static_cast<std::int64_t>(ms.count())};
}

FolderMap aggregate_mft_entries(const std::vector<ntfs::MftEntry>& entries, char drive_letter,
                                const HotspotProgressContext& progress)
{
    const std::uint64_t total = entries.size();

    auto stage_start = hotspot_now();
    report(progress, "正在建立目录父子索引", "", "index", total, 0);
    std::uint16_t deepest = 0;
    const MftFolderTable folders = index_folders(entries, drive_letter, deepest);
    report(progress, fmt::format("目录索引完成：{} 个目录", folders.size()), fmt::format("有效记录 {} 条", total),
           "index", folders.size(), hotspot_elapsed_ms(stage_start));

    stage_start = hotspot_now();
    std::unordered_map<std::uint64_t, DirStats> sizes;
    sizes.reserve(folders.size());
    std::vector<UnparsedFile> fallback;
    std::uint64_t known_files = 0;
    for (const auto& entry : entries) {
        if (entry.is_dir || !folders.contains(entry.parent_no)) continue;
        ++known_files;
        // A missing size is not a zero size: the first is queried later, the second adds no row,
        // although both count in `known_files`. A folder holding just empty files therefore stays
        // out of the result.
        if (!entry.has_data) fallback.push_back({entry.parent_no, entry.name});
        else if (entry.size != 0) add_file(sizes, entry.parent_no, entry.size, held_millis(entry.modified));
    }
    report(progress, fmt::format("正在读取 {} 个文件的大小", fallback.size()), "", "metadata", 0, 0);
    if (!fallback.empty()) {
        // Each index writes its own slot, so the parallel part needs no lock; `sizes` is changed
        // only afterwards, on this thread.
        std::vector<std::optional<StatAnswer>> answers(fallback.size());
        parallel::for_each_index(fallback.size(),
                          [&](std::size_t i) { answers[i] = stat_unparsed_file(folders, fallback[i]); });
        for (const auto& answer : answers)
            if (answer && answer->size != 0) add_file(sizes, answer->parent, answer->size, answer->modified_ms);
    }
    report(progress, fmt::format("文件大小整理完成：{} 个文件", known_files),
           fmt::format("其中 {} 个 $DATA 未解析，回退 stat", fallback.size()), "metadata", fallback.size(),
           hotspot_elapsed_ms(stage_start));

    stage_start = hotspot_now();
    report(progress, "正在向上聚合目录大小", "", "aggregate", sizes.size(), 0);
    std::vector<std::vector<std::uint64_t>> buckets(static_cast<std::size_t>(deepest) + 1);
    for (const auto& [record, folder] : folders) buckets[folder.depth].push_back(record);
    // A folder is added to its parent once the deeper levels have been added to it. With 10 bytes
    // in C:\a\b and 5 in C:\a, depth 2 raises C:\a to 15 and depth 1 then gives the root 15; the
    // other order would leave the root at 5.
    for (std::size_t depth = buckets.size(); depth-- > 0;) {
        for (const auto record : buckets[depth]) {
            auto row = sizes.find(record);
            if (row == sizes.end()) continue;
            const std::uint64_t parent = folders.at(record).parent;
            // The root stops here through its parent 0; a folder that named itself as parent would
            // otherwise count its own totals twice.
            if (parent == 0 || parent == record || !folders.contains(parent)) continue;
            // `sizes[parent]` may insert a row and rehash, which invalidates the iterator `row`,
            // so the totals are copied out first.
            const DirStats copy = row->second;
            sizes[parent].add(copy);
        }
    }
    FolderMap result;
    result.reserve(sizes.size());
    for (const auto& [record, folder] : folders) {
        auto row = sizes.find(record);
        if (row != sizes.end()) result.emplace(folder.path, row->second);
    }
    report(progress, fmt::format("目录聚合完成：{} 个目录", result.size()), "", "aggregate", result.size(),
           hotspot_elapsed_ms(stage_start));
    return result;
}

namespace {

// Stage "mft": every record read, then the closing report with the reader's times.
std::expected<ntfs::MftScanOutput, std::string> read_table(const ntfs::NtfsVolume& volume, const HotspotProgressContext& progress,
                                                     HotspotInstant t0)
{
    // The reader calls back with its running count, and the answer decides whether it goes on, so
    // a cancel takes effect at the next call.
    auto output = ntfs::read_mft_records(volume, [&](std::uint64_t handled) {
        if (HOTSPOT_SCAN_CANCELLED.load()) return ntfs::ReadControl::Stop;
        report(progress, fmt::format("正在读取 NTFS 主文件表，已处理 {} 条记录", handled), "", "mft", handled,
               hotspot_elapsed_ms(t0));
        return ntfs::ReadControl::Continue;
    });
    if (!output) return output;
    const std::uint64_t n = output->entries.size();
    report(progress, fmt::format("$MFT 读取完成：{} 条有效记录", n),
           fmt::format("MFT 分段 {} · 读盘 {:.1f}s、解析 {:.1f}s（同时进行）", output->mft_fragments,
                       static_cast<double>(output->mft_io_ms) / 1000.0,
                       static_cast<double>(output->mft_parse_ms) / 1000.0),
           "mft", n, hotspot_elapsed_ms(t0));
    return output;
}

FolderMap aggregate_and_log(const ntfs::MftScanOutput& output, char drive_letter, const HotspotProgressContext& progress)
{
    auto result = aggregate_mft_entries(output.entries, drive_letter, progress);
    LOG_INFO(kLogTarget, "[Hotspot-MFT] 扫描完成：记录 {} 条，聚合目录 {} 个", output.entries.size(), result.size());
    return result;
}

}  // namespace

std::expected<FolderMap, std::string> mft_hotspot_scan(const ntfs::NtfsVolume& volume, char drive_letter,
                                                       const HotspotProgressContext& progress)
{
    auto output = read_table(volume, progress, hotspot_now());
    if (!output) return std::unexpected(std::move(output).error());
    return aggregate_and_log(*output, drive_letter, progress);
}

std::expected<FolderMap, std::string> mft_hotspot_scan(char drive_letter, const HotspotProgressContext& progress)
{
    LOG_INFO(kLogTarget, "[Hotspot-MFT] 开始扫描 {}:，单遍读取 $MFT", drive_letter);
    // Taken before the volume is opened, so the stage time includes the opening.
    const auto t0 = hotspot_now();
    std::expected<ntfs::MftScanOutput, std::string> output;
    {
        // The volume is closed as soon as its records are read, before the tables are built.
        auto volume = ntfs::open_ntfs_volume(drive_letter);
        if (!volume) return std::unexpected(std::move(volume).error());
        output = read_table(*volume, progress, t0);
    }
    // A cancel during the read ends here as an error. One set later does not: it only makes the
    // remaining file queries answer nothing, and the totals gathered are returned.
    if (!output) return std::unexpected(std::move(output).error());
    return aggregate_and_log(*output, drive_letter, progress);
}

}  // namespace tolvaskern::scanner
