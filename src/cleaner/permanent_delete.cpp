/*
 * Permanently deletes a batch of leftover paths in parallel and reports the outcome of each one
 * with totals. Each path is found through a guarded handle, judged by a chain of rules, judged
 * again under its stored name when that differs, measured, and then removed. A folder denied
 * access gets one retry after its read-only attributes are cleared, and what still cannot go may
 * be marked for deletion at the next restart. The whole batch shares one protected table, one list
 * of whitelisted places and one set of atomic counters. The safety check can also be called alone,
 * and the verdicts and results are turned into JSON or text here.
 */
#include "cleaner/permanent_delete.h"

#include "cleaner/delete_results.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "platform/fs.h"
#include "scanner/leftovers/leftovers.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/parallel.h"
#include "support/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tolvaskern::cleaner {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::cleaner::permanent_delete";
// Limits only the counting walk. Files deeper than this are missing from the reported figures, but
// the removal itself does not use this limit.
constexpr std::size_t kMeasureDepth = 20;

using leftover_safety::ContainsExecutables;
using leftover_safety::FoundInRegistry;
using leftover_safety::InProtectedPath;
using leftover_safety::Safe;

// Shared by the parallel deletions of one batch, hence atomic. A path adds to exactly one of the
// first four, so together they equal the number of paths; freed is a byte total and grows only on
// success.
struct Counters {
    std::atomic<std::uint64_t> success{0}, failed{0}, manual_review{0}, reboot_pending{0}, freed{0};
};

// Wraps any refusal that is not about executables, including an unreadable whitelist or a path
// outside the allowed roots, so all of these count as failed and not as manual review.
LeftoverSafety protected_path(std::string reason) { return InProtectedPath{std::move(reason)}; }

// Rules 3 to 5 on one form of the path.
std::optional<LeftoverSafety> path_rules(std::string_view form)
{
    // The first rule that hits gives the reason, so a form matching several is reported under the
    // protected folder.
    if (auto entry = leftover_protected_hit(form)) return protected_path(fmt::format("路径包含受保护目录: {}", *entry));
    if (is_leftover_drive_root(form)) return protected_path("不允许删除驱动器根目录");
    if (is_leftover_user_root(form)) return protected_path("不允许删除用户根目录");
    return std::nullopt;
}

struct Measure {
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;
};

// Totals the regular files the walk can read. Entries with an error or without metadata are
// skipped and the walk goes on, so the result can be lower than what is really there and must not
// decide whether to delete.
Measure measure(std::string_view path)
{
    Measure m;
    platform::WalkOptions options;
    options.max_depth = kMeasureDepth;
    options.metadata = true;
    (void)platform::walk(path, options, [&](const platform::WalkEntry& entry) {
        if (!entry.error && entry.kind == platform::EntryKind::File && entry.metadata) {
            ++m.files;
            m.bytes += entry.metadata->size;
        }
        return platform::WalkControl::Continue;
    });
    return m;
}

// Builds the answer for a path the check turned down and counts it once: executables go to manual
// review, every other verdict to failed. The reason text is taken before the verdict is moved into
// the detail.
PermanentDeleteDetail refused_detail(const std::string& path, LeftoverSafety verdict, Counters& counters)
{
    bool review = std::holds_alternative<ContainsExecutables>(verdict);
    (review ? counters.manual_review : counters.failed).fetch_add(1);
    PermanentDeleteDetail detail;
    detail.path = path;
    detail.failure_reason = safety_reason_text(verdict);
    detail.needs_manual_review = review;
    detail.safety_check = std::move(verdict);
    return detail;
}

using Found = std::expected<GuardedEntry, GuardError>;

// The whitelisted entry that removing the path would take away: by the path's text, and by what
// the guard finds for it (`found`, or looked up here when the caller has not).
std::optional<scanner::WhitelistedRemoval> kept_by_whitelist(const std::vector<scanner::WhitelistedPlace>& places,
                                                             std::string_view normalised,
                                                             const std::shared_ptr<const ProtectedTable>& table,
                                                             const Found* found)
{
    // With no whitelisted places the path is not looked up on the disk at all.
    if (places.empty()) return std::nullopt;
    // The text comparison comes first because it needs no handle and also works for a path that
    // cannot be found.
    if (auto kept = scanner::whitelisted_removal_of_text(places, normalised)) return kept;
    // A caller's failed lookup counts as an answer: nothing was found, so nothing whitelisted is
    // reported and no second lookup is made.
    if (found) return *found ? scanner::whitelisted_removal(places, **found) : std::nullopt;
    // The entry points to a folder owned by this deleter, so the deleter has to live until the
    // comparison is done.
    GuardedDelete deleter(table);
    auto entry = deleter.find(normalised);
    return entry ? scanner::whitelisted_removal(places, *entry) : std::nullopt;
}

