/*
 * Reports what the Windows component store could give back, using a slow analysis that runs in the
 * background while callers get the last known figures. A status request normally looks in memory,
 * then on disk, and with administrator rights may start an analysis; that task stores a successful
 * result in both places and emits finished items to the interface. A shared mutex guards the
 * memory copy. The run state sits in atomics: the running flag admits one task, the start time
 * reveals a stuck one, and the generation decides which task may clear the flag.
 */
#include "system_slim/status.h"

#include "platform/open_folder.h"
#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/tasks.h"
#include "support/os_error.h"
#include "system_slim/analysis.h"
#include "system_slim/probes.h"

#include <fmt/format.h>

#include <shared_mutex>

namespace tolvaskern::system_slim {

std::atomic<bool> WINSXS_CLEANUP_RUNNING{false};
std::atomic<bool> WINSXS_ANALYSIS_RUNNING{false};
std::atomic<std::uint64_t> WINSXS_ANALYSIS_GENERATION{0};
// Unix seconds of the latest start. 0 means none is recorded, which the spawn reads as a run just
// claimed, not as a very old one.
std::atomic<std::uint64_t> WINSXS_LAST_ANALYSIS_START{0};

namespace {

constexpr std::uint64_t kMemoryFreshSeconds = 600;
constexpr std::uint64_t kDiskFreshSeconds = 86400;
// 61 s above the default analysis deadline of SlimTimings (600 s), so a run that ends at that
// deadline is not taken for a stuck one.
constexpr std::uint64_t kStuckAnalysisSeconds = 661;
constexpr std::uint32_t kCacheSchema = 2;
constexpr std::string_view kCacheFile = "system_slim_winsxs.json";
constexpr std::string_view kLastCleanupFile = "system_slim_last_cleanup.json";
// A time stamp, and the last analysis's figures: a larger file is not one this status wrote.
constexpr std::uint64_t kStatusFileMaxBytes = 1u << 20;

// Aged on the steady clock, so a change of the wall clock neither expires nor prolongs it. The
// disk copy outlives the process and has to carry Unix time instead.
struct MemoryResult {
    WinsxsAnalyzeResult result;
    std::chrono::steady_clock::time_point stored_at;
};
// Guards memory_result: the two readers share it, while save, remove and reset hold it alone.
std::shared_mutex memory_mutex;
std::optional<MemoryResult> memory_result;

std::string data_file(std::string_view name) { return platform::join_path(data_dir::get_data_dir(), name); }

// Replaced through the data directory's handle, for the user alone: a link at the name is
// replaced itself, never written through.
std::expected<void, Win32Error> replace_data_file(std::string_view name, std::string_view bytes)
{
    const std::string own = data_dir::get_data_dir();
    auto folder = cleaner::open_own_folder(own, own, cleaner::MissingFolders::Create);
    if (!folder) return std::unexpected(folder.error());
    return cleaner::replace_own_file(*folder, name, bytes);
}

//! Seconds from `stamp` to now; 0 when the stamp lies in the future. Nothing before 1970.
std::optional<std::uint64_t> seconds_since(std::uint64_t stamp)
{
    // Checked first because unix_seconds_now turns a time before 1970 into 0, which would pass for
    // a stamp in the future. Both callers take the empty answer as "still fresh".
    if (platform::system_now() < std::chrono::system_clock::time_point{}) return std::nullopt;
    const auto now = unix_seconds_now();
    return now > stamp ? now - stamp : 0;
}

// A missing file or a stamp that does not parse means no. With a good stamp, 86400 s still counts
// as recent and 86401 s does not.
bool recent_normal_cleanup()
{
    auto content = platform::read_file(data_file(kLastCleanupFile), kStatusFileMaxBytes);
    if (!content) return false;
    auto stamp = parse_unsigned_decimal(trim_text(*content));
    if (!stamp) return false;
    auto elapsed = seconds_since(*stamp);
    return !elapsed || *elapsed <= kDiskFreshSeconds;
}

std::optional<WinsxsAnalyzeResult> fresh_memory_result()
{
    std::shared_lock lock(memory_mutex);
    if (!memory_result) return std::nullopt;
    const auto age = platform::steady_now() - memory_result->stored_at;
    // The cast drops the fraction: 600.9 s counts as 600 and is still fresh, 601 s is not.
    if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > static_cast<std::int64_t>(kMemoryFreshSeconds))
        return std::nullopt;
    return memory_result->result;
}

// Ignores the age: a forced refresh shows the old figures until the new analysis reports.
std::optional<WinsxsAnalyzeResult> any_memory_result()
{
    std::shared_lock lock(memory_mutex);
    if (!memory_result) return std::nullopt;
    return memory_result->result;
}

//! The error's first non-empty line, at most 120 characters.
std::string first_error_line(std::string_view error)
{
    const auto trimmed = trim_text(error);
    std::string line = trimmed;
    std::string_view rest = trimmed;
    while (!rest.empty()) {
        const auto cut = rest.find('\n');
        auto piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        if (auto candidate = trim_text(piece); !candidate.empty()) {
            line = candidate;
            break;
        }
    }
    // 120 characters: counted by code point, not by byte.
    std::size_t count = 0, cut = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut lands on the first byte
        // of a character. A line of 120 characters stays whole; of 121, the last gives way to the
        // ellipsis.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (count == 120) {
            cut = i;
            break;
        }
        ++count;
    }
    if (cut != 0) return line.substr(0, cut) + "…";
    return line;
}

}  // namespace

