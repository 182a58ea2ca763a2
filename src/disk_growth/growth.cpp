/*
 * Compares the folder sizes of two disk snapshots and describes the differences as levels, Chinese
 * texts and JSON. compare_snapshots indexes both snapshots by path, turns the paths of either one
 * into changes with explanations and child details, drops parents that repeat a child, then sorts,
 * counts and cuts the list. build_usage_entries turns that finished analysis into usage rows, or
 * falls back to the snapshot's records when the analysis has no entries. The indexes hold views
 * into the snapshot records, so those records must stay alive and unchanged while an index is in
 * use.
 */
#include "disk_growth/growth.h"

#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace tolvaskern::disk_growth {
namespace {

// Lower bounds in bytes for the two upper levels: 1 GiB here and 300 MiB below. growth_level tests
// them with >=, so a growth of exactly 1 GiB is already Significant.
constexpr std::int64_t kSignificantBytes = 1073741824;
constexpr std::int64_t kFastBytes = 314572800;
// Limits the child changes kept per entry. The cut comes after sorting, so the largest ones stay.
constexpr std::size_t kMaxDetails = 50;
constexpr std::size_t kBaselineEntries = 50;

std::uint64_t magnitude(std::int64_t value)
{
    // Negating the smallest int64 would overflow, so the subtraction is done in unsigned
    // arithmetic, where that value gives 2^63. An input of -5 gives 5.
    return value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// The first byte outside ASCII switches to the full conversion; pure ASCII text takes the simpler
// one. The cast matters because char may be signed, and such a byte would then compare as
// negative.
std::string lower_text(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return text::to_lower(text);
    return text::to_lower_ascii(text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An absent path gives nullopt rather than size 0, so that build_growth_change can tell which
// snapshot has a modification time to offer.
std::optional<SizeModified> look_up(const SnapshotIndex& index, std::string_view path)
{
    auto found = index.sizes.find(path);
    if (found == index.sizes.end()) return std::nullopt;
    return found->second;
}

std::string_view without_trailing_slashes(std::string_view path)
{
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// These words are the level values in the JSON output, so changing one changes what readers of
// that JSON receive. The return after the switch covers values outside the enum.
std::string_view to_string(GrowthLevel level)
{
    switch (level) {
    case GrowthLevel::Significant: return "significant";
    case GrowthLevel::Fast: return "fast";
    case GrowthLevel::Minor: return "minor";
    case GrowthLevel::Stable: return "stable";
    case GrowthLevel::Decreased: return "decreased";
    case GrowthLevel::New: return "new";
    }
    return "stable";
}

// Text for display, used by explain_growth when no path rule matches.
std::string_view level_label(GrowthLevel level)
{
    switch (level) {
    case GrowthLevel::Significant: return "显著变化";
    case GrowthLevel::Fast: return "快速变化";
    case GrowthLevel::Minor: return "轻微变化";
    case GrowthLevel::Stable: return "基本稳定";
    case GrowthLevel::Decreased: return "空间释放";
    case GrowthLevel::New: return "新增目录";
    }
    return "基本稳定";
}

json to_json(const GrowthChange& change)
{
    return json{{"path", change.path},         {"name", change.name}, {"old_size", change.old_size},
                {"new_size", change.new_size}, {"diff", change.diff}, {"modified", change.modified},
                {"level", to_string(change.level)}};
}

json to_json(const GrowthEntry& entry)
{
    json details = json::array();
    for (const auto& change : entry.details) details.push_back(to_json(change));
    return json{{"path", entry.path},
                {"old_size", entry.old_size},
                {"new_size", entry.new_size},
                {"diff", entry.diff},
                {"diff_percent", entry.diff_percent},
                {"modified", entry.modified},
                {"level", to_string(entry.level)},
                {"explanation", entry.explanation},
                {"suggestion", entry.suggestion},
                {"details", std::move(details)}};
}

json to_json(const GrowthAnalysis& analysis)
{
    json entries = json::array();
    for (const auto& entry : analysis.entries) entries.push_back(to_json(entry));
    return json{{"entries", std::move(entries)},
                {"total_growth", analysis.total_growth},
                {"significant_count", analysis.significant_count},
                {"fast_count", analysis.fast_count},
                {"new_count", analysis.new_count},
                {"decreased_count", analysis.decreased_count},
                {"time_span", analysis.time_span},
                {"summary", analysis.summary},
                {"total_increased", analysis.total_increased},
                {"total_decreased", analysis.total_decreased},
                {"truncated", analysis.truncated}};
}

json to_json(const UsageEntry& entry)
{
    return json{{"path", entry.path},         {"size", entry.size},         {"depth", entry.depth},
                {"category", entry.category}, {"modified", entry.modified}, {"reason", entry.reason},
                {"suggestion", entry.suggestion}};
}

json to_json(const UsageAnalysis& analysis)
{
    json entries = json::array();
    for (const auto& entry : analysis.entries) entries.push_back(to_json(entry));
    return json{{"entries", std::move(entries)},
                {"changed_size", analysis.changed_size},
                {"increased_size", analysis.increased_size},
                {"decreased_size", analysis.decreased_size}};
}

// Builds two lookups in one pass: path to size and time, and parent path to child paths. Keys and
// children are views into the records, so the record vector must outlive the index and must not be
// changed meanwhile.
SnapshotIndex build_snapshot_index(const std::vector<DiskSnapshotEntry>& records)
{
    SnapshotIndex index;
    index.sizes.reserve(records.size());
    index.children.reserve(records.size() / 2 + 1);
    for (const auto& record : records) {
        std::string_view path = record.path;
        // A repeated path overwrites the earlier size, so the last record counts.
        auto [slot, inserted] = index.sizes.insert_or_assign(path, SizeModified{record.size, record.modified});
        (void)slot;
        if (!inserted) continue;  // already listed under its parent
        std::string_view trimmed = without_trailing_slashes(path);
        // The parent is the text before the last slash: "c:/users/bob" belongs to "c:/users". A
        // root record "c:/" trims to "c:", has no slash left and therefore gets no parent.
        auto slash = trimmed.rfind('/');
        if (slash == std::string_view::npos) continue;
        std::string_view parent = trimmed.substr(0, slash);
        if (parent.size() <= 2) {
            // The root record's own text ("c:/") is the key; it lives in the record itself only
            // when the record is the root, so keep the key in the index's own storage.
            parent = trimmed.substr(0, std::min(trimmed.size(), slash + 1));
        }
        index.children[parent].push_back(path);
    }
    return index;
}

// The order of the tests decides the level. Growth from 0 is New however large it is, so a new
// folder of 5 GiB is not Significant. Equal sizes would end up as Decreased, so callers must rule
// them out first, as build_growth_change does.
GrowthLevel growth_level(std::uint64_t old_size, std::uint64_t new_size)
{
    // The unsigned subtraction wraps when the size fell, and the conversion to a signed type turns
    // that into the negative difference: 100 to 40 gives -60. This holds while the difference fits
    // into int64.
    const auto diff = static_cast<std::int64_t>(new_size - old_size);
    if (old_size == 0 && diff > 0) return GrowthLevel::New;
    if (diff >= kSignificantBytes) return GrowthLevel::Significant;
    if (diff >= kFastBytes) return GrowthLevel::Fast;
    if (diff > 0) return GrowthLevel::Minor;
    return GrowthLevel::Decreased;
}

// Units are steps of 1024: 1536 gives "1.5 KB". The unit is chosen before rounding, so 1048575
// bytes gives "1024.0 KB" and not "1.0 MB".
std::string growth_size_text(std::uint64_t bytes)
{
    const double value = static_cast<double>(bytes);
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1048576) return fmt::format("{:.1f} KB", value / 1024.0);
    if (bytes < 1073741824) return fmt::format("{:.1f} MB", value / 1048576.0);
    return fmt::format("{:.2f} GB", value / 1073741824.0);
}

// "c:/users/" gives "users" and "c:/" gives "c:". A path made of slashes alone trims to nothing
// and is returned as it came, so a non-empty path never gets an empty name.
std::string growth_entry_name(std::string_view path)
{
    std::string_view trimmed = without_trailing_slashes(path);
    auto slash = trimmed.rfind('/');
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return std::string(name.empty() ? path : name);
}

bool is_drive_root_path(std::string_view path)
{
    std::string normalized = normalize_growth_path(path);
    std::string_view rest = without_trailing_slashes(normalized);
    // After trimming, a root is exactly one character and a colon, so "c:" and "c:/" both count
    // while "c:/users" does not.
    return rest.size() == 2 && rest[1] == ':';
}

// The first matching rule wins, so specific locations must stay ahead of the general cache test:
// "c:/users/x/appdata/local/temp" gets the AppData text, not the one for temporary folders. The
// rules match lower-case text anywhere in the path.
Explanation explain_growth(std::string_view path, std::int64_t diff, GrowthLevel level)
{
    const std::string lower = lower_text(path);
    const char* direction = diff > 0 ? "增加" : "减少";
    // The direction word already carries the sign, so the size is printed without one.
    const std::string size = growth_size_text(magnitude(diff));
    if (contains(lower, "/windows/softwaredistribution"))
        return {fmt::format("Windows 更新缓存{}了 {}", direction, size), "可在系统更新完成后通过 Windows 磁盘清理处理"};
    if (contains(lower, "/users/") && contains(lower, "/appdata/"))
        return {fmt::format("用户 AppData 目录{}了 {}", direction, size), "建议展开对应用户目录，确认具体应用缓存来源"};
    if (contains(lower, "/program files") || contains(lower, "/program files (x86)"))
        return {fmt::format("程序安装目录{}了 {}", direction, size), "通常与软件安装、更新或游戏资源变化有关，请谨慎处理"};
    if (contains(lower, "/programdata"))
        return {fmt::format("ProgramData 后台数据{}了 {}", direction, size), "可能来自系统组件、驱动或应用后台缓存"};
    if (contains(lower, "cache") || contains(lower, "temp"))
        return {fmt::format("缓存/临时目录{}了 {}", direction, size), "可结合应用状态判断是否需要清理缓存"};
    return {fmt::format("{}，空间{} {}", level_label(level), direction, size), "建议打开目录确认具体文件来源"};
}

// Treats a missing side as size 0, which turns created and deleted folders into ordinary changes.
// Equal sizes give nullopt, and that includes a path missing from both sides.
std::optional<GrowthChange> build_growth_change(std::string_view path, const std::optional<SizeModified>& old_value,
                                                const std::optional<SizeModified>& new_value)
{
    const std::uint64_t old_size = old_value ? old_value->size : 0;
    const std::uint64_t new_size = new_value ? new_value->size : 0;
    if (old_size == new_size) return std::nullopt;
    GrowthChange change;
    change.path = std::string(path);
    change.name = growth_entry_name(path);
    change.old_size = old_size;
    change.new_size = new_size;
    change.diff = static_cast<std::int64_t>(new_size - old_size);
    // A deleted folder keeps its last known time. The old value is present here: with no new value
    // the new size is 0, and the sizes could not differ without an old one.
    change.modified = new_value ? new_value->modified : old_value->modified;
    change.level = growth_level(old_size, new_size);
    return change;
}

// Orders by the size of the change regardless of its sign, so -500 comes before +300. The path
// breaks ties, which keeps the result the same from run to run.
bool change_order(std::int64_t diff_a, std::string_view path_a, std::int64_t diff_b, std::string_view path_b)
{
    const auto a = magnitude(diff_a), b = magnitude(diff_b);
    if (a != b) return a > b;
    return path_a < path_b;
}

// Merges the children listed in both indexes, so folders that exist in one snapshot only are found
// too. The path must be spelled as in the index, "c:/" for a drive root; an unknown path gives an
// empty list.
std::vector<GrowthChange> collect_child_changes(std::string_view path, const SnapshotIndex& old_index,
                                                const SnapshotIndex& new_index)
{
    std::vector<std::string_view> children;
    std::unordered_set<std::string_view> seen;
    for (const SnapshotIndex* index : {&old_index, &new_index}) {
        auto found = index->children.find(path);
        if (found == index->children.end()) continue;
        for (auto child : found->second)
            if (seen.insert(child).second) children.push_back(child);
    }
    std::vector<GrowthChange> changes;
    for (auto child : children)
        if (auto change = build_growth_change(child, look_up(old_index, child), look_up(new_index, child)))
            changes.push_back(std::move(*change));
    std::sort(changes.begin(), changes.end(), [](const GrowthChange& a, const GrowthChange& b) {
        return change_order(a.diff, a.path, b.diff, b.path);
    });
    return changes;
}

GrowthAnalysis compare_snapshots(const DiskSnapshot& current, const DiskSnapshot* previous, std::size_t max_entries,
                                 std::string_view drive_label)
{
    GrowthAnalysis analysis;
    // Without an older snapshot the entries stay empty, which later makes build_usage_entries list
    // the current records instead.
    if (!previous) {
        analysis.time_span = "暂无历史快照";
        analysis.summary = fmt::format("首次完成 {} 快照，已记录 {} 个文件。下次扫描后会展示空间新增和减少的目录。",
                                       drive_label, current.total_files_scanned);
        return analysis;
    }
    const SnapshotIndex new_index = build_snapshot_index(current.entries);
    const SnapshotIndex old_index = build_snapshot_index(previous->entries);

    std::vector<std::string_view> candidates;
    candidates.reserve(new_index.sizes.size() + old_index.sizes.size() / 8);
    // The candidates are the paths of the new snapshot plus those found only in the old one, so
    // deleted folders are compared as well and no path comes up twice.
    for (const auto& [path, value] : new_index.sizes) candidates.push_back(path);
    for (const auto& [path, value] : old_index.sizes)
        if (!new_index.sizes.contains(path)) candidates.push_back(path);

    std::vector<GrowthEntry> entries;
    for (auto path : candidates) {
        if (is_drive_root_path(path)) continue;  // the root's change is total_growth
        auto change = build_growth_change(path, look_up(old_index, path), look_up(new_index, path));
        if (!change) continue;
        GrowthEntry entry;
        // The path is moved out of the change here, so the code below reads entry.path.
        entry.path = std::move(change->path);
        entry.old_size = change->old_size;
        entry.new_size = change->new_size;
        entry.diff = change->diff;
        // Growth from 0 has no ratio and is set to 100 percent. Otherwise the old size is the
        // base: 200 to 50 gives -75.
        entry.diff_percent = entry.old_size == 0 ? 100.0
                                                 : static_cast<double>(entry.diff) / static_cast<double>(entry.old_size) * 100.0;
        entry.modified = change->modified;
        entry.level = change->level;
        auto explained = explain_growth(entry.path, entry.diff, entry.level);
        entry.explanation = std::move(explained.explanation);
        entry.suggestion = std::move(explained.suggestion);
        entry.details = collect_child_changes(path, old_index, new_index);
        if (entry.details.size() > kMaxDetails) entry.details.resize(kMaxDetails);
        entries.push_back(std::move(entry));
    }

    // A parent whose whole change is one listed child's repeats it: only the deepest stays.
    std::unordered_map<std::string_view, std::int64_t> diffs;
    diffs.reserve(entries.size());
    for (const auto& entry : entries) diffs.emplace(entry.path, entry.diff);
    std::vector<bool> repeated(entries.size(), false);
    // The flags are set for the full list before anything is removed, so chains collapse at once.
    // If "c:/a", "c:/a/b" and "c:/a/b/c" each grew by 500, the first two are marked and the last
    // stays. If "c:/a" grew by 500 through children of 300 and 200, nothing is marked.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        repeated[i] = std::any_of(entry.details.begin(), entry.details.end(), [&](const GrowthChange& child) {
            if (child.diff != entry.diff) return false;
            // The child must be an entry itself, or dropping the parent would lose the change
            // altogether.
            auto found = diffs.find(child.path);
            return found != diffs.end() && found->second == entry.diff;
        });
    }
    diffs.clear();  // its keys point into the entries, which move below
    std::vector<GrowthEntry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!repeated[i]) kept.push_back(std::move(entries[i]));
    entries = std::move(kept);
    std::sort(entries.begin(), entries.end(), [](const GrowthEntry& a, const GrowthEntry& b) {
        return change_order(a.diff, a.path, b.diff, b.path);
    });

