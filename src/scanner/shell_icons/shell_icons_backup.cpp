#include "scanner/shell_icons/shell_icons_backup.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/tool_folder.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"
#include "scanner/registry/registry_backup.h"
#include "scanner/shell_icons/shell_icons_lock.h"
#include "scanner/shell_icons/shell_icons_log.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::shell_icons";
constexpr std::string_view kExportPrefix = "shell_icon_";
constexpr std::string_view kExportSuffix = ".reg";

bool same_target(const ShellIconTarget& a, const ShellIconTarget& b)
{
    return a.clsid == b.clsid && a.hive == b.hive && a.registryView == b.registryView && a.entryKind == b.entryKind;
}

std::optional<std::string> usable_export(std::string_view stored_path)
{
    auto path = backup_export_in_folder(stored_path);
    if (!path || !platform::is_regular_file(*path)) return std::nullopt;
    return path;
}

std::string os_text(Win32Error code) { return describe_os_error(code); }

// Made in the data directory for its user alone, through the handle of the folder above, never
// through a link at "reg_backups" or "shell_icons". Every file of the folder is made, replaced and
// renamed through this handle.
std::expected<platform::OpenFolder, Win32Error> backup_folder()
{
    return cleaner::open_own_folder(data_dir::get_data_dir(), shell_icon_backup_dir(), cleaner::MissingFolders::Create);
}

// Writes `bytes` into the file `path` of the backup folder through its handle: replaced all at
// once, or made new when nothing may be replaced, so a link at the name is never written through.
std::expected<void, Win32Error> write_backup_file(std::string_view path, std::string_view bytes, platform::ReplaceExisting replace)
{
    auto folder = backup_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::string name = platform::path_file_name(path);
    if (replace == platform::ReplaceExisting::Yes) return cleaner::replace_own_file(*folder, name, bytes);
    return folder->write_new_child(name, bytes);
}

// An export of the folder copied to another name of it, as write_backup_file() writes.
std::expected<void, Win32Error> copy_backup_file(std::string_view from, std::string_view to, platform::ReplaceExisting replace)
{
    auto bytes = platform::read_file(from);
    if (!bytes) return std::unexpected(bytes.error());
    return write_backup_file(to, *bytes, replace);
}

// Renames within the backup folder: a link at either name is moved or replaced itself.
std::expected<void, Win32Error> rename_backup_file(std::string_view from, std::string_view to, platform::ReplaceExisting replace)
{
    auto folder = backup_folder();
    if (!folder) return std::unexpected(folder.error());
    return folder->rename_child(platform::path_file_name(from), platform::path_file_name(to), replace);
}

// reg.exe writes its export itself: one that fails half-way (a full disk) leaves a partial file.
// Exports go to this name beside the pair first and take the pair's name only when whole.
std::string staged_export_path(std::string_view export_path) { return std::string(export_path) + ".partial"; }

//! Exports the target to the staged name; a failed export leaves no file behind. The tool writes
//! only in a folder made for it, and what it wrote is read back through that folder's handle and
//! written new into the backup folder, so no link at either place is written or read through.
//! What it wrote is checked as every registry backup is, and compared with the node as the
//! registry holds it: a tool that ends with success may have written nothing, half the key, more
//! than it or other values, and the node is deleted on this export's strength.
std::expected<std::string, std::string> export_staged(const ShellIconTarget& target, std::string_view export_path,
                                                      std::string* checked = nullptr)
{
    const std::string staged = staged_export_path(export_path);
    auto tool = cleaner::ToolFolder::make();
    if (!tool) return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(tool.error())));
    const std::string name = "export.reg";
    TRY(run_reg_export(target, tool->path_of(name)));
    auto bytes = tool->read(name);
    if (!bytes) return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(bytes.error())));
    if (auto removed = tool->discard(); !removed)
        return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(removed.error())));
    // Compared with the node in the view reg.exe was told to export from.
    const auto root = TRY(resolve_target_root(target));
    auto decoded = TRY(check_key_export(*bytes, target_reg_path(target), root.view_flag));
    auto folder = backup_folder();
    if (!folder) return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(folder.error())));
    if (auto made = cleaner::write_own_file(*folder, platform::path_file_name(staged), *bytes); !made)
        return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(made.error())));
    if (checked) *checked = std::move(decoded);
    return staged;
}

std::expected<void, std::string> take_export_name(const std::string& staged, std::string_view export_path)
{
    if (auto moved = rename_backup_file(staged, export_path, platform::ReplaceExisting::Yes); !moved) {
        (void)cleaner::remove_own_entry(staged, cleaner::OwnEntry::File);
        return std::unexpected(fmt::format("导出注册表备份失败: {}", os_text(moved.error())));
    }
    return {};
}

