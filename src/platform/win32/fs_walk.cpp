// Directory walks over FindFirstFileEx listings. A listing carries each entry's attributes,
// size, times and reparse tag, so metadata costs no call per entry (file ids stay 0 there).
#include "platform/fs.h"
#include "platform/walk_root.h"

#include "platform/win32/file_api.h"
#include "platform/win_path.h"
#include "support/parallel.h"
#include "support/try.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>

namespace tolvaskern::platform {

using namespace win32_detail;

namespace {

using FolderId = std::pair<std::uint64_t, std::uint64_t>;

WalkEntry entry_from(const std::string& folder, Found&& found, std::size_t depth, bool with_metadata)
{
    WalkEntry entry;
    // Joined before the name is moved out of the listing entry; the other way round the path would
    // be built from a moved-from string.
    entry.path = join_path(folder, found.name);
    entry.name = std::move(found.name);
    entry.kind = found.kind;
    entry.depth = depth;
    if (with_metadata) entry.metadata = std::move(found.metadata);
    return entry;
}

std::expected<std::vector<Found>, Win32Error> listing(const std::string& folder, bool sorted)
{
    // A failed listing passes through untouched, so both walks get the error and turn it into an
    // entry for the visitor.
    auto names = find_entries(folder);
    if (names && sorted)
        std::ranges::sort(*names, [](const Found& a, const Found& b) { return a.name < b.name; });
    return names;
}

// Depth-first walk by recursion. It keeps references to the options and the visitor, so both must
// outlive it, and enter() has to run before descend() for the root to take part in loop detection.
class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkControl(const WalkEntry&)>& visit)
        : options_(options), visit_(visit) {}

    // Returns false when the visitor asked to stop.
    bool descend(const std::string& folder, std::size_t depth)
    {
        auto names = listing(folder, options_.sort_by_name);
        if (!names) {
            // The folder was already visited by the caller, so an unreadable one is reported a
            // second time, now with the error. The depth passed in belongs to the folder's
            // entries, hence one less: a root that cannot be listed reports depth 0.
            WalkEntry failed{folder, path_file_name(folder), EntryKind::Folder, depth - 1, std::nullopt, names.error()};
            return visit_(failed) != WalkControl::Stop;
        }
        for (auto& found : *names) {
            WalkEntry entry = entry_from(folder, std::move(found), depth, options_.metadata);
            bool into = entry.kind == EntryKind::Folder;
            std::optional<FolderId> id;
            if (options_.follow == FollowLinks::Yes && (into || entry.kind == EntryKind::Link)) {
                id = folder_identity(entry.path);
                // When links are followed, the identity alone decides: a link that yields one is
                // entered like a folder, and a folder without one is visited but not entered.
                into = id.has_value();
            }
            auto control = visit_(entry);
            if (control == WalkControl::Stop) return false;
            // The entry has been visited by now, so the limit only stops the descent. With
            // max_depth 1 the root's entries are reported and none of them is entered.
            if (!into || control == WalkControl::SkipFolder || depth >= options_.max_depth) continue;
            if (id && !ancestors_.insert(*id).second) continue;  // a link loop
            bool go_on = descend(entry.path, depth + 1);
            // The set holds only the folders on the current path. Erasing on the way up lets a
            // sibling link to the same folder be walked again, since that is no loop.
            if (id) ancestors_.erase(*id);
            if (!go_on) return false;
        }
        return true;
    }

    void enter(const std::string& root)
    {
        if (options_.follow == FollowLinks::No) return;
        // Without the root's identity, a link back to the root would be followed once before the
        // repeat was noticed.
        if (auto id = folder_identity(root)) ancestors_.insert(*id);
    }

private:
    const WalkOptions& options_;
    const std::function<WalkControl(const WalkEntry&)>& visit_;
    std::set<FolderId> ancestors_;
};

// One folder of a parallel walk, linked to its parent so that link loops can be cut.
struct WalkNode {
    std::shared_ptr<WalkNode> parent;
    std::optional<FolderId> id;

    bool has_ancestor(const FolderId& other) const
    {
        // Starts at this node, so a link to the folder that contains it counts as a loop too. An
        // empty id matches nothing.
        for (const WalkNode* n = this; n; n = n->parent.get())
            if (n->id == other) return true;
        return false;
    }
};

struct Pending {
    std::string path;
    std::size_t depth = 0;  // of the folder's entries
    std::shared_ptr<WalkNode> node;
};

struct Batch {
    std::vector<WalkEntry> entries;
    std::vector<std::shared_ptr<WalkNode>> nodes;  // per entry: its node when it is descended
};

