#include "cleaner/enhanced_delete.h"

#include "cleaner/first_removals.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/shell.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::cleaner::enhanced_delete";
constexpr std::string_view kAdministrators = "*S-1-5-32-544";

constexpr std::array<std::string_view, 34> kTempLocationFragments = {
    "\\temp", "\\tmp", "\\cache", "\\caches", "\\appdata\\local\\temp",
    "\\appdata\\local\\microsoft\\windows\\temporary internet files", "\\appdata\\local\\microsoft\\windows\\inetcache",
    "\\appdata\\local\\microsoft\\windows\\caches", "\\appdata\\local\\microsoft\\windows\\explorer",
    "\\appdata\\local\\microsoft\\windows\\webcache", "\\appdata\\local\\microsoft\\windows\\clipboard",
    "\\service worker", "\\media cache", "\\windows\\temp", "\\windows\\systemtemp", "\\windows\\livekernelreports",
    "\\windows\\prefetch", "\\windows\\softwaredistribution\\download",
    "\\windows\\softwaredistribution\\deliveryoptimization",
    "\\windows\\serviceprofiles\\networkservice\\appdata\\local\\microsoft\\windows\\deliveryoptimization",
    "\\windows\\serviceprofiles\\localservice\\appdata\\local\\fontcache",
    "\\programdata\\microsoft\\windows defender\\localcopy", "\\programdata\\microsoft\\windows defender\\support",
    "\\programdata\\microsoft\\windows defender\\scans\\history\\service", "\\programdata\\microsoft\\windows\\wer",
    "\\windows\\system32\\d3d_cache", "\\appdata\\local\\d3dscache", "\\appdata\\local\\amd\\dxcache",
    "\\appdata\\local\\nvidia\\dxcache", "\\appdata\\local\\nvidia\\glcache", "\\appdata\\local\\nvidia\\dxc",
    "\\appdata\\local\\nvidia\\computecache", "\\appdata\\local\\intel\\shadercache", "\\$recycle.bin",
};

std::optional<std::string> drive_root_of(std::string_view path)
{
    if (path.size() < 2 || path[1] != ':') return std::nullopt;
    char letter = path[0];
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return std::nullopt;
    if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
    return std::string(1, letter) + ":\\";
}

std::uint32_t query_cluster_size(const std::string& root, std::uint32_t fallback)
{
    auto space = platform::disk_space(root);
    if (!space || space->cluster_size == 0) return fallback;
    return space->cluster_size;
}

