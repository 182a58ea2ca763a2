// The boot sector, the $MFT's own record 0 and its run list, and the read plan.
#include "ntfs/mft_bytes.h"
#include "ntfs/mft_core.h"

#include <fmt/format.h>

#include <bit>

namespace tolvaskern::ntfs {

using detail::le16;
using detail::le32;
using detail::le64;

namespace {

constexpr std::size_t kBootSectorBytes = 512;
constexpr std::uint32_t kAttributeEnd = 0xFFFFFFFF;
constexpr std::uint32_t kDataAttribute = 0x80;

std::string invalid_boot_sector(std::string_view what)
{
    return fmt::format("NTFS 引导扇区无效: {}", what);
}

//! Sectors per cluster: values above 0x80 are a negative power of two (2^(256 - v)), which
//! is how clusters above 64 KiB are written.
std::expected<std::uint64_t, std::string> sectors_per_cluster(std::uint8_t value)
{
    if (value <= 0x80) return value;
    const unsigned exponent = 256u - value;
    if (exponent > 24) return std::unexpected(invalid_boot_sector(fmt::format("每簇扇区数 {:#04x}", value)));
    return std::uint64_t{1} << exponent;
}

//! Locates the unnamed non-resident $DATA of a fixed-up record 0 and decodes its run list.
//! Runs that cover less than the attribute's allocation (the rest sits behind an attribute
//! list, which this reader never follows) would be a partial table, so they count as absent.
std::optional<std::vector<MftRun>> record_zero_runs(std::span<const std::uint8_t> record,
                                                    std::uint64_t cluster_size)
{
    const std::uint64_t size = record.size();
    const std::uint8_t* r = record.data();
    std::uint64_t o = le16(r + 0x14);
    while (true) {
        if (o + 16 > size) return std::nullopt;
        const std::uint32_t type = le32(r + o);
        const std::uint64_t length = le32(r + o + 4);
        if (type == kAttributeEnd || length == 0 || o + length > size) return std::nullopt;
        if (type == kDataAttribute && r[o + 8] == 1 && r[o + 9] == 0) {
            if (o + 0x22 > size) return std::nullopt;
            const std::uint64_t pairs = le16(r + o + 0x20);
            if (pairs > length) return std::nullopt;
            auto runs = decode_data_runs(record.subspan(o + pairs, length - pairs));
            if (!runs) return std::nullopt;
            if (o + 0x30 <= size && o + 0x30 <= o + length && cluster_size != 0) {
                const std::uint64_t allocated = le64(r + o + 0x28);
                std::uint64_t covered = 0;
                for (const auto& run : *runs) covered += run.clusters;
                if (covered < allocated / cluster_size) return std::nullopt;
            }
            return runs;
        }
        o += length;
    }
}

//! Whether the $MFT's runs lie inside the volume the boot sector describes (which holds at least
//! total_sectors + 1 sectors: NTFS leaves the backup boot sector out of the count), add up to no
//! more than it, and hold at most 2^32 records. A corrupt or hostile record 0 could otherwise
//! describe a table of exabytes, and the read plan would be sized by it.
bool runs_fit_volume(const std::vector<MftRun>& runs, const NtfsGeometry& geometry)
{
    if (geometry.record_size == 0) return false;
    std::uint64_t volume_bytes = 0;
    if (geometry.total_sectors == ~std::uint64_t{0} ||
        __builtin_mul_overflow(geometry.total_sectors + 1, geometry.bytes_per_sector, &volume_bytes))
        volume_bytes = ~std::uint64_t{0};
    std::uint64_t table_bytes = 0;
    for (const auto& run : runs) {
        std::uint64_t end_cluster = 0, end = 0, bytes = 0;
        if (__builtin_add_overflow(run.lcn, run.clusters, &end_cluster) ||
            __builtin_mul_overflow(end_cluster, geometry.cluster_size, &end) ||
            __builtin_mul_overflow(run.clusters, geometry.cluster_size, &bytes) ||
            __builtin_add_overflow(table_bytes, bytes, &table_bytes) || end > volume_bytes)
            return false;
    }
    constexpr std::uint64_t kMaxRecords = std::uint64_t{1} << 32;
    return table_bytes <= volume_bytes && table_bytes / geometry.record_size <= kMaxRecords;
}

}  // namespace

std::expected<NtfsGeometry, std::string> parse_ntfs_boot_sector(std::span<const std::uint8_t> boot)
{
    if (boot.size() < kBootSectorBytes) return std::unexpected(invalid_boot_sector("长度不足"));
    const std::uint8_t* b = boot.data();
    NtfsGeometry g;
    g.bytes_per_sector = le16(b + 0x0B);
    if (g.bytes_per_sector < 256 || g.bytes_per_sector > 4096 || !std::has_single_bit(g.bytes_per_sector))
        return std::unexpected(invalid_boot_sector(fmt::format("每扇区字节数 {}", g.bytes_per_sector)));
    auto sectors = sectors_per_cluster(b[0x0D]);
    if (!sectors) return std::unexpected(sectors.error());
    g.cluster_size = g.bytes_per_sector * *sectors;
    const auto per_record = static_cast<std::int8_t>(b[0x40]);
    if (per_record > 0)
        g.record_size = static_cast<std::uint64_t>(per_record) * g.cluster_size;
    else
        g.record_size = std::uint64_t{1} << ((-static_cast<int>(per_record)) % 64);
    if (g.record_size > kMaxMftRecordBytes)
        return std::unexpected(invalid_boot_sector(fmt::format("文件记录大小 {} 字节", g.record_size)));
    g.mft_lcn = le64(b + 0x30);
    g.total_sectors = le64(b + 0x28);
    return g;
}

std::expected<NtfsVolume, std::string> open_ntfs_volume(std::unique_ptr<VolumeReader> device)
{
    std::vector<std::uint8_t> boot(kBootSectorBytes, 0);
    if (auto read = device->read_at(0, boot); !read)
        return std::unexpected(fmt::format("读取 NTFS 引导扇区失败: {}", describe_os_error(read.error())));
    // The OEM name is what Windows checks before it mounts a volume as NTFS.
    if (std::string_view(reinterpret_cast<const char*>(boot.data()) + 3, 8) != "NTFS    ")
        return std::unexpected(std::string(kNotNtfs));
    auto geometry = parse_ntfs_boot_sector(boot);
    if (!geometry) return std::unexpected(geometry.error());

    // Without record 0's run list only a guess at the table's first clusters remains, and a
    // guess would pass a handful of records off as the whole volume: refuse instead.
    const std::string undecodable = "$MFT 记录 0 无法解析，无法确定主文件表的位置";
    std::uint64_t record_zero_offset = 0;
    if (__builtin_mul_overflow(geometry->mft_lcn, geometry->cluster_size, &record_zero_offset))
        return std::unexpected(undecodable);
    std::vector<std::uint8_t> record(geometry->record_size, 0);
    if (auto read = device->read_at(record_zero_offset, record); !read)
        return std::unexpected(fmt::format("读取 $MFT 记录 0 失败: {}", describe_os_error(read.error())));
    if (record.size() < 22 || le32(record.data()) != detail::kFileSignature ||
        !detail::apply_update_sequence(record, geometry->bytes_per_sector))
        return std::unexpected(undecodable);
    auto runs = record_zero_runs(record, geometry->cluster_size);
    if (!runs) return std::unexpected(undecodable);
    if (!runs_fit_volume(*runs, *geometry)) return std::unexpected("$MFT 的 data run 超出卷的范围");

    NtfsVolume volume;
    volume.runs = std::move(*runs);
    volume.handle = std::move(device);
    volume.bytes_per_sector = geometry->bytes_per_sector;
    volume.cluster_size = geometry->cluster_size;
    volume.record_size = geometry->record_size;
    return volume;
}

std::optional<std::vector<MftRun>> decode_data_runs(std::span<const std::uint8_t> bytes)
{
    std::vector<MftRun> runs;
    std::int64_t previous = 0;
    std::size_t p = 0;
    while (p < bytes.size()) {
        const std::uint8_t header = bytes[p];
        if (header == 0) break;
        const std::size_t length_bytes = header & 0x0F;
        const std::size_t offset_bytes = header >> 4;
        if (offset_bytes == 0 || offset_bytes > 8 || length_bytes == 0 || length_bytes > 8 ||
            p + 1 + length_bytes + offset_bytes > bytes.size())
            return std::nullopt;
        std::uint64_t clusters = 0;
        for (std::size_t i = 0; i < length_bytes; ++i)
            clusters |= std::uint64_t{bytes[p + 1 + i]} << (8 * i);
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < offset_bytes; ++i)
            raw |= std::uint64_t{bytes[p + 1 + length_bytes + i]} << (8 * i);
        if (offset_bytes < 8 && (raw >> (8 * offset_bytes - 1)) & 1)
            raw |= ~std::uint64_t{0} << (8 * offset_bytes);  // sign-extend the delta
        std::int64_t lcn = 0;
        if (__builtin_add_overflow(previous, static_cast<std::int64_t>(raw), &lcn) || lcn < 0)
            return std::nullopt;
        runs.push_back({static_cast<std::uint64_t>(lcn), clusters});
        previous = lcn;
        p += 1 + length_bytes + offset_bytes;
    }
    if (runs.empty()) return std::nullopt;
    return runs;
}

std::expected<std::vector<MftReadChunk>, std::string> build_mft_read_plan(const NtfsVolume& volume)
{
    const std::uint64_t record_size = volume.record_size;
    if (record_size == 0) return std::unexpected("$MFT 记录大小非法");
    std::vector<MftReadChunk> plan;
    std::uint64_t records_before = 0;
    for (const auto& run : volume.runs) {
        std::uint64_t start = 0, bytes = 0;
        if (__builtin_mul_overflow(run.lcn, volume.cluster_size, &start))
            return std::unexpected("$MFT data run 起始位置溢出");
        if (__builtin_mul_overflow(run.clusters, volume.cluster_size, &bytes))
            return std::unexpected("$MFT data run 大小溢出");
        for (std::uint64_t done = 0; done < bytes;) {
            std::uint64_t length = std::min(bytes - done, kMaxMftChunkBytes);
            length -= length % record_size;
            if (length == 0) break;
            plan.push_back({start + done, length, records_before + done / record_size});
            done += length;
        }
        records_before += bytes / record_size;
    }
    return plan;
}

}  // namespace tolvaskern::ntfs
