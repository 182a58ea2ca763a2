// The deep scan of an NTFS drive: one sequential read of the $MFT, every file record classified
// from memory, then a walk of the known cache folders for what the table did not show (files
// created since, or records whose folder chain is broken).
#include "ntfs/mft_core.h"
#include "scanner/junk/deep_junk.h"
#include "scanner/junk/deep_junk_classifier.h"
#include "scanner/junk/deep_junk_files.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tolvaskern::scanner {
namespace {

// The unit of parallel work: each block has its own path buffers and its own result list, so
// blocks share only read-only data.
constexpr std::size_t kBlockEntries = 16384;
constexpr std::size_t kStartingPathBytes = 512;

struct Candidate {
    // Index into the whole entry list, not into the block; the name, size and modified time are
    // fetched through it later.
    std::size_t position = 0;
    CleanupCategory category = CleanupCategory::WindowsTemp;
    std::string path;
};

// Relaxed order is enough because the flag only asks loops to stop; no other data is handed over
// through it.
bool cancelled() { return DEEP_JUNK_SCAN_CANCELLED.load(std::memory_order_relaxed); }

// One block of the entry list. The two buffers start at 512 bytes and grow for longer paths;
// a record allocates only when it becomes a candidate.
std::vector<Candidate> classify_mft_chunk(const std::vector<ntfs::MftEntry>& entries, std::size_t block_number,
                                          const ntfs::MftFolderPaths& folder_paths)
{
    std::vector<Candidate> candidates;
    std::string path;
    std::string scratch;
    path.reserve(kStartingPathBytes);
    scratch.reserve(kStartingPathBytes);
    const std::size_t first = block_number * kBlockEntries;
    // The last block is usually short: with 20000 entries, block 1 covers 16384 to 19999.
    const std::size_t last = std::min(entries.size(), first + kBlockEntries);
    for (std::size_t i = first; i < last; ++i) {
        if (cancelled()) break;  // keep what the block found so far
        const auto& entry = entries[i];
        if (entry.is_dir) continue;
        const auto folder = folder_paths.find(entry.parent_no);
        // Without a path for its parent folder the record cannot be classified here; the later
        // folder walk may still find the file.
        if (!folder) continue;
        path.assign(*folder);
        // A drive root such as "C:\" already ends in a separator, while "C:\Windows" needs one
        // before the file name.
        if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
        path.append(entry.name);
        // The candidate takes a copy of the path, because the buffer is overwritten by the next
        // record.
        if (auto category = classify_junk_path(path, scratch)) candidates.push_back({i, *category, path});
    }
    return candidates;
}

// Brings a path to a form in which two spellings of one folder compare equal: "C:/Windows/Temp/"
// becomes "c:\windows\temp" when trailing separators are stripped. Used for comparison only, never
// to open anything.
std::string compare_form(std::string_view path, bool strip_trailing)
{
    std::string form = ascii_lower_key(listed_text(path));
    for (char& c : form)
        if (c == '/') c = '\\';
    if (strip_trailing)
        while (!form.empty() && form.back() == '\\') form.pop_back();
    return form;
}

// Appends the files of one folder, and its subfolders when `depth` reaches further; links are
// neither listed nor descended.
void list_dir_entries(const std::string& dir, std::uint64_t depth, std::vector<std::string>& files,
                      std::vector<std::string>& dirs)
{
    if (depth == 0) return;
    auto listing = platform::list_folder(dir);
    // A folder that is absent or cannot be listed simply contributes nothing.
    if (!listing) return;
    for (const auto& entry : *listing) {
        if (cancelled()) return;
        // Skipping links keeps the walk from leaving the target folder or running in circles.
        if (entry.kind == platform::EntryKind::Link) continue;
        std::string child = platform::join_path(dir, entry.name);
        if (entry.kind == platform::EntryKind::Folder) {
            // A depth of 1 means the files of this folder alone, so its subfolders are not even
            // reported.
            if (depth > 1) dirs.push_back(std::move(child));
        } else {
            files.push_back(std::move(child));
        }
    }
}

// Walks depth first, using up one level per call: with depth 3 it takes files from the folder
// itself and from two levels below. After a cancel, the files gathered so far stay in the list.
void collect_files_recursive(const std::string& dir, std::uint64_t depth, std::vector<std::string>& files)
{
    if (depth == 0) return;
    std::vector<std::string> subfolders;
    list_dir_entries(dir, depth, files, subfolders);
    for (const auto& subfolder : subfolders) collect_files_recursive(subfolder, depth - 1, files);
}

// The 14 cache folders of one user profile, in walking order.
constexpr std::string_view kProfileCacheFolders[] = {
    "AppData\\Local\\Temp",
    "AppData\\Local\\CrashDumps",
    "AppData\\Local\\Downloaded Installations",
    "AppData\\Local\\D3DSCache",
    "AppData\\Local\\AMD\\DxCache",
    "AppData\\Local\\NVIDIA\\DXCache",
    "AppData\\Local\\Intel\\ShaderCache",
    "AppData\\Local\\Microsoft\\Windows\\INetCache",
    "AppData\\Local\\Microsoft\\Windows\\Caches",
    "AppData\\Local\\Microsoft\\Windows\\Explorer",
    "AppData\\Local\\Microsoft\\Windows\\WebCache",
    "AppData\\Local\\Microsoft\\Windows\\Clipboard",
    "AppData\\Local\\Microsoft\\Windows\\WER",
    "AppData\\Roaming\\Mozilla\\Firefox\\Crash Reports",
};

}  // namespace