std::uint64_t read_u64_le(const std::string& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

std::string error_text(Win32Error code) { return describe_os_error(code); }

enum class Attempt {
    Plain,
    ClearingReadOnly,  //!< READONLY cleared first, through the handle of the entry's folder
};

// True when the engine's rules refuse the path (one form, no links on the way).
bool rules_refuse(const EnhancedDeleteEngine& engine, const std::string& stored)
{
    const RuleForms forms{stored, stored};
    return enhanced_rule_hit(stored) || contained_place(engine.protected_places(), forms).has_value();
}

// One delete attempt through the guarded deleter: a folder goes with everything below it,
// anything else (a link included) by itself, relative to the handle of the folder holding it.
// The entry is judged again on its names as stored before anything changes.
std::expected<void, Win32Error> attempt(const EnhancedDeleteEngine& engine, std::string_view target,
                                        Attempt how = Attempt::Plain)
{
    GuardedDelete deleter(engine.protected_table());
    auto entry = deleter.find(target);
    if (!entry) return std::unexpected(guard_error_code(entry.error()));
    if (rules_refuse(engine, entry->canonical)) return std::unexpected(win32::kAccessDenied);
    if (how == Attempt::ClearingReadOnly)
        if (auto cleared = deleter.clear_read_only(*entry); !cleared) return std::unexpected(guard_error_code(cleared.error()));
    if (auto removed = deleter.remove_found(*entry); !removed) return std::unexpected(guard_error_code(removed.error()));
    return {};
}

// Runs icacls once; the failure texts are the caller's.
std::expected<std::uint32_t, Win32Error> run_icacls(const std::vector<std::string>& arguments)
{
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    options.decoding = platform::OutputDecoding::Raw;
    auto output = platform::run_process("icacls", arguments, options);
    if (!output) return std::unexpected(output.error());
    return output->exit_code;
}

// Hands the entry to the local Administrators and grants them full control, then retries.
std::expected<void, std::string> repair_ownership_and_retry(const EnhancedDeleteEngine& engine, std::string_view target,
                                                          std::string_view path)
{
    LOG_DEBUG(kTarget, "尝试获取所有权: {}", path);
    auto retry_failed = [](Win32Error code) { return fmt::format("获取所有权后仍无法删除: {}", error_text(code)); };
    // Only an entry reached from the drive root without passing a link, named as stored and
    // judged on that name.
    GuardedDelete deleter(engine.protected_table());
    auto entry = deleter.find(target);
    if (!entry) return std::unexpected(retry_failed(guard_error_code(entry.error())));
    if (rules_refuse(engine, entry->canonical)) return std::unexpected(retry_failed(win32::kAccessDenied));
    {
        // icacls finds the entry by its path: the folders above stay held while it runs so that
        // none can be swapped for a junction, and the verbatim form keeps a stored name ending in
        // a dot or a space from being trimmed to a sibling's. "/L" makes it work on a link put in
        // the entry's place instead of following it.
        auto held = entry->folder->hold_path(entry->name, entry->state.file_id);
        if (!held) return std::unexpected(fmt::format("执行 icacls 失败: {}", error_text(held.error())));
        const std::string& stored = held->verbatim_path();
        auto owner = run_icacls({stored, "/setowner", std::string(kAdministrators), "/C", "/L", "/Q"});
        if (!owner) return std::unexpected(fmt::format("执行 icacls 失败: {}", error_text(owner.error())));
        if (*owner != 0) return std::unexpected(fmt::format("获取所有权失败（退出码 {}）", *owner));
        auto grant = run_icacls({stored, "/grant", std::string(kAdministrators) + ":F", "/C", "/L", "/Q"});
        if (!grant) return std::unexpected(fmt::format("执行 icacls 授权失败: {}", error_text(grant.error())));
        if (*grant != 0) return std::unexpected(fmt::format("授权失败（退出码 {}）", *grant));
    }
    // The retry finds the entry through the guard afresh.
    if (auto retried = attempt(engine, target); !retried) return std::unexpected(retry_failed(retried.error()));
    return {};
}

void count(EnhancedDeleteResult& result, const FileDeleteResult& file)
{
    if (file.success) {
        ++result.success_count;
        result.freed_logical_size += file.logical_size;
        result.freed_physical_size += file.physical_size;
    } else if (file.marked_for_reboot) {
        ++result.reboot_pending_count;
        result.needs_reboot = true;
    } else {
        ++result.failed_count;
        result.skipped_size += file.physical_size;
    }
}

struct RecycleEntry {
    std::string path;      // as received
    std::string content;   // normalised "$R" path
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
};

bool is_gone(std::string_view path)
{
    auto meta = platform::file_metadata(path, platform::FollowLinks::No);
    return !meta && (meta.error() == win32::kFileNotFound || meta.error() == win32::kPathNotFound);
}

// The "$R" names in a drive's bin folder, folded; nothing when it cannot be listed.
std::optional<std::set<std::string>> bin_items(std::string_view bin_folder)
{
    auto listing = platform::list_folder(bin_folder);
    if (!listing) return std::nullopt;
    std::set<std::string> names;
    for (const auto& entry : *listing)
        if (entry.name.size() > 2 && entry.name.starts_with("$R")) names.insert(platform::name_key(entry.name));
    return names;
}

// Removes the selected entries of one drive's bin. The whole bin is emptied only when the
// selection holds every item in it; otherwise each entry goes with its "$I" partner, so what
// the user left unticked stays restorable.
void delete_recycle_group(const std::shared_ptr<const ProtectedTable>& table, const std::string& root,
                          std::vector<RecycleEntry>& entries, EnhancedDeleteResult& result, const FileResultSink& keep)
{
    GuardedDelete deleter(table);
    std::string bin_folder = root + "$Recycle.Bin\\" + platform::current_user_sid();
    std::set<std::string> selected;
    for (const auto& entry : entries) selected.insert(platform::name_key(platform::path_file_name(entry.content)));
    auto items = bin_items(bin_folder);
    bool whole_bin = items && std::ranges::includes(selected, *items);

    std::optional<std::string> bin_error;
    if (whole_bin) {
        if (auto emptied = empty_recycle_bin(root); emptied) {
            LOG_INFO(kTarget, "Shell API 清空回收站成功: {}", root);
        } else {
            LOG_WARN(kTarget, "Shell API 清空回收站失败 ({}): {}", root, emptied.error());
            bin_error = fmt::format("清空回收站失败 ({}): {}", root, emptied.error());
        }
    }
    for (auto& entry : entries) {
        FileDeleteResult file{entry.path, false, entry.logical, entry.physical, std::nullopt, false};
        std::optional<std::string> failure = bin_error;
        if (!whole_bin) {
            std::string name = platform::path_file_name(entry.content);
            std::string info = platform::join_path(*platform::path_parent(entry.content), "$I" + name.substr(2));
            if (auto removed = deleter.remove_path(entry.content); !removed && !is_gone(entry.content))
                failure = fmt::format("删除回收站条目失败: {}", guard_error_text(removed.error()));
            else if (auto info_removed = deleter.remove_path(info); !info_removed && !is_gone(info))
                LOG_WARN(kTarget, "删除回收站信息文件失败: {} - {}", info, guard_error_text(info_removed.error()));
        }
        if (!failure && !is_gone(entry.content)) failure = std::string("回收站条目仍然存在");
        if (failure) file.failure_reason = DeleteFailureReason::other(*failure);
        else file.success = true;
        count(result, file);
        keep(std::move(file));
    }
}

}  // namespace

