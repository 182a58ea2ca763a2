// The fixed drives of the machine and the system drive's usage. Capacity comes from the
// GetDiskFreeSpaceEx stand-in (platform::disk_space) and names from the
// GetVolumeInformation stand-in (platform::drive_info); the two fail apart.
#include "commands/disk.h"

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/registration.h"
#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "health_score/health_score.h"
#include "runtime.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <algorithm>

namespace tolvaskern::commands {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::commands::disk";

// The name as the 260-unit buffer hands it back: up to its first NUL, invalid text replaced.
std::string volume_text(std::string_view name)
{
    // The cut comes before the repair, so bytes after the terminator cannot add replacement
    // characters to the name.
    if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    return text::lossy_utf8(name);
}

// Expects the form that drive_info_for_letter builds, an upper-case letter and a colon. The
// environment value is brought to that form first: "c:\" loses its backslash and becomes "C:".
bool is_system_drive(std::string_view drive_letter)
{
    auto value = platform::get_env("SystemDrive");
    // An unset variable, or one that is not valid UTF-8, counts as "C:".
    std::string system = value && text::is_valid_utf8(*value) ? *value : std::string("C:");
    while (!system.empty() && system.back() == '\\') system.pop_back();
    for (auto& c : system)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return system == drive_letter;
}

// Ignores ASCII case. An empty name, as left by a failed volume query, fails the length test and
// so is not NTFS.
bool is_ntfs_name(std::string_view name)
{
    if (name.size() != 4) return false;
    std::string folded(name);
    for (auto& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded == "ntfs";
}

}  // namespace

json to_json(const DiskUsage& usage)
{
    return json{{"total_space", usage.total_space},
                {"used_space", usage.used_space},
                {"free_space", usage.free_space},
                {"usage_percent", float32_json(usage.usage_percent)},
                {"drive_letter", usage.drive_letter}};
}

std::expected<DriveInfo, std::string> drive_info_for_letter(char letter)
{
    // Only ASCII letters are folded, so 'd' becomes 'D' and anything outside A to Z is refused
    // before a path is built from it.
    char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    if (upper < 'A' || upper > 'Z')
        return std::unexpected(fmt::format("无效的磁盘盘符: {}", text::lossy_utf8(std::string_view(&letter, 1))));

    DriveInfo drive;
    drive.drive_letter = std::string(1, upper) + ":";
    drive.root_path = drive.drive_letter + "\\";
    auto space = platform::disk_space(drive.root_path);
    if (!space) return std::unexpected(fmt::format("无法获取 {} 磁盘容量信息", drive.root_path));
    // The label and file system are extras: without them the drive is still returned with its
    // sizes, and is_ntfs below comes out false.
    if (auto volume = platform::drive_info(upper)) {
        drive.volume_name = volume_text(volume->label);
        drive.file_system = volume_text(volume->file_system);
    }
    drive.total_space = space->total_bytes;
    drive.free_space = space->total_free_bytes;
    // If more free space than capacity is reported, used space is 0; a plain unsigned subtraction
    // would wrap round to a huge number.
    drive.used_space = drive.total_space > drive.free_space ? drive.total_space - drive.free_space : 0;
    // A capacity of zero gives 0 percent and avoids dividing zero by zero. Otherwise the division
    // runs in double and is narrowed at the end: 375 used of 500 gives 75.
    drive.usage_percent = drive.total_space == 0
        ? 0.0f
        : static_cast<float>(static_cast<double>(drive.used_space) / static_cast<double>(drive.total_space) * 100.0);
    drive.is_system = is_system_drive(drive.drive_letter);
    drive.is_ntfs = is_ntfs_name(drive.file_system);
    return drive;
}

std::expected<std::vector<DriveInfo>, std::string> get_local_drives()
{
    LOG_INFO(kTarget, "获取本机固定磁盘分区列表");
    auto letters = platform::drive_letters();
    // No letters at all is an error, whereas a machine whose letters all turn out to be non-fixed
    // or unreadable gets an empty list as a success.
    if (letters.empty()) return std::unexpected("无法读取本机磁盘分区列表");
    std::vector<DriveInfo> drives;
    for (char letter : letters) {
        auto config = platform::find_drive(letter);
        // GetDriveType: removable, remote, optical and RAM drives are never offered.
        if (!config || config->type != platform::DriveType::Fixed) continue;
        auto drive = drive_info_for_letter(letter);
        if (!drive) {
            LOG_WARN(kTarget, "读取磁盘 {}:\\ 信息失败: {}", letter, drive.error());
            continue;
        }
        drives.push_back(std::move(*drive));
    }
    // Each drive_letter is one upper-case letter and a colon, so comparing the strings gives
    // letter order.
    std::ranges::stable_sort(drives, {}, &DriveInfo::drive_letter);
    return drives;
}

// Measures one drive, so a failure is the command's error here, unlike in the drive list, which
// skips the drive and goes on.
std::expected<DiskUsage, std::string> get_disk_info()
{
    LOG_INFO(kTarget, "获取磁盘信息");
    auto drive = drive_info_for_letter(runtime::system_drive_letter());
    if (!drive) return std::unexpected(drive.error());
    return DiskUsage{drive->total_space, drive->used_space, drive->free_space, drive->usage_percent,
                     drive->drive_letter};
}

void register_disk_commands()
{
    register_command("get_local_drives", [](const json&) -> std::expected<json, std::string> {
        auto drives = get_local_drives();
        if (!drives) return std::unexpected(drives.error());
        json list = json::array();
        for (const auto& drive : *drives) list.push_back(to_json(drive));
        return list;
    });
    register_command("get_disk_info", [](const json&) -> std::expected<json, std::string> {
        auto usage = get_disk_info();
        if (!usage) return std::unexpected(usage.error());
        return to_json(*usage);
    });
    register_command("get_health_score", [](const json& arguments) -> std::expected<json, std::string> {
        // An omitted letter is passed on unset, and the health score code decides what that means.
        auto drive = TRY(args::read_optional_string(arguments, "get_health_score", "driveLetter"));
        return health_score::to_json(health_score::calculate_health_score(drive));
    });
}

}  // namespace tolvaskern::commands
