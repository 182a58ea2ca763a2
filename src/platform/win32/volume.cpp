// Raw volume reads through "\\.\X:" handles, and the file-system name of a drive.
#include "platform/volume.h"

#include "platform/win32/file_api.h"
#include "support/log.h"

#include <winioctl.h>

#include <cctype>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tolvaskern::platform {

using namespace win32_detail;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::volume";
constexpr std::uint64_t kSectorSize = 512;

//! "\\.\c:" → 'C'; 0 when the text names no drive volume.
char volume_letter(std::string_view device_path)
{
    if (device_path.size() != 6) return 0;
    if (!(device_path.starts_with("\\\\.\\") || device_path.starts_with("\\\\?\\"))) return 0;
    const auto letter = static_cast<unsigned char>(device_path[4]);
    if (!std::isalpha(letter) || device_path[5] != ':') return 0;
    return static_cast<char>(std::toupper(letter));
}

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

Handle open_volume(char letter)
{
    const std::wstring device = wide(fmt::format("\\\\.\\{}:", letter));
    return Handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr));
}

}  // namespace

std::expected<Volume, Win32Error> Volume::open(std::string_view device_path)
{
    const char letter = volume_letter(device_path);
    if (letter == 0) return std::unexpected(win32::kInvalidName);
    Handle handle = open_volume(letter);
    if (!handle) {
        const Win32Error error = last_error();
        LOG_DEBUG(kTarget, "{} refused: {}", device_path, error);
        return std::unexpected(error);
    }
    LOG_DEBUG(kTarget, "opened {}", device_path);
    return Volume(reinterpret_cast<std::intptr_t>(handle.release()), fmt::format("\\\\.\\{}:", letter), letter);
}

Volume::Volume(Volume&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), source_(std::move(other.source_)), letter_(other.letter_)
{
}

Volume& Volume::operator=(Volume&& other) noexcept
{
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
        source_ = std::move(other.source_);
        letter_ = other.letter_;
    }
    return *this;
}

Volume::~Volume()
{
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

std::expected<std::size_t, Win32Error> Volume::read_at(std::uint64_t offset, std::span<std::byte> buffer) const
{
    if (handle_ == -1) return std::unexpected(win32::kInvalidHandle);
    // Volume handles are uncached: offsets and lengths must be whole sectors. Checked here too,
    // so that a file-backed volume refuses what a disk would.
    if (offset % kSectorSize != 0 || buffer.size() % kSectorSize != 0)
        return std::unexpected(win32::kInvalidParameter);
    std::size_t done = 0;
    // Each read names its offset, so threads sharing the handle never move each other's position.
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(as_handle(handle_), buffer.data() + done, chunk, &got, &position)) {
            const Win32Error error = last_error();
            if (error == win32::kHandleEof) break;
            // Past the last sector a disk reports a sector it cannot find: the data has ended.
            if (error == ERROR_SECTOR_NOT_FOUND) break;
            return std::unexpected(error);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::expected<std::string, Win32Error> volume_file_system(char letter)
{
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper < 'A' || upper > 'Z' || !(GetLogicalDrives() & (1u << (upper - 'A'))))
        return std::unexpected(win32::kPathNotFound);
    // Where the volume itself can be opened (an elevated process), NTFS is what its control call
    // or its boot sector says; the name the volume query reports covers the rest.
    if (Handle volume = open_volume(upper)) {
        NTFS_VOLUME_DATA_BUFFER data{};
        DWORD got = 0;
        if (DeviceIoControl(volume.get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &got, nullptr))
            return std::string("NTFS");
        alignas(8) std::byte boot[kSectorSize];
        DWORD read = 0;
        OVERLAPPED start{};
        if (::ReadFile(volume.get(), boot, sizeof boot, &read, &start) && read >= 11 &&
            std::memcmp(boot + 3, "NTFS    ", 8) == 0)
            return std::string("NTFS");
    }
    const std::wstring root = wide(fmt::format("{}:\\", upper));
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
        return std::unexpected(last_error());
    return narrow(name);
}

}  // namespace tolvaskern::platform
