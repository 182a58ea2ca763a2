/*
 * Lists the largest files of an NTFS volume without walking its folders. run_pass streams the
 * table's records once, storing folder links and a bounded heap of large files, then rebuilds
 * paths for those candidates, drops the excluded Windows folders and keeps the top_n that remain.
 * The two public overloads differ only in who owns the volume. An error or an empty list sends
 * scan_big_files on to its walk, unless the error carries the cancel sentence. The cancel flag is
 * read during the stream and once after it.
 */
#include "scanner/large_files/big_files_engine/mft_bigfiles.h"

#include "host/app.h"
#include "scanner/large_files/big_files_engine/file_labels.h"
#include "support/scan_flags.h"
#include "support/log.h"

#include <algorithm>
#include <queue>
#include <tuple>

namespace tolvaskern::scanner {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::scanner::big_files_engine::mft_bigfiles";

//! Folders never listed: removing anything there breaks Windows.
constexpr std::string_view kExcludedFolders[] = {
    "\\windows\\system32\\", "\\windows\\syswow64\\", "\\windows\\winsxs\\", "\\windows\\assembly\\",
    "\\windows\\microsoft.net\\",
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ASCII is enough, as the excluded folder names it is compared with contain nothing else.
std::string lower_ascii(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The defaulted comparison goes by the members in the order they are declared, so size must stay
// first for the heap to drop the smallest file. Equal sizes are settled by record number.
struct Candidate {
    std::uint64_t size;
    std::uint64_t record_no;
    std::int64_t modified;
    auto operator<=>(const Candidate&) const = default;
};

using Opener = std::function<std::expected<const ntfs::NtfsVolume*, std::string>()>;

// The volume comes through a callback so that opening it falls within the timed and logged part.
// The pointer it yields has to stay valid until the pass returns.
std::expected<std::vector<BigFileEntry>, std::string> run_pass(const Opener& open_volume, std::uint64_t top_n, char letter,
                                                               host::App& app)
{
    const auto start = std::chrono::steady_clock::now();
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    LOG_INFO(kTarget, "[MFT-BigFiles] ===== 扫描开始 drive={} top_n={} =====", letter, top_n);
    const BigFilesProgressContext context{&app, start};

    const auto read_stage = std::chrono::steady_clock::now();
    auto volume = open_volume();
    if (!volume) return std::unexpected(volume.error());
    // Entries are not kept. Folders leave their links for the paths; a file leaves a mark in
    // its slot and, if large enough, a place in a bounded min-heap. The few files whose names
    // the paths need (the candidates, and any file a corrupt table names as a parent) are read
    // again afterwards, so memory follows the folders and the limit, not the volume.
    std::uint64_t limit = 0;
    // Twenty times the wanted number leaves a reserve for candidates that later turn out to have
    // no path or to lie in an excluded folder. 100 asks for 2000 candidates; 10 would ask for 200
    // and is raised to 1000. A product too large for 64 bits becomes the maximum.
    if (__builtin_mul_overflow(top_n, std::uint64_t{20}, &limit)) limit = UINT64_MAX;
    limit = std::max<std::uint64_t>(limit, 1000);
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    ntfs::MftLinkTable folders;
    const std::uint64_t slots = ntfs::mft_slot_count(**volume);
    std::vector<bool> file_slots(static_cast<std::size_t>(slots));
    std::uint64_t n = 0;
    auto output = ntfs::stream_mft_records(
        **volume,
        [&](std::uint64_t handled) {
            emit_big_files_progress(context, "mft", "正在读取 NTFS 主文件表", handled, 0, "");
            // The progress callback is also the way to stop the stream: it looks at the cancel
            // flag each time it reports.
            return LARGE_FILE_SCAN_CANCELLED.load() ? ntfs::ReadControl::Stop : ntfs::ReadControl::Continue;
        },
        [&](ntfs::MftEntry&& entry) {
            ++n;
            if (entry.is_dir) {
                // Folders are added whatever their number, since any of them may be an ancestor of
                // a candidate.
                folders.add(entry.record_no, entry.parent_no, entry.name);
                return;
            }
            // The comparison keeps a record number beyond the slot count from writing outside the
            // vector. The mark is set before the size test, because an empty file is no candidate
            // but may still be asked for by number later.
            if (entry.record_no < file_slots.size()) file_slots[entry.record_no] = true;
            if (entry.size == 0) return;
            const Candidate candidate{entry.size, entry.record_no, entry.modified};
            // A full heap would push and pop this one straight away.
            if (heap.size() >= limit && candidate < heap.top()) return;
            heap.push(candidate);
            if (heap.size() > limit) heap.pop();
        });
    if (!output) return std::unexpected(output.error());
    emit_big_files_progress(context, "mft", fmt::format("$MFT 读取完成：{} 条有效记录", n), n, 0,
                            fmt::format("MFT 分段 {} · 读盘 {:.1f}s、解析 {:.1f}s（同时进行）", output->mft_fragments,
                                        output->mft_io_ms / 1000.0, output->mft_parse_ms / 1000.0));
    LOG_INFO(kTarget, "[MFT-BigFiles] Step1: {} 条, {:.1f}s", n, seconds_since(read_stage));
    // An empty table is returned as an error and not as an empty success, and the reason then
    // appears in the fallback message.
    if (n == 0) return std::unexpected("MFT 空");
    // The stream can end without an error although the flag is set. The fixed sentence tells the
    // caller that this was a cancel, so it does not fall back to the walk.
    if (LARGE_FILE_SCAN_CANCELLED.load()) return std::unexpected(std::string(ntfs::kScanCancelledText));

    std::vector<Candidate> candidates;
    candidates.reserve(heap.size());
    while (!heap.empty()) {
        candidates.push_back(heap.top());
        heap.pop();
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& c : candidates) wanted.insert(c.record_no);
    emit_big_files_progress(context, "topn", "正在挑选最大的文件", n, wanted.size(),
                            fmt::format("有效记录 {} 条 → 候选 {} 个", n, wanted.size()));

    const auto path_stage = std::chrono::steady_clock::now();
    std::optional<std::string> reread_error;
    // Called for records whose names the link table lacks. The number is checked against the slot
    // count before it indexes the marks. After the first read error the callback answers nothing,
    // so no further reads follow while the rebuild finishes.
    auto paths = folders.rebuild_paths(letter, wanted, [&](std::uint64_t record_no) -> std::optional<ntfs::MftEntry> {
        if (reread_error || record_no >= slots || !file_slots[record_no]) return std::nullopt;
        auto entry = ntfs::read_mft_record(**volume, record_no);
        if (!entry) {
            reread_error = entry.error();
            return std::nullopt;
        }
        return std::move(*entry);
    });
    // One failed read discards the whole pass, because a list that silently lacks a large file
    // would look complete.
    if (reread_error) return std::unexpected(*reread_error);
    const double path_seconds = seconds_since(path_stage);
    emit_big_files_progress(context, "paths", "正在重建候选文件路径", wanted.size(), paths.size(),
                            fmt::format("候选 {} 个，解析出 {} 条路径", wanted.size(), paths.size()));
    // The link table is no longer needed once the paths exist, so its memory goes before the final
    // selection.
    folders.clear();

    using Final = std::pair<std::uint64_t, std::uint64_t>;  // size, record number
    std::priority_queue<Final, std::vector<Final>, std::greater<>> final_heap;
    for (const auto& c : candidates) {
        const auto path = paths.find(c.record_no);
        // A candidate whose path could not be rebuilt is left out; the reserve in the candidate
        // list makes up for it.
        if (path == paths.end()) continue;
        const std::string lowered = lower_ascii(path->second);
        if (std::any_of(std::begin(kExcludedFolders), std::end(kExcludedFolders),
                        [&](std::string_view folder) { return lowered.find(folder) != std::string::npos; }))
            continue;
        final_heap.push({c.size, c.record_no});
        // Keeps the top_n largest that passed. With top_n 2 and sizes 9, 7 and 8 arriving, the 7
        // is popped at the third push. With top_n 0 each push is undone at once and the list stays
        // empty.
        if (final_heap.size() > top_n) final_heap.pop();
    }
    std::unordered_map<std::uint64_t, Candidate> details;
    for (const auto& c : candidates) details.emplace(c.record_no, c);

    std::vector<BigFileEntry> results;
    results.reserve(final_heap.size());
    while (!final_heap.empty()) {
        const auto [size, record_no] = final_heap.top();
        final_heap.pop();
        // The lookup cannot fail, as only records with a path were pushed.
        const std::string& path = paths.at(record_no);
        results.push_back({path, size, details.at(record_no).modified, file_risk_level(path), file_source_label(path)});
    }
    // The heap yields ascending size and, within a size, ascending record number. The stable sort
    // turns the sizes round and keeps the record order among equals.
    std::stable_sort(results.begin(), results.end(),
                     [](const BigFileEntry& a, const BigFileEntry& b) { return a.size > b.size; });

    const double total = seconds_since(start);
    LOG_INFO(kTarget, "[MFT-BigFiles] ===== 完成: Top-{}, 总 {:.1f}s =====", results.size(), total);
    emit_big_files_progress(context, "summary", "扫描完成", results.size(), results.size(),
                            fmt::format("总耗时 {:.1f}s · 读盘 {:.1f}s、解析 {:.1f}s · 路径 {:.2f}s · 有效记录 {} 条 → Top {}",
                                        total, output->mft_io_ms / 1000.0, output->mft_parse_ms / 1000.0, path_seconds,
                                        n, results.size()));
    return results;
}

}  // namespace

// The message also fills current_path, since this engine has no current file to show. Elapsed time
// counts from the start kept in the context.
void emit_big_files_progress(const BigFilesProgressContext& context, std::string_view stage, std::string_view message,
                             std::uint64_t scanned_count, std::uint64_t found_count, std::string_view detail)
{
    LOG_INFO(kTarget, "[MFT-BigFiles] {}: {}", message, scanned_count);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               context.start);
    LargeFileScanProgress progress{std::string(message), scanned_count, found_count, "mft", std::string(stage),
                                   std::string(message), static_cast<std::uint64_t>(elapsed.count()),
                                   std::string(detail)};
    (void)context.app->emit(kLargeFileProgressEvent, to_json(progress));
}

// The volume lives in this frame and is filled by the callback, so the pointer handed to run_pass
// stays valid for the whole pass.
std::expected<std::vector<BigFileEntry>, std::string> mft_top_big_files(std::uint64_t top_n, char letter, host::App& app)
{
    std::optional<ntfs::NtfsVolume> volume;  // closed on every way out, when the pass returns
    const char device_letter = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    return run_pass([&]() -> std::expected<const ntfs::NtfsVolume*, std::string> {
        auto opened = ntfs::open_ntfs_volume(device_letter);
        if (!opened) return std::unexpected(opened.error());
        volume.emplace(std::move(*opened));
        return &*volume;
    }, top_n, letter, app);
}

// The volume is borrowed: the caller keeps it open during the call and closes it afterwards.
std::expected<std::vector<BigFileEntry>, std::string> mft_top_big_files(const ntfs::NtfsVolume& volume, std::uint64_t top_n,
                                                                        char letter, host::App& app)
{
    return run_pass([&]() -> std::expected<const ntfs::NtfsVolume*, std::string> { return &volume; }, top_n, letter, app);
}

}  // namespace tolvaskern::scanner
