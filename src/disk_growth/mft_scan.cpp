/*
 * Turns one pass over a drive's file table into sized folders and files. scan_drive_mft runs the
 * stages in a fixed order: folder records become a map from record number to path, files are
 * joined to that map, sizes the table lacks are read from the file system on a pool, and the sizes
 * are then added up the parent chain. Record numbers, not paths, tie files to folders until the
 * output is built. The cancellation flag is shared state, read between stages and also during the
 * table read and the size lookups.
 */
#include "disk_growth/mft_scan.h"
#include "disk_growth/mft_scan_stages.h"

#include "host/app.h"
#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/system_info.h"
#include "support/scan_flags.h"
#include "support/log.h"
#include "support/parallel.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>

namespace tolvaskern::disk_growth {
namespace {

constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint64_t kMetadataProgressInterval = 10000;
constexpr int kMaxAncestors = 129;  // the parent and up to 128 above it

// Read from the pool's threads as well as from the scanning one. The flag is not cleared here, so
// one still set when a scan starts ends that scan at its first check.
bool cancelled() { return scanner::DISK_GROWTH_SCAN_CANCELLED.load(std::memory_order_seq_cst); }

// Meant for the end of a stage: a stage that stopped early hands over partial results, and this
// turns them into an error before they are used.
std::expected<void, std::string> check_growth_cancelled()
{
    if (cancelled()) return std::unexpected(std::string(kGrowthScanCancelled));
    return {};
}

bool is_ascii(std::string_view text)
{
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass for ASCII.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Most names are ASCII; only the others pay for the full Unicode mapping.
std::string lower_name(std::string_view name)
{
    return is_ascii(name) ? text::to_lower_ascii(name) : text::to_lower(name);
}

// Rounds down, so half a second before 1970 becomes -1 and is then held at 0, the value that also
// stands for an unknown time.
std::int64_t seconds_since_1970(platform::FileTime time)
{
    auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Takes "c", "C:" and "c:\" alike. Trailing slashes go first, so a lone "\" ends up empty and is
// refused, as are "CD" (no colon in second place) and "C:\x" (too long). White space is not
// stripped here.
std::optional<char> drive_letter_of(std::string_view text)
{
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
    if (text.empty() || text.size() > 2) return std::nullopt;
    char c = text[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    if (text.size() == 2 && text[1] != ':') return std::nullopt;
    return static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
}

PhaseDuration record_phase(std::string_view stage, ScanInstant phase_start)
{
    return PhaseDuration{std::string(stage), elapsed_whole_ms(phase_start)};
}

// A drive whose information cannot be read gets the same refusal as one that is not fixed.
std::expected<void, std::string> ensure_fixed_drive(char letter, const std::string& root)
{
    auto info = platform::drive_info(letter);
    if (!info || info->type != platform::DriveType::Fixed)
        return std::unexpected(fmt::format("仅支持固定磁盘扫描: {}", root));
    return {};
}

}  // namespace

json to_json(const DiskSnapshotEntry& entry)
{
    return json{{"path", entry.path}, {"size", entry.size}, {"depth", entry.depth}, {"modified", entry.modified}};
}

json to_json(const PhaseDuration& phase)
{
    return json{{"stage", phase.stage}, {"duration_ms", phase.duration_ms}};
}

json to_json(const DiskGrowthProgress& progress)
{
    // An unknown total is sent as null instead of being left out, so the payload has the same
    // members at each stage.
    return json{{"stage", progress.stage},
                {"message", progress.message},
                {"processed", progress.processed},
                {"total", progress.total ? json(*progress.total) : json(nullptr)},
                {"elapsed_ms", progress.elapsed_ms}};
}

std::expected<std::string, std::string> resolve_growth_drive(const std::optional<std::string>& drive_letter)
{
    std::string taken;
    std::string_view trimmed = drive_letter ? text::trim_unicode_white_space(*drive_letter) : std::string_view();
    // A request that is present but wrong, such as "1:", is refused further down and not replaced
    // by the system drive; the fallbacks serve an absent or blank request.
    if (!trimmed.empty()) {
        taken = std::string(trimmed);
    } else if (auto system_drive = platform::get_env("SystemDrive"); system_drive && text::is_valid_utf8(*system_drive)) {
        taken = *system_drive;  // not trimmed, even when empty
    } else {
        taken = "C:";
    }
    auto letter = drive_letter_of(taken);
    if (!letter) return std::unexpected(fmt::format("无效的磁盘盘符: {}", taken));
    return std::string(1, *letter);
}

std::string normalize_growth_path(std::string_view path)
{
    std::string out = is_ascii(path) ? text::to_lower_ascii(path) : text::to_lower(path);
    // Replacing single bytes is sound in UTF-8, where the bytes of a longer character are all 0x80
    // or above and cannot equal a backslash.
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string join_growth_path(std::string_view parent, std::string_view name)
{
    // Lower-casing the name alone gives what lower-casing the whole text would: the "/" before
    // it is neither cased nor case-ignorable, so no rule (final sigma) looks across it.
    std::string out = is_ascii(parent) ? text::to_lower_ascii(parent) : text::to_lower(parent);
    // The root's path ends with a slash ("c:/") and a deeper folder's does not ("c:/users"), so
    // this test gives "c:/users" and "c:/users/a.txt" without a doubled slash.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += lower_name(name);
    return out;
}

std::uint64_t elapsed_whole_ms(ScanInstant since)
{
    auto elapsed = std::chrono::steady_clock::now() - since;
    // A start later than now would give a negative count, which the unsigned cast would turn into
    // an enormous duration.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void emit_disk_growth_progress(const host::App& app, ScanInstant start, std::string_view stage,
                               std::string_view message, std::uint64_t processed, std::optional<std::uint64_t> total)
{
    DiskGrowthProgress progress{std::string(stage), std::string(message), processed, total, elapsed_whole_ms(start)};
    (void)app.emit("disk-growth:progress", to_json(progress));
}

std::size_t metadata_pool_threads(std::size_t processors)
{
    // 2 processors give 4 threads, 6 give 6 and 16 give 8.
    return std::max<std::size_t>(4, std::min<std::size_t>(processors, 8));
}

GrowthDirMap rebuild_growth_paths(const std::vector<ntfs::MftEntry>& entries, std::string_view root)
{
    // Two passes, because a child's record can come before its parent's in the table. The first
    // groups folders by parent number; the second walks those groups from the root, so a parent's
    // path is finished before a child's name is joined to it. The lists hold indices into
    // `entries`, not copies.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> children;
    children.reserve(entries.size() / 6);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].is_dir && entries[i].record_no != 0) children[entries[i].parent_no].push_back(i);

    GrowthDirMap directories;
    directories.reserve(children.size() + 1);
    // Seeded by hand with parent 0, the mark that later ends the climb in
    // aggregate_directory_sizes.
    directories.emplace(kRootRecord, GrowthDirNode{normalize_growth_path(root), 0, 0});
    std::deque<std::size_t> queue;
    auto enqueue_children = [&](std::uint64_t record) {
        if (auto found = children.find(record); found != children.end())
            queue.insert(queue.end(), found->second.begin(), found->second.end());
    };
    enqueue_children(kRootRecord);
    while (!queue.empty()) {
        const auto& entry = entries[queue.front()];
        queue.pop_front();
        if (directories.contains(entry.record_no)) continue;  // the root lists itself as its child
        auto parent = directories.find(entry.parent_no);
        if (parent == directories.end()) continue;
        // The sum is made as an int and capped: below a folder at depth 255 it is 256, which would
        // wrap to 0 in a byte and pass the depth limit as if it were the root.
        GrowthDirNode node{join_growth_path(parent->second.path, entry.name), entry.parent_no,
                           static_cast<std::uint8_t>(std::min<int>(parent->second.depth + 1, 255))};
        directories.emplace(entry.record_no, std::move(node));
        enqueue_children(entry.record_no);
    }
    return directories;
}

std::vector<FileSizeCandidate> collect_file_candidates(const std::vector<ntfs::MftEntry>& entries,
                                                       const GrowthDirMap& directories)
{
    std::vector<FileSizeCandidate> candidates;
    for (const auto& entry : entries) {
        if (entry.is_dir || entry.record_no == 0) continue;
        auto parent = directories.find(entry.parent_no);
        // Dropping files without a mapped folder means each candidate's parent_record is a key of
        // `directories`, so the later climb has a place to start.
        if (parent == directories.end()) continue;
        candidates.push_back({join_growth_path(parent->second.path, entry.name), entry.parent_no, entry.size,
                              entry.modified, entry.has_data});
    }
    return candidates;
}

FilledSizes fill_missing_sizes(std::vector<FileSizeCandidate> candidates, const host::App& app, ScanInstant start)
{
    enum class Source : std::uint8_t { Dropped, Table, Metadata };
    // Dropped is the starting state, so a file that is empty, unreadable or skipped by a
    // cancellation needs no further marking. Each index writes its own element, so the threads
    // need no lock.
    std::vector<Source> sources(candidates.size(), Source::Dropped);
    std::atomic<std::uint64_t> processed{0};
    const std::uint64_t total = candidates.size();

    auto resolve_file_size = [&](std::size_t i) {
        if (cancelled()) return;  // the stage's closing check fails the scan
        // fetch_add gives each file its own count, so each multiple of 10000 is announced by one
        // thread: 25000 files give events at 10000, 20000 and 25000. Threads may send them out of
        // order.
        const std::uint64_t count = processed.fetch_add(1) + 1;
        if (count % kMetadataProgressInterval == 0 || count == total)
            emit_disk_growth_progress(app, start, "metadata", "正在整理文件大小", count, total);
        auto& candidate = candidates[i];
        // A record with the data attribute is believed even at size 0: the file is empty and is
        // dropped without a lookup.
        if (candidate.has_data) {
            if (candidate.size > 0) sources[i] = Source::Table;
            return;
        }
        // Not following links keeps a link from counting its target's bytes, which may already be
        // counted at the target's own path.
        auto metadata = platform::file_metadata(candidate.path, platform::FollowLinks::No);
        if (!metadata || metadata->size == 0) return;
        candidate.size = metadata->size;
        // The time is replaced along with the size, so both describe the same reading of the file.
        candidate.modified = seconds_since_1970(metadata->last_write_time);
        sources[i] = Source::Metadata;
    };
    parallel::for_each_index(candidates.size(), [&](std::size_t i) { resolve_file_size(i); },
                             metadata_pool_threads(platform::processor_count()));

    FilledSizes filled;
    // Gathered on the calling thread by index, which keeps the candidates' order whichever thread
    // finished first.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (sources[i] == Source::Dropped) continue;
        (sources[i] == Source::Table ? filled.mft_size_count : filled.metadata_fallback_count) += 1;
        auto& candidate = candidates[i];
        filled.files.push_back({std::move(candidate.path), candidate.parent_record, candidate.size, candidate.modified});
    }
    return filled;
}

std::vector<DiskSnapshotEntry> aggregate_directory_sizes(const std::vector<GrowthFileEntry>& files,
                                                         const GrowthDirMap& directories, std::uint8_t depth_limit)
{
    struct Totals {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
    };
    // Climbs from each file's folder to the root, adding the file on the way. With a limit of 4, a
    // 10-byte file in a folder at depth 6 adds nothing at depths 6 and 5, then 10 bytes at each of
    // depths 4, 3, 2, 1 and 0.
    std::unordered_map<std::uint64_t, Totals> totals;
    for (const auto& file : files) {
        std::uint64_t record = file.parent_record;
        for (int visited = 0; visited < kMaxAncestors; ++visited) {
            auto node = directories.find(record);
            if (node == directories.end()) break;
            // A folder that is too deep is passed over without ending the climb, since its
            // shallower ancestors still need the bytes.
            if (node->second.depth <= depth_limit) {
                auto& folder = totals[record];
                folder.size += file.size;
                folder.modified = std::max(folder.modified, file.modified);
            }
            const std::uint64_t parent = node->second.parent_record;
            if (parent == 0 || parent == record) break;
            record = parent;
        }
    }
    std::vector<DiskSnapshotEntry> entries;
    entries.reserve(totals.size());
    for (const auto& [record, folder] : totals) {
        // at() finds each record, because `totals` gains a key only after the same lookup
        // succeeded above.
        const auto& node = directories.at(record);
        entries.push_back({node.path, folder.size, node.depth, folder.modified});
    }
    // The map's order is arbitrary; breaking ties by path makes equal input give an equal list.
    std::sort(entries.begin(), entries.end(), [](const DiskSnapshotEntry& a, const DiskSnapshotEntry& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.path < b.path;
    });
    return entries;
}

std::expected<DriveScanOutput, std::string> scan_drive_mft(std::string_view drive, const host::App& app)
{
    auto letter = drive_letter_of(text::trim_unicode_white_space(drive));
    if (!letter) return std::unexpected(fmt::format("无效的磁盘盘符: {}", drive));
    const ScanInstant start = std::chrono::steady_clock::now();
    DriveScanOutput output;
    output.root_path = fmt::format("{}:\\", *letter);
    if (auto fixed = ensure_fixed_drive(*letter, output.root_path); !fixed) return std::unexpected(fixed.error());

    emit_disk_growth_progress(app, start, "mft", "正在读取 NTFS 主文件表", 0, std::nullopt);
    auto phase_start = std::chrono::steady_clock::now();
    std::vector<ntfs::MftEntry> entries;
    {
        // The volume closes when it goes out of scope, on every way out.
        auto volume = ntfs::open_ntfs_volume(*letter);
        if (!volume) return std::unexpected(volume.error());
        // The callback both reports progress and asks for cancellation. A stop that comes back as
        // an ordinary result is still caught by the check that closes the stage.
        auto read = ntfs::read_mft_records(*volume, [&](std::uint64_t handled) {
            if (cancelled()) return ntfs::ReadControl::Stop;
            emit_disk_growth_progress(app, start, "mft", "正在读取 NTFS 主文件表", handled, std::nullopt);
            return ntfs::ReadControl::Continue;
        });
        if (!read) return std::unexpected(read.error());
        output.mft_fragments = read->mft_fragments;
        output.mft_io_ms = read->mft_io_ms;
        output.mft_parse_ms = read->mft_parse_ms;
        entries = std::move(read->entries);
    }
    output.phase_durations.push_back(record_phase("mft", phase_start));
    if (auto ok = check_growth_cancelled(); !ok) return std::unexpected(ok.error());

    emit_disk_growth_progress(app, start, "path", "正在重建文件路径", entries.size(), std::nullopt);
    phase_start = std::chrono::steady_clock::now();
    GrowthDirMap directories = rebuild_growth_paths(entries, output.root_path);
    // The path stage is checked halfway too, since each half goes over the records of a whole
    // drive.
    if (auto ok = check_growth_cancelled(); !ok) return std::unexpected(ok.error());
    auto candidates = collect_file_candidates(entries, directories);
    entries = {};  // the largest allocation of the scan; nothing reads it any more
    output.phase_durations.push_back(record_phase("path", phase_start));
    if (auto ok = check_growth_cancelled(); !ok) return std::unexpected(ok.error());

    emit_disk_growth_progress(app, start, "metadata", "正在读取文件大小", 0, candidates.size());
    phase_start = std::chrono::steady_clock::now();
    auto filled = fill_missing_sizes(std::move(candidates), app, start);
    output.phase_durations.push_back(record_phase("metadata", phase_start));
    // This has to come before `filled` is used: after a cancellation the list lacks the files not
    // reached, and its sum would pass for a smaller drive.
    if (auto ok = check_growth_cancelled(); !ok) return std::unexpected(ok.error());
    output.mft_size_count = filled.mft_size_count;
    output.metadata_fallback_count = filled.metadata_fallback_count;

    emit_disk_growth_progress(app, start, "aggregate", "正在聚合目录大小", filled.files.size(), std::nullopt);
    phase_start = std::chrono::steady_clock::now();
    output.entries = aggregate_directory_sizes(filled.files, directories, kGrowthDepthLimit);
    if (auto ok = check_growth_cancelled(); !ok) return std::unexpected(ok.error());
    // Summed over files, not folders: folder sizes nest, so adding those would count a file once
    // for each listed ancestor.
    for (const auto& file : filled.files) output.total_size += file.size;
    output.total_files_scanned = filled.files.size();
    // Moved only after the sum and the count have been taken from it.
    output.file_entries = std::move(filled.files);
    output.phase_durations.push_back(record_phase("aggregate", phase_start));

    output.scan_duration_ms = elapsed_whole_ms(start);
    return output;
}

}  // namespace tolvaskern::disk_growth
