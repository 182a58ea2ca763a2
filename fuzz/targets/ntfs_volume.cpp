// An NTFS volume's first bytes: the boot sector, then the $MFT's record 0 wherever the boot
// sector puts it. Opening gives geometry and runs within the limits, or an error text; the
// read plan covers the runs in whole records and never more than 16 MiB per read.
#include "../fuzz_check.h"
#include "ntfs/mft_core.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace tolvaskern;

namespace {

//! The input as a device: its bytes from offset 0, zeros after them up to 1 GiB.
class InputVolume : public ntfs::VolumeReader {
public:
    explicit InputVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override
    {
        constexpr std::uint64_t kDeviceSize = std::uint64_t{1} << 30;
        if (offset >= kDeviceSize) return 0;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kDeviceSize - offset));
        std::fill_n(buffer.begin(), count, std::uint8_t{0});
        if (count > 0 && offset < bytes_.size()) {
            const std::size_t have = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
            std::memcpy(buffer.data(), bytes_.data() + offset, have);
        }
        return count;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::optional<ntfs::NtfsGeometry> geometry;
    if (size >= 512) {
        if (auto parsed = ntfs::parse_ntfs_boot_sector(std::span(bytes).first(512))) {
            FUZZ_CHECK(parsed->bytes_per_sector >= 256 && parsed->bytes_per_sector <= 4096);
            FUZZ_CHECK(parsed->record_size <= ntfs::kMaxMftRecordBytes);
            geometry = *parsed;
        }
    }
    auto volume = ntfs::open_ntfs_volume(std::make_unique<InputVolume>(bytes));
    if (!volume) {
        FUZZ_CHECK(!volume.error().empty());
        return 0;
    }
    FUZZ_CHECK(geometry.has_value());
    FUZZ_CHECK(!volume->runs.empty());
    FUZZ_CHECK(volume->record_size > 0 && volume->record_size <= ntfs::kMaxMftRecordBytes);
    auto plan = ntfs::build_mft_read_plan(*volume);
    if (!plan) return 0;
    // The plan reads no more than the volume holds, in whole records numbered on across runs.
    const unsigned __int128 volume_bytes =
        (static_cast<unsigned __int128>(geometry->total_sectors) + 1) * geometry->bytes_per_sector;
    unsigned __int128 planned = 0;
    std::uint64_t next_record = 0;
    for (const auto& chunk : *plan) {
        FUZZ_CHECK(chunk.length > 0 && chunk.length <= ntfs::kMaxMftChunkBytes);
        FUZZ_CHECK(chunk.length % volume->record_size == 0);
        FUZZ_CHECK(chunk.first_record == next_record);
        FUZZ_CHECK(chunk.offset + chunk.length <= volume_bytes);
        next_record += chunk.length / volume->record_size;
        planned += chunk.length;
    }
    FUZZ_CHECK(planned <= volume_bytes);
    return 0;
}