bool same_content(const std::string& a, const std::string& b)
{
    auto left = platform::read_file(a);
    auto right = platform::read_file(b);
    return left && right && *left == *right;
}

//! A free name for an earlier export kept beside the canonical one: "<stem>.<n>.reg".
std::string kept_export_path(const std::string& canonical)
{
    const std::string stem = canonical.substr(0, canonical.size() - kExportSuffix.size());
    for (int n = 1;; ++n) {
        auto candidate = fmt::format("{}.{}{}", stem, n, kExportSuffix);
        if (!platform::path_exists(candidate) && !platform::path_exists(shell_icon_description_path(candidate)))
            return candidate;
    }
}

// The canonical name is about to hold other content: the pair there keeps its content under a
// name of its own, so an entry removed twice with different content keeps both backups.
std::expected<void, std::string> keep_canonical_pair(const std::string& canonical,
                                                     const std::vector<ShellIconBackup>& records)
{
    if (!platform::is_regular_file(canonical)) return {};
    std::vector<ShellIconBackup> described;
    for (const auto& record : records)
        if (auto path = usable_export(record.backupPath); path && *path == canonical) described.push_back(record);
    // An export no description names (its description failed to write) is kept all the same.
    const std::string kept = kept_export_path(canonical);
    if (auto moved = rename_backup_file(canonical, kept, platform::ReplaceExisting::No); !moved)
        return std::unexpected(fmt::format("整理注册表备份失败: {}", os_text(moved.error())));
    for (auto record : described) {
        record.backupPath = kept;
        TRY(write_shell_icon_backup_json(kept, record));
    }
    (void)cleaner::remove_own_entry(shell_icon_description_path(canonical), cleaner::OwnEntry::File);
    return {};
}

}  // namespace

json to_json(const ShellIconBackup& backup)
{
    auto optional_text = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
    json out = json::object();
    out["target"] = to_json(backup.target);
    out["backupPath"] = backup.backupPath;
    out["aclSddl"] = optional_text(backup.aclSddl);
    out["namespaceAclSddl"] = optional_text(backup.namespaceAclSddl);
    out["navigationPinValue"] = backup.navigationPinValue ? json(*backup.navigationPinValue) : json(nullptr);
    out["createdAt"] = backup.createdAt;
    return out;
}

std::expected<ShellIconBackup, std::string> parse_shell_icon_backup(std::string_view text)
{
    auto document = TRY(json_reader::parse(text));
    if (!document.is_object()) return std::unexpected(json_reader::invalid_type(document, "struct ShellIconBackup"));
    ShellIconBackup backup;
    backup.target = TRY(json_reader::field(document, "target", decode_shell_icon_target));
    backup.backupPath = TRY(json_reader::field(document, "backupPath", json_reader::read_string));
    backup.aclSddl = TRY(json_reader::optional_field(document, "aclSddl", json_reader::read_string));
    backup.namespaceAclSddl = TRY(json_reader::optional_field(document, "namespaceAclSddl", json_reader::read_string));
    backup.navigationPinValue = TRY(json_reader::optional_field(document, "navigationPinValue", json_reader::read_u32));
    backup.createdAt = TRY(json_reader::field(document, "createdAt", json_reader::read_string));
    return backup;
}

std::optional<ShellIconBackup> read_shell_icon_backup(const std::string& path)
{
    auto bytes = platform::read_file(path, kShellIconBackupMaxBytes);
    if (!bytes) {
        if (bytes.error() == win32::kFileTooLarge)
            LOG_WARN(kLogTarget, "跳过过大的外壳图标备份说明 {}: {}", path,
                     platform::describe_read_failure(bytes.error(), kShellIconBackupMaxBytes));
        return std::nullopt;
    }
    auto backup = parse_shell_icon_backup(*bytes);
    if (!backup) return std::nullopt;
    return std::move(*backup);
}

std::string shell_icon_backup_dir()
{
    return platform::join_path(platform::join_path(data_dir::get_data_dir(), "reg_backups"), "shell_icons");
}

std::string shell_icon_backup_path(const ShellIconTarget& target)
{
    std::string_view clsid = target.clsid;
    while (!clsid.empty() && (clsid.front() == '{' || clsid.front() == '}')) clsid.remove_prefix(1);
    while (!clsid.empty() && (clsid.back() == '{' || clsid.back() == '}')) clsid.remove_suffix(1);
    const std::string_view kind = target.entryKind == ShellEntryKind::MyComputer ? "my_computer" : "navigation_pane";
    return platform::join_path(shell_icon_backup_dir(), fmt::format("{}{}_{}_{}_{}{}", kExportPrefix, kind, target.hive,
                                                                    target.registryView, clsid, kExportSuffix));
}