// True when the candidate equals an accepted target or lies below one. Targets are checked by path
// text alone, so neither folder has to exist.
bool is_target_covered(std::string_view candidate, const std::vector<WalkTarget>& accepted)
{
    const std::string form = compare_form(candidate, false);
    for (const auto& target : accepted) {
        const std::string prefix = compare_form(target.path, true);
        // The separator check keeps "c:\windows\temp2" from counting as part of "c:\windows\temp".
        // Stripping the target's trailing separator lets a root work too: "c:" followed by a
        // separator covers the whole drive.
        if (form == prefix || (form.size() > prefix.size() && form.starts_with(prefix) && form[prefix.size()] == '\\'))
            return true;
    }
    return false;
}

// Lists the folders to walk, dropping those already covered by an earlier one. Order matters: a
// parent accepted after its child does not remove the child, and the files then found twice are
// merged by path later. Nothing is returned on a cancel, so that a partial list is not taken for a
// full one.
std::optional<std::vector<WalkTarget>> build_walk_targets(std::string_view root)
{
    std::vector<std::string> candidates = deep_scan_target_dirs(root);
    const std::string users = platform::join_path(root, "Users");
    if (auto listing = platform::list_folder(users)) {
        for (const auto& entry : *listing) {
            const std::string profile = platform::join_path(users, entry.name);
            // Plain files in the users folder are skipped, but a link counts as a profile when it
            // leads to a folder.
            const bool folder = entry.kind == platform::EntryKind::Folder ||
                                (entry.kind == platform::EntryKind::Link && platform::is_folder(profile));
            if (!folder) continue;
            for (auto relative : kProfileCacheFolders) candidates.push_back(platform::join_path(profile, relative));
        }
    }
    const std::uint64_t depth = DEEP_SCAN_MAX_DEPTH.load();
    std::vector<WalkTarget> accepted;
    for (auto& candidate : candidates) {
        if (cancelled()) return std::nullopt;
        if (is_target_covered(candidate, accepted)) continue;
        accepted.push_back({std::move(candidate), depth});
    }
    // These come last, each with the least depth it needs. With a configured depth of 1 the first
    // is still walked to 2, and with 5 it gets 5. If an accepted target already covers one, that
    // target's depth applies instead.
    const std::pair<std::string_view, std::uint64_t> extras[] = {
        {"ProgramData\\Microsoft\\Windows\\WER", 2},
        {"Windows\\LiveKernelReports", 1},
    };
    for (const auto& [relative, minimum] : extras) {
        if (cancelled()) return std::nullopt;
        std::string candidate = platform::join_path(root, relative);
        if (is_target_covered(candidate, accepted)) continue;
        accepted.push_back({std::move(candidate), std::max(depth, minimum)});
    }
    return accepted;
}

