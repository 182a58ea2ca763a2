// The raw storage inventory: one hidden Windows PowerShell run of a fixed CIM script
// (the storage management classes first, the classic Win32 classes as fallback), read into a
// StorageSnapshot, every failure turned into one sentence for the user.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::disk_health {

//! One physical disk as the script reports it. The four coded fields are kept as the script
//! wrote them (numbers on the preferred channel, texts on the fallback).
struct RawPhysicalDisk {
    std::optional<std::uint32_t> number;
    std::optional<std::string> model;
    std::optional<std::string> serial_number;
    std::optional<std::string> firmware_version;
    std::optional<json> media_type;
    std::optional<json> bus_type;
    std::optional<json> health_status;
    std::optional<json> operational_status;
    std::optional<std::uint64_t> size;
};

//! One partition and, when it has a letter, its volume's space.
struct RawPartition {
    std::optional<std::uint32_t> disk_number;
    std::optional<std::string> drive_letter;  //!< the letter alone, no colon
    std::optional<std::string> volume_name;
    std::optional<std::string> file_system;
    std::optional<std::uint64_t> total_space;
    std::optional<std::uint64_t> used_space;
    std::optional<std::uint64_t> free_space;
    std::optional<float> usage_percent;
};

struct StorageSnapshot {
    std::vector<RawPhysicalDisk> physical_disks;
    std::vector<RawPartition> partitions;
    std::optional<std::string> error;  //!< why the preferred disk channel failed, when no disk was found
};

inline constexpr int kDiskQueryDeadlineSecs = 12;
inline constexpr int kDiskQueryPollMs = 40;

//! The script PowerShell runs; it writes one compressed JSON object and nothing else.
extern const std::string_view kStorageQueryScript;

//! The arguments of powershell.exe: fixed switches and the script as -EncodedCommand
//! (base64 of its UTF-16LE text).
std::vector<std::string> storage_query_arguments();

//! Runs the query (blocks up to the deadline; call it on a blocking worker).
std::expected<StorageSnapshot, std::string> query_storage_snapshot();

//! Reads the script's answer strictly; the error is the JSON reader's message.
std::expected<StorageSnapshot, std::string> parse_storage_snapshot(std::string_view text);

//! The readable error text in what PowerShell wrote to standard error, plain or CLIXML.
std::string parse_clixml_error(std::string_view text);
//! The user's sentence for a failure text: known WMI codes by name, else the cleaned detail.
std::string wmi_error_message(std::string_view text);

}  // namespace tolvaskern::disk_health