std::string shell_icon_description_path(std::string_view export_path)
{
    std::string path(export_path);
    auto name_start = path.find_last_of("\\/");
    auto dot = path.rfind('.');
    if (dot != std::string::npos && (name_start == std::string::npos || dot > name_start)) path.resize(dot);
    return path + ".json";
}

std::optional<std::string> backup_export_in_folder(std::string_view stored_path)
{
    // Either separator: descriptions may have been written by hand.
    auto slash = stored_path.find_last_of("\\/");
    auto name = slash == std::string_view::npos ? stored_path : stored_path.substr(slash + 1);
    if (name.size() <= kExportPrefix.size() + kExportSuffix.size() || !name.starts_with(kExportPrefix) ||
        !name.ends_with(kExportSuffix))
        return std::nullopt;
    return platform::join_path(shell_icon_backup_dir(), name);
}

std::expected<std::vector<ShellIconBackup>, std::string> find_shell_icon_backups(const ShellIconTarget& target)
{
    const std::string folder = shell_icon_backup_dir();
    if (!platform::is_folder(folder)) return std::vector<ShellIconBackup>{};
    auto listing = platform::list_folder(folder);
    if (!listing) return std::unexpected(fmt::format("读取备份目录失败: {}", os_text(listing.error())));
    std::vector<ShellIconBackup> found;
    for (const auto& entry : *listing) {
        auto dot = entry.name.rfind('.');
        if (dot == std::string::npos || entry.name.substr(dot + 1) != "json") continue;
        const std::string path = platform::join_path(folder, entry.name);
        auto backup = read_shell_icon_backup(path);
        if (!backup || !same_target(backup->target, target)) continue;
        backup->descriptionPath = path;
        found.push_back(std::move(*backup));
    }
    std::ranges::stable_sort(found, {}, &ShellIconBackup::createdAt);
    return found;
}

std::expected<void, std::string> write_shell_icon_backup_json(std::string_view export_path, const ShellIconBackup& record)
{
    // Replaced at once: a crash mid-write must not lose the only description of a backup.
    if (auto written = write_backup_file(shell_icon_description_path(export_path), dump_pretty(to_json(record)),
                                         platform::ReplaceExisting::Yes);
        !written)
        return std::unexpected(fmt::format("写入备份信息失败: {}", os_text(written.error())));
    return {};
}

std::expected<ShellIconBackup, std::string> backup_shell_icon_target(const ShellIconTarget& target,
                                                                     const platform::RegKey& node_key,
                                                                     const platform::RegKey& namespace_key,
                                                                     const TargetRoot& root, std::string* checked_export)
{
    if (auto created = backup_folder(); !created)
        return std::unexpected(fmt::format("创建备份目录失败: {}", os_text(created.error())));
    const std::string canonical = shell_icon_backup_path(target);
    auto records = TRY(find_shell_icon_backups(target));

    // The entry as it is now. An application may have written it again with other content since
    // the last removal: reusing the old pair then would delete content no backup holds.
    const std::string staged = TRY(export_staged(target, canonical, checked_export));
    const ShellIconBackup* newest = nullptr;
    for (const auto& record : records)
        if (usable_export(record.backupPath)) newest = &record;
    if (!newest || !same_content(*usable_export(newest->backupPath), staged)) {
        if (auto kept = keep_canonical_pair(canonical, records); !kept) {
            (void)cleaner::remove_own_entry(staged, cleaner::OwnEntry::File);
            return std::unexpected(kept.error());
        }
        TRY(take_export_name(staged, canonical));
        ShellIconBackup record;
        record.target = target;
        record.backupPath = canonical;
        record.aclSddl = TRY(read_key_sddl(node_key));
        record.namespaceAclSddl = TRY(read_key_sddl(namespace_key));
        record.createdAt = format_local_rfc3339(platform::system_now());
        TRY(write_shell_icon_backup_json(canonical, record));
        return record;
    }

    // Reuse: among the pairs holding the current content, the canonical one when its export is
    // still there, else the oldest. A record whose file was deleted by hand never wins over one
    // that can still restore.
    std::vector<const ShellIconBackup*> holding;
    for (const auto& record : records)
        if (auto path = usable_export(record.backupPath); path && same_content(*path, staged)) holding.push_back(&record);
    (void)cleaner::remove_own_entry(staged, cleaner::OwnEntry::File);
    const ShellIconBackup* chosen = holding.front();
    for (const auto* record : holding)
        if (*usable_export(record->backupPath) == canonical) {
            chosen = record;
            break;
        }

    const std::string source = *usable_export(chosen->backupPath);
    if (source != canonical) {
        // Whatever else sits at the canonical name holds other content and is kept beside it.
        TRY(keep_canonical_pair(canonical, records));
        if (auto copied = copy_backup_file(source, canonical, platform::ReplaceExisting::Yes); !copied)
            return std::unexpected(fmt::format("整理注册表备份失败: {}", os_text(copied.error())));
    }
    ShellIconBackup record = *chosen;
    if (!record.namespaceAclSddl) {
        auto parent = TRY(open_namespace_parent(root.hive, root.view_flag,
                                                platform::access::kKeyRead | platform::access::kWriteDac |
                                                    platform::access::kWriteOwner));
        record.namespaceAclSddl = TRY(read_key_sddl(parent));
    }
    record.backupPath = canonical;
    TRY(write_shell_icon_backup_json(canonical, record));

    // Other pairs of the target go when they hold the same content as the canonical export (or
    // no export at all), and only files of this folder: a pair with other content is the only
    // copy of what the entry once held.
    if (!platform::is_regular_file(canonical)) return record;
    auto again = TRY(find_shell_icon_backups(target));
    for (const auto& other : again) {
        auto path = backup_export_in_folder(other.backupPath);
        if (!path || *path == canonical) continue;
        if (platform::path_exists(*path) && !same_content(*path, canonical)) continue;
        (void)cleaner::remove_own_entry(*path, cleaner::OwnEntry::File);
        (void)cleaner::remove_own_entry(shell_icon_description_path(*path), cleaner::OwnEntry::File);
    }
    return record;
}

