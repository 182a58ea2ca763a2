/*
 * Builds NTFS structures byte by byte and serves them as images in memory or as sparse files. A
 * record builder appends encoded attributes in call order, and build() wraps them in a header and
 * applies the update sequence last. The image class keeps a boot sector and a map of finished
 * records, and places each record by walking the $MFT runs in its options. Those runs also shape
 * record 0 and the image size, so geometry is fixed at construction. The memory device then
 * answers reads from such bytes, with optional failures and a zero-filled tail.
 */
#include "support/ntfs_image.h"

#include <cstring>
#include <stdexcept>

namespace tolvaskern::test_support {

namespace {

// The put helpers store little-endian and do not grow the buffer, so the caller must have sized
// it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
// Rounds up to a multiple of 8: 0x1E becomes 0x20, and 0x20 stays.
std::size_t align8(std::size_t v) { return (v + 7) & ~std::size_t{7}; }

// Expects well-formed UTF-8, since lengths come from the lead byte and continuation bytes are not
// checked.
std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if (c < 0xE0) { cp = c & 0x1F; extra = 1; }
        else if (c < 0xF0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600,
            // whose upper part 0x3D gives 0xD83D and lower part 0x200 gives 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

//! An attribute header with its name placed; answers the bytes and where the value goes.
std::vector<std::uint8_t> attribute(std::uint32_t type, bool resident, const std::u16string& name,
                                    std::size_t body_bytes, std::size_t& value_at)
{
    const std::size_t header = resident ? 0x18 : 0x40;
    const std::size_t name_end = header + 2 * name.size();
    // A resident attribute with a three-unit name has its name at 0x18 to 0x1E and its value at
    // 0x20. Without a name the value follows the header directly.
    value_at = name.empty() ? header : align8(name_end);
    std::vector<std::uint8_t> a(align8(value_at + body_bytes), 0);
    put32(a, 0, type);
    // This length includes the padding, so a reader can step to the next attribute; the resident
    // value length below is the exact one.
    put32(a, 4, static_cast<std::uint32_t>(a.size()));
    a[8] = resident ? 0 : 1;
    a[9] = static_cast<std::uint8_t>(name.size());
    put16(a, 0x0A, name.empty() ? 0 : static_cast<std::uint16_t>(header));
    for (std::size_t i = 0; i < name.size(); ++i) put16(a, header + 2 * i, name[i]);
    if (resident) {
        put32(a, 0x10, static_cast<std::uint32_t>(body_bytes));
        put16(a, 0x14, static_cast<std::uint16_t>(value_at));
    }
    return a;
}

}  // namespace

std::uint64_t ntfs_time(std::int64_t unix_seconds)
{
    // Seconds are shifted to the 1601 epoch before scaling, so 0 gives 116444736000000000. Times
    // before 1601 do not fit the unsigned result.
    return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
}

// One run of 64 clusters at cluster 4 encodes as 11 40 04 00: a header with both widths, the
// length, the offset, then the terminator.
std::vector<std::uint8_t> encode_data_runs(const std::vector<ntfs::MftRun>& runs)
{
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    auto width_unsigned = [](std::uint64_t v) {
        int n = 1;
        while (n < 8 && (v >> (8 * n)) != 0) ++n;
        return n;
    };
    // The offset is signed, so its top bit must stay free: 127 fits one byte, while 200 needs two
    // (C8 00).
    auto width_signed = [](std::int64_t v) {
        int n = 1;
        while (n < 8) {
            const std::int64_t low = -(std::int64_t{1} << (8 * n - 1)), high = (std::int64_t{1} << (8 * n - 1)) - 1;
            if (v >= low && v <= high) break;
            ++n;
        }
        return n;
    };
    for (const auto& run : runs) {
        // Offsets are relative to the previous run and may be negative: a run at 40 after one at
        // 100 stores -60, the byte C4.
        const std::int64_t delta = static_cast<std::int64_t>(run.lcn) - previous;
        const int l = width_unsigned(run.clusters), f = width_signed(delta);
        out.push_back(static_cast<std::uint8_t>((f << 4) | l));
        for (int i = 0; i < l; ++i) out.push_back((run.clusters >> (8 * i)) & 0xFF);
        for (int i = 0; i < f; ++i) out.push_back((static_cast<std::uint64_t>(delta) >> (8 * i)) & 0xFF);
        previous = static_cast<std::int64_t>(run.lcn);
    }
    out.push_back(0);
    return out;
}

MftRecordBuilder::MftRecordBuilder(std::size_t record_size, std::size_t bytes_per_sector)
    : record_size_(record_size), bytes_per_sector_(bytes_per_sector)
{
}

MftRecordBuilder& MftRecordBuilder::flags(std::uint16_t value)
{
    flags_ = value;
    return *this;
}

MftRecordBuilder& MftRecordBuilder::standard_information(std::uint64_t modified, std::uint32_t attributes)
{
    std::size_t v;
    // The body starts zeroed, so the fields not set below read as 0.
    auto a = attribute(0x10, true, {}, 0x48, v);
    put64(a, v + 0x08, modified);
    put32(a, v + 0x20, attributes);
    return raw_attribute(std::move(a));
}

MftRecordBuilder& MftRecordBuilder::file_name(std::uint64_t parent, std::u16string name, std::uint8_t name_space)
{
    std::size_t v;
    auto a = attribute(0x30, true, {}, 0x42 + 2 * name.size(), v);
    // Parent 5 is stored as 0x0001000000000005, which matches build()'s default sequence of 1.
    put64(a, v, parent | (std::uint64_t{1} << 48));  // a sequence number in the upper bits
    // The length is in UTF-16 units and has one byte, so a name must not exceed 255 units.
    a[v + 0x40] = static_cast<std::uint8_t>(name.size());
    a[v + 0x41] = name_space;
    for (std::size_t i = 0; i < name.size(); ++i) put16(a, v + 0x42 + 2 * i, name[i]);
    return raw_attribute(std::move(a));
}

MftRecordBuilder& MftRecordBuilder::file_name(std::uint64_t parent, std::string_view name, std::uint8_t name_space)
{
    return file_name(parent, utf16_from_utf8(name), name_space);
}

MftRecordBuilder& MftRecordBuilder::resident_data(std::uint32_t length, std::u16string stream_name)
{
    std::size_t v;
    // The content stays all zeros; just its length is of interest.
    auto a = attribute(0x80, true, stream_name, length, v);
    return raw_attribute(std::move(a));
}

MftRecordBuilder& MftRecordBuilder::nonresident_data(std::uint64_t data_size, const std::vector<std::uint8_t>& pairs,
                                                     std::uint64_t allocated, std::u16string stream_name)
{
    std::size_t v;
    auto a = attribute(0x80, false, stream_name, pairs.size(), v);
    put16(a, 0x20, static_cast<std::uint16_t>(v));
    // An allocated size of 0 stands for "same as the data size".
    put64(a, 0x28, allocated ? allocated : data_size);
    put64(a, 0x30, data_size);
    put64(a, 0x38, data_size);
    std::copy(pairs.begin(), pairs.end(), a.begin() + static_cast<std::ptrdiff_t>(v));
    return raw_attribute(std::move(a));
}

MftRecordBuilder& MftRecordBuilder::raw_attribute(std::vector<std::uint8_t> bytes)
{
    // Attributes keep the order of the calls and are not sorted or checked, which is what lets a
    // test append broken ones.
    attributes_.insert(attributes_.end(), bytes.begin(), bytes.end());
    return *this;
}

MftRecordBuilder& MftRecordBuilder::no_end_marker()
{
    end_marker_ = false;
    return *this;
}

std::vector<std::uint8_t> MftRecordBuilder::build(std::uint16_t sequence) const
{
    std::vector<std::uint8_t> r(record_size_, 0);
    // With sectors larger than the record, such as 4096 against 1024, this is 0 and no sector ends
    // are patched; the update sequence then holds the sequence number alone.
    const std::size_t sectors = bytes_per_sector_ <= record_size_ ? record_size_ / bytes_per_sector_ : 0;
    const std::size_t usa_count = record_size_ / bytes_per_sector_ + 1;
    // For 1024-byte records and 512-byte sectors the array has 3 entries, ends at 0x36, and the
    // attributes start at 0x38.
    const std::size_t first = align8(0x30 + 2 * usa_count);
    // The end marker takes 8 bytes: four of 0xFF and four left zero.
    const std::size_t used = first + attributes_.size() + (end_marker_ ? 8 : 0);
    if (used > record_size_) throw std::length_error("record attributes do not fit");
    std::memcpy(r.data(), "FILE", 4);
    put16(r, 0x04, 0x30);
    put16(r, 0x06, static_cast<std::uint16_t>(usa_count));
    put16(r, 0x10, 1);
    put16(r, 0x12, 1);
    put16(r, 0x14, static_cast<std::uint16_t>(first));
    put16(r, 0x16, flags_);
    put32(r, 0x18, static_cast<std::uint32_t>(used));
    put32(r, 0x1C, static_cast<std::uint32_t>(record_size_));
    std::copy(attributes_.begin(), attributes_.end(), r.begin() + static_cast<std::ptrdiff_t>(first));
    if (end_marker_) put32(r, first + attributes_.size(), 0xFFFFFFFF);
    put16(r, 0x30, sequence);
    // This must come after everything else is written. The last two bytes of each sector move into
    // the array and the sequence number takes their place: bytes 510 and 1022 go to 0x32 and 0x34.
    // A reader compares the sector ends with the sequence number and puts the saved bytes back.
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::size_t end = (i + 1) * bytes_per_sector_;
        r[0x32 + 2 * i] = r[end - 2];
        r[0x33 + 2 * i] = r[end - 1];
        put16(r, end - 2, sequence);
    }
    return r;
}

SyntheticNtfsImage::SyntheticNtfsImage(SyntheticVolumeOptions options) : options_(std::move(options)), boot_(512, 0)
{
    std::memcpy(boot_.data() + 3, "NTFS    ", 8);
    put16(boot_, 0x0B, options_.bytes_per_sector);
    boot_[0x0D] = options_.sectors_per_cluster;
    put64(boot_, 0x28, image_size() / options_.bytes_per_sector);
    // At least one run is required, as front() on an empty list is undefined. Table and mirror
    // both point at the first run.
    put64(boot_, 0x30, options_.mft_runs.front().lcn);
    put64(boot_, 0x38, options_.mft_runs.front().lcn);
    // A negative value is kept as its two's complement byte, so -10 becomes 0xF6.
    boot_[0x40] = static_cast<std::uint8_t>(options_.clusters_per_record);
    boot_[0x44] = 1;
    boot_[0x1FE] = 0x55;
    boot_[0x1FF] = 0xAA;

    std::uint64_t clusters = 0;
    for (const auto& run : options_.mft_runs) clusters += run.clusters;
    // The data size counts whole records, the allocated size whole clusters. The default 64
    // clusters of 4096 bytes give 256 records and 262144 bytes for both.
    records_[0] = MftRecordBuilder(record_size(), options_.bytes_per_sector)
                      .standard_information(ntfs_time(0))
                      .file_name(5, "$MFT")
                      .nonresident_data(record_capacity() * record_size(), encode_data_runs(options_.mft_runs),
                                        clusters * cluster_size())
                      .build();
}

std::uint64_t SyntheticNtfsImage::cluster_size() const
{
    const std::uint8_t v = options_.sectors_per_cluster;
    // The byte 0xF8 means 2^8 = 256 sectors, so clusters of 131072 bytes with 512-byte sectors.
    const std::uint64_t sectors = v <= 0x80 ? v : std::uint64_t{1} << (256 - v);
    return options_.bytes_per_sector * sectors;
}

std::uint64_t SyntheticNtfsImage::record_size() const
{
    const int v = options_.clusters_per_record;
    // A positive value counts clusters per record; a negative one is a power of two in bytes, so
    // -10 gives 1024.
    return v > 0 ? static_cast<std::uint64_t>(v) * cluster_size() : std::uint64_t{1} << ((-v) % 64);
}

std::uint64_t SyntheticNtfsImage::record_capacity() const
{
    std::uint64_t records = 0;
    // Division is done per run, so a part record at a run's end is not counted. record_offset()
    // divides the same way, and the two must agree.
    for (const auto& run : options_.mft_runs) records += run.clusters * cluster_size() / record_size();
    return records;
}

std::uint64_t SyntheticNtfsImage::record_offset(std::uint64_t record_no) const
{
    std::uint64_t before = 0;
    for (const auto& run : options_.mft_runs) {
        const std::uint64_t in_run = run.clusters * cluster_size() / record_size();
        // With runs of one 4096-byte cluster at 4 and 100, each holds four 1024-byte records.
        // Record 5 is then the second in the later run, at 100 * 4096 + 1024 = 410624.
        if (record_no < before + in_run) return run.lcn * cluster_size() + (record_no - before) * record_size();
        before += in_run;
    }
    throw std::out_of_range("record beyond the synthetic $MFT");
}

void SyntheticNtfsImage::put_record(std::uint64_t record_no, std::vector<std::uint8_t> bytes)
{
    // It throws before the map is touched, so a bad number leaves the image unchanged. An existing
    // record is replaced.
    record_offset(record_no);  // checks the slot exists
    records_[record_no] = std::move(bytes);
}

void SyntheticNtfsImage::add_file(const SyntheticFile& file)
{
    MftRecordBuilder builder(record_size(), options_.bytes_per_sector);
    builder.flags(kRecordInUse | (file.is_dir ? kRecordDirectory : 0))
        .standard_information(ntfs_time(file.modified))
        .file_name(file.parent, std::string_view(file.name));
    // Directories get no data attribute. Files up to 256 bytes are resident, and larger ones carry
    // fixed pairs for one cluster at cluster 16, with the real size in the size fields.
    if (!file.is_dir) {
        if (file.size <= 256)
            builder.resident_data(static_cast<std::uint32_t>(file.size));
        else
            builder.nonresident_data(file.size, {0x11, 0x01, 0x10, 0x00});
    }
    put_record(file.record_no, builder.build());
}

void SyntheticNtfsImage::set_record_zero(std::vector<std::uint8_t> bytes) { records_[0] = std::move(bytes); }

std::uint64_t SyntheticNtfsImage::image_size() const
{
    std::uint64_t end = 512;
    // Runs need not be in disk order, so the furthest end wins. The default run gives (4 + 64) *
    // 4096 = 278528 bytes.
    for (const auto& run : options_.mft_runs) end = std::max(end, (run.lcn + run.clusters) * cluster_size());
    return end;
}

std::vector<std::uint8_t> SyntheticNtfsImage::bytes() const
{
    std::uint64_t end = 512;
    // Records in a later run can lie earlier on disk, so the highest record number does not settle
    // the end.
    for (const auto& [number, record] : records_) end = std::max<std::uint64_t>(end, record_offset(number) + record.size());
    std::vector<std::uint8_t> image(end, 0);
    std::copy(boot_.begin(), boot_.end(), image.begin());
    for (const auto& [number, record] : records_) {
        const std::uint64_t at = record_offset(number);
        std::copy(record.begin(), record.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

void SyntheticNtfsImage::write_to(const std::string& path) const
{
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
    pieces.emplace_back(0, boot_);
    // Records in runs are contiguous: gather neighbours into one write.
    for (const auto& [number, record] : records_) {
        const std::uint64_t at = record_offset(number);
        auto& last = pieces.back();
        // A new piece starts at a gap or once the current one reaches 8 MiB, which bounds the size
        // of a single buffer. The boot sector is the first piece.
        if (last.first + last.second.size() != at || last.second.size() >= (std::size_t{8} << 20))
            pieces.emplace_back(at, std::vector<std::uint8_t>{});
        pieces.back().second.insert(pieces.back().second.end(), record.begin(), record.end());
    }
    write_sparse_file(path, image_size(), pieces);
}

MemoryVolume::MemoryVolume(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}

std::expected<std::size_t, Win32Error> MemoryVolume::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const
{
    // Each call takes its number atomically, before any check, so failed reads and reads past the
    // end count as well.
    const int index = reads++;
    if (fail_read && *fail_read == index) return std::unexpected(fail_code);
    // A device size below the data's size has no effect.
    const std::uint64_t size = std::max<std::uint64_t>(device_size, data.size());
    if (offset >= size) return 0;
    // With 100 data bytes, a device size of 300, offset 50 and a 400-byte buffer, 250 bytes are
    // returned: 50 copied and 200 zeros.
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), size - offset);
    const std::size_t from_data = offset < data.size() ? std::min<std::uint64_t>(n, data.size() - offset) : 0;
    if (from_data) std::memcpy(buffer.data(), data.data() + offset, from_data);
    std::memset(buffer.data() + from_data, 0, n - from_data);
    return n;
}

std::expected<ntfs::NtfsVolume, std::string> open_memory_volume(std::vector<std::uint8_t> bytes)
{
    return ntfs::open_ntfs_volume(std::make_unique<MemoryVolume>(std::move(bytes)));
}


}  // namespace tolvaskern::test_support
