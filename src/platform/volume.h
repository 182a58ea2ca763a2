// Raw read access to a volume, standing in for CreateFileW("\\.\X:") and positional ReadFile.
//
// A drive's volume is its profile `image` (a raw volume image or a block device); a drive without
// one falls back to the block device mounted at its root, and when that cannot be read, to a blank
// volume (all zeros: no NTFS boot sector), as Windows shows a volume that is not NTFS. Opening
// needs an elevated process (else 5), as on Windows.
#pragma once
#include "support/os_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

//! One open volume, read-only. Reads are positional, so threads may share one Volume.
class Volume {
public:
    //! Opens "\\.\X:" (also "\\?\X:"; the letter in any case). 2 when the drive or its named image
    //! is missing, 5 when the process is not elevated, 123 for a path that names no volume.
    static std::expected<Volume, Win32Error> open(std::string_view device_path);

    Volume(Volume&& other) noexcept;
    Volume& operator=(Volume&& other) noexcept;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume();

    //! Reads at `offset` until `buffer` is full or the data ends; returns the bytes read
    //! (0 at or past the end, which is not an error). As on Windows, the offset and the length
    //! must be multiples of the 512-byte sector (else 87).
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;
    //! The host file behind the volume (for logs).
    const std::string& source() const { return source_; }

private:
    Volume(std::intptr_t handle, std::string source, char letter)
        : handle_(handle), source_(std::move(source)), letter_(letter) {}
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
    std::string source_;
    char letter_ = 'C';
};

//! The file-system name of a drive, as GetVolumeInformationW reports it: "NTFS" when the volume's
//! boot sector says "NTFS    ", else the profile's `fs`, else the name statfs gives the root.
//! Needs no elevation. 3 when the letter is not mapped.
std::expected<std::string, Win32Error> volume_file_system(char letter);

}  // namespace tolvaskern::platform