// Declared early because the deletion below needs it. A null found means the caller has not looked
// the path up; a non-null one may still hold an error.
LeftoverSafety check_safety(const LoadedWhitelist& whitelist, const std::vector<scanner::WhitelistedPlace>& places,
                            std::string_view path, bool allow_executables, const std::shared_ptr<const ProtectedTable>& table,
                            const Found* found);

PermanentDeleteDetail permanent_delete_one(const PermanentDeleteEngine& engine, const std::vector<scanner::WhitelistedPlace>& places,
                                           const std::shared_ptr<const ProtectedTable>& table, bool allow_executables,
                                           Counters& counters, const std::string& path)
{
    // Found first, through handles from the drive root: the check judges what goes below, and
    // what is judged again on its names as stored is what goes, relative to its folder's handle.
    GuardedDelete deleter(table);
    auto normalised = normalise_rule_path(path);
    // Starts as an error, so a path that does not normalise still gives the check a lookup result
    // to read.
    Found found = std::unexpected(GuardError{GuardError::Kind::Malformed, 0, {}});
    if (normalised) found = deleter.find(*normalised);
    auto verdict = check_safety(engine.whitelist, places, path, allow_executables, table, &found);
    if (!is_safe(verdict)) return refused_detail(path, std::move(verdict), counters);

    // The check refuses what does not normalise, so this form exists.
    const std::string& target = *normalised;
    std::string shown = text::lossy_utf8(path);
    // Measured before the removal, since afterwards there is nothing left to count.
    auto sizes = measure(target);

    // The comparison is exact, so a difference in letter case alone brings the second check. The
    // same lookup result is passed on, so both verdicts concern the entry that will be removed.
    if (found && found->canonical != target) {
        auto stored_verdict = check_safety(engine.whitelist, places, found->canonical, allow_executables, table, &found);
        // The refusal is reported under the path as requested, so the caller can match it to its
        // input.
        if (!is_safe(stored_verdict)) return refused_detail(path, std::move(stored_verdict), counters);
    }
    // Gives nothing on success and the system code on failure. It is called again for the retry
    // and uses the same found entry, never a new lookup.
    auto removal_error = [&]() -> std::optional<Win32Error> {
        if (!found) return guard_error_code(found.error());
        auto removed = deleter.remove_found(*found);
        return removed ? std::nullopt : std::optional(guard_error_code(removed.error()));
    };
    auto failure = removal_error();
    // On success failure is empty and compares unequal to the code, so the retry is passed over.
    if (failure == win32::kAccessDenied && found && found->state.kind == platform::EntryKind::Folder) {
        LOG_DEBUG(kTarget, "权限不足，尝试移除保护属性后重试: {}", shown);
        (void)deleter.clear_read_only(*found);
        // The outcome of clearing the attributes is ignored; this second attempt alone decides.
        failure = removal_error();
    }

    PermanentDeleteDetail detail;
    detail.path = path;
    if (!failure) {
        LOG_INFO(kTarget, "成功永久删除: {} ({} 文件, {} 字节)", shown, sizes.files, sizes.bytes);
        counters.success.fetch_add(1);
        // The freed size is the sum measured before the removal, not a figure from the removal
        // itself.
        counters.freed.fetch_add(sizes.bytes);
        detail.success = true;
        detail.deleted_files = sizes.files;
        detail.freed_size = sizes.bytes;
        return detail;
    }

    // A mount on the way, or inside what goes, is said as one.
    std::string error = *failure == win32::kMountPointNotResolved ? mount_refusal_text(shown) : describe_os_error(*failure);
    LOG_WARN(kTarget, "直接删除失败: {} - {}", shown, error);
    // What is left is listed through the handles the removal went by, never by the request's
    // text: a sub-folder swapped for a junction meanwhile is marked itself, never what it leads
    // to, and each mark names an entry as stored. Nothing found, nothing marked.
    // A mount is left where it is, and so is what holds it: nothing is marked past it.
    if (engine.schedule_on_reboot && found && *failure != win32::kMountPointNotResolved) {
        auto entries = list_found(*found);
        auto is_folder = [](const FoundBelow& entry) { return entry.kind == platform::EntryKind::Folder; };
        // Deepest entries first, because a folder can only go at restart once it is empty. With
        // root, root\a.txt, root\sub and root\sub\b.dll the order is b.dll, sub, a.txt, root: at
        // equal depth folders precede files, whose order does not matter since neither holds the
        // other.
        std::ranges::stable_sort(entries, [&](const FoundBelow& a, const FoundBelow& b) {
            if (a.depth != b.depth) return a.depth > b.depth;
            return is_folder(a) && !is_folder(b);
        });
        bool any = false;
        // The marking call stands left of the ||, so it runs for every entry; the other way round,
        // short-circuiting would stop after the first success. One successful mark makes the path
        // count as pending.
        for (const auto& entry : entries) any = mark_delete_on_reboot(text::lossy_utf8(entry.path)).has_value() || any;
        if (any) {
            counters.reboot_pending.fetch_add(1);
            detail.failure_reason = "已标记为重启后删除";
            detail.marked_for_reboot = true;
            return detail;
        }
    }
    counters.failed.fetch_add(1);
    detail.failure_reason = fmt::format("删除失败: {}", error);
    return detail;
}

}  // namespace