EnhancedDeleteEngine::EnhancedDeleteEngine()
{
    default_cluster_size_ = query_cluster_size("C:\\", 4096);
}

std::uint32_t EnhancedDeleteEngine::cluster_size_for_root(const std::string& root)
{
    {
        std::lock_guard lock(cluster_mutex_);
        if (auto it = cluster_cache_.find(root); it != cluster_cache_.end()) return it->second;
    }
    // Not held while the drive is asked: a second query of the same root stores the same value.
    auto size = query_cluster_size(root, default_cluster_size_);
    std::lock_guard lock(cluster_mutex_);
    cluster_cache_[root] = size;
    return size;
}

std::uint64_t EnhancedDeleteEngine::physical_size(std::string_view path, std::uint64_t logical)
{
    auto root = drive_root_of(path);
    if (!root) {
        auto normalised = normalise_rule_path(path);
        if (normalised) root = drive_root_of(*normalised);
    }
    std::uint64_t cluster = root ? cluster_size_for_root(*root) : default_cluster_size_;
    if (logical == 0 || cluster == 0) return 0;
    return (logical + cluster - 1) / cluster * cluster;
}

std::uint64_t entry_logical_size(std::string_view path)
{
    std::string name = platform::path_file_name(path);
    auto parent = platform::path_parent(path);
    if (name.size() > 2 && name.starts_with("$R") && parent && text::is_valid_utf8(name)) {
        auto info = platform::read_file(platform::join_path(*parent, "$I" + name.substr(2)), platform::kRecycleInfoMaxBytes);
        if (info && info->size() >= 16) return read_u64_le(*info, 8);
    }
    auto own = platform::file_metadata(path, platform::FollowLinks::No);
    if (!own || own->is_link()) return 0;  // a link stands for nothing the request owns
    if (own->is_file()) return own->size;
    if (!own->is_folder()) return 0;
    auto listing = platform::list_folder(path);
    if (!listing) return 0;
    std::uint64_t total = 0;
    for (const auto& entry : *listing) {
        if (entry.kind != platform::EntryKind::File) continue;
        if (auto meta = platform::file_metadata(platform::join_path(path, entry.name), platform::FollowLinks::No))
            total += meta->size;
    }
    return total;
}

