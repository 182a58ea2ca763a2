// The deep scan's directory walk: for drives whose master file table is not read.
#include "scanner/junk/deep_junk.h"
#include "scanner/junk/deep_junk_classifier.h"
#include "scanner/junk/deep_junk_files.h"

#include "platform/fs.h"
#include "platform/win_path.h"

#include <fmt/format.h>

#include <unordered_set>

namespace tolvaskern::scanner {

// Some entries lie inside others, such as Windows\Logs\WindowsUpdate under Windows\Logs. The walk
// drops files it meets twice, so overlaps cost time but do not count a file double. Existence is
// not checked here.
std::vector<std::string> deep_scan_target_dirs(std::string_view root)
{
    static constexpr std::string_view kRelative[] = {
        "Windows\\Temp",
        "Windows\\Prefetch",
        "Windows\\SoftwareDistribution\\Download",
        "Windows\\SoftwareDistribution\\DeliveryOptimization",
        "Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache",
        "Windows\\Logs",
        "Windows\\Minidump",
        "Windows.old",
        "$Windows.~BT",
        "$Windows.~WS",
        "ProgramData\\Microsoft\\Windows\\WER",
        "ProgramData\\Microsoft\\Windows Defender\\LocalCopy",
        "ProgramData\\Microsoft\\Windows Defender\\Support",
        "ProgramData\\Microsoft\\Windows Defender\\Scans\\History\\Service",
        "Windows\\ServiceProfiles\\LocalService\\AppData\\Local\\FontCache",
        "Windows\\Installer\\$PatchCache$",
        "Windows\\System32\\d3d_cache",
        "Windows\\SystemTemp",
        "Windows\\Logs\\WindowsUpdate",
        "Windows\\ServiceProfiles\\LocalService\\AppData\\Local\\Packages\\Microsoft.WindowsStore_8wekyb3d8bbwe\\LocalCache",
        "Windows\\Panther",
        "Windows\\Performance\\WinSAT",
        "Windows\\ServiceProfiles\\LocalService\\AppData\\Local\\Temp",
        "ProgramData\\USOShared\\Logs",
        "ProgramData\\NVIDIA Corporation\\NV_Cache",
        "ProgramData\\NVIDIA\\Downloader",
    };
    std::vector<std::string> targets;
    targets.reserve(std::size(kRelative));
    for (auto relative : kRelative) targets.push_back(platform::join_path(root, relative));
    return targets;
}

// Walks the fixed folders and each user's AppData\Local, classifies every new file by its path and
// gathers the matches with their totals. Progress events report time since scan_start, while the
// drive's own duration runs from drive_start.
DeepDriveResult deep_scan_drive_walk(char letter, const host::App& app, DeepInstant scan_start,
                                     std::string_view file_system, std::optional<std::string> warning)
{
    const auto drive_start = deep_now();
    const std::string drive = fmt::format("{}:", letter);
    // The trailing backslash matters: on Windows "C:" alone means the current directory of that
    // drive, not its root.
    const std::string root = fmt::format("{}:\\", letter);
    std::vector<std::pair<CleanupCategory, JunkFile>> matches;
    std::unordered_set<std::string> visited;

    // The message is the same whichever reason sent the drive here.
    emit_deep_junk_progress(app, "walkdir", drive, "当前分区不是 NTFS，正在遍历明确的缓存目录", 0, 0, scan_start);

    auto targets = deep_scan_target_dirs(root);
    const std::string users = platform::join_path(root, "Users");
    // A drive without a readable Users folder simply adds no targets; profiles lacking
    // AppData\Local are dropped by the metadata check below.
    if (auto listing = platform::list_folder(users)) {
        for (const auto& entry : *listing)
            if (entry.kind == platform::EntryKind::Folder)
                targets.push_back(platform::join_path(platform::join_path(users, entry.name), "AppData\\Local"));
    }

    std::string scratch;
    for (const auto& target : targets) {
        // Cancelling ends the loop but not the function: the matches found so far are still
        // sorted, reported and returned, so the caller has to check the flag itself.
        if (DEEP_JUNK_SCAN_CANCELLED.load()) break;
        if (!platform::file_metadata(target, platform::FollowLinks::Yes)) continue;
        platform::WalkOptions options;
        // The depth counts from each target rather than from the drive root, so a nested target
        // can reach files that the walk of its parent folder stops short of.
        options.max_depth = static_cast<std::size_t>(DEEP_SCAN_MAX_DEPTH.load());
        options.follow = platform::FollowLinks::No;
        options.list_ahead = true;
        (void)platform::walk(target, options, [&](const platform::WalkEntry& item) {
            // An entry that cannot be read is passed over, and the rest of the target is still
            // walked.
            if (item.error) return platform::WalkControl::Continue;
            if (DEEP_JUNK_SCAN_CANCELLED.load()) return platform::WalkControl::Stop;
            // Folders, links (never descended) and devices are not junk files.
            if (item.kind != platform::EntryKind::File) return platform::WalkControl::Continue;
            const std::string path = listed_text(item.path);
            // Recorded before classification, so a file reached again through an overlapping
            // target is skipped whether or not it matched. The key ignores ASCII case, so
            // differently cased spellings of one path count once.
            if (!visited.insert(ascii_lower_key(path)).second) return platform::WalkControl::Continue;
            const auto category = classify_junk_path(path, scratch);
            if (!category) return platform::WalkControl::Continue;
            auto file = walked_junk_file(item.path, path, *category);
            // A file for which no record could be made is left out of both the count and the size.
            if (file) matches.emplace_back(*category, std::move(*file));
            return platform::WalkControl::Continue;
        });
    }

    // Targets are walked in list order, so sorting is what makes the matches come out in path
    // order.
    sort_matches_by_path(matches);
    emit_deep_junk_progress(app, "result", drive, fmt::format("{} 盘常规遍历完成", drive), matches.size(),
                            matches.size(), scan_start);

    DeepDriveResult result;
    result.stats.drive_letter = drive;
    result.stats.file_system = std::string(file_system);
    result.stats.backend = "walkdir";
    result.stats.matched_file_count = matches.size();
    for (const auto& match : matches) result.stats.matched_size += match.second.size;
    result.stats.warning = std::move(warning);
    result.stats.total_duration_ms = elapsed_ms_since(drive_start);
    // Moved last, because the count and size above still read the vector.
    result.matches = std::move(matches);
    return result;
}

}  // namespace tolvaskern::scanner
