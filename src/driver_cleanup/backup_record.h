// Which driver backups the program made of the packages it removed, kept for the elevated
// restore where the user's unelevated programs cannot write: the backups lie in the data folder,
// which every program of the user's may change, so nothing there tells a backup of ours from one
// put there. One value per backup in a machine key that only Administrators and SYSTEM may write.
#pragma once
#include "driver_cleanup/backup.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

//! Below HKEY_LOCAL_MACHINE, 64-bit view. Each value is named by its backup's folder below the
//! backup root and holds what the backup held when its package was removed.
inline constexpr std::string_view kBackupRecordKey = "SOFTWARE\\tolvaskern\\DriverBackups";

struct RecordedBackup {
    std::string published_name;  //!< the package's name in the store when it was removed
    DriverBackup backup;
};

//! Records the backup of a package about to be removed. The key is given a descriptor that lets
//! Administrators and SYSTEM alone write it; one found writable by anyone else first loses what it
//! held. Needs an elevated run (the deletion refuses any other).
std::expected<void, std::string> record_backup(const std::string& published_name, const DriverBackup& backup);

//! Drops the record of a backup whose package is still in the store after its removal.
void withdraw_backup_record(const DriverBackup& backup);

//! Every recorded backup, by folder name; none when the key does not exist. Refused (one sentence)
//! when the key is one that someone besides Administrators and SYSTEM may write or own.
std::expected<std::vector<RecordedBackup>, std::string> recorded_backups();

}  // namespace tolvaskern::driver_cleanup