// Lists, classifies and then reads metadata, in that order, so the disk is asked for size and time
// only for files that are junk.
std::vector<std::pair<CleanupCategory, JunkFile>> walk_cache_target(const WalkTarget& target)
{
    std::vector<std::pair<CleanupCategory, JunkFile>> matches;
    // Follows links, since the target itself may be one; links found inside it are skipped.
    if (!platform::file_metadata(target.path, platform::FollowLinks::Yes)) return matches;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    list_dir_entries(target.path, target.depth, files, dirs);

    std::vector<std::vector<std::string>> below(dirs.size());
    // Each subfolder fills its own slot, so no lock is needed and the joined order does not depend
    // on thread timing. With a target depth of 0 there are no subfolders, so the subtraction never
    // wraps.
    parallel::for_each_index(dirs.size(),
                      [&](std::size_t i) { collect_files_recursive(dirs[i], target.depth - 1, below[i]); });
    for (auto& list : below)
        files.insert(files.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));

    std::vector<std::optional<CleanupCategory>> categories(files.size());
    parallel::for_each_index(files.size(), [&](std::size_t i) {
        std::string scratch;
        scratch.reserve(kStartingPathBytes);
        // Rules see the path as valid text, while the raw listed path is kept for reading
        // metadata.
        categories[i] = classify_junk_path(listed_text(files[i]), scratch);
    });

    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!categories[i]) continue;
        std::string text = listed_text(files[i]);
        // The key is built before the text is moved into the record below.
        if (!seen.insert(ascii_lower_key(text)).second) continue;
        if (auto file = walked_junk_file(files[i], std::move(text), *categories[i]))
            matches.emplace_back(*categories[i], std::move(*file));
    }
    return matches;
}

