/*
 * Finds the files whose size differs between two snapshots. Files come from the shard files next
 * to a snapshot when that folder exists, otherwise from the list inside the snapshot.
 * compare_file_shards pairs old and new sizes by path and hands them to push_top_change, which
 * counts the changes and keeps a short sorted list of the largest. Folder arguments first go
 * through trim_growth_path, because the prefix tests rely on a key without a trailing slash. A
 * shard that fails to read ends the call with its error instead of a partial result.
 */
#include "disk_growth/file_changes.h"

#include "disk_growth/growth.h"
#include "platform/fs.h"
#include "support/try.h"

#include <algorithm>
#include <unordered_map>

namespace tolvaskern::disk_growth {
namespace {

// The sizes are unsigned, so the smaller is subtracted from the larger to avoid wrapping: 5 and 8
// give 3 in either order.
std::uint64_t size_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Order of TopFileChanges: larger difference first, then path ascending.
bool before(std::uint64_t difference_a, std::string_view path_a, std::uint64_t difference_b, std::string_view path_b)
{
    if (difference_a != difference_b) return difference_a > difference_b;
    return path_a < path_b;
}

bool has_shards(const std::string& snapshot_path)
{
    // Only the success of the lookup counts, so a lookup that fails for whatever reason sends the
    // callers to the inline list.
    return platform::file_metadata(shard_folder_of(snapshot_path), platform::FollowLinks::Yes).has_value();
}

}  // namespace

std::string trim_growth_path(std::string_view path)
{
    // A normalised "c:/" becomes "c:", so callers can append one "/" and get a correct prefix for
    // drive roots as well as for other folders.
    std::string key = normalize_growth_path(path);
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

std::expected<std::vector<FileSnapshotEntry>, std::string>
read_directory_files(const std::string& snapshot_path, const DiskSnapshot& snapshot, std::string_view directory)
{
    const std::string key = trim_growth_path(directory);
    std::vector<FileSnapshotEntry> files;
    if (!has_shards(snapshot_path)) {
        for (const auto& entry : snapshot.file_entries)
            if (parent_key(entry.path) == key) files.push_back(entry);
        return files;
    }
    // The shard number comes from the folder's key and not from the file paths, which is why a
    // single read covers the whole folder.
    const std::string shard = shard_file_path(shard_folder_of(snapshot_path), file_shard_index(key));
    // Only lines whose parent is exactly this folder: another folder may share the shard.
    auto lines = TRY(read_file_shard(shard, key));
    const std::string prefix = key + "/";
    for (auto& [file_key, value] : lines) {
        // With the key "c:/data", "c:/data/a.txt" is kept. "c:/database/a.txt" fails the prefix
        // test because of the added slash, and "c:/data/sub/b.txt" is dropped for its second slash
        // after the prefix.
        if (!file_key.starts_with(prefix) || file_key.find('/', prefix.size()) != std::string::npos) continue;
        files.push_back({file_key, value.size, value.modified});
    }
    return files;
}

void push_top_change(TopFileChanges& top, std::string path, std::uint64_t old_size, std::uint64_t new_size,
                     std::int64_t modified)
{
    // A missing file is passed as size 0, so an empty file that appears or disappears is not a
    // change here.
    if (old_size == new_size) return;
    // Counted before the limit is applied, so the total includes changes that are not kept.
    ++top.total;
    const std::uint64_t difference = size_difference(old_size, new_size);
    // The list is sorted, so its last element is the one to beat. With a limit of 2 and
    // differences 90 and 40 held, 30 is turned away, while 60 replaces 40. The limit must be at
    // least 1, because back() needs an element.
    if (top.changes.size() >= top.limit) {
        const auto& last = top.changes.back();
        if (!before(difference, path, size_difference(last.old_size, last.new_size), last.path)) return;
        top.changes.pop_back();
    }
    // The searched value 0 is a placeholder that the comparison ignores. The search finds the
    // first held change that does not come before the new one, so inserting there keeps the order.
    auto at = std::lower_bound(top.changes.begin(), top.changes.end(), 0, [&](const FileSizeChange& held, int) {
        return before(size_difference(held.old_size, held.new_size), held.path, difference, path);
    });
    top.changes.insert(at, FileSizeChange{std::move(path), old_size, new_size, modified});
}

std::expected<TopFileChanges, std::string> compare_file_shards(const std::string& older_path, const DiskSnapshot& older,
                                                               const std::string& newer_path, const DiskSnapshot& newer,
                                                               std::string_view directory, std::size_t limit)
{
    const std::string key = trim_growth_path(directory);
    const std::string prefix = key + "/";
    TopFileChanges top;
    top.limit = limit == 0 ? 1 : limit;
    // Shards with the same number are compared with each other, so a path has to fall into the
    // same shard number in both snapshots.
    if (has_shards(older_path) && has_shards(newer_path)) {
        const std::string older_folder = shard_folder_of(older_path);
        const std::string newer_folder = shard_folder_of(newer_path);
        for (std::size_t shard = 0; shard < kShardCount; ++shard) {
            auto before_map = TRY(read_file_shard(shard_file_path(older_folder, shard), prefix));
            auto after_map = TRY(read_file_shard(shard_file_path(newer_folder, shard), prefix));
            for (auto& [path, value] : after_map) {
                std::uint64_t old_size = 0;
                if (auto found = before_map.find(path); found != before_map.end()) {
                    old_size = found->second.size;
                    // Removing matched files leaves just the deleted ones in the map. The loop
                    // after this one reports those with new size 0 and their last known
                    // modification time.
                    before_map.erase(found);
                }
                push_top_change(top, path, old_size, value.size, value.modified);
            }
            for (auto& [path, value] : before_map) push_top_change(top, path, value.size, 0, value.modified);
        }
        return top;
    }
    std::unordered_map<std::string, ShardFileValue> before_map;
    for (const auto& entry : older.file_entries) {
        std::string file_key = normalize_growth_path(entry.path);
        // If a normalised path occurs twice in the older list, the later entry wins.
        if (file_key.starts_with(prefix)) before_map.insert_or_assign(std::move(file_key), ShardFileValue{entry.size, entry.modified});
    }
    for (const auto& entry : newer.file_entries) {
        std::string file_key = normalize_growth_path(entry.path);
        if (!file_key.starts_with(prefix)) continue;
        std::uint64_t old_size = 0;
        if (auto found = before_map.find(file_key); found != before_map.end()) {
            old_size = found->second.size;
            before_map.erase(found);
        }
        push_top_change(top, std::move(file_key), old_size, entry.size, entry.modified);
    }
    for (auto& [path, value] : before_map) push_top_change(top, path, value.size, 0, value.modified);
    return top;
}

}  // namespace tolvaskern::disk_growth
