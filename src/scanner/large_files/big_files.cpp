/*
 * Finds the largest files of one drive with one of two engines and reports progress as app events.
 * scan_big_files tries the master file table pass when the process is elevated and the volume is
 * NTFS; a non-empty list from it is the answer, a cancelled pass ends with an empty list, and an
 * error or an empty list leads on to walk_big_files. The walk holds at most top_n entries in a
 * min-heap and sorts them at the end. LARGE_FILE_SCAN_CANCELLED is read here but not reset, so a
 * flag left set would stop the next walk at its first file.
 */
#include "scanner/large_files/big_files.h"

#include "host/app.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "scanner/large_files/big_files_engine/file_labels.h"
#include "scanner/large_files/big_files_engine/mft_bigfiles.h"
#include "support/scan_flags.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>
#include <chrono>
#include <queue>

namespace tolvaskern::scanner {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::big_files";
// Windows attribute bits (recall on open, recall on data access) for files whose content is
// fetched from elsewhere when used, such as cloud placeholders. Their size is not space taken on
// this drive, and the walk leaves out a file with either bit.
constexpr std::uint32_t kRecallOnOpen = 0x40000;
constexpr std::uint32_t kRecallOnDataAccess = 0x400000;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// Returns the letter in the case it was written, so callers pass it through upper. "d:\games"
// gives 'd', and "12" gives nothing.
std::optional<char> first_ascii_letter(std::string_view text)
{
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
    return std::nullopt;
}

char upper(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

// Reports with elapsed_ms 0 and an empty detail. The result of the emit is dropped, so a failed
// event does not stop a scan.
void emit_status(host::App& app, std::string current_path, std::string backend, std::string stage, std::string message,
                 std::uint64_t scanned = 0, std::uint64_t found = 0)
{
    LargeFileScanProgress progress{std::move(current_path), scanned, found, std::move(backend),
                                   std::move(stage), std::move(message), 0, ""};
    (void)app.emit(kLargeFileProgressEvent, to_json(progress));
}

std::int64_t unix_seconds(platform::FileTime time)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

//! The walk's collection: the smallest held entry (size, then path bytes) is dropped first.
struct SmallerFirst {
    // std::priority_queue puts the element that compares greatest on top, so this reversed test
    // brings the smallest there: of sizes 5, 9 and 7, the top is 5. With equal sizes the lower
    // path is on top and goes first.
    bool operator()(const BigFileEntry& a, const BigFileEntry& b) const
    {
        return std::tie(a.size, a.path) > std::tie(b.size, b.path);
    }
};

// Popping yields smallest first, hence the reverse. Among equal sizes the greater path therefore
// ends up ahead.
std::vector<BigFileEntry> sorted_largest_first(std::priority_queue<BigFileEntry, std::vector<BigFileEntry>, SmallerFirst> heap)
{
    std::vector<BigFileEntry> entries;
    entries.reserve(heap.size());
    while (!heap.empty()) {
        entries.push_back(heap.top());
        heap.pop();
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

std::vector<BigFileEntry> walk_big_files(host::App& app, std::uint64_t top_n, char letter, const std::string& root)
{
    std::priority_queue<BigFileEntry, std::vector<BigFileEntry>, SmallerFirst> held;
    std::uint64_t counted = 0;
    auto last_progress = std::chrono::steady_clock::now();
    bool cancelled = false;
    const std::string walk_message = fmt::format("正在遍历 {} 盘文件", letter);

    platform::WalkOptions options;
    // Size, attributes and write time then arrive with the entry, and the callback makes no query
    // of its own per file.
    options.metadata = true;
    options.stored_attributes = false;  // only the recall bits are looked at, and none is stored apart
    options.list_ahead = true;
    (void)platform::walk(root, options, [&](const platform::WalkEntry& entry) {
        // An entry that could not be read is passed over, so one denied folder does not end the
        // walk.
        if (entry.error) return platform::WalkControl::Continue;
        if (entry.kind == platform::EntryKind::Folder)
            return big_files_walk_filter(entry) ? platform::WalkControl::Continue : platform::WalkControl::SkipFolder;
        if (entry.kind != platform::EntryKind::File) return platform::WalkControl::Continue;
        // Looked at for files only, before the file is counted. Stopping keeps what the heap
        // holds, and that is still returned.
        if (LARGE_FILE_SCAN_CANCELLED.load()) {
            cancelled = true;
            return platform::WalkControl::Stop;
        }
        if (!entry.metadata) return platform::WalkControl::Continue;
        const auto& metadata = *entry.metadata;
        if (metadata.attributes & (kRecallOnOpen | kRecallOnDataAccess)) return platform::WalkControl::Continue;
        ++counted;
        const auto now = std::chrono::steady_clock::now();
        // An event goes out after 200 ms or at a multiple of 1000 counted files, whichever comes
        // first. A thousand files read in 50 ms still produce one event.
        if (now - last_progress >= kProgressInterval || counted % 1000 == 0) {
            emit_status(app, entry.path, kWalkBackend, kWalkBackend, walk_message, counted, held.size());
            last_progress = now;
        }
        // Labels only for a file the heap keeps: one it would drop at once needs none.
        if (held.size() >= top_n &&
            (top_n == 0 || std::tie(metadata.size, entry.path) < std::tie(held.top().size, held.top().path)))
            return platform::WalkControl::Continue;
        // Reached only by a file that belongs in the heap. With top_n 0 the test above turns each
        // file away before held.top() could be asked of an empty heap.
        held.push({entry.path, metadata.size, unix_seconds(metadata.last_write_time), file_risk_level(entry.path),
                   file_source_label(entry.path)});
        // Pushing first and popping after restores the bound. With top_n 2 and sizes 5 and 9 held,
        // a file of 7 makes three entries and the 5 is popped; a file of 4 was already turned
        // away.
        if (held.size() > top_n) held.pop();
        return platform::WalkControl::Continue;
    });

    auto entries = sorted_largest_first(std::move(held));
    // The local flag is tested, not the global one: a cancel that arrives after the last file
    // leaves a complete result, which is reported as such.
    if (cancelled) {
        LOG_INFO(kTarget, "大文件扫描被用户取消，已扫描 {} 个文件", counted);
        (void)app.emit(kLargeFileCancelledEvent, nullptr);
        return entries;
    }
    LOG_INFO(kTarget, "大文件扫描完成: 扫描 {} 个文件, 返回 {} 项 (Top {})", counted, entries.size(), top_n);
    return entries;
}

}  // namespace

json to_json(const BigFileEntry& entry)
{
    return json{{"path", entry.path},
                {"size", entry.size},
                {"modified", entry.modified},
                {"risk_level", entry.risk_level},
                {"source_label", entry.source_label}};
}

json to_json(const LargeFileScanProgress& progress)
{
    return json{{"current_path", progress.current_path}, {"scanned_count", progress.scanned_count},
                {"found_count", progress.found_count},   {"backend", progress.backend},
                {"stage", progress.stage},               {"message", progress.message},
                {"elapsed_ms", progress.elapsed_ms},     {"detail", progress.detail}};
}

// Expects a drive letter such as resolve_scan_root returns; a lower-case one is raised here.
// Exactly one of three things follows the MFT attempt: its list, an empty answer after a cancel,
// or the walk.
std::vector<BigFileEntry> scan_big_files(host::App& app, std::uint64_t top_n, char letter)
{
    letter = upper(letter);
    const std::string root = fmt::format("{}:\\", letter);
    LOG_INFO(kTarget, "开始扫描大文件: {} (Top {})", root, top_n);
    const bool elevated = platform::is_process_elevated();
    const bool on_ntfs = ntfs::is_ntfs_volume(letter);
    // Both are needed: the pass reads the volume itself, which takes administrator rights, and the
    // master file table exists on NTFS only.
    const bool use_mft = elevated && on_ntfs;
    emit_status(app, fmt::format("管理员:{}, NTFS:{}, 引擎:{}", elevated ? "是" : "否", on_ntfs ? "是" : "否",
                                 use_mft ? "MFT" : "常规"),
                use_mft ? "mft" : kWalkBackend, "detect", "正在检测扫描引擎");
    if (use_mft) {
        LOG_INFO(kTarget, "[BigFiles] 尝试 MFT 全量直读引擎...");
        emit_status(app, "正在初始化 MFT 全量扫描引擎...", "mft", "init", "正在初始化 MFT 全量扫描引擎");
        auto listed = mft_top_big_files(top_n, letter, app);
        if (listed && !listed->empty()) {
            LOG_INFO(kTarget, "[BigFiles] MFT 全量扫描完成，返回 {} 个文件", listed->size());
            // The vector lies inside the expected, so without the move it would be copied on
            // return.
            return std::move(*listed);
        }
        if (listed) {
            emit_status(app, "MFT 返回空结果，降级到常规扫描...", kWalkBackend, "fallback",
                        "MFT 返回空结果，降级到常规扫描");
        } else if (LARGE_FILE_SCAN_CANCELLED.load() || listed.error().find(ntfs::kScanCancelledText) != std::string::npos) {
            // A cancel shows either in the flag or in the error sentence. It has to be told from a
            // failure, or the walk would start right after the user stopped the scan.
            LOG_INFO(kTarget, "[BigFiles] MFT 全量扫描被用户取消");
            (void)app.emit(kLargeFileCancelledEvent, nullptr);
            return {};
        } else {
            emit_status(app, fmt::format("MFT 失败: {}，降级到常规扫描...", listed.error()), kWalkBackend, "fallback",
                        fmt::format("MFT 失败: {}，降级到常规扫描", listed.error()));
        }
    }
    return walk_big_files(app, top_n, letter, root);
}

// Text without a letter counts as no text: "12" falls through to SYSTEMDRIVE and then to C. A
// letter that was given but has no root is an error and is not replaced by another drive.
std::expected<char, std::string> resolve_scan_root(const std::optional<std::string>& drive)
{
    std::optional<char> letter;
    if (drive) letter = first_ascii_letter(*drive);
    if (!letter) {
        if (auto system_drive = platform::get_env("SYSTEMDRIVE")) letter = first_ascii_letter(*system_drive);
    }
    const char chosen = upper(letter.value_or('C'));
    const std::string root = fmt::format("{}:\\", chosen);
    auto metadata = platform::file_metadata(root, platform::FollowLinks::No);
    if (!metadata || !metadata->is_folder()) return std::unexpected(fmt::format("磁盘不存在或不可访问: {}", root));
    return chosen;
}

// Other kinds than folders pass at once, as pruning concerns folders alone. Names are compared in
// lower case.
bool big_files_walk_filter(const platform::WalkEntry& entry)
{
    if (entry.kind != platform::EntryKind::Folder) return true;
    const std::string name = text::to_lower(entry.name);
    if (name == "$recycle.bin" || name == "system volume information") return false;
    // The name alone does not decide. "C:\Windows\WinSxS" has the parent "c:\windows" and is
    // skipped, while "D:\backup\WinSxS" has "d:\backup" and is entered.
    if (name == "winsxs") {
        // The parent is the path without its last component.
        std::string_view path = entry.path;
        const auto separator = path.find_last_of("\\/");
        if (separator == std::string_view::npos) return true;
        const std::string parent = text::to_lower(path.substr(0, separator));
        return !parent.ends_with("\\windows");
    }
    return true;
}

}  // namespace tolvaskern::scanner
