// Installed or portable mode: the executable's path, the application root, the portable
// manifest and marker, and the web view's own data folder with its one-time migration.
// Everything here is stateless: each call looks at the disk and the registry again.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::runtime {

inline constexpr std::string_view kManifestName = "tolvaskern.portable.json";
inline constexpr std::string_view kMarkerName = "tolvaskern.portable";
inline constexpr std::string_view kAppFolderName = "tolvaskern";
inline constexpr std::string_view kAppIdentifier = "com.tolvaskern.tolvaskern";

//! The running executable's full Windows path, or "无法读取当前程序路径: {}".
std::expected<std::string, std::string> current_exe_path();
//! True for a portable run of the executable at `exe_path`. Logs its warnings on every call.
bool is_portable_exe(const std::string& exe_path);
//! The executable's folder (portable) or LOCALAPPDATA\tolvaskern (installed); none when
//! the executable's path or the local application-data folder cannot be found.
std::optional<std::string> app_root_dir();
//! The local application-data folder of the current user, asked of the shell each time.
std::optional<std::string> local_app_data_dir();

//! Folder comparison text: invalid UTF-8 replaced, "/" to "\", trailing "\" removed,
//! ASCII lower-cased ("D:/Apps/X/" -> "d:\apps\x", "C:\" -> "c:").
std::string normalize_path_text(std::string_view path);
//! Whether two paths name one folder however each is spelled: equal normalize_path_text once the
//! "\\?\" prefix is dropped ("\\?\UNC\s\h" read as "\\s\h"), or two existing folders with one
//! file ID on one volume (links followed).
bool same_folder(std::string_view a, std::string_view b);
//! The first ASCII letter of SYSTEMDRIVE, upper-cased; 'C' when there is none.
char system_drive_letter();
//! Same rule on a given value (none = the variable is unset).
char drive_letter_from(std::optional<std::string_view> value);

//! How a manifest's text reads.
enum class ManifestReading {
    Portable,     //!< schema 1, "portable", "relative"
    Unsupported,  //!< well-formed with other values
    Unreadable,   //!< not JSON of the right shape
};
ManifestReading read_portable_manifest(std::string_view text);
//! The text written beside a portable executable: pretty JSON with a final line feed.
std::string canonical_manifest_text();
//! A registration value trimmed as the uninstall lookup compares it: white space around,
//! then double quotes at either end, then trailing backslashes.
std::string trim_registration_value(std::string_view value);

//! The web view data folder of a portable run (application root + "webview"), else none.
std::optional<std::string> portable_webview_dir();
//! Restores missing portable marker files, creates the web view folder and migrates the
//! framework's old default folder into it once. None on an installed run or when the folder
//! cannot be created.
std::optional<std::string> prepare_webview_data_dir();
//! Copies a web view folder tree (links skipped, existing files kept).
std::expected<void, std::string> copy_legacy_webview_dir(const std::string& source, const std::string& target);

//! The web view migration state file's text and its "done" test.
std::string webview_migration_state_text(std::string_view source_directory);
bool webview_migration_done(std::string_view state_text);

}  // namespace tolvaskern::runtime
