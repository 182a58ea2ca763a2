// What the shell-icon commands do: remove an entry after a backup (mode 1) or remove it and lock
// the NameSpace parent against re-creation (mode 2), lift that lock, restore an entry from its
// newest backup, and open Explorer, Notepad or the Registry Editor for the user.
//
// Remove, unlock and restore all rewrite the same parent descriptor; one process-wide lock runs
// them one at a time, so no call undoes a lock another has just reported set.
#pragma once
#include "platform/read_whole.h"
#include "platform/reg_file.h"
#include "scanner/shell_icons/shell_icons.h"
#include "scanner/shell_icons/shell_icons_log.h"
#include "scanner/shell_icons/shell_icons_scan.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace tolvaskern::scanner {

//! Held across the whole work of each remove, unlock and restore.
std::mutex& shell_icon_operation_mutex();

//! Mode 1 removes, mode 2 also locks the parent (This PC only); other modes are refused.
ShellIconOutcome remove_shell_icon_entry(const ShellIconTarget& target, std::uint8_t mode);
//! Puts the parent's described descriptor back (without any anti-respawn entry) or removes the
//! system's deny entries; the entry itself stays absent. Where descriptors_from_record() holds
//! (HKLM, or an elevated run), only the system's deny entries go.
ShellIconOutcome unlock_shell_icon_entry(const ShellIconTarget& target);
//! The newest backup: the pin value back, or the parent's permissions and the node's export: what
//! check_export_stays_inside() parsed, written anew by the program's own writer where the user's
//! unelevated programs cannot write, and imported from there. Where descriptors_from_record() holds,
//! the parent loses only the system's deny entries and the node gets its recorded descriptor.
ShellIconOutcome restore_shell_icon_entry(const ShellIconTarget& target);

//! The most a stored export is read with: the removal reads what reg.exe exported with this bound.
inline constexpr std::uint64_t kShellIconExportMaxBytes = platform::kReadFileCeiling;

//! The sections of an export, refused when it writes any key of `hive` outside `key_path` and
//! below it, or any key of another hive (naming `file` and the section), or when it holds what
//! readers of .reg text may read in different ways or the program would not write back the same:
//! a CR alone, a NUL, a comment line (naming `file` and the line).
std::expected<std::vector<platform::RegFileSection>, std::string> check_export_stays_inside(
    std::string_view export_bytes, platform::Hive hive, std::string_view key_path, std::string_view file);

std::expected<void, std::string> open_shell_icon_backup_dir();
std::expected<void, std::string> open_shell_icon_log();
//! Points the Registry Editor's "LastKey" at the target, ends a running editor, starts one.
std::expected<void, std::string> open_shell_icon_registry(const ShellIconTarget& target);

}  // namespace tolvaskern::scanner