// Runs in stages: read the table, build folder paths, classify in parallel, then add what the
// folder walk finds. A failed open or read, or a cancel noticed by the end of the read, returns an
// error; a later cancel cuts the remaining work short and keeps the matches already found.
std::expected<DeepDriveResult, std::string> deep_scan_drive_mft(char letter, const host::App& app,
                                                                DeepInstant scan_start)
{
    const auto pass_start = deep_now();
    const std::string drive = fmt::format("{}:", letter);
    std::vector<StageDuration> stages;

    emit_deep_junk_progress(app, "mft", drive, "正在读取 NTFS 主文件表", 0, 0, scan_start);
    const auto mft_start = deep_now();
    // The volume closes when it goes out of scope, on every way out.
    auto volume = ntfs::open_ntfs_volume(letter);
    if (!volume) return std::unexpected(volume.error());
    auto output = ntfs::read_mft_records(*volume, [&](std::uint64_t handled) {
        if (DEEP_JUNK_SCAN_CANCELLED.load()) return ntfs::ReadControl::Stop;
        emit_deep_junk_progress(app, "mft", drive, fmt::format("正在读取 NTFS 主文件表，已检查 {} 条记录", handled),
                                handled, 0, scan_start);
        return ntfs::ReadControl::Continue;
    });
    if (!output) return std::unexpected(output.error());
    // A reference into the read result, which must therefore outlive every use of the entries
    // below.
    const std::vector<ntfs::MftEntry>& entries = output->entries;
    DeepDriveStats stats;
    stats.drive_letter = drive;
    stats.file_system = "NTFS";
    stats.backend = "mft";
    stats.mft_fragments = output->mft_fragments;
    stats.mft_io_ms = output->mft_io_ms;
    stats.mft_parse_ms = output->mft_parse_ms;
    record_outer_stage(stages, "mft", mft_start);
    // Catches a cancel made during or just after the read, before any path is built from the
    // table.
    if (DEEP_JUNK_SCAN_CANCELLED.load()) return std::unexpected(std::string(kDeepScanCancelled));

    // Paths only for folders that hold a file, and (on the way) their ancestors.
    emit_deep_junk_progress(app, "path", drive, "正在重建候选文件路径", entries.size(), 0, scan_start);
    const auto path_start = deep_now();
    // Built once and then only read, by all blocks at the same time.
    const ntfs::MftFolderPaths folder_paths(entries, letter);
    record_outer_stage(stages, "path", path_start);

    const auto filter_start = deep_now();
    // Rounds up: 16385 entries give 2 blocks, and an empty table gives 0.
    const std::size_t blocks = (entries.size() + kBlockEntries - 1) / kBlockEntries;
    std::vector<std::vector<Candidate>> per_block(blocks);
    parallel::for_each_index(blocks,
                      [&](std::size_t block) { per_block[block] = classify_mft_chunk(entries, block, folder_paths); });
    std::vector<Candidate> candidates;
    {
        // Merging in block order keeps the first record of each path, ignoring ASCII case. The
        // scope frees the set before the records are built.
        std::unordered_set<std::string> seen;
        for (auto& block : per_block)
            for (auto& candidate : block)
                if (seen.insert(ascii_lower_key(candidate.path)).second) candidates.push_back(std::move(candidate));
    }
    record_outer_stage(stages, "filter", filter_start);
    emit_deep_junk_progress(app, "filter", drive, fmt::format("规则筛选完成：{} 个候选文件", candidates.size()),
                            entries.size(), candidates.size(), scan_start);

    if (candidates.empty()) {
        stats.stage_durations = std::move(stages);
        stats.total_duration_ms = elapsed_ms_since(pass_start);
        return DeepDriveResult{std::move(stats), {}};
    }

    std::vector<std::pair<CleanupCategory, JunkFile>> matches;
    matches.reserve(candidates.size());
    for (auto& candidate : candidates) {
        const auto& entry = entries[candidate.position];
        JunkFile file;
        // Takes the path out of the candidate; the remaining fields come from the table entry, so
        // no file is opened.
        file.path = std::move(candidate.path);
        file.name = entry.name;
        file.size = entry.size;
        file.modified_time = entry.modified;
        file.category = candidate.category;
        matches.emplace_back(candidate.category, std::move(file));
    }

    const auto walk_start = deep_now();
    std::unordered_set<std::string> seen;
    // Seeded with the table's paths, so a file found both ways keeps its table record and the walk
    // adds only new ones.
    for (const auto& match : matches) seen.insert(ascii_lower_key(match.second.path));
    emit_deep_junk_progress(app, "walkdir", drive, "正在补扫系统缓存目录，兜底 MFT 未覆盖的文件", matches.size(),
                            matches.size(), scan_start);
    // No target list means a cancel; the walk is skipped and the table's matches are still
    // returned.
    if (auto targets = build_walk_targets(fmt::format("{}:\\", letter))) {
        std::vector<std::vector<std::pair<CleanupCategory, JunkFile>>> walked(targets->size());
        parallel::for_each_index(targets->size(),
                          [&](std::size_t i) { walked[i] = walk_cache_target((*targets)[i]); });
        for (auto& list : walked)
            for (auto& match : list)
                if (seen.insert(ascii_lower_key(match.second.path)).second) matches.push_back(std::move(match));
    }
    record_outer_stage(stages, "walkdir", walk_start);

    // Sorted only after the merge, because walked files were appended behind the table's.
    sort_matches_by_path(matches);
    stats.matched_file_count = matches.size();
    // Summed over the merged list, so a path found by both the table and the walk counts once.
    for (const auto& match : matches) stats.matched_size += match.second.size;
    emit_deep_junk_progress(app, "result", drive, fmt::format("{} 盘候选结果整理完成", drive), matches.size(),
                            matches.size(), scan_start);
    stats.stage_durations = std::move(stages);
    stats.total_duration_ms = elapsed_ms_since(pass_start);
    return DeepDriveResult{std::move(stats), std::move(matches)};
}

}  // namespace tolvaskern::scanner