bool is_temp_location(std::string_view path)
{
    std::string form = platform::name_key(path);
    std::ranges::replace(form, '/', '\\');
    for (std::string_view fragment : kTempLocationFragments) {
        auto at = form.find(fragment);
        if (at == std::string::npos) continue;
        auto end = at + fragment.size();
        if (end == form.size() || form[end] == '\\') return true;
    }
    return false;
}

namespace {
bool is_recycle_entry_form(std::string_view normalised, std::string_view sid)
{
    // "X:\" then exactly three components.
    std::string_view rest = normalised.substr(3);
    auto first = rest.find('\\');
    if (first == std::string_view::npos) return false;
    auto second = rest.find('\\', first + 1);
    if (second == std::string_view::npos || rest.find('\\', second + 1) != std::string_view::npos) return false;
    auto bin = rest.substr(0, first);
    auto owner = rest.substr(first + 1, second - first - 1);
    auto item = rest.substr(second + 1);
    return platform::name_key(bin) == "$recycle.bin" && platform::equals_ignore_case(owner, sid) &&
           item.size() > 2 && item.starts_with("$R");
}
}  // namespace

namespace {
// "$Recycle.Bin" in any case somewhere in the text.
bool names_recycle_bin(std::string_view text)
{
    return text.find('$') != std::string_view::npos && platform::name_key(text).find("$recycle.bin") != std::string::npos;
}

bool is_user_recycle_entry_of(std::string_view path, std::string_view sid)
{
    if (sid.empty()) return false;
    // The text decides first: only what already reads as an entry of the bin is resolved, and
    // only text that names the bin at all is normalised (normalising changes no letter).
    if (!names_recycle_bin(path)) return false;
    auto normalised = normalise_rule_path(path);
    if (!normalised || !is_recycle_entry_form(*normalised, sid)) return false;
    auto forms = rule_forms(path);
    return forms && is_recycle_entry_form(forms->normalised, sid) && is_recycle_entry_form(forms->resolved, sid);
}
}  // namespace

