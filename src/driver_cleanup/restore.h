// Reinstalling every kept driver backup in one run of the driver-store tool.
#pragma once
#include "support/json.h"

#include <expected>
#include <string>

namespace tolvaskern::driver_cleanup {

struct DriverRestoreResult {
    std::string backup_directory;
    bool success = false;       //!< the tool's exit code was 0
    bool needs_reboot = false;  //!< the tool's text asks for a restart
    std::string message;        //!< "已发现 {} 个备份 INF。{}"
};
json to_json(const DriverRestoreResult& result);

//! Under DRIVER_CLEANUP_LOCK: offers every INF below the backup root to the tool
//! ("/add-driver <root>\*.inf /subdirs /install"). Never creates the root.
std::expected<DriverRestoreResult, std::string> restore_driver_backups();

}  // namespace tolvaskern::driver_cleanup
