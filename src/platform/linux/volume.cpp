// Raw volume reads over a drive's image or block device.
#include "platform/volume.h"

#include "platform/drive_map.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tolvaskern::platform {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::volume";
constexpr std::uint64_t kSectorSize = 512;

Win32Error code_from_errno(int err)
{
    switch (err) {
    case ENOENT: case ENXIO: case ENODEV: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES: case EPERM: return win32::kAccessDenied;
    case EBUSY: return win32::kSharingViolation;
    case EIO: return 23;  // ERROR_CRC: the device could not deliver the data
    default: return win32::kInvalidParameter;
    }
}

//! "\\.\c:" → 'C'; 0 when the text names no drive volume.
char volume_letter(std::string_view device_path)
{
    if (device_path.size() != 6) return 0;
    if (!(device_path.starts_with("\\\\.\\") || device_path.starts_with("\\\\?\\"))) return 0;
    const auto letter = static_cast<unsigned char>(device_path[4]);
    if (!std::isalpha(letter) || device_path[5] != ':') return 0;
    return static_cast<char>(std::toupper(letter));
}

//! The block device mounted where `host_root` lies (the deepest mount point containing it).
std::string mounted_device(const std::string& host_root)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, best_point, best_source;
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        fields >> id >> parent >> numbers >> root >> point;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        const bool contains = host_root == point || point == "/" ||
                              (host_root.starts_with(point) && host_root[point.size()] == '/');
        if (contains && point.size() >= best_point.size()) {
            best_point = point;
            best_source = source;
        }
    }
    return best_source.starts_with("/dev/") ? best_source : std::string{};
}

}  // namespace

std::expected<Volume, Win32Error> Volume::open(std::string_view device_path)
{
    const char letter = volume_letter(device_path);
    if (letter == 0) return std::unexpected(win32::kInvalidName);
    if (auto fault = injected_fault("open", device_path)) return std::unexpected(*fault);
    const auto drive = find_drive(letter);
    if (!drive) return std::unexpected(win32::kFileNotFound);
    if (!is_process_elevated()) {
        LOG_DEBUG(kTarget, "{} refused: the process is not elevated", device_path);
        return std::unexpected(win32::kAccessDenied);
    }
    std::string source = drive->image.empty() ? mounted_device(drive->root) : drive->image;
    int fd = source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && !drive->image.empty()) return std::unexpected(code_from_errno(errno));
    if (fd < 0) {
        // A folder-backed drive has no device this process can read. Windows opens any mounted
        // volume for an elevated caller, and one that holds no NTFS shows no NTFS boot sector:
        // answer a blank volume, so MFT readers say the volume is not NTFS rather than "denied".
        LOG_DEBUG(kTarget, "{}: no readable device behind {}, answering a blank volume", device_path, drive->root);
        source = "/dev/zero";
        fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(code_from_errno(errno));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    LOG_DEBUG(kTarget, "opened {} on {}", device_path, source);
    return Volume(fd, std::move(source), letter);
}

Volume::Volume(Volume&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), source_(std::move(other.source_)), letter_(other.letter_)
{
}

Volume& Volume::operator=(Volume&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        source_ = std::move(other.source_);
        letter_ = other.letter_;
    }
    return *this;
}

Volume::~Volume()
{
    if (handle_ >= 0) ::close(handle_);
}

std::expected<std::size_t, Win32Error> Volume::read_at(std::uint64_t offset, std::span<std::byte> buffer) const
{
    if (handle_ < 0) return std::unexpected(win32::kInvalidHandle);
    // Windows opens volume handles uncached: offsets and lengths must be whole sectors, else 87.
    // Imitated so that a reader that works here also works on a real volume.
    if (offset % kSectorSize != 0 || buffer.size() % kSectorSize != 0)
        return std::unexpected(win32::kInvalidParameter);
    const std::string device = fmt::format("\\\\.\\{}:", letter_);
    if (auto fault = injected_fault("read", device)) return std::unexpected(*fault);
    std::size_t done = 0;
    // pread may return less than asked (signals, device boundaries): keep going until full or the end.
    while (done < buffer.size()) {
        const ssize_t n = ::pread(handle_, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(code_from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<std::string, Win32Error> volume_file_system(char letter)
{
    const auto drive = find_drive(letter);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    if (!drive->image.empty()) {
        // The OEM name at offset 3 of the boot sector: what Windows itself checks to mount NTFS.
        char boot[11] = {};
        const int fd = ::open(drive->image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool read = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
            ::close(fd);
            if (read && std::string_view(boot + 3, 8) == "NTFS    ") return std::string("NTFS");
        }
    }
    if (!drive->fs.empty()) return drive->fs;
    auto info = drive_info(letter);
    if (!info) return std::unexpected(info.error());
    return info->file_system;
}

}  // namespace tolvaskern::platform