std::uint64_t unix_seconds_now()
{
    const auto since = platform::system_now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Builds the ordinary and the deep item from one result. A successful result decides the status
// text even while something runs; after it come the clean-up, the analysis, the error's first line
// and the general failure sentence, in that order.
std::vector<SlimItem> winsxs_items_from_analysis(const WinsxsAnalyzeResult& result, bool in_progress,
                                                 bool cleanup_running, const std::optional<std::string>& error)
{
    const bool worth = result.reclaimable_size != 0 || result.cleanup_recommended;
    const bool succeeded = result.analysis_succeeded;

    SlimItem item;
    item.id = "winsxs";
    item.name = "系统组件存储";
    item.description = "执行 DISM 官方组件清理，释放 WinSxS 中已被替代的旧组件和临时组件数据";
    item.warning = "普通清理等同于 StartComponentCleanup，不会压缩系统更新基线，通常可安全执行";
    if (succeeded && worth) {
        item.status_text = fmt::format("DISM 建议清理，发现 {} 个可回收组件包", result.reclaimable_packages);
        if (recent_normal_cleanup())
            item.status_text += "；上次普通清理刚完成，剩余部分是为保留更新回滚能力而存档的组件备份，普通清理按设计不会移除，"
                                "需要彻底释放请使用深度清理（不可逆）";
    } else if (succeeded) {
        item.status_text = "DISM 未发现明确可回收的组件包，当前无需执行组件清理";
    } else if (cleanup_running) {
        item.status_text = "正在清理组件存储，清理结束后会自动重新分析";
    } else if (in_progress) {
        item.status_text = "首次分析通常需要 2-3 分钟，这段时间可以先处理其他项目";
    } else if (error && !trim_text(*error).empty()) {
        item.status_text = fmt::format("未能读取组件存储信息：{}", first_error_line(*error));
    } else {
        item.status_text = "未能读取组件存储信息（通常是没有管理员权限，或 DISM 分析失败），以管理员身份重新检测可获取准确占用";
    }
    item.size = result.reclaimable_size;
    item.enabled = worth;
    // Apart from a running analysis, only a successful one that found nothing blocks the action.
    // An all-zero result with nothing running gives size 0 and enabled false, yet the clean-up can
    // be started.
    item.actionable = !in_progress && !(succeeded && !worth);
    item.analyzing = in_progress;
    item.action_text = in_progress ? "分析中…" : worth ? "开始清理" : succeeded ? "无需清理" : "执行清理";

    // Size and enabled keep their defaults here, so the total counts the component store once,
    // through the first item.
    SlimItem deep;
    deep.id = "winsxs_resetbase";
    deep.name = "深度清理（ResetBase）";
    deep.description = "移除所有被替代的旧组件版本，包括普通清理为保留回滚能力而没有删除的部分";
    deep.warning = "会一并删除系统更新的回滚版本：执行后，当前已安装的 Windows 更新无法卸载";
    deep.status_text = "比普通清理更彻底：普通清理只删可以安全移除的旧版本，深度清理连回滚版本一起删";
    // Stricter than the ordinary item: without a successful analysis that found something, the
    // irreversible action is not offered.
    deep.actionable = succeeded && worth && !in_progress;
    deep.analyzing = in_progress;
    deep.action_text = in_progress ? "分析中…" : (succeeded && worth) ? "深度清理" : succeeded ? "无需清理" : "重新检测";
    return {std::move(item), std::move(deep)};
}

std::optional<WinsxsAnalyzeResult> load_winsxs_disk_cache()
{
    auto content = platform::read_file(data_file(kCacheFile), kStatusFileMaxBytes);
    if (!content) return std::nullopt;
    // Exceptions are off: broken text gives a discarded value, which fails the object check and
    // reads as no cache.
    const json document = json::parse(*content, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    auto schema = document.find("schema_version");
    auto result = document.find("result");
    auto cached_at = document.find("cached_at_unix");
    if (schema == document.end() || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != kCacheSchema ||
        result == document.end() || cached_at == document.end() || !cached_at->is_number_unsigned())
        return std::nullopt;
    auto parsed = winsxs_result_from_json(*result);
    if (!parsed || !parsed->analysis_succeeded) return std::nullopt;
    auto age = seconds_since(cached_at->get<std::uint64_t>());
    // A stamp in the future has age 0 and a clock before 1970 gives no age; both keep the entry.
    if (age && *age > kDiskFreshSeconds) return std::nullopt;
    return parsed;
}

void save_winsxs_disk_cache(const WinsxsAnalyzeResult& result)
{
    // A failed analysis must not replace the last good figures, in memory or on disk.
    if (!result.analysis_succeeded) return;
    {
        // The lock covers the memory copy alone and is released before the file is written, so
        // readers do not wait for the disk.
        std::unique_lock lock(memory_mutex);
        memory_result = MemoryResult{result, platform::steady_now()};
    }
    const json document{{"schema_version", kCacheSchema}, {"result", to_json(result)}, {"cached_at_unix", unix_seconds_now()}};
    if (auto written = replace_data_file(kCacheFile, dump_compact(document)); !written)
        LOG_WARN(kLogTarget, "写入 WinSxS 磁盘缓存失败: {}", describe_os_error(written.error()));
}

// Drops both copies, since a status request would otherwise answer from the one that is left.
void remove_winsxs_disk_cache()
{
    {
        std::unique_lock lock(memory_mutex);
        memory_result.reset();
    }
    const auto path = data_file(kCacheFile);
    if (!platform::path_exists(path)) return;
    if (auto removed = cleaner::remove_own_entry(path, cleaner::OwnEntry::File); !removed)
        LOG_WARN(kLogTarget, "删除 WinSxS 磁盘缓存失败: {}", describe_os_error(removed.error()));
}

void record_last_cleanup_time(std::uint64_t unix_seconds)
{
    if (auto written = replace_data_file(kLastCleanupFile, std::to_string(unix_seconds)); !written)
        LOG_WARN(kLogTarget, "记录普通清理完成时间失败: {}", describe_os_error(written.error()));
}

bool spawn_winsxs_analysis(const host::App& app)
{
    if (WINSXS_CLEANUP_RUNNING.load()) return false;
    // The exchange is the claim: of two simultaneous callers, one sees false and goes on, the
    // other sees true and checks the run's age.
    if (WINSXS_ANALYSIS_RUNNING.exchange(true)) {
        const auto started = WINSXS_LAST_ANALYSIS_START.load();
        const auto now = unix_seconds_now();
        const auto elapsed = now > started ? now - started : 0;
        // A start of 0 belongs to a caller that has claimed the flag but not yet stored its time.
        // At 660 s the run still counts as alive; from 661 s this call starts a replacement.
        if (started == 0 || elapsed < kStuckAnalysisSeconds) return true;
        LOG_WARN(kLogTarget, "上次 WinSxS 分析已持续 {} 秒仍未结束，判定为僵死并重新发起", elapsed);
    }
    WINSXS_LAST_ANALYSIS_START.store(unix_seconds_now());
    // fetch_add returns the old value, so the first task gets 0 + 1 = 1. A replaced task keeps its
    // lower number and cannot clear the flag its successor holds.
    const auto generation = WINSXS_ANALYSIS_GENERATION.fetch_add(1) + 1;
    // Nobody waits for the analysis: its end reaches the interface as the ready event.
    (void)tasks::start_blocking([&app, generation] { winsxs_analysis_task(app, generation); });
    return true;
}

void winsxs_analysis_task(const host::App& app, std::uint64_t generation)
{
    auto analysed = analyze_component_store(app);
    if (WINSXS_ANALYSIS_GENERATION.load() == generation) WINSXS_ANALYSIS_RUNNING.store(false);
    std::vector<SlimItem> items;
    if (analysed) {
        save_winsxs_disk_cache(*analysed);
        items = winsxs_items_from_analysis(*analysed, false, false, std::nullopt);
    } else {
        LOG_WARN(kLogTarget, "DISM 分析失败，本次不更新组件存储占用: {}", analysed.error());
        // The caches stay as they were; the items sent carry zero figures and the error text.
        items = winsxs_items_from_analysis(WinsxsAnalyzeResult{}, false, false, analysed.error());
    }
    json payload_items = json::array();
    for (const auto& item : items) payload_items.push_back(to_json(item));
    if (auto sent = app.emit("system-slim:winsxs-ready", json{{"items", std::move(payload_items)}}); !sent)
        LOG_WARN(kLogTarget, "推送 WinSxS 分析结果失败: {}", sent.error());
}

std::vector<SlimItem> build_winsxs_items(const host::App& app, bool is_admin, bool force_refresh)
{
    const bool cleanup_running = WINSXS_CLEANUP_RUNNING.load();
    if (!force_refresh) {
        // A fresh memory result ends the call here, with or without administrator rights, and
        // starts no analysis.
        if (auto fresh = fresh_memory_result()) return winsxs_items_from_analysis(*fresh, false, false, std::nullopt);
    }
    if (!is_admin)
        return winsxs_items_from_analysis(load_winsxs_disk_cache().value_or(WinsxsAnalyzeResult{}), false, false,
                                          std::nullopt);
    // Without force, a memory result is absent or too old at this point, so the disk copy comes
    // next. With force, even an old memory result is preferred to the disk.
    std::optional<WinsxsAnalyzeResult> shown = force_refresh ? any_memory_result() : std::nullopt;
    if (!shown) shown = load_winsxs_disk_cache();
    // False while a clean-up runs, so the items are then not marked as analysing.
    const bool in_progress = spawn_winsxs_analysis(app);
    return winsxs_items_from_analysis(shown.value_or(WinsxsAnalyzeResult{}), in_progress, cleanup_running, std::nullopt);
}

SystemSlimStatus get_system_slim_status(const host::App& app, bool force_refresh)
{
    SystemSlimStatus status;
    status.is_admin = platform::is_process_elevated();
    auto winsxs = build_winsxs_items(app, status.is_admin, force_refresh);
    status.items.push_back(probe_hibernation_item());
    for (auto& item : winsxs) status.items.push_back(std::move(item));
    status.items.push_back(probe_pagefile_item());
    status.items.push_back(probe_search_index_item());
    for (const auto& item : status.items)
        if (item.enabled) status.total_reclaimable += item.size;
    return status;
}

void reset_component_store_state()
{
    {
        std::unique_lock lock(memory_mutex);
        memory_result.reset();
    }
    WINSXS_CLEANUP_RUNNING.store(false);
    WINSXS_ANALYSIS_RUNNING.store(false);
    WINSXS_ANALYSIS_GENERATION.fetch_add(1);  // a task still running no longer owns the flag
    WINSXS_LAST_ANALYSIS_START.store(0);
}

}  // namespace tolvaskern::system_slim
