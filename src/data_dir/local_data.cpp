// Listing and clearing the system's own local data. Every walk here looks at entries as the
// listing reports them: a link is never entered, counted or used to reach its target, so a
// link inside the data directory can neither loop a walk nor get anything outside deleted.
#include "data_dir/ai_sessions.h"
#include "data_dir/data_dir.h"
#include "data_dir/files.h"
#include "data_dir/folder_in_use.h"
#include "data_dir/local_data.h"
#include "platform/open_folder.h"
#include "support/log.h"

#include <atomic>
#include <fmt/format.h>
#include <set>

namespace tolvaskern::data_dir {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::data_dir";

// Null until a resolver is set; ai_data_dir() then falls back to the "ai" folder. Atomic, so
// setting it while another thread asks for the folder is no data race.
std::atomic<AiDataDirResolver> ai_resolver{nullptr};

std::string describe(Win32Error code) { return describe_os_error(code); }

// What a walk measured or a clearing removed. Only files count: a folder tree of 3 files in 2
// folders gives files = 3, and an empty folder adds nothing.
struct Stats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

std::string item_path(const std::string& data_dir, std::string_view relative)
{
    // The relative path keeps its "/" as written; Windows accepts both separators.
    return files::join(data_dir, relative);
}

// Adds up the files below a folder by recursion. An error in a subfolder fails the whole total, so
// a caller never gets a partial sum. Names in `excluded` are compared exactly, case included, and
// hold for the direct children alone.
std::expected<Stats, std::string> dir_stats_excluding(const std::string& folder,
                                                      const std::vector<std::string_view>& excluded)
{
    auto entries = files::list(folder);
    if (!entries) return std::unexpected(fmt::format("统计目录失败 {}: {}", folder, describe(entries.error())));
    Stats total;
    for (const auto& entry : *entries) {
        bool skip = false;
        for (auto name : excluded) skip = skip || entry.name == name;
        if (skip) continue;
        if (entry.info.kind == files::Kind::Directory) {
            // The exclusions are not passed down: with "keep" excluded, "keep" itself is skipped
            // but "sub\keep" is counted. clear_catalogue_dir() draws the line at the same level,
            // so the size shown covers what a clearing would remove.
            auto inner = dir_stats_excluding(entry.path, {});
            if (!inner) return inner;
            total.files += inner->files;
            total.bytes += inner->bytes;
        } else if (entry.info.kind == files::Kind::File) {
            total.files += 1;
            total.bytes += entry.info.size;
        }
    }
    return total;
}

std::string snapshot_folder(const std::string& data_dir) { return files::join(data_dir, "disk_growth_snapshots"); }

std::expected<std::vector<files::Entry>, std::string> list_snapshot_entries(const std::string& folder, char letter)
{
    std::vector<files::Entry> kept;
    // A missing folder, or a link standing in its place, gives an empty list and not an error:
    // having no snapshots yet is an ordinary state.
    if (files::entry_info(folder).kind != files::Kind::Directory) return kept;
    auto entries = files::list(folder);
    if (!entries)
        return std::unexpected(fmt::format("读取磁盘变化分析快照目录失败 {}: {}", folder, describe(entries.error())));
    // A name that belongs to no drive yields an empty optional, which equals no letter, so foreign
    // files in this folder are left out.
    for (auto& entry : *entries)
        if (snapshot_drive_of_name(entry.name) == letter) kept.push_back(std::move(entry));
    return kept;
}

// Fills in the fixed texts of one drive's item; counts and `exists` are left to the caller. The
// path is the folder shared by all drives, so it is the id and not the path that tells the drives
// apart.
ClearableDataItem snapshot_item(const std::string& folder, char letter)
{
    // `letter` must be an upper-case A to Z: 'D' becomes 'd' and the id "disk_growth_snapshots_d".
    // Any other character would shift to something that is no drive letter.
    char lower = static_cast<char>(letter - 'A' + 'a');
    ClearableDataItem item;
    item.id = fmt::format("disk_growth_snapshots_{}", lower);
    item.label = fmt::format("{} 盘磁盘变化分析快照", letter);
    item.description = fmt::format("用于 {} 盘磁盘变化分析的增长对比基线和分片明细。", letter);
    item.path = folder;
    item.item_type = "directory";
    item.warning = "可安全清理；下次对应磁盘分析会重新建立基线，第二次扫描后才会重新显示变化对比。";
    return item;
}

std::expected<ClearableDataItem, std::string> build_snapshot_item(const std::string& folder, char letter)
{
    auto item = snapshot_item(folder, letter);
    auto entries = list_snapshot_entries(folder, letter);
    if (!entries) return std::unexpected(entries.error());
    // A snapshot may be a single file or a folder of parts; a folder counts with all files inside
    // it, and links add nothing.
    for (const auto& entry : *entries) {
        if (entry.info.kind == files::Kind::Directory) {
            auto stats = dir_stats_excluding(entry.path, {});
            if (!stats) return std::unexpected(stats.error());
            item.file_count += stats->files;
            item.size += stats->bytes;
        } else if (entry.info.kind == files::Kind::File) {
            item.file_count += 1;
            item.size += entry.info.size;
        }
    }
    // Says whether the shared folder is there, not whether this drive has entries in it.
    item.exists = files::entry_info(folder).kind == files::Kind::Directory;
    return item;
}

// Measures one catalogue entry for display. The counts are filled only when what stands on disk is
// of the kind the spec names; a file where a folder belongs is reported as existing, but without a
// size.
std::expected<ClearableDataItem, std::string> build_clearable_item(const std::string& data_dir,
                                                                   const LocalDataItemSpec& spec)
{
    ClearableDataItem item;
    item.id = spec.id;
    item.label = spec.label;
    item.description = spec.description;
    item.path = item_path(data_dir, spec.relative_path);
    item.item_type = spec.is_dir ? "directory" : "file";
    auto info = files::entry_info(item.path);
    // Anything at the path counts as existing, a link included, though a link is never measured.
    item.exists = info.kind != files::Kind::Missing;
    if (spec.warning) item.warning = std::string(*spec.warning);
    if (spec.is_dir && info.kind == files::Kind::Directory) {
        auto stats = dir_stats_excluding(item.path, spec.excluded_children);
        if (!stats) return std::unexpected(stats.error());
        item.file_count = stats->files;
        item.size = stats->bytes;
    } else if (!spec.is_dir && info.kind == files::Kind::File) {
        item.file_count = 1;
        item.size = info.size;
    }
    return item;
}

// The item's entry as it stands, reached from the data directory without following a link:
// Missing when it (or a folder on the way) is not there; a link on the way is an error.
std::expected<files::Info, Win32Error> item_state(const platform::OpenFolder& data_dir, const std::string& path)
{
    auto info = files::own_entry_info(data_dir, path);
    // The two not-found codes become a default Info, which the callers test as Missing; every
    // other error is passed on, so a path that could not be looked at is not mistaken for one
    // already cleared.
    if (info || info.error() == win32::kFileNotFound || info.error() == win32::kPathNotFound) return info.value_or(files::Info{});
    return std::unexpected(info.error());
}

// Empties the folder but leaves the folder itself and its excluded children. The first failure
// ends the run with an error: entries removed before it stay removed, and their numbers are not
// reported.
std::expected<Stats, std::string> clear_catalogue_dir(const platform::OpenFolder& data_dir, const std::string& path,
                                                      const LocalDataItemSpec& spec)
{
    auto state = item_state(data_dir, path);
    if (!state) return std::unexpected(fmt::format("读取目录失败 {}: {}", path, describe(state.error())));
    auto info = *state;
    // Nothing there is a success with zero counts, so clearing an item twice does not fail the
    // second time.
    if (info.kind == files::Kind::Missing) return Stats{};
    // A link standing where the folder belongs is not emptied: its contents lie elsewhere.
    if (info.kind != files::Kind::Directory) return std::unexpected(fmt::format("清理项不是目录: {}", path));
    auto entries = files::list_own(data_dir, path);
    if (!entries) return std::unexpected(fmt::format("读取目录失败 {}: {}", path, describe(entries.error())));
    Stats cleared;
    for (const auto& entry : *entries) {
        bool excluded = false;
        // Must match the rule in dir_stats_excluding(): an excluded child is kept with all it
        // holds, while the same name deeper down goes with its parent.
        for (auto name : spec.excluded_children) excluded = excluded || entry.name == name;
        if (excluded) continue;
        if (entry.info.kind == files::Kind::Directory) {
            // Measured before the removal, as nothing is left to count afterwards. If the
            // measuring fails, this folder is not deleted.
            auto stats = dir_stats_excluding(entry.path, {});
            if (!stats) return std::unexpected(stats.error());
            if (auto removed = files::remove_own_tree(data_dir, entry.path); !removed)
                return std::unexpected(fmt::format("删除目录 {} 失败: {}", entry.path, describe(removed.error())));
            // Added only once the whole tree is gone, so the totals hold completed removals alone.
            cleared.files += stats->files;
            cleared.bytes += stats->bytes;
        } else if (entry.info.kind == files::Kind::File) {
            if (auto removed = files::remove_own_file(data_dir, entry.path); !removed)
                return std::unexpected(fmt::format("删除文件 {} 失败: {}", entry.path, describe(removed.error())));
            cleared.files += 1;
            cleared.bytes += entry.info.size;
        }
    }
    LOG_INFO(kTarget, "已清空本地数据目录: {}", spec.relative_path);
    return cleared;
}

std::expected<Stats, std::string> clear_catalogue_file(const platform::OpenFolder& data_dir, const std::string& path)
{
    auto state = item_state(data_dir, path);
    if (!state) return std::unexpected(fmt::format("删除文件 {} 失败: {}", path, describe(state.error())));
    auto info = *state;
    if (info.kind == files::Kind::Missing) return Stats{};
    if (info.kind != files::Kind::File) return std::unexpected(fmt::format("清理项不是文件: {}", path));
    if (auto removed = files::remove_own_file(data_dir, path); !removed)
        return std::unexpected(fmt::format("删除文件 {} 失败: {}", path, describe(removed.error())));
    // One file, with the size read before it was deleted.
    return Stats{1, info.size};
}

// Only the history's own files go: the AI data folder is the user's choice and may hold theirs.
std::expected<Stats, std::string> clear_ai_sessions()
{
    // The AI folder can lie outside the data folder, so it is judged and opened here on its own,
    // and not reached through the data folder's handle.
    auto folder = ai_data_dir_for_housekeeping();
    // Tested before the general refusal below, because a missing folder also arrives as an error;
    // in the other order an AI folder never made would be reported as a failed item.
    if (!folder && folder.error().missing()) return Stats{};
    if (!folder) return std::unexpected(folder.error().sentence);
    auto cleared = clear_ai_sessions_folder(*folder, files::join(folder->path(), "sessions"));
    if (!cleared)
        return std::unexpected(fmt::format("删除 AI 对话记录失败 {}: {}", cleared.error().path, describe(cleared.error().code)));
    return Stats{cleared->files, cleared->bytes};
}

// Removes one drive's snapshots from the folder all drives share; the folder and the other drives'
// entries stay. `letter` is upper-case, as snapshot_drive_of_name() reports it.
std::expected<Stats, std::string> clear_snapshots(const platform::OpenFolder& data_dir, char letter)
{
    auto folder = snapshot_folder(data_dir.path());
    auto state = item_state(data_dir, folder);
    if (!state) return std::unexpected(fmt::format("读取磁盘变化分析快照目录失败 {}: {}", folder, describe(state.error())));
    // A link at the folder's place is left alone, and the item says so.
    if (state->kind == files::Kind::Link) return std::unexpected(fmt::format("清理项不是目录: {}", folder));
    // Links were refused above, so what is left here is a missing folder or something else that is
    // no folder: no snapshots to clear, and no error.
    if (state->kind != files::Kind::Directory) return Stats{};
    auto entries = files::list_own(data_dir, folder);
    if (!entries)
        return std::unexpected(fmt::format("读取磁盘变化分析快照目录失败 {}: {}", folder, describe(entries.error())));
    Stats cleared;
    for (const auto& entry : *entries) {
        // Decided by the name alone, with the same test the listing uses, so the entries removed
        // are chosen as the counted ones were. Names without a drive never match.
        if (snapshot_drive_of_name(entry.name) != letter) continue;
        if (entry.info.kind == files::Kind::Directory) {
            auto stats = dir_stats_excluding(entry.path, {});
            if (!stats) return std::unexpected(stats.error());
            if (auto removed = files::remove_own_tree(data_dir, entry.path); !removed)
                return std::unexpected(fmt::format("删除快照分片目录 {} 失败: {}", entry.path, describe(removed.error())));
            cleared.files += stats->files;
            cleared.bytes += stats->bytes;
        } else if (entry.info.kind == files::Kind::File) {
            if (auto removed = files::remove_own_file(data_dir, entry.path); !removed)
                return std::unexpected(fmt::format("删除快照文件 {} 失败: {}", entry.path, describe(removed.error())));
            cleared.files += 1;
            cleared.bytes += entry.info.size;
        }
    }
    LOG_INFO(kTarget, "已清空 {} 盘磁盘变化分析快照", letter);
    return cleared;
}

}  // namespace

