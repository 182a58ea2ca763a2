#include "cleaner/delete_engine.h"

#include "cleaner/delete_results.h"
#include "cleaner/first_removals.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>

#include <functional>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::cleaner::delete_engine";
constexpr const char* kRefused = "系统保护路径，禁止删除";

enum class Outcome { Deleted, Scheduled, Failed };
struct PathOutcome {
    Outcome outcome = Outcome::Failed;
    std::string reason;
};

PathOutcome failed(std::string reason) { return {Outcome::Failed, std::move(reason)}; }

// The safety rules on both forms of the path, then the containment check and the protected
// table. Logs the refusal.
std::optional<PathOutcome> refusal(const ProtectedPlaces& places, const ProtectedTable& table, std::string_view path,
                                   const std::optional<RuleForms>& forms)
{
    if (!forms) {
        LOG_ERROR(kTarget, "安全拦截: 无法确认路径的真实位置 {}", platform::name_key(path));
        return failed(kRefused);
    }
    for (const auto* form : {&forms->normalised, &forms->resolved}) {
        if (auto hit = basic_rule_hit(*form)) {
            LOG_ERROR(kTarget, "{}", basic_rule_message(*hit));
            return failed(kRefused);
        }
        if (form == &forms->resolved && forms->resolved == forms->normalised) break;
    }
    if (auto place = contained_place(places, *forms)) {
        LOG_ERROR(kTarget, "安全拦截: 尝试删除包含受保护位置的目录 {} ({})", platform::name_key(path), place->place);
        return failed(kRefused);
    }
    for (const auto* form : {&forms->normalised, &forms->resolved}) {
        auto canonical = canonical_path(*form);
        auto place = canonical ? table.removal_hit(*canonical) : std::optional<std::string>(*form);
        if (place) {
            LOG_ERROR(kTarget, "安全拦截: 尝试删除受保护的位置 {} ({})", platform::name_key(path), *place);
            return failed(kRefused);
        }
    }
    return std::nullopt;
}

PathOutcome folder_failure(Win32Error code)
{
    auto error = describe_os_error(code);
    if (code == win32::kMountPointNotResolved) return failed(fmt::format("删除目录失败: 其中有挂载点，未进入: {}", error));
    if (code == win32::kAccessDenied)
        return failed(fmt::format("权限不足: {}（系统托管的目录请改用系统磁盘清理）", error));
    if (code == win32::kSharingViolation) return failed(fmt::format("目录内有文件被占用: {}", error));
    return failed(fmt::format("删除目录失败: {}", error));
}

// `first` is the first removal attempt; a read-only file is retried once through `clear_and_retry`.
PathOutcome remove_single(std::string_view target, bool is_link, bool in_scope,
                          const std::function<std::expected<void, Win32Error>()>& first,
                          const std::function<bool()>& clear_and_retry)
{
    auto removed = first();
    if (removed) return {Outcome::Deleted, {}};
    auto code = removed.error();
    // A mount is left as it is: nothing shown through it is changed or marked.
    if (code == win32::kMountPointNotResolved) return failed(mount_refusal_text(target));
    auto error = describe_os_error(code);
    if (code == win32::kAccessDenied) {
        // Only the read-only flag stands between a user's file and its deletion here; a link's
        // target is never touched.
        if (is_link || !clear_and_retry()) return failed(fmt::format("权限不足: {}", error));
        return {Outcome::Deleted, {}};
    }
    if (code == win32::kSharingViolation && in_scope) {
        if (auto marked = mark_delete_on_reboot(target); !marked) {
            LOG_WARN(kTarget, "标记重启删除失败: {} - {}", target, marked.error());
            // The answer says it was not scheduled, and why, as the record does: an elevated run
            // that expected the restart to take it is told otherwise.
            return failed(fmt::format("文件被系统占用: {}；{}", error, marked.error()));
        }
        LOG_INFO(kTarget, "文件已标记为重启删除: {}", target);
        return {Outcome::Scheduled, {}};
    }
    return failed(fmt::format("删除失败: {}", error));
}

