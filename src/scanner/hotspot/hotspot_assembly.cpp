/*
 * Picks the folders to show from sizes already measured and gives them small trees of their
 * largest subfolders. For the full scan, the folder map is first indexed by parent; a heap then
 * yields the largest candidate, which is either replaced by its indexed subfolders or accepted,
 * and the children are filled in from the same index once the list is settled. The AppData path
 * has no index and searches the flat item list by depth and parent at each level.
 */
#include "scanner/hotspot/hotspot_assembly.h"

#include "platform/win_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tolvaskern::scanner {
namespace {

struct ChildEntry {
    std::string path;
    DirStats stats;
    std::uint8_t depth = 0;
};
using ChildrenIndex = std::unordered_map<std::string, std::vector<ChildEntry>>;

// Maps a parent's path to those of its subfolders that pass the filters. A folder dropped here can
// come up neither as a replacement nor as a child, but the totals of the folders above it are left
// as they were.
ChildrenIndex build_children_index(const FolderMap& folder_map, const HotspotScanOptions& options,
                                   std::string_view root)
{
    ChildrenIndex index;
    index.reserve(folder_map.size());
    for (const auto& [path, stats] : folder_map) {
        if (stats.total_size < options.size_threshold) continue;
        auto parent = platform::path_parent(path);
        if (!parent) continue;
        if (options.ignore_system_dirs && (is_huge_system_dir(path) || is_ignorable_system_dir(path))) continue;
        // Unlike the test above, this one applies even when `ignore_system_dirs` is off.
        if (is_meaningless_system_dir(path)) continue;
        index[*parent].push_back({path, stats, depth_below(path, root)});
    }
    for (auto& [parent, list] : index)
        std::ranges::stable_sort(list, [](const ChildEntry& a, const ChildEntry& b) {
            return a.stats.total_size > b.stats.total_size;
        });
    return index;
}

// `limit` is a depth below the drive root, not a number of levels below `path`. The index lists
// are sorted largest first, so stopping at the third fitting entry keeps the three largest.
std::vector<HotspotNode> children_from_index(const std::string& path, unsigned limit, const ChildrenIndex& index)
{
    std::vector<HotspotNode> children;
    auto list = index.find(path);
    if (list == index.end()) return children;
    for (const auto& entry : list->second) {
        if (entry.depth > limit) continue;
        auto node = classify_hotspot_node(entry.path, entry.stats, entry.depth, true);
        if (entry.depth < limit) node.children = children_from_index(entry.path, limit, index);
        children.push_back(std::move(node));
        if (children.size() == 3) break;
    }
    return children;
}

// std::priority_queue puts the element that compares greatest on top, so a "less than" on size
// makes the largest folder come out first.
struct SmallerFirst {
    bool operator()(const HotspotNode& a, const HotspotNode& b) const { return a.total_size < b.total_size; }
};

void sort_largest_first(std::vector<HotspotNode>& nodes)
{
    std::ranges::stable_sort(nodes, [](const HotspotNode& a, const HotspotNode& b) { return a.total_size > b.total_size; });
}

}  // namespace

std::vector<HotspotNode> expand_hotspots(const FolderMap& folder_map, std::vector<HotspotNode> candidates,
                                         const HotspotScanOptions& options)
{
    const std::string root = fmt::format("{}:\\", options.drive_letter);
    const ChildrenIndex index = build_children_index(folder_map, options, root);
    // Candidates come from the caller and have not passed the index filters, so ignorable ones are
    // removed before they can take a place.
    if (options.ignore_system_dirs)
        std::erase_if(candidates, [](const HotspotNode& node) { return is_ignorable_system_dir(node.path); });

    std::priority_queue<HotspotNode, std::vector<HotspotNode>, SmallerFirst> heap(SmallerFirst{}, std::move(candidates));
    std::vector<HotspotNode> output;
    std::unordered_set<std::string> seen;
    while (!heap.empty() && output.size() < options.top_n) {
        HotspotNode node = heap.top();
        heap.pop();
        // A protected folder is opened up just when system folders are to be ignored. Others are
        // opened above 20 GiB or at depth 0 or 1: a 2 GiB folder directly under the root gives way
        // to its subfolders, while one at depth 2 stays.
        const bool expand = node.is_protected
                                ? options.ignore_system_dirs
                                : node.total_size > kExpandAboveBytes || node.depth <= 1;
        if (expand) {
            auto list = index.find(node.path);
            if (list != index.end() && !list->second.empty()) {
                // The node gives way to its subfolders, which compete for its place.
                for (const auto& entry : list->second)
                    if (!seen.contains(entry.path))
                        heap.push(classify_hotspot_node(entry.path, entry.stats, entry.depth, true));
                continue;
            }
        }
        // A folder can be queued twice, as a candidate and again through its expanded parent; the
        // insert fails for the second copy, which is dropped without using up a place.
        if (seen.insert(node.path).second) output.push_back(std::move(node));
    }
    for (auto& node : output) {
        const unsigned extra = options.max_depth == 0 ? 0 : static_cast<unsigned>(options.max_depth - 1);
        // With `max_depth` 3, a node at depth 2 gets limit 4, so two levels of children;
        // `max_depth` 0 or 1 gives none. The cap matches the depth field, which saturates at 255.
        const unsigned limit = std::min<unsigned>(node.depth + extra, 255);
        node.children = children_from_index(node.path, limit, index);
    }
    return output;
}

// Recursion ends once `wanted_depth` passes `depth_limit`. Subtrees are built before the cut to
// three, because the order is known only after all matching items are collected.
std::vector<HotspotNode> build_appdata_children(std::string_view path, std::size_t wanted_depth,
                                                std::size_t depth_limit, const std::vector<AppDataItem>& items)
{
    std::vector<HotspotNode> children;
    if (depth_limit < wanted_depth) return children;
    for (const auto& item : items) {
        if (!is_appdata_child_of(item, wanted_depth, path)) continue;
        auto node = classify_hotspot_node(item.path, item.stats,
                                          static_cast<std::uint8_t>(std::min<std::size_t>(item.depth, 255)), false);
        node.children = build_appdata_children(item.path, wanted_depth + 1, depth_limit, items);
        children.push_back(std::move(node));
    }
    sort_largest_first(children);
    if (children.size() > 3) children.resize(3);
    return children;
}

std::vector<HotspotNode> assemble_appdata_tree(const std::vector<AppDataItem>& items, const HotspotScanOptions& options)
{
    std::vector<HotspotNode> top;
    for (const auto& item : items) {
        if (item.depth != 1) continue;
        auto node = classify_hotspot_node(item.path, item.stats, 1, false);
        // With `max_depth` 3 the limit is 4, so children are taken from depths 2, 3 and 4.
        node.children = build_appdata_children(item.path, 2, options.max_depth + 1, items);
        top.push_back(std::move(node));
    }
    sort_largest_first(top);
    if (top.size() > options.top_n) top.resize(options.top_n);
    return top;
}

}  // namespace tolvaskern::scanner