// Lists one folder on a pool thread: entries, the filter, and which of them to descend.
Batch list_folder_batch(const Pending& folder, const WalkOptions& options, const FolderFilter& filter)
{
    Batch batch;
    auto names = listing(folder.path, options.sort_by_name);
    if (!names) {
        batch.entries.push_back({folder.path, path_file_name(folder.path), EntryKind::Folder, folder.depth - 1,
                                 std::nullopt, names.error()});
        // Keeps both vectors the same length; a null node means that the entry is not descended.
        batch.nodes.emplace_back();
        return batch;
    }
    batch.entries.reserve(names->size());
    for (auto& found : *names) batch.entries.push_back(entry_from(folder.path, std::move(found), folder.depth, options.metadata));
    // Runs on pool threads, for several folders at a time, so the filter must tolerate concurrent
    // calls. It may drop entries, which is why the nodes are sized afterwards, and dropped entries
    // cost no identity lookup.
    if (filter) filter(batch.entries);
    batch.nodes.resize(batch.entries.size());
    if (folder.depth >= options.max_depth) return batch;
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        const auto& entry = batch.entries[i];
        bool into = entry.kind == EntryKind::Folder;
        std::optional<FolderId> id;
        if (options.follow == FollowLinks::Yes && (into || entry.kind == EntryKind::Link)) {
            id = folder_identity(entry.path);
            if (!id || folder.node->has_ancestor(*id)) continue;
            into = true;
        }
        if (!into) continue;
        auto node = std::make_shared<WalkNode>();
        node->parent = folder.node;
        node->id = id;
        batch.nodes[i] = std::move(node);
    }
    return batch;
}

}  // namespace

std::expected<void, Win32Error> walk(std::string_view root, const WalkOptions& options,
                                     const std::function<WalkControl(const WalkEntry&)>& visit)
{
    auto meta = TRY(file_metadata(root, options.follow));
    const WalkEntry entry = walk_root_entry(root, meta, options);
    if (!walks_below_root(visit(entry), meta, options)) return {};
    Walker walker(options, visit);
    walker.enter(entry.path);
    // The result is dropped because a stop by the visitor still counts as success. Only the root's
    // metadata can make the walk fail; later errors reach the visitor as entries.
    walker.descend(entry.path, 1);
    return {};
}

std::expected<void, Win32Error> walk_parallel(std::string_view root, const WalkOptions& options,
                                              const FolderFilter& filter,
                                              const std::function<WalkControl(const WalkEntry&)>& visit)
{
    auto meta = TRY(file_metadata(root, options.follow));
    // Held in a vector so that the filter can drop the root like any other entry, which ends the
    // walk with nothing visited.
    std::vector<WalkEntry> top{walk_root_entry(root, meta, options)};
    if (filter) filter(top);
    if (top.empty()) return {};
    if (!walks_below_root(visit(top[0]), meta, options)) return {};

    auto root_node = std::make_shared<WalkNode>();
    if (options.follow == FollowLinks::Yes) root_node->id = folder_identity(top[0].path);
    // Breadth first: the folders of one level are listed together on the pool, in slices so that
    // the visitor sees progress and memory stays bounded, then visited here in order. A folder is
    // always visited before its entries, and a SkipFolder answer is known before they are listed.
    constexpr std::size_t kSlice = 256;
    std::vector<Pending> level{{top[0].path, 1, root_node}};
    while (!level.empty()) {
        std::vector<Pending> next;
        for (std::size_t begin = 0; begin < level.size(); begin += kSlice) {
            const std::size_t end = std::min(level.size(), begin + kSlice);
            // 600 folders give slices of 256, 256 and 88. Moving them out of the level lets their
            // paths and nodes go as soon as the slice has been visited.
            std::vector<Pending> slice(std::make_move_iterator(level.begin() + begin),
                                       std::make_move_iterator(level.begin() + end));
            std::vector<Batch> batches(slice.size());
            parallel::for_each_index(slice.size(), [&](std::size_t i) {
                // Each task writes only its own element, so the batches need no lock.
                batches[i] = list_folder_batch(slice[i], options, filter);
            });
            for (std::size_t b = 0; b < batches.size(); ++b) {
                auto& batch = batches[b];
                for (std::size_t i = 0; i < batch.entries.size(); ++i) {
                    // The visitor runs only on the calling thread and in index order, so the order
                    // of visits does not depend on which listing finished first.
                    auto answer = visit(batch.entries[i]);
                    if (answer == WalkControl::Stop) return {};
                    if (!batch.nodes[i] || answer == WalkControl::SkipFolder) continue;
                    next.push_back({batch.entries[i].path, slice[b].depth + 1, std::move(batch.nodes[i])});
                }
            }
        }
        level = std::move(next);
    }
    return {};
}

}  // namespace tolvaskern::platform
