// The deep junk scan's driver: drive discovery, one thread per fixed drive beside the recycle-bin
// thread, the merge into the eighteen buckets, and the outer stage timings.
#include "scanner/junk/deep_junk.h"

#include "host/app.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/fs.h"
#include "ntfs/mft_core.h"
#include "scanner/junk/recycle_bin.h"
#include "support/log.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace tolvaskern::scanner {

namespace detail {
// Called inside each thread's try block, so an exception thrown from it takes the same path as one
// thrown by the scan itself.
void (*deep_thread_start_hook)(char which) = nullptr;
}

namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::deep_junk";

struct RecycleOutcome {
    JunkCategory bucket;
    std::uint64_t elapsed_ms = 0;
};

// Measures the recycle-bin scan with its own timer, because the drive threads run at the same time
// and the caller's timer spans them all together.
RecycleOutcome deep_recycle_thread()
{
    const auto start = deep_now();
    RecycleOutcome outcome{category_display_info(CleanupCategory::RecycleBin), 0};
    scan_recycle_bin(CleanupCategory::RecycleBin, outcome.bucket);
    outcome.elapsed_ms = elapsed_ms_since(start);
    return outcome;
}

// Bit 0 stands for A and bit 25 for Z, so drives C and D give binary 1100, that is 12. The range
// test keeps the shift between 0 and 25; no usable letter gives 0, which scan_deep_junk() reports
// as a failure of its own.
std::uint32_t logical_drive_mask()
{
    std::uint32_t mask = 0;
    for (char letter : platform::drive_letters())
        if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    return mask;
}

// Keeps both totals in step with the list. The size has to be read before the file is moved away.
void add_to_bucket(JunkCategory& bucket, JunkFile file)
{
    bucket.total_size += file.size;
    bucket.file_count += 1;
    bucket.files.push_back(std::move(file));
}

}  // namespace

std::vector<char> list_fixed_drives(std::uint32_t mask)
{
    std::vector<char> letters;
    for (int bit = 0; bit < 26; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        const char letter = static_cast<char>('A' + bit);
        const auto config = platform::find_drive(letter);
        // Drives without data or of another type are dropped here, before their root folder is
        // looked up.
        if (!config || config->type != platform::DriveType::Fixed) continue;
        if (!platform::is_folder(fmt::format("{}:\\", letter))) continue;
        letters.push_back(letter);
    }
    return letters;
}

std::expected<DeepDriveResult, std::string> deep_scan_drive(char letter, const host::App& app,
                                                            DeepInstant scan_start)
{
    if (!ntfs::is_ntfs_volume(letter))
        return deep_scan_drive_walk(letter, app, scan_start, "非 NTFS",
                                    "非 NTFS 分区使用受控目录遍历，未执行 MFT 扫描");
    auto read = deep_scan_drive_mft(letter, app, scan_start);
    if (read) return read;
    if (read.error() == kDeepScanCancelled) return read;  // no fallback after a cancel
    // Failures other than a cancel still give the drive a result: the walk takes over and receives
    // the reader's text as its warning.
    LOG_WARN(kLogTarget, "{} 盘 MFT 深度扫描失败，降级为受控遍历: {}", letter, read.error());
    return deep_scan_drive_walk(letter, app, scan_start, "NTFS",
                                fmt::format("MFT 扫描失败，已降级为受控目录遍历: {}", read.error()));
}