std::expected<ShellIconBackup, std::string> backup_navigation_pin(const ShellIconTarget& target,
                                                                  const platform::RegKey& clsid_key,
                                                                  std::uint32_t pin_value)
{
    if (auto created = backup_folder(); !created)
        return std::unexpected(fmt::format("创建备份目录失败: {}", os_text(created.error())));
    const std::string canonical = shell_icon_backup_path(target);
    auto records = TRY(find_shell_icon_backups(target));
    for (const auto& chosen : records) {
        auto source = usable_export(chosen.backupPath);
        if (!source) continue;
        if (*source != canonical && !platform::file_metadata(canonical, platform::FollowLinks::No))
            if (auto copied = copy_backup_file(*source, canonical, platform::ReplaceExisting::No); !copied)
                return std::unexpected(fmt::format("整理注册表备份失败: {}", os_text(copied.error())));
        ShellIconBackup record = chosen;
        record.backupPath = canonical;
        record.navigationPinValue = pin_value;
        TRY(write_shell_icon_backup_json(canonical, record));
        return record;
    }
    TRY(take_export_name(TRY(export_staged(target, canonical)), canonical));
    ShellIconBackup record;
    record.target = target;
    record.backupPath = canonical;
    record.aclSddl = TRY(read_key_sddl(clsid_key));
    record.navigationPinValue = pin_value;
    record.createdAt = format_local_rfc3339(platform::system_now());
    TRY(write_shell_icon_backup_json(canonical, record));
    return record;
}

std::expected<void, std::string> run_reg_export(const ShellIconTarget& target, std::string_view export_path)
{
    std::vector<std::string> arguments = {"export", target_reg_path(target), std::string(export_path), "/y"};
    push_reg_view_flag(arguments, target.registryView);
    auto output = TRY(run_checked_command("reg.exe", arguments));
    if (output.exit_code != 0)
        return std::unexpected(fmt::format(
            "导出注册表备份失败: {}", platform::tool_error_text(platform::utf8_lossy(output.stderr_bytes))));
    return {};
}

std::expected<CheckedCommandOutput, std::string> run_checked_command(std::string_view program,
                                                                     const std::vector<std::string>& arguments)
{
    platform::ProcessOptions options;
    options.creation_flags = platform::kCreateNoWindow;
    options.decoding = platform::OutputDecoding::Raw;
    auto output = platform::run_process(program, arguments, options);
    if (!output) return std::unexpected(fmt::format("执行 {} 失败: {}", program, os_text(output.error())));
    return CheckedCommandOutput{output->exit_code, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

void push_reg_view_flag(std::vector<std::string>& arguments, std::string_view registry_view)
{
    if (registry_view == "32") arguments.emplace_back("/reg:32");
    else if (registry_view == "64") arguments.emplace_back("/reg:64");
}

}  // namespace tolvaskern::scanner
