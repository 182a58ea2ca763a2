// The physical disk list of get_disk_health: the storage snapshot's disks in display words,
// each with the lettered volumes that lie on it, sorted by disk number.
#pragma once
#include "disk_health/storage_query.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::disk_health {

struct VolumeInfo {
    std::string drive_letter;  //!< "C:"
    std::string volume_name;
    std::string file_system;
    std::uint64_t total_space = 0;
    std::uint64_t used_space = 0;
    std::uint64_t free_space = 0;
    float usage_percent = 0;   //!< the script's one decimal
};
json to_json(const VolumeInfo& volume);

struct PhysicalDiskInfo {
    std::optional<std::uint32_t> number;
    std::string model;
    std::string serial_number;
    std::string firmware_version;
    std::string media_type;          //!< "SSD", "HDD", "SCM" or "未知"
    std::string bus_type;            //!< "NVMe", "SATA", ... or "未知"
    std::string health_status;       //!< "Healthy", "Warning", "Unhealthy" or "Unknown"
    std::string operational_status;  //!< "正常", labels joined with ", ", or "未知"
    std::uint64_t size = 0;
    std::vector<std::string> drive_letters;  //!< the volumes' letters, same order
    std::vector<VolumeInfo> volumes;
};
json to_json(const PhysicalDiskInfo& disk);

// Text helpers of the mapping (exposed for tests).
std::string scalar_text(const json& value);
std::string value_text(const std::optional<json>& value);
std::optional<std::uint32_t> status_code(const std::optional<json>& value);
std::optional<std::string_view> operational_status_label(std::uint32_t code);

PhysicalDiskInfo build_physical_disks(const RawPhysicalDisk& raw, std::vector<VolumeInfo> volumes);
//! Groups the partitions by disk, maps every disk and sorts them; "未发现可读取的物理磁盘"
//! when the snapshot holds no disk.
std::expected<std::vector<PhysicalDiskInfo>, std::string> physical_disk_list(const StorageSnapshot& snapshot);

}  // namespace tolvaskern::disk_health