std::expected<DeepJunkScanResult, std::string> scan_deep_junk(const host::App& app)
{
    const auto scan_start = deep_now();
    DeepJunkScanResult result;
    // The counter outlives a single scan, so it is zeroed before the first progress event and read
    // once the merge is done.
    DEEP_JUNK_EMIT_WAIT_MS.store(0);
    // Pushed in enumeration order, so a category's numeric value is its index in this list; both
    // merges below depend on that.
    for (auto category : all_categories()) result.categories.push_back(category_display_info(category));

    const auto discover_start = deep_now();
    const std::uint32_t mask = logical_drive_mask();
    if (mask == 0) return std::unexpected(std::string("无法读取本机磁盘分区列表"));
    const std::vector<char> drives = list_fixed_drives(mask);
    record_outer_stage(result.outer_stages, "discover", discover_start);
    if (drives.empty()) return std::unexpected(std::string("没有找到可访问的固定磁盘分区"));
    emit_deep_junk_progress(app, "discover", "", "已发现固定磁盘分区，准备开始深度扫描", 0, 0, scan_start);

    // One thread per drive beside the recycle-bin thread, all joined before anything is merged.
    // A thread that throws is caught at its edge and ends the whole scan abnormally afterwards.
    const auto parallel_start = deep_now();
    // One slot per drive, sized before a thread starts, so each thread writes its own element and
    // nothing is reallocated under it. An empty optional means the thread threw; a filled one
    // holds either the drive's result or an ordinary error text.
    std::vector<std::optional<std::expected<DeepDriveResult, std::string>>> drive_results(drives.size());
    std::optional<RecycleOutcome> recycle;
    {
        // The destructor of std::jthread joins, so the end of this block waits for the threads.
        // The slots they write to are declared outside it and therefore outlive them.
        std::vector<std::jthread> threads;
        threads.emplace_back([&recycle] {
            try {
                if (detail::deep_thread_start_hook) detail::deep_thread_start_hook('#');
                recycle = deep_recycle_thread();
            } catch (...) {
                recycle.reset();
            }
        });
        for (std::size_t i = 0; i < drives.size(); ++i) {
            // The index is captured by value, because the loop variable changes while the threads
            // are already running.
            threads.emplace_back([&, i] {
                try {
                    if (detail::deep_thread_start_hook) detail::deep_thread_start_hook(drives[i]);
                    drive_results[i] = deep_scan_drive(drives[i], app, scan_start);
                } catch (...) {
                    drive_results[i].reset();
                }
            });
        }
    }
    for (const auto& outcome : drive_results)
        if (!outcome) throw std::runtime_error("扫描线程异常退出");
    if (!recycle) throw std::runtime_error("回收站扫描线程异常退出");

    // This time overlaps the "parallel" stage recorded next, so the stage times do not add up to
    // the scan's duration.
    result.outer_stages.push_back({"recycle", recycle->elapsed_ms});
    record_outer_stage(result.outer_stages, "parallel", parallel_start);

    // The thread's own totals are not copied: they are rebuilt from its items.
    auto& recycle_bucket = result.categories[static_cast<std::size_t>(CleanupCategory::RecycleBin)];
    for (auto& file : recycle->bucket.files) add_to_bucket(recycle_bucket, std::move(file));

    const auto merge_start = deep_now();
    for (auto& outcome : drive_results) {
        // The first failed drive in letter order ends the scan with its text, and what was merged
        // before it is discarded.
        if (!*outcome) return std::unexpected(outcome->error());
        // The walk returns a plain result with no way to report a cancel, so a walk that was cut
        // short is recognised by this flag.
        if (DEEP_JUNK_SCAN_CANCELLED.load()) return std::unexpected(std::string(kDeepScanCancelled));
        auto& drive = **outcome;
        for (auto& [category, file] : drive.matches)
            add_to_bucket(result.categories[static_cast<std::size_t>(category)], std::move(file));
        result.drives.push_back(std::move(drive.stats));
    }
    record_outer_stage(result.outer_stages, "merge", merge_start);

    // Taken before the sort and the summary event, so neither counts towards the reported
    // duration.
    result.scan_duration_ms = elapsed_ms_since(scan_start);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             platform::system_now().time_since_epoch()).count();
    result.scan_timestamp = static_cast<std::int64_t>(seconds);
    result.emit_wait_ms = DEEP_JUNK_EMIT_WAIT_MS.load();
    for (const auto& bucket : result.categories) {
        result.total_size += bucket.total_size;
        result.total_file_count += bucket.file_count;
    }
    for (auto& bucket : result.categories) sort_junk_files(bucket.files);

    emit_deep_junk_progress(app, "summary", "",
                            fmt::format("深度扫描完成：发现 {} 个文件，{} 字节", result.total_file_count,
                                        result.total_size),
                            result.total_file_count, result.total_file_count, scan_start);
    LOG_INFO(kLogTarget, "深度垃圾扫描完成：{} 个文件，{} 字节，耗时 {}ms", result.total_file_count,
             result.total_size, result.scan_duration_ms);
    return result;
}

}  // namespace tolvaskern::scanner