void set_ai_data_dir_resolver(AiDataDirResolver resolver) { ai_resolver.store(resolver); }

// A resolver's answer is used as it is; without one the folder follows the data folder, so a data
// folder "D:\x" gives its "ai" child.
std::string ai_data_dir()
{
    if (auto resolver = ai_resolver.load()) return resolver();
    return files::join(get_data_dir(), "ai");
}

// Builds the list in a fixed order: catalogue items, snapshots by drive, then the AI history. It
// deletes nothing. A catalogue or snapshot folder that cannot be measured fails the whole list, so
// the caller never sees one with items silently left out.
std::expected<std::vector<ClearableDataItem>, std::string> list_clearable_data_items()
{
    const std::string data_dir = get_data_dir();
    std::vector<ClearableDataItem> items;
    for (const auto& spec : local_data_catalogue()) {
        auto item = build_clearable_item(data_dir, spec);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }

    auto folder = snapshot_folder(data_dir);
    // A set, so a drive with many snapshots gets one item and the drives come in letter order:
    // entries for D, C and D give C, then D.
    std::set<char> letters;
    if (files::entry_info(folder).kind == files::Kind::Directory) {
        auto entries = files::list(folder);
        if (!entries)
            return std::unexpected(fmt::format("读取磁盘变化分析快照目录失败 {}: {}", folder, describe(entries.error())));
        for (const auto& entry : *entries)
            if (auto letter = snapshot_drive_of_name(entry.name)) letters.insert(*letter);
    }
    // With no snapshots found, one item for drive C still stands in the list, so the category does
    // not vanish. The loop below then has nothing to do.
    if (letters.empty()) {
        auto placeholder = snapshot_item(folder, 'C');
        placeholder.exists = files::entry_info(folder).kind != files::Kind::Missing;
        items.push_back(std::move(placeholder));
    }
    for (char letter : letters) {
        auto item = build_snapshot_item(folder, letter);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }

    const std::string ai_folder = ai_data_dir();
    const std::string ai_own = ai_sessions_own_folder(ai_folder);
    auto sessions = files::join(ai_folder, "sessions");
    ClearableDataItem chat;
    chat.id = "ai_sessions";
    chat.label = "AI 对话记录";
    chat.description = "AI 助手在各模块里的对话历史，按模块与日期保存。";
    chat.path = sessions;
    chat.item_type = "directory";
    // Looked up and measured from the same own folder. An error here only makes the item show as
    // not existing; unlike the steps above, it does not fail the list.
    auto found = files::own_entry_info(ai_own, sessions);
    chat.exists = found && found->kind == files::Kind::Directory;
    auto totals = measure_ai_sessions(ai_own, sessions);
    chat.file_count = totals.files;
    chat.size = totals.bytes;
    chat.warning = "对话记录属于个人数据，删除后无法恢复。服务商与密钥等配置不受影响。";
    items.push_back(std::move(chat));
    return items;
}

