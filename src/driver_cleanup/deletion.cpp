/*
 * Deletes driver packages in fixed stages: names are normalised, looked up in a new scan, backed
 * up, put on record, removed and then checked against a new listing. Targets, backups and details
 * run in parallel, one index for the same package throughout, so no stage may skip or reorder
 * entries. A failure before the first removal ends the run with an error; after it, failures are
 * written into the details and the run still returns a result. The stages run inside the callback
 * given to the cleanup lock.
 */
#include "driver_cleanup/deletion.h"

#include "driver_cleanup/backup.h"
#include "driver_cleanup/backup_record.h"
#include "driver_cleanup/cleanup_lock.h"
#include "driver_cleanup/enumeration.h"
#include "driver_cleanup/pnputil.h"
#include "driver_cleanup/scan.h"
#include "platform/security.h"
#include "support/log.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tolvaskern::driver_cleanup {

json to_json(const DriverDeleteItem& item)
{
    json out = json::object();
    out["published_name"] = item.published_name;
    out["success"] = item.success;
    out["verified_removed"] = item.verified_removed;
    out["error_message"] = item.error_message ? json(*item.error_message) : json(nullptr);
    return out;
}

json to_json(const DriverDeleteResult& result)
{
    json out = json::object();
    out["backup_directory"] = result.backup_directory;
    out["success_count"] = result.success_count;
    out["failed_count"] = result.failed_count;
    out["needs_reboot"] = result.needs_reboot;
    json details = json::array();
    for (const auto& item : result.details) details.push_back(to_json(item));
    out["details"] = std::move(details);
    return out;
}

bool mentions_restart(std::string_view text)
{
    const auto lower = text::to_lower_ascii(text);
    return lower.find("restart") != std::string::npos || lower.find("reboot") != std::string::npos ||
           text.find("重启") != std::string_view::npos;
}

