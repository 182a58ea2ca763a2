// Reinstalling the driver backups of the packages the program removed, one run of the
// driver-store tool per package.
#pragma once
#include "support/json.h"

#include <expected>
#include <string>

namespace tolvaskern::driver_cleanup {

struct DriverRestoreResult {
    std::string backup_directory;
    bool success = false;       //!< the tool ran, every run's exit code was 0, and no backup was left
    bool needs_reboot = false;  //!< a run's text asks for a restart
    //! "已发现 {} 个备份 INF。{}": the INFs below the root, then the runs' texts and, when any was
    //! left, "以下备份未恢复: " naming each backup or INF left with why.
    std::string message;
};
json to_json(const DriverRestoreResult& result);

//! Under DRIVER_CLEANUP_LOCK: installs each backup on the record of removed packages (see
//! backup_record.h) whose files are still those recorded, by its own INF
//! ("/add-driver <inf> /install"), from a copy checked as it is carried into a tool folder that
//! only Administrators and SYSTEM may write. Every other INF below the root is named in the
//! message and left; nothing below the root is changed, and the root is never created.
std::expected<DriverRestoreResult, std::string> restore_driver_backups();

}  // namespace tolvaskern::driver_cleanup
