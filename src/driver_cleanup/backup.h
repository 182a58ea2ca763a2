// Backups of driver packages before they are removed: one folder per published name under
// "driver_backups" in the data directory, filled by the driver-store tool's export.
#pragma once
#include "driver_cleanup/package_status.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

//! A file of a backup: its path below the backup's folder ("a\b.sys"), size and SHA-256.
struct BackupFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

//! A backup that holds a package as the driver store held it.
struct DriverBackup {
    std::string folder;              //!< below the backup root: "oem1.inf", or "oem1.inf\<store folder>"
    std::string inf;                 //!< the package's INF, below `folder`
    std::vector<BackupFile> files;   //!< every file the export wrote, below `folder`, as written
};

//! A backup's files as its records store them: an array of path, size and SHA-256.
json backup_files_json(const std::vector<BackupFile>& files);
//! The files such an array lists, or nothing when it is not one this program writes: empty, an
//! entry without a path, or one without its size or a SHA-256 digest.
std::optional<std::vector<BackupFile>> read_backup_files(const json& files);

//! The data directory joined with "driver_backups".
std::string driver_backup_root();
//! Creates the root with its parents, for the user alone and entered from the data directory
//! without following a link: "创建驱动备份目录失败 {}: {}".
std::expected<void, std::string> prepare_backup_root(const std::string& root);

//! True when an INF named like `original_name` (trimmed, ASCII case ignored) lies anywhere
//! below the folder; links are not followed and unreadable entries are skipped.
bool driver_backup_present(std::string_view package_folder, std::string_view original_name);

//! Makes sure the package has a backup of its own: one holding every file of the package as the
//! driver store holds it now (names, sizes and contents). An earlier backup in the package folder
//! is reused only when its completion record (written last) lists every file of the store's
//! package with its size and SHA-256, and each file listed is there as listed, read anew: the
//! store hands published names out again, the folder is its user's, and a record without digests
//! proves nothing. Otherwise the tool's export goes into the package folder, or into a new
//! sub-folder of it (named after the store folder) when an earlier backup lies there, never over
//! it, and counts only when it holds the store's package. The tool writes only in a folder made
//! for it; its files are carried over through both folders' handles, a link or a file with a
//! second name refused, and a carry that fails or falls short takes back what it made.
//! Answers the backup that holds the package, reused or new.
std::expected<DriverBackup, std::string> backup_driver_package(const std::string& root, const DriverPackage& package);

}  // namespace tolvaskern::driver_cleanup