void warn_out_of_scope(std::string_view path) { LOG_WARN(kTarget, "路径不在允许删除范围内: {}", path); }

bool both_in_scope(const RuleForms& forms, std::string_view path)
{
    bool in_scope = in_cleanup_scope(forms);
    if (!in_scope) warn_out_of_scope(path);
    return in_scope;
}

// Clears a file entry's READONLY attribute through its folder's handle and removes it again. A
// file with other names keeps the attribute, theirs too: only the name asked for goes.
bool clear_and_remove(const platform::OpenFolder& folder, const std::string& name, platform::EntryState state)
{
    if (state.links > 1) return folder.remove_linked_name(name, state).has_value();
    if (!folder.clear_read_only(name)) return false;
    state.read_only = false;
    return folder.remove_entry(name, state).has_value();
}

// A file or link reached through its folder's handle: the metadata read there is carried
// through, and the removal goes relative to the handle. An entry its folder's verdict and its
// name already clear skips the full rules; the cleanup scope is only worked out when a failure
// or the log needs it.
PathOutcome delete_entry(const ProtectedPlaces& places, const ProtectedTable& table, const std::string& path,
                         const FolderEntryForms& entry, std::uint64_t& measured)
{
    if (entry.state.kind == platform::EntryKind::File) measured = entry.state.size;
    if (!entry.clean)
        if (auto refused = refusal(places, table, path, entry.forms)) return *refused;
    std::optional<bool> in_scope;
    if (log::enabled(log::Level::Warn, kTarget)) in_scope = both_in_scope(entry.forms, path);
    auto removed = entry.folder->remove_entry(entry.name, entry.state);
    if (removed) return {Outcome::Deleted, {}};
    if (!in_scope) in_scope = both_in_scope(entry.forms, path);
    return remove_single(entry.forms.normalised, entry.state.kind == platform::EntryKind::Link, *in_scope,
                         [&] { return removed; }, [&] { return clear_and_remove(*entry.folder, entry.name, entry.state); });
}

PathOutcome delete_one(const ProtectedPlaces& places, GuardedDelete& deleter, FolderCursor& cursor,
                       const std::string& path, std::uint64_t& measured)
{
    if (auto entry = cursor.find(path)) return delete_entry(places, deleter.table(), path, *entry, measured);

    auto own = platform::file_metadata(path, platform::FollowLinks::No);
    if (!own) return failed("文件不存在");
    // A link is removed as a link and measures 0: its target is not part of the request.
    if (own->is_folder()) measured = folder_file_bytes(path);
    else if (own->is_file()) measured = own->size;

    auto forms = rule_forms(path);
    if (auto refused = refusal(places, deleter.table(), path, forms)) return *refused;

    bool in_scope = both_in_scope(*forms, path);
    // Found again through the handle of its folder, opened from the drive root without passing
    // a link: what goes is what lies at the path now, never anything a link leads to.
    auto entry = deleter.find(forms->normalised);
    if (!entry) {
        if (entry.error().kind == GuardError::Kind::Mount) return failed(guard_error_text(entry.error()));
        if (entry.error().kind != GuardError::Kind::System) return failed(kRefused);
        return own->is_folder() ? folder_failure(entry.error().code)
                                : failed(fmt::format("删除失败: {}", describe_os_error(entry.error().code)));
    }
    // The rules again on the names as stored, when they are not the forms judged above.
    if (entry->canonical != forms->normalised && entry->canonical != forms->resolved)
        if (auto refused = refusal(places, deleter.table(), path, RuleForms{entry->canonical, entry->canonical})) return *refused;
    if (entry->state.kind == platform::EntryKind::Folder) {
        auto removed = deleter.remove_found(*entry);
        if (removed) return {Outcome::Deleted, {}};
        return folder_failure(guard_error_code(removed.error()));
    }
    const auto& found = *entry;
    return remove_single(
        forms->normalised, found.state.kind == platform::EntryKind::Link, in_scope,
        [&]() -> std::expected<void, Win32Error> { return found.folder->remove_entry(found.name, found.state); },
        [&] { return clear_and_remove(*found.folder, found.name, found.state); });
}

}  // namespace

