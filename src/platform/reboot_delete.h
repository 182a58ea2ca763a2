// Delete-on-reboot: MoveFileEx(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT). Windows records the
// request in the REG_MULTI_SZ value PendingFileRenameOperations of the Session Manager key as a
// pair of strings (the NT path "\??\C:\..." and an empty destination) and carries it out at the
// next start. Writing that machine key needs an elevated token.
#pragma once
#include "platform/registry.h"
#include "support/os_error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

inline constexpr std::string_view kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view kPendingFileRenameOperations = "PendingFileRenameOperations";

//! The NT form Windows records: "C:\x" → "\??\C:\x", "\\?\C:\x" → "\??\C:\x",
//! "\\server\share\x" → "\??\UNC\server\share\x".
std::string nt_path_for_reboot(std::string_view windows_path);

//! Schedules `windows_path` for deletion at the next restart on the machine's registry.
//! 2 when the path does not exist, 5 without elevation.
std::expected<void, Win32Error> schedule_delete_on_reboot(std::string_view windows_path);

//! Why a program the elevated one does not trust could make `windows_path` lead elsewhere by the
//! next start, when the system deletes by that text whatever it then leads to: a folder on the
//! way that such a program can rename, remove or re-point (a junction in its place sends the
//! deletion anywhere), or one where it can put a new entry at the path's last name once the
//! entry is gone. Windows: an owner or an allowing entry of the access list for any account but
//! SYSTEM, Administrators and TrustedInstaller, the user's own included (its unelevated programs
//! share that account). Linux: another account than the program's own and root (the rule of
//! OpenFolder::hold_for_tool()). A link on the way, or a folder that cannot be looked at, is a
//! reason too. Nothing when no such program can.
std::optional<std::string> reboot_path_open_to_others(std::string_view windows_path);

//! The registry half of the above, on a given store: appends the pair to the pending list,
//! keeping every entry already there. 222 when the value exists with another type.
std::expected<void, Win32Error> append_pending_delete(RegistryStore& store, std::string_view windows_path);

}  // namespace tolvaskern::platform
