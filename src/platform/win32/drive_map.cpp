// The drives of the real machine: GetLogicalDrives, GetDriveType, GetVolumeInformation and
// GetDiskFreeSpace(Ex). There is no map from Windows paths to another system's paths here:
// a Windows path is already the host path, so both conversions hand the text back.
#include "platform/drive_map.h"

#include "platform/machine.h"
#include "platform/win32/file_api.h"
#include "platform/win_path.h"
#include "support/log.h"

#include <cctype>

#include <fmt/format.h>

namespace tolvaskern::platform {

using namespace win32_detail;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::drive_map";

// The trailing backslash matters: "C:" alone would mean the current folder on that drive, not its
// root.
std::wstring root_of(char letter) { return wide(fmt::format("{}:\\", letter)); }

// The drives present. A machine profile may narrow them ("drive_letters": "CD"), so that a test
// sees only its own drives among those the test run links.
DWORD logical_drives()
{
    // Bit 0 stands for A:, bit 1 for B:, and so on up to bit 25 for Z:.
    DWORD mask = GetLogicalDrives();
    const auto profile = machine();
    if (auto it = profile->document.find("drive_letters"); it != profile->document.end() && it->is_string()) {
        DWORD shown = 0;
        // Case does not matter and characters other than letters are skipped: "CD" sets bits 2 and
        // 3, so shown becomes 12. A letter with no drive behind it drops out at the AND below.
        for (char c : it->get<std::string>())
            if (std::isalpha(static_cast<unsigned char>(c))) shown |= 1u << (std::toupper(static_cast<unsigned char>(c)) - 'A');
        mask &= shown;
    }
    return mask;
}

}  // namespace

// The letters come out in alphabetical order, because the bits are walked from A upwards; the list
// is empty when no drive is shown.
std::vector<char> drive_letters()
{
    std::vector<char> letters;
    const DWORD mask = logical_drives();
    for (int bit = 0; bit < 26; ++bit)
        if (mask & (1u << bit)) letters.push_back(static_cast<char>('A' + bit));
    return letters;
}

std::optional<DriveConfig> find_drive(char letter)
{
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // The range test comes first because it keeps the shift count between 0 and 25. A drive the
    // profile hides counts as missing here too.
    if (upper < 'A' || upper > 'Z' || !(logical_drives() & (1u << (upper - 'A')))) return std::nullopt;
    DriveConfig drive;
    drive.letter = upper;
    drive.root = fmt::format("{}:\\", upper);
    switch (GetDriveTypeW(root_of(upper).c_str())) {
    // The mask and the type are two separate questions to the system, so a drive that went away in
    // between ends up here.
    case DRIVE_NO_ROOT_DIR: return std::nullopt;
    case DRIVE_FIXED: drive.type = DriveType::Fixed; break;
    case DRIVE_REMOTE: drive.type = DriveType::Remote; break;
    case DRIVE_CDROM: drive.type = DriveType::Cdrom; break;
    case DRIVE_RAMDISK: drive.type = DriveType::Ram; break;
    // Removable media, and a type the system cannot tell: never taken for a fixed disk.
    default: drive.type = DriveType::Removable; break;
    }
    return drive;
}

std::expected<DriveCapacity, Win32Error> drive_capacity(const DriveConfig& drive, const std::string& host_path)
{
    // With a folder given, the figures are those of the volume that holds it, which may be one
    // mounted below the drive; otherwise the root is asked.
    const std::wstring where = host_path.empty() ? root_of(drive.letter) : long_path(host_path);
    ULARGE_INTEGER available{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(where.c_str(), &available, &total, &total_free)) {
        // Taken before logging, which could overwrite the thread's last error.
        const Win32Error error = last_error();
        LOG_DEBUG(kTarget, "drive {}: GetDiskFreeSpaceEx {} failed ({})", drive.letter, host_path, error);
        return std::unexpected(error);
    }
    // The order differs from the call above: total first, then what this user may use (quotas
    // count), then everything free on the volume.
    return DriveCapacity{total.QuadPart, available.QuadPart, total_free.QuadPart};
}

std::expected<DriveInfoRecord, Win32Error> drive_info(char letter)
{
    auto drive = find_drive(letter);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    DriveInfoRecord info;
    info.letter = drive->letter;
    info.root_path = drive->root;
    info.host_root = drive->root;
    info.type = drive->type;
    const std::wstring root = root_of(drive->letter);
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t file_system[MAX_PATH + 1] = {};
    // This fails when the drive has no readable medium, such as an empty CD drive. The caller then
    // gets the error and no half-filled record.
    if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, file_system,
                               MAX_PATH + 1)) {
        const Win32Error error = last_error();
        LOG_DEBUG(kTarget, "drive {}: GetVolumeInformation failed ({})", drive->letter, error);
        return std::unexpected(error);
    }
    info.label = narrow(label);
    info.file_system = narrow(file_system);
    take_capacity(info, *drive);
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    // A failure here is not passed on: the cluster size keeps its default and the record is still
    // returned. For example, 8 sectors of 512 bytes give 4096.
    if (GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
        info.cluster_size = sectors_per_cluster * bytes_per_sector;
    return info;
}

std::expected<std::string, Win32Error> to_host_path(std::string_view windows_path)
{
    if (!is_absolute_path(windows_path)) return std::unexpected(win32::kPathNotFound);
    const auto parsed = parse_path(windows_path);
    // One bad component refuses the whole path; a good path is returned exactly as written, with
    // dots and separators untouched.
    for (const auto& part : parsed.components)
        if (!is_valid_windows_name(part)) return std::unexpected(win32::kInvalidName);
    return std::string(windows_path);
}

std::optional<std::string> to_windows_path(std::string_view host_path)
{
    // Names are not checked in this direction, unlike in to_host_path: being absolute is enough.
    if (!is_absolute_path(host_path)) return std::nullopt;
    return std::string(host_path);
}

}  // namespace tolvaskern::platform