std::expected<DeleteRequest, std::string> decode_delete_request(const json& value)
{
    if (value.is_array()) {
        if (value.size() != 1)
            return std::unexpected(fmt::format("invalid length {}, expected struct DeleteRequest with 1 element", value.size()));
        auto paths = json_reader::read_string_array(value[0]);
        if (!paths) return std::unexpected(paths.error());
        return DeleteRequest{std::move(*paths)};
    }
    if (!value.is_object()) return std::unexpected(json_reader::invalid_type(value, "struct DeleteRequest"));
    auto paths = json_reader::field(value, "paths", json_reader::read_string_array);
    if (!paths) return std::unexpected(paths.error());
    return DeleteRequest{std::move(*paths)};
}

json to_json(const DeleteResult& result)
{
    json out = json::object();
    out["success_count"] = result.success_count;
    out["failed_count"] = result.failed_count;
    out["reboot_pending_count"] = result.reboot_pending_count;
    out["freed_size"] = result.freed_size;
    out["reboot_pending_size"] = result.reboot_pending_size;
    out["needs_reboot"] = result.needs_reboot;
    json failures = json::array();
    for (const auto& failure : result.failed_files) failures.push_back(json{{"path", failure.path}, {"reason", failure.reason}});
    out["failed_files"] = std::move(failures);
    return out;
}

std::uint64_t folder_file_bytes(std::string_view folder)
{
    std::uint64_t total = 0;
    platform::WalkOptions options;
    options.metadata = true;
    (void)platform::walk(folder, options, [&](const platform::WalkEntry& entry) {
        if (!entry.error && entry.kind == platform::EntryKind::File && entry.metadata) total += entry.metadata->size;
        return platform::WalkControl::Continue;
    });
    return total;
}

DeleteResult safe_delete_paths(const std::vector<std::string>& paths)
{
    LOG_INFO(kTarget, "开始删除 {} 个路径", paths.size());
    DeleteResult result;
    auto places = ProtectedPlaces::for_this_machine();
    auto deleter = GuardedDelete::for_this_machine();
    FolderCursor cursor(places, deleter.table());
    FirstRemovals ahead(paths, nullptr, places, deleter.table(), log::enabled(log::Level::Warn, kTarget));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        std::uint64_t measured = 0;
        PathOutcome outcome;
        if (auto early = ahead.take(i); early.removed) {
            if (!early.in_scope) warn_out_of_scope(path);
            measured = early.bytes;
            outcome.outcome = Outcome::Deleted;
        } else {
            outcome = delete_one(places, deleter, cursor, path, measured);
        }
        switch (outcome.outcome) {
        case Outcome::Deleted:
            ++result.success_count;
            result.freed_size += measured;
            LOG_DEBUG(kTarget, "成功删除: {}", path);
            break;
        case Outcome::Scheduled:
            ++result.reboot_pending_count;
            result.needs_reboot = true;
            result.reboot_pending_size += measured;
            LOG_DEBUG(kTarget, "已标记重启删除: {}", path);
            break;
        case Outcome::Failed:
            ++result.failed_count;
            result.failed_files.push_back({path, std::move(outcome.reason)});
            LOG_WARN(kTarget, "删除失败: {}", path);
            break;
        }
    }
    LOG_INFO(kTarget, "删除完成: 成功 {} 个, 失败 {} 个, 待重启 {} 个, 释放空间 {} 字节", result.success_count,
             result.failed_count, result.reboot_pending_count, result.freed_size);
    return result;
}

}  // namespace tolvaskern::cleaner