    // Counts and sums are taken before the list is cut, so they also cover entries beyond
    // max_entries. Minor changes add to the sums but have no counter.
    for (const auto& entry : entries) {
        switch (entry.level) {
        case GrowthLevel::Significant: ++analysis.significant_count; break;
        case GrowthLevel::Fast: ++analysis.fast_count; break;
        case GrowthLevel::New: ++analysis.new_count; break;
        case GrowthLevel::Decreased: ++analysis.decreased_count; break;
        default: break;
        }
        if (entry.diff > 0)
            analysis.total_increased += entry.diff;
        else
            analysis.total_decreased += static_cast<std::int64_t>(magnitude(entry.diff));
    }
    // Taken from the totals of the two snapshots and not from the entries, so it can differ from
    // total_increased minus total_decreased.
    analysis.total_growth = static_cast<std::int64_t>(current.total_size - previous->total_size);
    // Has to be read before the resize, which would hide that entries were cut.
    analysis.truncated = entries.size() > max_entries;
    if (entries.size() >= max_entries) entries.resize(max_entries);
    analysis.entries = std::move(entries);

    analysis.time_span = fmt::format("{} -> {}", previous->date, current.date);
    if (analysis.total_growth > 0)
        analysis.summary = fmt::format("相比上次扫描，{}净增加 {}。发现 {} 个显著增长目录、{} 个快速增长目录。", drive_label,
                                       growth_size_text(magnitude(analysis.total_growth)), analysis.significant_count,
                                       analysis.fast_count);
    else if (analysis.total_growth == 0)
        analysis.summary = fmt::format("相比上次扫描，{}总占用基本没有变化。", drive_label);
    else
        analysis.summary = fmt::format("相比上次扫描，{}净减少 {}，其中 {} 个目录释放了明显空间。", drive_label,
                                       growth_size_text(magnitude(analysis.total_growth)), analysis.decreased_count);
    return analysis;
}

