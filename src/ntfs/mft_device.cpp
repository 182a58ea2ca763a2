// The platform's raw volume device behind the reader: \\.\X: and the volume's file-system name.
#include "platform/volume.h"
#include "ntfs/mft_core.h"

#include <fmt/format.h>

namespace tolvaskern::ntfs {

namespace {

// Adapts the platform's volume to the interface the pipeline reads through, so a drive letter only
// has to be opened here and the device overload then describes the volume as it would an in-memory
// image.
class DeviceReader : public VolumeReader {
public:
    explicit DeviceReader(platform::Volume volume) : volume_(std::move(volume)) {}
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override
    {
        return volume_.read_at(offset, std::as_writable_bytes(buffer));
    }

private:
    platform::Volume volume_;
};

}  // namespace

bool is_ntfs_volume(char letter)
{
    auto name = platform::volume_file_system(letter);
    if (!name) return false;
    // Views into `name`, so trimming copies nothing: "NTFS" followed by two NULs shrinks to four
    // characters.
    std::string_view text = *name;
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // Keeps the indexing below in range and refuses longer names that merely start with NTFS.
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        // Folds ASCII letters only, independent of the locale.
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c != "NTFS"[i]) return false;
    }
    return true;
}

std::expected<NtfsVolume, std::string> open_ntfs_volume(char letter)
{
    // For 'C' this gives \\.\C:, with no trailing backslash, which would name the root directory
    // instead of the volume.
    auto device = platform::Volume::open(fmt::format("\\\\.\\{}:", letter));
    if (!device) return std::unexpected(fmt::format("打开 NTFS 卷失败: {}", describe_os_error(device.error())));
    return open_ntfs_volume(std::make_unique<DeviceReader>(std::move(*device)));
}

}  // namespace tolvaskern::ntfs
