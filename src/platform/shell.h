// The Windows shell of the simulated machine: the recycle bin, change notification, indirect
// strings, elevated relaunch, and showing folders, files and URLs to the user.
//
// Recycle bin layout, per drive and user: "<X>:\$Recycle.Bin\<SID>\" holding pairs "$I<suffix>"
// (metadata) and "$R<suffix>" (the item itself, file or folder). The suffix is six characters
// from [A-Z0-9] and the item's extension, as Windows names them. A "$I" file (version 2,
// little-endian): version 2 (8 bytes), original size (8), deletion time as a FILETIME (8), path
// length in UTF-16 units including the final NUL (4), the original path in UTF-16LE with its NUL.
//
// On Windows the shell's own calls do the work (IFileOperation, SHEmptyRecycleBinW, ...); the
// profile's faults and indirect strings are not consulted there, its "open_log" and
// "relaunch_result" test answers are. An item the shell would delete for good rather than
// recycle (its drive has no bin, it is too large for the bin, the bin deletes at once) fails
// with 50 and stays where it is, and emptying that leaves items behind fails with 145. Where the shell keeps its bin off the drive (Wine: the desktop's trash), a recycled
// item's two paths are empty.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

// ---- Recycle bin ----

//! The most a "$I" file holds: its fixed fields and a path of the longest length Windows allows.
inline constexpr std::uint64_t kRecycleInfoMaxBytes = 28 + 2 * 32768;

//! What moving an item to the recycle bin produced (Windows paths).
struct RecycledItem {
    std::string info_path;     //!< the "$I" file
    std::string content_path;  //!< the "$R" entry
    std::uint64_t size = 0;    //!< recorded original size (a folder: the sum of its files)
};

//! The current user's recycle-bin folder on a drive: "X:\$Recycle.Bin\<SID>".
std::string recycle_bin_folder(char letter);
//! Moves a file or folder (Windows path, on a mapped drive) into its drive's recycle bin.
//! 2/3 when it is missing, 87 for a drive root, 5 for anything inside the bin itself, 32 for a
//! file another process holds locked (flock), 17 when it lies on another host file system than
//! its drive's root (a mount inside the drive); fault op "recycle" injects a code.
std::expected<RecycledItem, Win32Error> move_to_recycle_bin(std::string_view windows_path);
//! Empties the current user's recycle bin on one drive (an absent bin is already empty).
//! Links inside are removed, never followed. Fault op "empty" on "X:\" injects a code.
std::expected<void, Win32Error> empty_recycle_bin(char letter);
//! Empties it on every mapped drive; the first failure is returned after trying them all.
std::expected<void, Win32Error> empty_all_recycle_bins();

inline constexpr std::uint32_t kSherbNoConfirmation = 0x1, kSherbNoProgressUi = 0x2, kSherbNoSound = 0x4;
inline constexpr std::uint32_t kSOk = 0;
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
//! HRESULT_FROM_WIN32.
constexpr std::uint32_t hresult_from_win32(Win32Error code) { return code == 0 ? 0 : 0x80070000u | (code & 0xFFFF); }
//! SHEmptyRecycleBinW: empties the bin of the drive `root` lies on ("C:", any path on it; empty =
//! every drive). S_OK when something was removed, E_INVALIDARG when there was nothing to remove
//! (as the shell answers for an empty bin), else HRESULT_FROM_WIN32 of the failure (3 for a drive
//! that is not mapped). The flags (no confirmation, progress or sound) change nothing here.
std::uint32_t shell_empty_recycle_bin(std::string_view root, std::uint32_t flags);

// ---- Change notification ----

inline constexpr std::uint32_t kShcneAssocChanged = 0x08000000;
inline constexpr std::uint32_t kShcnfIdList = 0;
//! SHChangeNotify: nothing to notify on Linux; a debug record and a counter tests can read.
void notify_shell_change(std::uint32_t event_id, std::uint32_t flags);
std::uint64_t shell_change_notification_count();

// ---- Indirect strings ----

//! SHLoadIndirectString for "@file,-id" and the like: the profile's `indirect_strings`
//! (exact text first, then ignoring case); 2 when the profile has none for it.
std::expected<std::string, Win32Error> load_indirect_string(std::string_view source);

// ---- Elevated relaunch ----

//! ShellExecute(verb "runas") of an executable (host path) with no arguments. The result is read
//! as ShellExecute's code: above 32 started, 5 refused by the user, anything else an error.
//! The profile's "relaunch_result" (integer) answers instead for tests; otherwise `pkexec` on a
//! desktop (DISPLAY or WAYLAND_DISPLAY set) asks the user, and the answer is known once pkexec
//! has started the program (started) or given up (refused). No desktop or no pkexec: 2.
//! Both paths may be Windows paths or host paths (as current_executable_path gives them).
int relaunch_elevated(const std::string& executable, const std::string& working_folder);

// ---- Showing things to the user ----

//! Opens a folder in the file manager (FileManager1.ShowFolders where available, else xdg-open).
std::expected<void, Win32Error> open_folder(std::string_view windows_path);
//! Shows a file's parent folder with the file selected (FileManager1.ShowItems where available).
std::expected<void, Win32Error> select_in_folder(std::string_view windows_path);
//! Opens a URL, or a file with its default application.
std::expected<void, Win32Error> open_with_default(std::string_view url_or_windows_path);
//! With the profile's "open_log" (a host path) set, the three calls above append one JSON line
//! {"action": "open_folder" | "select" | "open", "target": ...} to it instead of showing anything.

//! True when a graphical session is there to show windows in.
bool desktop_present();

}  // namespace tolvaskern::platform
