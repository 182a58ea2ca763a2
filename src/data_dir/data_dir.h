// The data directory: the one folder every subsystem writes under, its configuration file,
// the data items that move with it, and the one-time migration of older data.
//
// The value is resolved lazily on the first get_data_dir() and kept behind a reader-writer
// lock; only change_data_dir() replaces it.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::data_dir {

// ---- Resolution and configuration ----

//! A copy of the current data directory. Never fails; the first call resolves it.
std::string get_data_dir();
//! is_portable_exe of the running executable; false when its path cannot be read.
bool is_portable_mode();
//! The application root joined with "data", or "." without an application root.
std::string default_data_dir();
//! The local application-data folder joined with "tolvaskern", whatever the run mode.
std::optional<std::string> installed_root();
//! <application root>\config\config.json, or none.
std::optional<std::string> config_file_path();
//! The last good copy of the configuration, beside it: "config.json.bak". Every successful save
//! refreshes it; a start that finds the configuration damaged recovers from it.
std::string config_backup_path(std::string_view config_path);

//! Removes the staging files that configuration saves of runs no longer running left in the
//! configuration folder (".config.json.<pid>.<n>.tmp", ".config.json.bak.<pid>.<n>.tmp"); a
//! running process's stay. The resolution runs it before it reads the configuration.
void sweep_stale_config_staging();

struct DataDirConfig {
    std::string data_dir;
    std::optional<std::string> data_dir_mode;  //!< "relative" marks the portable default
};
//! Parses the configuration text (leading byte-order marks skipped); the error is the parser's.
std::expected<DataDirConfig, std::string> parse_data_dir_config(std::string_view text);
//! The configuration file's text: the portable default form or the absolute form.
std::string data_dir_config_text(std::string_view dir, bool portable_default);
std::optional<DataDirConfig> read_data_dir_config(const std::string& path);
std::expected<void, std::string> save_data_dir_config(const std::string& dir);
//! Creates the folder and writes and removes a probe file in it.
std::expected<void, std::string> probe_dir_writable(const std::string& dir);
std::string ensure_writable_data_dir(const std::string& dir, bool portable);
void migrate_legacy_default_dir(const std::string& default_dir, bool portable);
//! Runs the resolution; used by the lazy initialisation and by tests.
std::string init_data_dir();
//! The folder the configuration chose that the start did not find (its drive not ready, another
//! stick at its letter, the folder removed): it is not made anew, so a whitelist kept there is
//! never silently replaced by an empty one. Nothing once the user chose a folder or asked for
//! this one anew (recreate_missing_data_dir()).
std::optional<std::string> data_dir_missing_at_start();
//! True when `folder` is that missing folder or lies below it. It stays out of reach for the whole
//! run, also once a folder appears at its name (made by hand, by a sync tool, by another account
//! on the stick): an empty one there would hold an empty whitelist. Reads the state without
//! resolving, so the resolution's own saves may ask.
bool is_in_missing_data_dir(std::string_view folder);
//! True when making `folder` with its parents would make that missing folder: nothing may.
bool would_make_missing_data_dir(std::string_view folder);
//! Tests only: forget the resolved value so the next get_data_dir() resolves again.
void reset_data_dir_for_tests();

// ---- Data items and their copy ----

inline constexpr std::array<std::string_view, 7> DATA_ITEM_NAMES = {
    "install_history.json", "leftover_whitelist.json", "logs", "reg_backups",
    "disk_growth_snapshots", "driver_backups", "ai"};
inline constexpr std::array<std::string_view, 6> kWallpaperExtensions = {"png", "jpg", "jpeg", "webp", "bmp", "gif"};

//! True for "wallpaper.<picture extension>", both parts compared without ASCII case.
bool is_wallpaper_file_name(std::string_view name);
//! Regular files (not links) directly in the folder named as a wallpaper; a missing folder
//! gives an empty list.
std::expected<std::vector<std::string>, std::string> list_wallpaper_files(const std::string& folder);
//! Copies the data items of `src` into the data directory `dst`, never over a file there: every
//! folder and file is made new through the handle of the folder above (for its user alone), so
//! a link in `dst` is never written through; one at an item's name fails the copy.
std::expected<void, std::string> copy_data_items(const std::string& src, const std::string& dst);
std::expected<void, std::string> copy_legacy_data_items(const std::string& src_root, const std::string& dst);

//! The migration state's text, and whether a text records a completed migration.
std::string migration_state_text(std::string_view source_directory);
bool migration_state_done(std::string_view text);
//! Reads a state file and tells whether it records completion.
bool read_migration_done(const std::string& path);
//! The one-time copy of the installed edition's data into `target`.
std::expected<void, std::string> migrate_legacy_appdata(const std::string& installed_root, const std::string& target);
//! Copies the items older installed versions kept in the installed root once, recording it
//! in "<target>\.migration\legacy_installed_v1.json" so that data the user clears stays cleared.
std::expected<void, std::string> migrate_legacy_installed_items(const std::string& installed_root,
                                                                const std::string& target);

// ---- Changing the data directory ----

//! Why a new folder is refused relative to the current one, compared as normalised texts.
bool is_same_parent_or_child(std::string_view current_normalised, std::string_view new_normalised);
std::expected<std::string, std::string> resolve_data_dir_path(const std::string& path);
//! Moves the data directory. On success, what could not be brought along, as a sentence for the
//! user: a refused stored folder's whitelist that cannot be read does not stop the choice (the
//! user could otherwise never leave the refused setting), it is said instead.
std::expected<std::optional<std::string>, std::string> change_data_dir(const std::string& new_dir);
//! Makes the missing chosen folder anew at the user's request (with nothing in it, so an empty
//! whitelist) and uses it. Errors: none is missing, its judgement, "无法创建数据目录 {}: {}".
std::expected<void, std::string> recreate_missing_data_dir();

}  // namespace tolvaskern::data_dir