// Each id is handled by itself: a failure is recorded with its reason and the next id still runs.
// The data folder is opened once and its handle serves the whole run, so the items cannot end up
// acting in different folders. A repeated id does no harm: for a file the second pass finds it
// missing and adds zero, though cleared_items still rises by one.
ClearLocalDataResult clear_selected_local_data(const std::vector<std::string>& item_ids)
{
    // Judged where it leads now: a data folder made a link to a protected place since it was
    // chosen is left alone, each of its items failing with the reason.
    // A data folder that is not there has nothing to clear.
    const auto data_dir = data_dir_for_housekeeping();
    ClearLocalDataResult result;
    for (const auto& id : item_ids) {
        // Starts as the unknown-id error, which stands when resolve_clear_id() finds no target;
        // every branch below for a known id overwrites it.
        std::expected<Stats, std::string> outcome = std::unexpected(fmt::format("未知的本地数据清理项: {}", id));
        if (auto target = resolve_clear_id(id)) {
            // These two tests also guard the switch: past them, data_dir holds an open folder
            // unless the target is the AI history, whose case must therefore not dereference it.
            // That item passes even when the data folder is refused, because clear_ai_sessions()
            // judges its own folder. Missing comes first, so it counts as cleared with zero files
            // and not as a failure.
            if (target->kind != ClearTarget::Kind::AiSessions && !data_dir && data_dir.error().missing()) outcome = Stats{};
            else if (target->kind != ClearTarget::Kind::AiSessions && !data_dir) outcome = std::unexpected(data_dir.error().sentence);
            else switch (target->kind) {
            case ClearTarget::Kind::Catalogue: {
                // Built from the opened folder's own path and not from get_data_dir(), so the path
                // and the handle it is used with name the same folder.
                auto path = item_path(data_dir->path(), target->spec->relative_path);
                outcome = target->spec->is_dir ? clear_catalogue_dir(*data_dir, path, *target->spec)
                                               : clear_catalogue_file(*data_dir, path);
                break;
            }
            case ClearTarget::Kind::AiSessions: outcome = clear_ai_sessions(); break;
            case ClearTarget::Kind::Snapshots: outcome = clear_snapshots(*data_dir, target->drive); break;
            }
        }
        // Success means nothing stood in the way, not that something was deleted: an item already
        // empty raises cleared_items and adds zero to the other totals.
        if (outcome) {
            result.deleted_files += outcome->files;
            result.freed_bytes += outcome->bytes;
            result.cleared_items += 1;
        } else {
            LOG_WARN(kTarget, "清理本地数据项失败 {}: {}", id, outcome.error());
            result.failed_items.push_back({id, outcome.error()});
        }
    }
    return result;
}

// Clears everything the listing offers, by feeding its ids back through
// clear_selected_local_data(). If the list cannot be built, it returns before anything is deleted.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> clear_local_data()
{
    auto items = list_clearable_data_items();
    if (!items) return std::unexpected(items.error());
    std::vector<std::string> ids;
    for (const auto& item : *items) ids.push_back(item.id);
    auto result = clear_selected_local_data(ids);
    // The pair is files deleted, then bytes freed. Items that failed are logged but not told to
    // the caller: with 5 files removed from one item and another refused, the answer is still a
    // success with 5.
    return std::pair{result.deleted_files, result.freed_bytes};
}

}  // namespace tolvaskern::data_dir