// Safe becomes a plain string, the others an object with the verdict's name as its single key. The
// last branch takes whatever is not named before it, so a new verdict type needs its own branch.
json to_json(const LeftoverSafety& safety)
{
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Safe>) return "Safe";
            else if constexpr (std::is_same_v<T, FoundInRegistry>)
                return json{{"FoundInRegistry", json{{"matched_field", v.matched_field}, {"matched_value", v.matched_value}}}};
            else if constexpr (std::is_same_v<T, ContainsExecutables>)
                return json{{"ContainsExecutables", json{{"files", v.files}}}};
            else return json{{"InProtectedPath", json{{"reason", v.reason}}}};
        },
        safety);
}

// Containing executables is not safe either: only the Safe verdict lets a deletion go on.
bool is_safe(const LeftoverSafety& safety) { return std::holds_alternative<Safe>(safety); }

LeftoverSafety check_leftover_path_safety(const LoadedWhitelist& whitelist, std::string_view path, bool allow_executables)
{
    return check_leftover_path_safety(whitelist, path, allow_executables, ProtectedTable::for_this_machine());
}

// Checks one path without deleting. The table is wrapped in a pointer that owns nothing, so it
// must outlive the call and the pointer must not be kept.
LeftoverSafety check_leftover_path_safety(const LoadedWhitelist& whitelist, std::string_view path, bool allow_executables,
                                          const ProtectedTable& table)
{
    // An unreadable whitelist gives an empty list here, which cannot let a path through because
    // the check refuses on the whitelist error first.
    const auto places = whitelist ? scanner::whitelisted_places(*whitelist) : std::vector<scanner::WhitelistedPlace>{};
    // The caller's table, borrowed for the guard that finds the path.
    const std::shared_ptr<const ProtectedTable> borrowed(std::shared_ptr<const ProtectedTable>(), &table);
    return check_safety(whitelist, places, path, allow_executables, borrowed, nullptr);
}

namespace {

// Runs the rules in a fixed order and returns the first refusal: whitelist, path form, built-in
// rules, protected places, allowed roots, whitelisted entries inside, and executables last.
LeftoverSafety check_safety(const LoadedWhitelist& whitelist, const std::vector<scanner::WhitelistedPlace>& places,
                            std::string_view path, bool allow_executables, const std::shared_ptr<const ProtectedTable>& table_ptr,
                            const Found* found)
{
    const ProtectedTable& table = *table_ptr;
    // Without a readable whitelist nobody can tell what the user wanted kept, so every path is
    // refused.
    if (!whitelist) return protected_path(fmt::format("无法读取用户白名单，已拒绝删除: {}", whitelist.error()));
    auto forms = rule_forms(path);
    // The path is tried as written and in both derived forms, so an entry matches whichever
    // spelling it was listed under.
    bool listed = scanner::is_path_whitelisted(*whitelist, path) ||
                  (forms && (scanner::is_path_whitelisted(*whitelist, forms->normalised) ||
                             scanner::is_path_whitelisted(*whitelist, forms->resolved)));
    if (listed) return protected_path(fmt::format("路径受用户白名单保护: {}", text::lossy_utf8(path)));
    auto canonical = canonical_path(path);
    if (!forms || !canonical) return protected_path(fmt::format("无法确认路径的真实位置，已拒绝删除: {}", text::lossy_utf8(path)));

    if (auto hit = path_rules(forms->normalised)) return *hit;
    // The resolved form is judged separately, since a harmless-looking path may lead to a
    // protected folder; equal forms are not judged twice.
    if (forms->resolved != forms->normalised)
        if (auto hit = path_rules(forms->resolved)) return *hit;

    if (auto place = contained_place(ProtectedPlaces::for_this_machine(), *forms)) {
        switch (place->kind) {
        case ContainedPlace::Kind::DriveRoot: return protected_path("不允许删除驱动器根目录");
        case ContainedPlace::Kind::ProfileRoot: return protected_path("不允许删除用户根目录");
        case ContainedPlace::Kind::Place: return protected_path(fmt::format("路径包含受保护目录: {}", place->place));
        }
    }

    if (auto place = table.removal_hit(*canonical))
        return protected_path(fmt::format("路径包含受保护目录: {}", *place));
    // The same roots the leftover scan reports from and its own deletion admits.
    if (!scanner::leftovers::leftover_roots_admit(scanner::leftovers::leftover_allowed_roots(), path))
        return protected_path(fmt::format("路径不在允许的目录内: {}", text::lossy_utf8(path)));
    // No whitelisted entry goes with it: one inside it, or one a link there leads to.
    if (auto kept = kept_by_whitelist(places, forms->normalised, table_ptr, found)) {
        // Covered gets the same wording as a direct whitelist match; other kinds get a reason
        // built from the entry that would be lost.
        if (kept->kind == scanner::WhitelistedRemoval::Kind::Covered)
            return protected_path(fmt::format("路径受用户白名单保护: {}", text::lossy_utf8(path)));
        return protected_path(scanner::whitelisted_removal_reason(*kept));
    }

    // Allowing executables skips only this last scan; every refusal above still applies.
    if (allow_executables) return Safe{};
    auto files = scan_executables(forms->normalised);
    if (files.empty()) return Safe{};
    return ContainsExecutables{std::move(files)};
}

}  // namespace

