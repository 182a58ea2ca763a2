/*
 * Measures folders by walking the tree and adding each accepted file to the row of its direct
 * parent, then folding the rows upward so that a folder's total includes its subfolders. Root
 * totals are summed separately during the walk. The file callback updates shared rows without a
 * lock, so it needs walk_parallel to call it one at a time.
 */
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/hotspot/hotspot_classify.h"

#include <algorithm>
#include <chrono>

namespace tolvaskern::scanner {
namespace {

// Times before the clock's epoch become 0, the value also used when times are not collected.
std::int64_t millis_since_1970(platform::FileTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::size_t separators(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '\\')); }

// Every path below the root is the root's text joined with names by "\", so a folder's level
// is its separator count less that of the root's direct children, and its parent is the text
// before its last separator.
void fold_upward(FolderMap& folders, std::size_t first_level_separators)
{
    // Paths are gathered by level first, because the folding inserts into the map and must not do
    // so while iterating over it.
    std::vector<std::vector<std::string>> levels;
    for (const auto& [path, stats] : folders) {
        const std::size_t count = separators(path);
        if (count < first_level_separators) continue;
        const std::size_t level = count - first_level_separators + 1;
        if (levels.size() <= level) levels.resize(level + 1);
        levels[level].push_back(path);
    }
    // Runs from the deepest level to level 2; level 1 is not folded, since the root's totals
    // already hold every counted file. For one file in "C:\a\b\c", the row at level 3 goes into
    // "C:\a\b" and then into "C:\a".
    for (std::size_t level = levels.size(); level-- > 2;) {
        for (std::size_t i = 0; i < levels[level].size(); ++i) {
            const std::string& path = levels[level][i];
            const DirStats row = folders.at(path);
            std::string parent = path.substr(0, path.rfind('\\'));
            auto [slot, inserted] = folders.try_emplace(parent, row);
            // A parent without files of its own has no row yet. It starts with the child's figures
            // and joins the next level's list, or its total would never travel further up.
            if (inserted) levels[level - 1].push_back(std::move(parent));
            else slot->second.add(row);
        }
    }
}

}  // namespace

FolderWalkResult parallel_walk_directory_sizes(std::string_view root_path, std::uint8_t walk_max_depth,
                                               bool collect_modified_times, const std::atomic<bool>& cancel_flag,
                                               bool skip_huge_system_dirs)
{
    FolderWalkResult result;
    platform::WalkOptions options;
    options.max_depth = walk_max_depth;
    options.follow = platform::FollowLinks::No;
    options.metadata = true;

    // Entries removed from a listing are neither entered nor counted, so their bytes are missing
    // from all totals, the root's included.
    const platform::FolderFilter filter = [skip_huge_system_dirs](std::vector<platform::WalkEntry>& listing) {
        std::erase_if(listing, [&](const platform::WalkEntry& entry) {
            if (entry.error) return true;
            if (skip_huge_system_dirs && is_huge_system_dir_name(entry.name)) return true;
            return is_hidden_or_system_file_name(entry.name);
        });
    };

    // Consecutive files mostly share a folder: keep the last row found.
    std::string last_parent;
    // Points into the map, so FolderMap must keep its elements in place when new ones are
    // inserted.
    DirStats* last_row = nullptr;
    (void)platform::walk_parallel(root_path, options, filter, [&](const platform::WalkEntry& entry) {
        if (cancel_flag.load(std::memory_order_relaxed)) return platform::WalkControl::Stop;
        if (entry.error || !entry.metadata || entry.metadata->kind != platform::EntryKind::File)
            return platform::WalkControl::Continue;
        if (entry.depth == 0) return platform::WalkControl::Continue;  // a root that is a file
        const std::uint64_t size = entry.metadata->size;
        const std::int64_t modified = collect_modified_times ? millis_since_1970(entry.metadata->last_write_time) : 0;
        const DirStats file{size, 1, modified};
        result.root_stats.add(file);
        if (entry.depth == 1) return platform::WalkControl::Continue;  // directly in the root
        const std::string_view parent = std::string_view(entry.path).substr(0, entry.path.rfind('\\'));
        if (!last_row || parent != last_parent) {
            last_parent.assign(parent);
            last_row = &result.folders[last_parent];
        }
        last_row->add(file);
        return platform::WalkControl::Continue;
    });

    // Joining a dummy name gives the separator count of a direct child whether or not the root
    // ends in "\": 1 for "C:\", 2 for "D:\data". After a cancelled walk, the partial rows are
    // folded as well.
    fold_upward(result.folders, separators(platform::join_path(root_path, "x")));
    return result;
}

}  // namespace tolvaskern::scanner
