// One fixed drive as every drive picker of the interface sees it.
#pragma once
#include "support/float_json.h"

#include <cstdint>
#include <string>

namespace tolvaskern {

struct DriveInfo {
    std::string drive_letter;         //!< "C:"
    std::string root_path;            //!< "C:\"
    std::string volume_name;          //!< empty when the volume query failed
    std::string file_system;          //!< as Windows names it; empty when the volume query failed
    std::uint64_t total_space = 0;
    std::uint64_t used_space = 0;     //!< total minus the volume's free bytes, never below 0
    std::uint64_t free_space = 0;     //!< all free bytes of the volume, not only the caller's
    float usage_percent = 0;          //!< used ÷ total × 100; 0 for a volume of no capacity
    bool is_system = false;
    bool is_ntfs = false;
};

inline json to_json(const DriveInfo& drive)
{
    return json{{"drive_letter", drive.drive_letter}, {"root_path", drive.root_path},
                {"volume_name", drive.volume_name},   {"file_system", drive.file_system},
                {"total_space", drive.total_space},   {"used_space", drive.used_space},
                {"free_space", drive.free_space},     {"usage_percent", float32_json(drive.usage_percent)},
                {"is_system", drive.is_system},       {"is_ntfs", drive.is_ntfs}};
}

}  // namespace tolvaskern