std::string safety_reason_text(const LeftoverSafety& safety)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Safe>) return "安全";
            else if constexpr (std::is_same_v<T, FoundInRegistry>)
                return fmt::format("注册表中存在匹配: {} = {}", v.matched_field, v.matched_value);
            else if constexpr (std::is_same_v<T, ContainsExecutables>) {
                // Up to three files are all named. With five, the text gives the count 5 and the
                // first three names.
                if (v.files.size() <= 3) return fmt::format("包含可执行文件: {}", fmt::join(v.files, ", "));
                std::vector<std::string> first(v.files.begin(), v.files.begin() + 3);
                return fmt::format("包含 {} 个可执行文件: {} 等", v.files.size(), fmt::join(first, ", "));
            } else return fmt::format("系统保护路径: {}", v.reason);
        },
        safety);
}

json to_json(const PermanentDeleteDetail& detail)
{
    json out = json::object();
    out["path"] = detail.path;
    out["success"] = detail.success;
    out["deleted_files"] = detail.deleted_files;
    out["freed_size"] = detail.freed_size;
    // The key is always written, as null when there is no reason, so readers need not test for its
    // presence.
    out["failure_reason"] = detail.failure_reason ? json(*detail.failure_reason) : json(nullptr);
    out["marked_for_reboot"] = detail.marked_for_reboot;
    out["needs_manual_review"] = detail.needs_manual_review;
    out["safety_check"] = to_json(detail.safety_check);
    return out;
}

json to_json(const PermanentDeleteResult& result)
{
    json out = json::object();
    out["success_count"] = result.success_count;
    out["failed_count"] = result.failed_count;
    out["manual_review_count"] = result.manual_review_count;
    out["reboot_pending_count"] = result.reboot_pending_count;
    out["freed_size"] = result.freed_size;
    json details = json::array();
    for (const auto& detail : result.details) details.push_back(to_json(detail));
    out["details"] = std::move(details);
    out["duration_ms"] = result.duration_ms;
    return out;
}

// Judges and deletes the paths in parallel. An empty list gives zero counts and no details.
PermanentDeleteResult permanent_delete_paths(const PermanentDeleteEngine& engine, const std::vector<std::string>& paths,
                                             bool allow_executables)
{
    auto start = std::chrono::steady_clock::now();
    Counters counters;
    PermanentDeleteResult result;
    // Sized before the loop so that each index writes only its own slot; this needs no lock and
    // keeps the details in the order of the request.
    result.details.resize(paths.size());
    // Built once and read by all deletions, while each deletion makes its own guarded deleter,
    // which must not be shared between threads.
    const auto table = std::make_shared<const ProtectedTable>(ProtectedTable::for_this_machine());
    const auto places = engine.whitelist ? scanner::whitelisted_places(*engine.whitelist) : std::vector<scanner::WhitelistedPlace>{};
    parallel::for_each_index(paths.size(), [&](std::size_t i) {
        result.details[i] = permanent_delete_one(engine, places, table, allow_executables, counters, paths[i]);
    });
    result.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The counters are copied only after the loop, when every path has added its outcome.
    result.success_count = counters.success;
    result.failed_count = counters.failed;
    result.manual_review_count = counters.manual_review;
    result.reboot_pending_count = counters.reboot_pending;
    result.freed_size = counters.freed;
    LOG_INFO(kTarget, "永久删除完成: 成功 {}, 失败 {}, 待审核 {}, 待重启 {}, 释放 {} 字节, 耗时 {}ms", result.success_count,
             result.failed_count, result.manual_review_count, result.reboot_pending_count, result.freed_size,
             result.duration_ms);
    return result;
}

}  // namespace tolvaskern::cleaner
