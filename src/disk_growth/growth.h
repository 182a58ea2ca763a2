// The growth comparison of two snapshots of a drive (which folders grew, shrank or appeared,
// each with a level, an explanation and its changed child folders) and the usage list that a
// scan answers beside it.
#pragma once
#include "disk_growth/snapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::disk_growth {

enum class GrowthLevel {
    Significant,  //!< grew by at least 1 GiB
    Fast,         //!< grew by at least 300 MiB
    Minor,        //!< grew by less
    Stable,       //!< equal sizes; only file-level pages give it
    Decreased,    //!< shrank
    New,          //!< grew from nothing
};
std::string_view to_string(GrowthLevel level);
//! The label the generic explanation uses ("显著变化", ...).
std::string_view level_label(GrowthLevel level);

struct GrowthChange {
    std::string path;
    std::string name;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::int64_t diff = 0;
    std::int64_t modified = 0;
    GrowthLevel level = GrowthLevel::Stable;
};
json to_json(const GrowthChange& change);

struct GrowthEntry {
    std::string path;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::int64_t diff = 0;
    double diff_percent = 0;
    std::int64_t modified = 0;
    GrowthLevel level = GrowthLevel::Stable;
    std::string explanation;
    std::string suggestion;
    std::vector<GrowthChange> details;
};
json to_json(const GrowthEntry& entry);

struct GrowthAnalysis {
    std::vector<GrowthEntry> entries;
    std::int64_t total_growth = 0;
    std::uint64_t significant_count = 0;
    std::uint64_t fast_count = 0;
    std::uint64_t new_count = 0;
    std::uint64_t decreased_count = 0;
    std::string time_span;
    std::string summary;
    std::int64_t total_increased = 0;
    std::int64_t total_decreased = 0;
    bool truncated = false;
};
json to_json(const GrowthAnalysis& analysis);

struct SizeModified {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

//! A snapshot's folders by path (the later record of a path wins), and each folder's direct
//! child folders. Views into the snapshot's records: the snapshot must outlive the index.
struct SnapshotIndex {
    std::unordered_map<std::string_view, SizeModified> sizes;
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
};
SnapshotIndex build_snapshot_index(const std::vector<DiskSnapshotEntry>& records);

GrowthLevel growth_level(std::uint64_t old_size, std::uint64_t new_size);
std::string growth_size_text(std::uint64_t bytes);
std::string growth_entry_name(std::string_view path);
bool is_drive_root_path(std::string_view path);

struct Explanation {
    std::string explanation;
    std::string suggestion;
};
Explanation explain_growth(std::string_view path, std::int64_t diff, GrowthLevel level);

//! Nothing when the sizes are equal (absent counts as 0).
std::optional<GrowthChange> build_growth_change(std::string_view path, const std::optional<SizeModified>& old_value,
                                                const std::optional<SizeModified>& new_value);
//! The changed direct child folders of `path`, largest change first, ties by path.
std::vector<GrowthChange> collect_child_changes(std::string_view path, const SnapshotIndex& old_index,
                                                const SnapshotIndex& new_index);
//! Orders change records: magnitude of diff descending, then path ascending (bytes).
bool change_order(std::int64_t diff_a, std::string_view path_a, std::int64_t diff_b, std::string_view path_b);

GrowthAnalysis compare_snapshots(const DiskSnapshot& current, const DiskSnapshot* previous, std::size_t max_entries,
                                 std::string_view drive_label);

struct UsageEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint8_t depth = 0;
    std::string category;
    std::int64_t modified = 0;
    std::string reason;
    std::string suggestion;
};
json to_json(const UsageEntry& entry);

struct UsageAnalysis {
    std::vector<UsageEntry> entries;
    std::uint64_t changed_size = 0;
    std::uint64_t increased_size = 0;
    std::uint64_t decreased_size = 0;
};
json to_json(const UsageAnalysis& analysis);

std::string classify_usage_category(std::string_view path);
std::vector<UsageEntry> build_usage_entries(const GrowthAnalysis& growth, const std::vector<DiskSnapshotEntry>& records);

}  // namespace tolvaskern::disk_growth
