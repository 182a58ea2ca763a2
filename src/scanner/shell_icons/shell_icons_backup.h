// Shell icon backups: per target one pair in "reg_backups\shell_icons" of the data directory, a
// reg.exe export of the node and a JSON description (ShellIconBackup) with the SDDL of the node
// and of its NameSpace parent, or the navigation-pane pin value. The first removal writes the
// pair; later removals reuse it while the entry still holds what the newest backup holds, so the
// stored state stays that of the first removal. An entry written again with other content gets a
// new pair under the canonical name, the earlier one kept as "<stem>.<n>.reg": registry content
// is never deleted without a backup that holds it.
//
// Descriptions live in a user-writable folder but steer an elevated run (what reg.exe imports,
// what the tidy step copies and deletes), so a stored backupPath counts only by its file name,
// looked up in the current backup folder, and only when named "shell_icon_*.reg".
#pragma once
#include "platform/process.h"
#include "platform/registry.h"
#include "scanner/shell_icons/shell_icons.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner {

struct ShellIconBackup {
    ShellIconTarget target;
    std::string backupPath;                       //!< the export file, as text
    std::optional<std::string> aclSddl;           //!< the node's own key when first backed up
    std::optional<std::string> namespaceAclSddl;  //!< This PC: the NameSpace parent
    std::optional<std::uint32_t> navigationPinValue;  //!< navigation pane: the pin before removal
    std::string createdAt;                        //!< local RFC 3339
    std::string descriptionPath;  //!< the file find_shell_icon_backups() read it from; not stored
};
//! Keys target, backupPath, aclSddl, namespaceAclSddl, navigationPinValue, createdAt (nulls kept).
json to_json(const ShellIconBackup& backup);
//! Keys in any order, others ignored, duplicates refused; target, backupPath, createdAt required.
std::expected<ShellIconBackup, std::string> parse_shell_icon_backup(std::string_view text);
//! The largest description read: a few names, one path and two security descriptors (an access
//! list holds at most 64 KiB) come to some hundred kilobytes at most. A larger file was not
//! written here.
inline constexpr std::uint64_t kShellIconBackupMaxBytes = 1u << 20;
//! The description at `path`, or none when it cannot be read or is not one; a file over
//! kShellIconBackupMaxBytes is refused unread and named in the log.
std::optional<ShellIconBackup> read_shell_icon_backup(const std::string& path);

//! <data dir>\reg_backups\shell_icons (nothing is created).
std::string shell_icon_backup_dir();
//! shell_icon_<kind>_<hive>_<view>_<clsid without braces>.reg in the backup folder.
std::string shell_icon_backup_path(const ShellIconTarget& target);
//! The export path with its extension replaced by "json".
std::string shell_icon_description_path(std::string_view export_path);
//! Where a stored backupPath is honoured: its file name in the current backup folder, when that
//! name is "shell_icon_*.reg"; nothing otherwise.
std::optional<std::string> backup_export_in_folder(std::string_view stored_path);

//! The target's readable descriptions, oldest createdAt first.
std::expected<std::vector<ShellIconBackup>, std::string> find_shell_icon_backups(const ShellIconTarget& target);

//! This PC: exports the entry, then reuses an earlier pair holding the same content (moved to the
//! canonical name, duplicates deleted) or keeps the new export as the newest pair. `node_key` and `namespace_key` are open for at least KEY_READ.
//! `checked_export` receives the export as it was checked against the node (decoded text).
std::expected<ShellIconBackup, std::string> backup_shell_icon_target(const ShellIconTarget& target,
                                                                     const platform::RegKey& node_key,
                                                                     const platform::RegKey& namespace_key,
                                                                     const TargetRoot& root,
                                                                     std::string* checked_export = nullptr);
//! Navigation pane: the same with the pin value written into the description each time.
std::expected<ShellIconBackup, std::string> backup_navigation_pin(const ShellIconTarget& target,
                                                                  const platform::RegKey& clsid_key,
                                                                  std::uint32_t pin_value);
//! Writes the description beside `export_path`, replacing the file at once.
std::expected<void, std::string> write_shell_icon_backup_json(std::string_view export_path, const ShellIconBackup& record);

//! reg.exe export <target key> <file> /y [/reg:32|/reg:64].
std::expected<void, std::string> run_reg_export(const ShellIconTarget& target, std::string_view export_path);

struct CheckedCommandOutput {
    std::uint32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};
//! Runs a tool hidden, without input and without a deadline ("执行 {} 失败: {}").
std::expected<CheckedCommandOutput, std::string> run_checked_command(std::string_view program,
                                                                     const std::vector<std::string>& arguments);
//! "/reg:32" or "/reg:64" for those views, nothing for "default".
void push_reg_view_flag(std::vector<std::string>& arguments, std::string_view registry_view);

}  // namespace tolvaskern::scanner
