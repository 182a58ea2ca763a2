// The machine's fixed drives and the system drive's usage (get_local_drives, get_disk_info).
#pragma once
#include "commands/drive_info.h"
#include "support/json.h"

#include <expected>
#include <string>
#include <vector>

namespace tolvaskern::commands {

//! The usage of one drive, as the header shows the system drive.
struct DiskUsage {
    std::uint64_t total_space = 0;
    std::uint64_t used_space = 0;
    std::uint64_t free_space = 0;
    float usage_percent = 0;
    std::string drive_letter;
};
json to_json(const DiskUsage& usage);

//! The drive of one letter (either case): capacity first, whose failure is the error;
//! a failing volume query only leaves the names empty. "无效的磁盘盘符: {}" for a non-letter.
std::expected<DriveInfo, std::string> drive_info_for_letter(char letter);
//! Every fixed drive in letter order; a drive that cannot be measured is logged and left out.
std::expected<std::vector<DriveInfo>, std::string> get_local_drives();
//! The system drive's usage.
std::expected<DiskUsage, std::string> get_disk_info();

//! get_local_drives, get_disk_info and get_health_score.
void register_disk_commands();

}  // namespace tolvaskern::commands
