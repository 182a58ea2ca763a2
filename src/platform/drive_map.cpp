// What the drive map answers the same way on every system, over the halves' volume queries.
#include "platform/drive_map.h"

#include <utility>

namespace tolvaskern::platform {

void take_capacity(DriveInfoRecord& info, const DriveConfig& drive)
{
    if (auto capacity = drive_capacity(drive, drive.root)) {
        info.total_bytes = capacity->total_bytes;
        info.free_bytes = capacity->free_bytes;
        info.total_free_bytes = capacity->total_free_bytes;
    } else {
        info.capacity_error = capacity.error();
    }
}

std::vector<DriveInfoRecord> list_drives()
{
    std::vector<DriveInfoRecord> drives;
    for (char letter : drive_letters())
        if (auto info = drive_info(letter)) drives.push_back(std::move(*info));
    return drives;
}

}  // namespace tolvaskern::platform
