// The change details of the two newest snapshots of a drive: pages of a folder's changed
// child folders and changed files, and the tree of changes below chosen folders for a report.
#pragma once
#include "disk_growth/file_changes.h"
#include "disk_growth/growth.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::disk_growth {

// One page out of a longer list of changes, with the scan times of the two snapshots it compares.
// Folder changes and file changes use the same entry type, so this struct serves both kinds and
// to_json has to be told which one it holds.
struct ChangePage {
    std::string path;
    std::string previous_scan_time;
    std::string current_scan_time;
    std::vector<GrowthChange> entries;
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
    bool has_more = false;
};
//! `kind` names the count fields: "dirs" or "files".
json to_json(const ChangePage& page, std::string_view kind);

struct GrowthTreeNode {
    std::string path;
    std::string name;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    // Signed, unlike the two sizes, so that a folder that shrank can hold a negative value.
    std::int64_t diff = 0;
    std::int64_t modified = 0;
    GrowthLevel level = GrowthLevel::Stable;
    // The nodes own their children by value, so copying a node copies its whole subtree; move
    // nodes where the source is no longer needed.
    std::vector<GrowthTreeNode> children;
};

struct ExportTree {
    std::vector<GrowthTreeNode> nodes;
    std::uint64_t total_nodes = 0;
    bool truncated = false;
};
json to_json(const ExportTree& tree);

inline constexpr std::size_t kDefaultPageSize = 200;
inline constexpr std::size_t kMaxPageSize = 1000;
inline constexpr std::size_t kExportNodeBudget = 10000;

std::expected<ChangePage, std::string> load_directory_changes(std::string_view path, std::optional<std::uint64_t> offset,
                                                              std::optional<std::uint64_t> limit,
                                                              const std::optional<std::string>& drive_letter);
std::expected<ChangePage, std::string> load_file_changes(std::string_view path, std::optional<std::uint64_t> offset,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& drive_letter);
std::expected<ExportTree, std::string> build_export_tree(const std::vector<std::string>& paths,
                                                         std::optional<std::uint64_t> max_depth,
                                                         const std::optional<std::string>& drive_letter);

// The result uses GrowthChange, the type also used for folders, so file changes fit into a
// ChangePage.
std::vector<GrowthChange> compare_file_lists(const std::vector<FileSnapshotEntry>& previous,
                                             const std::vector<FileSnapshotEntry>& current);
// A FileSizeChange has no name, difference or level, so these have to be derived from its path and
// two sizes. The list is taken by value, which lets a caller move it in.
std::vector<GrowthChange> file_changes_from_records(std::vector<FileSizeChange> records);
bool is_deep_directory(const std::vector<DiskSnapshotEntry>& records, std::string_view key);

}  // namespace tolvaskern::disk_growth
