// The drive map: drive letters of the simulated machine, each backed by a host folder.
// Windows paths become host paths here and nowhere else; lookups find names the way NTFS does
// (the exact spelling first, then any spelling that differs only in case).
#pragma once
#include "platform/machine.h"
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {

struct DriveInfoRecord {
    char letter = 'C';                    //!< upper case
    std::string root_path;                //!< "C:\"
    std::string host_root;                //!< host folder behind the root
    DriveType type = DriveType::Fixed;
    std::string file_system;              //!< "NTFS", "ext4", ...
    std::string label;
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;         //!< free for the caller (statfs f_bavail)
    std::uint64_t total_free_bytes = 0;   //!< free on the volume (statfs f_bfree)
    std::uint32_t cluster_size = 0;
    Win32Error capacity_error = 0;        //!< non-zero: the capacity figures above are 0
};

//! What GetDiskFreeSpaceEx reports for a volume.
struct DriveCapacity {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;        //!< free for the caller
    std::uint64_t total_free_bytes = 0;  //!< free on the volume
};

//! The capacity of `drive`'s volume, measured at `host_path` (a folder on it): the profile's
//! figures where given, statfs for the rest. Fails with the profile's `space_error`, or with
//! the host's error when statfs is needed and fails.
std::expected<DriveCapacity, Win32Error> drive_capacity(const DriveConfig& drive, const std::string& host_path);

//! Puts the capacity of `drive`'s volume, measured at its root, into the record; when the query
//! fails the figures stay 0 and `capacity_error` says why.
void take_capacity(DriveInfoRecord& info, const DriveConfig& drive);

//! The mapped drive letters in letter order ("GetLogicalDrives").
std::vector<char> drive_letters();

//! The drive's configuration, if the letter is mapped (any case).
std::optional<DriveConfig> find_drive(char letter);

//! Volume information of one drive (GetVolumeInformation and GetDriveType, with the capacity
//! beside them): profile values where given, else statfs of its root. 3 when the letter is
//! not mapped, 21 (not ready) when its root folder is missing, the profile's `volume_error`
//! when one is set. The capacity query fails apart: when it fails, the record carries zero
//! capacity and `capacity_error` says why.
std::expected<DriveInfoRecord, Win32Error> drive_info(char letter);

//! Every mapped drive whose root is reachable, in letter order.
std::vector<DriveInfoRecord> list_drives();

//! The host path for a Windows path on a mapped drive. Each component is taken in its exact
//! spelling when present, else the first entry (in name order) equal ignoring case; components
//! below a missing one are kept as written. "." and ".." are resolved as text and never climb
//! above the drive root. 3 for relative paths, UNC paths and unmapped drives, 123 for names
//! Windows forbids.
std::expected<std::string, Win32Error> to_host_path(std::string_view windows_path);

//! False for a name Windows forbids: control characters and < > : " | ? * /.
bool is_valid_windows_name(std::string_view name);

//! True when Win32 path parsing leaves `path` as it is written, so that a tool handed the text
//! opens the place it names: "X:\" and names joined by single backslashes, none ending in a dot or
//! a space (trimmed away), none a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//! CONOUT$; also with an extension), no "." or "..", no trailing separator, no "/" and no name
//! is_valid_windows_name() refuses. Verbatim ("\\?\") and relative paths are not such a text.
bool win32_reads_as_written(std::string_view path);

//! The Windows path of a host path inside a mapped root (the deepest root wins), or nullopt
//! when it lies outside every root or has a name Windows cannot show.
std::optional<std::string> to_windows_path(std::string_view host_path);

}  // namespace tolvaskern::platform