// The first match decides, so a path that contains both "/windows" and "/users/" is put under
// Windows. Paths that match nothing get the catch-all category at the end.
std::string classify_usage_category(std::string_view path)
{
    const std::string lower = lower_text(path);
    if (contains(lower, "/windows")) return "Windows";
    if (contains(lower, "/users/")) return "用户数据";
    if (contains(lower, "/program files") || contains(lower, "/program files (x86)")) return "程序目录";
    if (contains(lower, "/programdata")) return "后台数据";
    if (contains(lower, "$recycle.bin")) return "回收站";
    return "其他目录";
}

// Works in one of two ways: the growth entries if there are any, in the order compare_snapshots
// gave them, or else the first records of the snapshot with a fixed text.
std::vector<UsageEntry> build_usage_entries(const GrowthAnalysis& growth, const std::vector<DiskSnapshotEntry>& records)
{
    std::vector<UsageEntry> usage;
    if (!growth.entries.empty()) {
        for (const auto& entry : growth.entries) {
            std::string_view rest = entry.path;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            rest = without_trailing_slashes(rest);
            std::size_t segments = 0;
            // Counts the non-empty parts between slashes, so doubled slashes add nothing. When no
            // slash is left, the end of the text acts as one, and start then moves past the size
            // and ends the loop.
            for (std::size_t start = 0; start <= rest.size();) {
                auto slash = rest.find('/', start);
                if (slash == std::string_view::npos) slash = rest.size();
                if (slash > start) ++segments;
                start = slash + 1;
            }
            usage.push_back({entry.path, entry.new_size,
                             static_cast<std::uint8_t>(segments == 0 ? 0 : segments - 1),
                             classify_usage_category(entry.path), entry.modified, entry.explanation, entry.suggestion});
        }
        return usage;
    }
    // Records are taken in their given order without sorting, so the caller's order decides which
    // ones appear. A shorter list is used whole.
    const std::size_t count = std::min(records.size(), kBaselineEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& record = records[i];
        usage.push_back({record.path, record.size, record.depth, classify_usage_category(record.path), record.modified,
                         "当前占用较大的目录", "下次扫描后会显示该目录的空间变化"});
    }
    return usage;
}

}  // namespace tolvaskern::disk_growth
