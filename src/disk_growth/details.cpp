/*
 * Compares a drive's two newest snapshots and answers with pages of changed folders or files, or
 * with a nested tree for export. Each request loads the pair again and keeps nothing between
 * calls, so paging relies on the changes coming out in the same order each time. Folder pages and
 * the tree work on in-memory indexes of the folder records; file pages read the file lists stored
 * with the snapshots. Sizes are unsigned, differences signed, and a side without a record counts
 * as absent or as size 0.
 */
#include "disk_growth/details.h"

#include "support/parallel.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tolvaskern::disk_growth {
namespace {

struct SnapshotPair {
    LoadedSnapshot current;
    LoadedSnapshot previous;
};

// The drive's two newest readable snapshots, or nothing with fewer than two.
std::expected<std::optional<SnapshotPair>, std::string> load_pair(const std::optional<std::string>& drive_letter,
                                                                  std::string& letter)
{
    // The letter is handed out before any snapshot is loaded, so that callers can name the drive
    // in their message when fewer than two snapshots exist.
    letter = TRY(resolve_growth_drive(drive_letter));
    const auto location = TRY(snapshot_location(letter));
    auto pair = TRY(load_two_latest_snapshots(location));
    if (!pair) return std::nullopt;
    // The order matters: the first of the loaded pair becomes the current snapshot and the second
    // the previous one. Swapping them would turn growth into shrinkage.
    return SnapshotPair{std::move(pair->first), std::move(pair->second)};
}

// The two snapshots' indexes, built side by side.
std::pair<SnapshotIndex, SnapshotIndex> build_indexes(const SnapshotPair& pair)
{
    std::pair<SnapshotIndex, SnapshotIndex> out;
    // Each of the two tasks reads its own snapshot and writes its own half of the result, so they
    // need no lock. The previous index comes first in the returned pair, the reverse of the member
    // order in SnapshotPair.
    parallel::for_each_index(2, [&](std::size_t i) {
        if (i == 0) out.first = build_snapshot_index(pair.previous.snapshot.entries);
        else out.second = build_snapshot_index(pair.current.snapshot.entries);
    });
    return out;
}

struct Paging {
    std::uint64_t offset = 0;
    std::uint64_t limit = kDefaultPageSize;
};

// A limit of 0 is raised to 1 and a large one is cut to kMaxPageSize, so a page can always move
// forward. The offset is not bounded here; page_of() answers one past the end with an empty page.
Paging paging(std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit)
{
    return {offset.value_or(0), std::clamp<std::uint64_t>(limit.value_or(kDefaultPageSize), 1, kMaxPageSize)};
}

// The path is compared along with the difference, so changes of equal size do not trade places
// between two page requests.
void sort_changes(std::vector<GrowthChange>& changes)
{
    std::sort(changes.begin(), changes.end(), [](const GrowthChange& a, const GrowthChange& b) {
        return change_order(a.diff, a.path, b.diff, b.path);
    });
}

// The changes given may be only the leading part of the full list, while total counts all of them.
// They must reach from the first change up to the end of the wanted page, because the offset is
// applied here and not by the caller.
ChangePage page_of(std::string key, const SnapshotPair& pair, std::vector<GrowthChange> changes, std::uint64_t total,
                   Paging paging)
{
    ChangePage page;
    page.path = std::move(key);
    page.previous_scan_time = pair.previous.snapshot.date;
    page.current_scan_time = pair.current.snapshot.date;
    page.offset = paging.offset;
    if (paging.offset < changes.size()) {
        const auto end = std::min<std::uint64_t>(changes.size(), paging.offset + paging.limit);
        page.entries.assign(std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(paging.offset)),
                            std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    page.total = total;
    // Compared with the total and not with the changes at hand, which may be fewer. With offset
    // 100, 50 entries returned and a total of 180, 150 < 180 means there is more.
    page.has_more = paging.offset + page.entries.size() < total;
    return page;
}

json node_to_json(const GrowthTreeNode& node)
{
    json children = json::array();
    for (const auto& child : node.children) children.push_back(node_to_json(child));
    return json{{"path", node.path},         {"name", node.name},         {"old_size", node.old_size},
                {"new_size", node.new_size}, {"diff", node.diff},         {"modified", node.modified},
                {"level", to_string(node.level)}, {"children", std::move(children)}};
}

// Shared by all the requested paths of one export: budget is what remains for the whole tree, so a
// large first path can leave little or nothing for later ones. The indexes are held by reference
// and must outlive the context.
struct TreeContext {
    const SnapshotIndex& previous;
    const SnapshotIndex& current;
    std::size_t depth_limit = 3;
    std::size_t budget = kExportNodeBudget;
    bool truncated = false;
};

// Builds the node and, depth first, its changed children. A node pays for itself before its
// children do, so when the budget runs out a parent is kept with fewer children, never a child
// without its parent.
std::optional<GrowthTreeNode> build_tree_node(const std::string& path, std::uint64_t old_size, std::uint64_t new_size,
                                              std::int64_t modified, std::size_t depth, TreeContext& context)
{
    // A folder of unchanged size is left out with everything below it, even if changes inside it
    // cancel each other out. Testing this before the budget keeps such a folder from marking the
    // tree as truncated.
    if (old_size == new_size) return std::nullopt;
    if (context.budget == 0) {
        context.truncated = true;
        return std::nullopt;
    }
    --context.budget;
    GrowthTreeNode node;
    // Requested paths have depth 0, so a limit of 3 allows three levels below them and a limit of
    // 1 only their direct children. Stopping at the depth limit does not set truncated.
    if (depth < context.depth_limit) {
        for (const auto& change : collect_child_changes(path, context.previous, context.current))
            if (auto child = build_tree_node(change.path, change.old_size, change.new_size, change.modified, depth + 1,
                                             context))
                node.children.push_back(std::move(*child));
    }
    node.path = path;
    node.name = growth_entry_name(path);
    node.old_size = old_size;
    node.new_size = new_size;
    // The unsigned subtraction wraps and the cast brings the sign back: from 100 to 40 the result
    // is 2^64 - 60, which becomes -60.
    node.diff = static_cast<std::int64_t>(new_size - old_size);
    node.modified = modified;
    node.level = growth_level(old_size, new_size);
    return node;
}

std::uint64_t count_tree_nodes(const std::vector<GrowthTreeNode>& nodes)
{
    std::uint64_t count = nodes.size();
    for (const auto& node : nodes) count += count_tree_nodes(node.children);
    return count;
}

}  // namespace

json to_json(const ChangePage& page, std::string_view kind)
{
    json entries = json::array();
    for (const auto& change : page.entries) entries.push_back(to_json(change));
    json out{{"path", page.path},
             {"previous_scan_time", page.previous_scan_time},
             {"current_scan_time", page.current_scan_time},
             {"entries", std::move(entries)}};
    // The kind becomes part of the key names: "files" gives "total_changed_files" and
    // "returned_files".
    out[fmt::format("total_changed_{}", kind)] = page.total;
    out[fmt::format("returned_{}", kind)] = page.entries.size();
    out["offset"] = page.offset;
    out["has_more"] = page.has_more;
    return out;
}

json to_json(const ExportTree& tree)
{
    json nodes = json::array();
    for (const auto& node : tree.nodes) nodes.push_back(node_to_json(node));
    return json{{"nodes", std::move(nodes)}, {"total_nodes", tree.total_nodes}, {"truncated", tree.truncated}};
}

std::vector<GrowthChange> compare_file_lists(const std::vector<FileSnapshotEntry>& previous,
                                             const std::vector<FileSnapshotEntry>& current)
{
    // The keys are views into the two lists passed in, which spares copying each path; they hold
    // because both lists outlive this function's maps.
    std::unordered_map<std::string_view, SizeModified> before, after;
    std::vector<std::string_view> paths;
    // A path is collected only the first time it is seen, while a repeated one overwrites the
    // earlier size and time. The paths of the previous list come first, then those found only in
    // the current one, so each is compared once.
    for (const auto& entry : previous)
        if (before.insert_or_assign(entry.path, SizeModified{entry.size, entry.modified}).second) paths.push_back(entry.path);
    for (const auto& entry : current)
        if (after.insert_or_assign(entry.path, SizeModified{entry.size, entry.modified}).second &&
            !before.contains(entry.path))
            paths.push_back(entry.path);
    std::vector<GrowthChange> changes;
    for (auto path : paths) {
        auto old_value = before.find(path);
        auto new_value = after.find(path);
        // A missing side is passed as no value and not as size 0, which keeps a new or deleted
        // file apart from an empty one.
        auto change = build_growth_change(
            path, old_value == before.end() ? std::nullopt : std::optional(old_value->second),
            new_value == after.end() ? std::nullopt : std::optional(new_value->second));
        if (change) changes.push_back(std::move(*change));
    }
    return changes;
}

std::vector<GrowthChange> file_changes_from_records(std::vector<FileSizeChange> records)
{
    std::vector<GrowthChange> changes;
    changes.reserve(records.size());
    for (auto& record : records) {
        GrowthChange change;
        // The name is taken before the path is moved out of the record; the other way round it
        // would be made from a moved-from string.
        change.name = growth_entry_name(record.path);
        change.path = std::move(record.path);
        change.old_size = record.old_size;
        change.new_size = record.new_size;
        change.diff = static_cast<std::int64_t>(record.new_size - record.old_size);
        change.modified = record.modified;
        change.level = record.old_size == record.new_size ? GrowthLevel::Stable
                                                          : growth_level(record.old_size, record.new_size);
        changes.push_back(std::move(change));
    }
    return changes;
}

// A folder without a record in the snapshot is not deep, so load_file_changes() then stays with
// its empty result instead of searching the shards.
bool is_deep_directory(const std::vector<DiskSnapshotEntry>& records, std::string_view key)
{
    auto found = std::find_if(records.begin(), records.end(), [&](const DiskSnapshotEntry& record) { return record.path == key; });
    return found != records.end() && found->depth >= kGrowthDepthLimit;
}

std::expected<ChangePage, std::string> load_directory_changes(std::string_view path, std::optional<std::uint64_t> offset,
                                                              std::optional<std::uint64_t> limit,
                                                              const std::optional<std::string>& drive_letter)
{
    std::string letter;
    auto pair = TRY(load_pair(drive_letter, letter));
    if (!pair) return std::unexpected(fmt::format("至少完成两次 {} 盘全盘扫描后，才能查看目录变化明细", letter));
    std::string key = trim_growth_path(path);
    const auto [previous, current] = build_indexes(*pair);
    auto changes = collect_child_changes(key, previous, current);
    // Counted before the list is moved into page_of(), since the order in which arguments are
    // evaluated is not fixed.
    const std::uint64_t total = changes.size();
    return page_of(std::move(key), *pair, std::move(changes), total, paging(offset, limit));
}

std::expected<ChangePage, std::string> load_file_changes(std::string_view path, std::optional<std::uint64_t> offset,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& drive_letter)
{
    std::string letter;
    auto pair = TRY(load_pair(drive_letter, letter));
    if (!pair) return std::unexpected(fmt::format("至少完成两次 {} 盘全盘扫描后，才能查看文件级变化明细", letter));
    const auto& current = pair->current;
    const auto& previous = pair->previous;
    // Both snapshots need file data. With only one of them there would be nothing to compare
    // against, so the request ends with an error.
    if (!has_file_level_data(current.path, current.snapshot) || !has_file_level_data(previous.path, previous.snapshot))
        return std::unexpected(std::string("最近快照不包含文件级明细，请再完成一次全盘扫描后重试"));
    std::string key = trim_growth_path(path);
    const Paging page = paging(offset, limit);
    auto previous_files = TRY(read_directory_files(previous.path, previous.snapshot, key));
    auto current_files = TRY(read_directory_files(current.path, current.snapshot, key));
    auto changes = compare_file_lists(previous_files, current_files);
    std::uint64_t total = changes.size();
    // The search below the folder runs only when its own files show no change; one direct change
    // is enough to keep the answer to direct files.
    if (changes.empty() && is_deep_directory(current.snapshot.entries, key)) {
        // The deepest recorded level: its subfolders have no folder records, so look at their files.
        const std::uint64_t wanted = page.offset > std::numeric_limits<std::uint64_t>::max() - page.limit
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : page.offset + page.limit;
        auto top = TRY(compare_file_shards(previous.path, previous.snapshot, current.path, current.snapshot, key,
                                           static_cast<std::size_t>(std::min<std::uint64_t>(wanted, SIZE_MAX))));
        changes = file_changes_from_records(std::move(top.changes));
        // The list may now be cut at the wanted number, so the total comes from the shard
        // comparison and not from the size of the list.
        total = top.total;
    }
    sort_changes(changes);
    return page_of(std::move(key), *pair, std::move(changes), total, page);
}

std::expected<ExportTree, std::string> build_export_tree(const std::vector<std::string>& paths,
                                                         std::optional<std::uint64_t> max_depth,
                                                         const std::optional<std::string>& drive_letter)
{
    std::string letter;
    auto pair = TRY(load_pair(drive_letter, letter));
    ExportTree tree;
    // Fewer than two snapshots give an empty tree here, where the page functions report an error.
    if (!pair) return tree;
    const auto [previous, current] = build_indexes(*pair);
    // A depth of 0 is raised to 1 and anything above 3 is cut to 3, which is also the default.
    TreeContext context{previous, current, static_cast<std::size_t>(std::clamp<std::uint64_t>(max_depth.value_or(3), 1, 3))};
    for (const auto& requested : paths) {
        std::string key = trim_growth_path(requested);
        if (key.empty()) continue;
        auto old_value = previous.sizes.find(key);
        auto new_value = current.sizes.find(key);
        const std::uint64_t old_size = old_value == previous.sizes.end() ? 0 : old_value->second.size;
        const std::uint64_t new_size = new_value == current.sizes.end() ? 0 : new_value->second.size;
        // The time comes from the current snapshot where the folder is recorded there; for a
        // folder that has gone, the previous time is used.
        const std::int64_t modified = new_value != current.sizes.end()   ? new_value->second.modified
                                      : old_value != previous.sizes.end() ? old_value->second.modified
                                                                          : 0;
        // A path recorded in neither snapshot has size 0 on both sides and is dropped as
        // unchanged. Requested paths are not checked against each other: a folder given along with
        // its parent can appear twice, and uses up budget both times.
        if (auto node = build_tree_node(key, old_size, new_size, modified, 0, context)) tree.nodes.push_back(std::move(*node));
    }
    tree.total_nodes = count_tree_nodes(tree.nodes);
    tree.truncated = context.truncated;
    return tree;
}

}  // namespace tolvaskern::disk_growth