bool is_user_recycle_entry(std::string_view path)
{
    return is_user_recycle_entry_of(path, platform::current_user_sid());
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_recycle_bin_paths(const std::vector<std::string>& paths)
{
    std::pair<std::vector<std::string>, std::vector<std::string>> split;
    const std::string sid = platform::current_user_sid();
    for (const auto& path : paths) (is_user_recycle_entry_of(path, sid) ? split.first : split.second).push_back(path);
    return split;
}

namespace {

// The guards and the escalation for a path that exists; `first` is the first delete attempt.
// `clean`: its folder's verdict and its name already clear it of the rules and protected places.
FileDeleteResult guard_and_escalate(EnhancedDeleteEngine& engine, FileDeleteResult result, const RuleForms& forms,
                                    bool link, const std::function<std::expected<void, Win32Error>()>& first,
                                    bool clean = false)
{
    const std::string& path = result.path;
    // Each is called once, as the function returns: the result moves out, its path uncopied.
    auto fail = [&](DeleteFailureReason reason) {
        result.failure_reason = std::move(reason);
        return std::move(result);
    };
    using Kind = DeleteFailureReason::Kind;

    if (!clean) {
        if (enhanced_rule_hit(forms.normalised) || (forms.resolved != forms.normalised && enhanced_rule_hit(forms.resolved)))
            return fail(DeleteFailureReason::of(Kind::SystemProtected));
        if (contained_place(engine.protected_places(), forms)) return fail(DeleteFailureReason::of(Kind::SystemProtected));
    }
    // The one protected table, on the place Windows would open (trailing dots and spaces
    // dropped); a clean entry's folder verdict already holds the table's.
    if (!clean)
        for (const auto* form : {&forms.normalised, &forms.resolved}) {
            auto canonical = canonical_path(*form);
            if (!canonical || engine.protected_table()->removal_hit(*canonical))
                return fail(DeleteFailureReason::of(Kind::SystemProtected));
        }

    const std::string& target = forms.normalised;
    auto succeed = [&] {
        LOG_DEBUG(kTarget, "成功删除: {}", path);
        result.success = true;
        return std::move(result);
    };

    auto first_attempt = first();
    if (first_attempt) return succeed();
    Win32Error first_code = first_attempt.error();
    // A mount (something shown at a folder or over a file) is left: no attribute, owner or
    // reboot marking goes through it.
    if (first_code == win32::kMountPointNotResolved) return fail(DeleteFailureReason::other(mount_refusal_text(path)));
    std::vector<std::string> attempts{fmt::format("直接删除失败: {}", error_text(first_code))};

    // Nothing below reaches through a link: its target keeps its attributes and its owner.
    if (!link) {
        if (auto retried = attempt(engine, target, Attempt::ClearingReadOnly); retried)
            return succeed();
        else
            attempts.push_back(fmt::format("移除属性后仍无法删除: {}", error_text(retried.error())));

        bool temp = is_temp_location(forms.normalised) && is_temp_location(forms.resolved);
        if (temp && (is_exempt_system_cache_path(target) || engine.take_ownership)) {
            auto repaired = repair_ownership_and_retry(engine, target, path);
            if (repaired) return succeed();
            attempts.push_back(repaired.error());
        }
    }

    std::string message = fmt::format("删除失败: {}", fmt::join(attempts, "；"));
    bool in_use = first_code == win32::kSharingViolation || first_code == win32::kLockViolation;
    if (in_use && engine.schedule_reboot_delete) {
        if (!(is_temp_location(forms.normalised) && is_temp_location(forms.resolved)))
            return fail(DeleteFailureReason::of(Kind::FileLocked));
        if (auto marked = mark_delete_on_reboot(target); !marked) {
            LOG_WARN(kTarget, "标记重启删除失败: {} - {}", path, marked.error());
            return fail(DeleteFailureReason::of(Kind::FileLocked));
        }
        LOG_INFO(kTarget, "文件已标记为重启删除: {}", path);
        result.marked_for_reboot = true;
        return fail(DeleteFailureReason::of(Kind::MarkedForReboot));
    }
    if (first_code == win32::kAccessDenied || message.find("权限") != std::string::npos)
        return fail(DeleteFailureReason::other(fmt::format("权限不足：{}", message)));
    return fail(DeleteFailureReason::other(std::move(message)));
}

// A file or link reached through its folder's open handle: sized from the one look taken there
// and removed relative to the handle first. A "$R" name takes the full way (its size is its
// "$I" partner's record). The path moves into the result; nothing is taken from it when the
// full way must decide.
std::optional<FileDeleteResult> delete_through_folder(EnhancedDeleteEngine& engine, FolderCursor& cursor,
                                                      std::string& path)
{
    auto entry = cursor.find(path);
    if (!entry || entry->name.starts_with("$R")) return std::nullopt;
    const bool link = entry->state.kind == platform::EntryKind::Link;
    const std::uint64_t logical = link ? 0 : entry->state.size;
    const std::uint64_t physical = engine.physical_size(path, logical);
    FileDeleteResult result{std::move(path), false, logical, physical, std::nullopt, false};
    return guard_and_escalate(engine, std::move(result), entry->forms, link,
                              [&] { return entry->folder->remove_entry(entry->name, entry->state); }, entry->clean);
}

}  // namespace

FileDeleteResult delete_one_escalating(EnhancedDeleteEngine& engine, const std::string& path)
{
    FileDeleteResult result{path, false, 0, 0, std::nullopt, false};
    result.logical_size = entry_logical_size(path);
    result.physical_size = engine.physical_size(path, result.logical_size);
    using Kind = DeleteFailureReason::Kind;

    auto own = platform::file_metadata(path, platform::FollowLinks::No);
    if (!own) {
        result.failure_reason = DeleteFailureReason::of(Kind::NotFound);
        return result;
    }
    auto forms = rule_forms(path);
    if (!forms) {
        result.failure_reason = DeleteFailureReason::of(Kind::SystemProtected);
        return result;
    }
    const std::string target = forms->normalised;
    return guard_and_escalate(engine, std::move(result), *forms, own->is_link(),
                              [&] { return attempt(engine, target); });
}

EnhancedDeleteResult enhanced_delete_with_progress(EnhancedDeleteEngine& engine, std::vector<std::string> paths,
                                                   const DeleteObserver& observer, const FileResultSink& sink)
{
    if (observer.started) observer.started(paths.size());
    LOG_INFO(kTarget, "增强删除引擎：开始删除 {} 个文件", paths.size());
    EnhancedDeleteResult result;
    if (!sink) result.file_results.reserve(paths.size());
    const FileResultSink keep = sink ? sink : FileResultSink([&](FileDeleteResult&& file) {
        result.file_results.push_back(std::move(file));
    });
    std::uint64_t processed = 0;
    auto progressed = [&] {
        if (observer.progressed) observer.progressed(processed, result);
    };

    // The current user's recycle entries first, by drive; then every other path in input order.
    const std::string sid = platform::current_user_sid();
    std::vector<bool> in_bin(paths.size());
    std::size_t recycle = 0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if ((in_bin[i] = is_user_recycle_entry_of(paths[i], sid))) ++recycle;
    if (recycle != 0) LOG_INFO(kTarget, "检测到 {} 个回收站条目，按盘符调用 Shell API 清空", recycle);
    std::map<std::string, std::vector<RecycleEntry>> groups;  // roots in byte order: C:\ before D:\ .
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!in_bin[i]) continue;
        auto content = *normalise_rule_path(paths[i]);
        auto root = *drive_root_of(content);
        auto logical = entry_logical_size(content);
        groups[root].push_back({paths[i], content, logical, engine.physical_size(content, logical)});
    }
    for (auto& [root, entries] : groups) {
        delete_recycle_group(engine.protected_table(), root, entries, result, keep);
        processed += entries.size();
        progressed();
    }

    FolderCursor cursor(engine.protected_places(), *engine.protected_table());
    FirstRemovals ahead(paths, &in_bin, engine.protected_places(), *engine.protected_table(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (in_bin[i]) continue;
        if (auto early = ahead.take(i); early.removed) {
            const std::uint64_t physical = engine.physical_size(paths[i], early.bytes);
            FileDeleteResult file{std::move(paths[i]), true, early.bytes, physical, std::nullopt, false};
            LOG_DEBUG(kTarget, "成功删除: {}", file.path);
            count(result, file);
            keep(std::move(file));
            ++processed;
            progressed();
            continue;
        }
        auto through_folder = delete_through_folder(engine, cursor, paths[i]);
        auto file = through_folder ? std::move(*through_folder) : delete_one_escalating(engine, paths[i]);
        count(result, file);
        keep(std::move(file));
        ++processed;
        progressed();
    }

    build_summary_message(result);
    LOG_INFO(kTarget, "增强删除完成: 成功 {}, 失败 {}, 待重启 {}, 释放 {} 字节", result.success_count, result.failed_count,
             result.reboot_pending_count, result.freed_physical_size);
    return result;
}

EnhancedDeleteResult enhanced_delete(EnhancedDeleteEngine& engine, std::vector<std::string> paths)
{
    return enhanced_delete_with_progress(engine, std::move(paths), {});
}

}  // namespace tolvaskern::cleaner