namespace {

//! The accepted names, normalised and without repeats, or the first malformed name's sentence.
std::expected<std::vector<std::string>, std::string> accept_names(const std::vector<std::string>& requested)
{
    std::vector<std::string> accepted;
    for (const auto& name : requested) {
        // " OEM12.INF " and "oem12.inf" both become "oem12.inf" and are taken once. One malformed
        // name refuses the whole request, before any scan.
        auto normalised = text::to_lower_ascii(text::trim_unicode_white_space(name));
        if (!is_oem_inf_name(normalised)) return std::unexpected(fmt::format("非法驱动包标识: {}", name));
        if (std::find(accepted.begin(), accepted.end(), normalised) == accepted.end())
            accepted.push_back(std::move(normalised));
    }
    return accepted;
}

//! The packages of a fresh scan for the accepted names, refused when one is gone or not actionable.
std::expected<std::vector<DriverPackage>, std::string> current_targets(const std::vector<std::string>& accepted)
{
    auto scanned = scan_driver_packages();
    if (!scanned) return std::unexpected(scanned.error());
    // The map points into `scanned`, which outlives it here; the targets are copies and can leave
    // the function.
    std::unordered_map<std::string, const DriverPackage*> by_name;
    for (const auto& package : scanned->packages)
        by_name.emplace(text::to_lower_ascii(package.published_name), &package);
    std::vector<DriverPackage> targets;
    // Walking the accepted names, not the scan, keeps the request's order; the first name that is
    // missing or not actionable refuses them all.
    for (const auto& name : accepted) {
        auto found = by_name.find(name);
        if (found == by_name.end()) return std::unexpected(fmt::format("驱动包 {} 已不存在，请重新检测", name));
        if (!found->second->actionable)
            return std::unexpected(fmt::format("驱动包 {} 当前不满足安全清理条件: {}", name, found->second->reason));
        targets.push_back(*found->second);
    }
    return targets;
}

//! Without "/force": the tool itself refuses a package that a device still has installed,
//! which the scan cannot see for stopped devices or after a console listing.
DriverDeleteItem remove_package(const DriverPackage& target, bool& needs_reboot)
{
    DriverDeleteItem item;
    item.published_name = target.published_name;
    std::string text;
    if (auto ran = run_pnputil({"/delete-driver", target.published_name})) {
        text = pnputil_error_text(*ran);
        item.success = ran->success;
    } else {
        text = ran.error();
    }
    // Looked for whether the command succeeded or failed, and not reset here, so one package is
    // enough to set it for the whole run.
    if (mentions_restart(text)) needs_reboot = true;
    if (!item.success) item.error_message = text;
    return item;
}

//! Whether the listing could be made: only then does a package still listed show it stayed.
bool verify_removals(std::vector<DriverDeleteItem>& details)
{
    auto listed = enumerate_driver_packages(EmptyReport::MeansEmptyStore);
    if (!listed) {
        // When no listing can be had, a reported success cannot be confirmed and is turned into a
        // failure; items that had failed keep their own message, and `verified_removed` stays
        // false for all.
        for (auto& item : details)
            if (item.success) {
                item.success = false;
                item.error_message = fmt::format("删除命令已执行，但删除后复核失败: {}", listed.error());
            }
        return false;
    }
    std::unordered_set<std::string> still_listed;
    for (const auto& package : *listed) still_listed.insert(text::to_lower_ascii(package.published_name));
    // The listing outranks the tool's answer: success with the package still listed becomes a
    // failure, and failure with the package gone becomes a success with its message cleared.
    for (auto& item : details) {
        item.verified_removed = !still_listed.contains(text::to_lower_ascii(item.published_name));
        if (item.success && !item.verified_removed) {
            item.success = false;
            item.error_message = "pnputil 已执行，但重新检测仍发现该驱动包";
        } else if (!item.success && item.verified_removed) {
            item.success = true;
            item.error_message.reset();
        }
    }
    return true;
}

std::expected<DriverDeleteResult, std::string> delete_locked(const std::vector<std::string>& published_names)
{
    if (published_names.empty()) return std::unexpected("未选择要清理的驱动包");
    if (!platform::is_process_elevated())
        return std::unexpected("删除驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    auto accepted = accept_names(published_names);
    if (!accepted) return std::unexpected(accepted.error());
    auto targets = current_targets(*accepted);
    if (!targets) return std::unexpected(targets.error());

    DriverDeleteResult result;
    result.backup_directory = driver_backup_root();
    if (auto prepared = prepare_backup_root(result.backup_directory); !prepared)
        return std::unexpected(prepared.error());
    std::vector<DriverBackup> backups;
    // All backups are made in a loop of their own: if the third of three fails, two backups lie on
    // disk but no package has been removed.
    for (const auto& target : *targets) {
        auto backed_up = backup_driver_package(result.backup_directory, target);
        if (!backed_up) return std::unexpected(backed_up.error());
        backups.push_back(std::move(*backed_up));
    }
    // The restore installs only what is on this record, kept where the user's unelevated programs
    // cannot write; it is made before any removal, so that no package is gone without it.
    for (std::size_t i = 0; i < targets->size(); ++i)
        if (auto recorded = record_backup((*targets)[i].published_name, backups[i]); !recorded)
            return std::unexpected(recorded.error());

    for (const auto& target : *targets) result.details.push_back(remove_package(target, result.needs_reboot));
    // When the store could not be listed, every record is kept: `verified_removed` is then false
    // even for packages that may be gone, and withdrawing on it would leave them without the
    // record the restore needs.
    if (verify_removals(result.details))
        for (std::size_t i = 0; i < result.details.size(); ++i)
            if (!result.details[i].verified_removed) withdraw_backup_record(backups[i]);

    // Counted only after verification, which may have flipped `success`. Three details with two
    // successes give 2 and 3 - 2 = 1.
    for (const auto& item : result.details) result.success_count += item.success ? 1 : 0;
    result.failed_count = result.details.size() - result.success_count;
    LOG_INFO(kLogTarget, "旧驱动清理完成: 成功 {}, 失败 {}, 备份目录 {}", result.success_count, result.failed_count,
             result.backup_directory);
    return result;
}

}  // namespace

std::expected<DriverDeleteResult, std::string> delete_driver_packages(const std::vector<std::string>& published_names)
{
    // The lock's callback can return only success or an error text, so the result leaves through
    // this variable; the empty error is overwritten once the callback runs.
    std::expected<DriverDeleteResult, std::string> outcome = std::unexpected(std::string());
    auto locked = with_driver_cleanup_lock([&]() -> std::expected<void, std::string> {
        // A refusal from delete_locked is stored here and is not an error of the lock; only an
        // exception gets past, and it poisons the lock.
        outcome = delete_locked(published_names);
        return {};
    });
    if (!locked) return std::unexpected(locked.error());
    return outcome;
}

}  // namespace tolvaskern::driver_cleanup
