// Little-endian field reads and the update-sequence fix-up shared by the record-0 check and
// the parser. Callers bound-check offsets first; these helpers do not.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>

namespace tolvaskern::ntfs::detail {

inline std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // the reader only runs on little-endian hosts
    return v;
}
inline std::uint64_t le64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline constexpr std::uint32_t kFileSignature = 0x454C4946;  // "FILE"

//! The header checks and the update-sequence fix-up of one record, in place: the count must
//! be sectors + 1, and each sector's last two bytes must carry the sequence number before
//! the saved bytes go back. A record that fails may already be partly fixed.
inline bool apply_update_sequence(std::span<std::uint8_t> record, std::uint64_t bytes_per_sector)
{
    const std::uint64_t size = record.size();
    std::uint8_t* r = record.data();
    const std::uint64_t usa_offset = le16(r + 4);
    const std::uint64_t usa_count = le16(r + 6);
    if (usa_count == 0 || usa_offset + 2 * usa_count > size) return false;
    if (bytes_per_sector == 0 || usa_count != size / bytes_per_sector + 1) return false;
    if (bytes_per_sector > size) return true;
    const std::uint16_t sequence = le16(r + usa_offset);
    const std::uint64_t sectors = size / bytes_per_sector;
    for (std::uint64_t i = 0; i < sectors; ++i) {
        const std::uint64_t end = (i + 1) * bytes_per_sector;
        if (end < 2 || end > size) return false;
        if (le16(r + end - 2) != sequence) return false;
        if (usa_offset + 4 + 2 * i > size) return false;
        std::memcpy(r + end - 2, r + usa_offset + 2 + 2 * i, 2);
    }
    return true;
}

}  // namespace tolvaskern::ntfs::detail
