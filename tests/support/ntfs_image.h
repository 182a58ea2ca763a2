// NTFS images for tests: a synthetic writer for what mkntfs cannot make (fragmented $MFT,
// corrupt records, broken fix-ups, parent cycles), a memory device with injected faults,
// and real images made with mkntfs and filled through an ntfs-3g mount.
//
// The platform parts live in linux/ and win32/. On Windows (under Wine) nothing can run mkntfs or
// mount an image: scripts/test-windows makes the volumes before the run and keeps them mounted
// as drives, and make_ntfs_image hands out one of them (see win32/ntfs_drives.h). There an image
// stays live: making the next image of the same kind replaces it, and a copy cannot be changed.
#pragma once
#include "ntfs/mft_core.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::test_support {

inline constexpr std::uint16_t kRecordInUse = 0x01;
inline constexpr std::uint16_t kRecordDirectory = 0x02;
inline constexpr std::uint8_t kPosixName = 0, kWin32Name = 1, kDosName = 2;

//! 100-nanosecond units since 1601 for seconds since 1970.
std::uint64_t ntfs_time(std::int64_t unix_seconds);
//! Mapping pairs for absolute runs (the inverse of decode_data_runs), ending with 0.
std::vector<std::uint8_t> encode_data_runs(const std::vector<ntfs::MftRun>& runs);

//! Builds one file record; build() writes the update sequence (as a disk holds it).
class MftRecordBuilder {
public:
    explicit MftRecordBuilder(std::size_t record_size = 1024, std::size_t bytes_per_sector = 512);
    MftRecordBuilder& flags(std::uint16_t value);
    MftRecordBuilder& standard_information(std::uint64_t modified_ntfs_time, std::uint32_t attributes = 0);
    MftRecordBuilder& file_name(std::uint64_t parent, std::u16string name, std::uint8_t name_space = kWin32Name);
    MftRecordBuilder& file_name(std::uint64_t parent, std::string_view utf8_name, std::uint8_t name_space = kWin32Name);
    MftRecordBuilder& resident_data(std::uint32_t length, std::u16string stream_name = {});
    MftRecordBuilder& nonresident_data(std::uint64_t data_size, const std::vector<std::uint8_t>& mapping_pairs = {0},
                                       std::uint64_t allocated = 0, std::u16string stream_name = {});
    //! Appends attribute bytes as given (broken lengths and the like).
    MftRecordBuilder& raw_attribute(std::vector<std::uint8_t> bytes);
    //! Ends the attribute list without the 0xFFFFFFFF marker.
    MftRecordBuilder& no_end_marker();
    std::vector<std::uint8_t> build(std::uint16_t sequence = 0x0001) const;

private:
    std::size_t record_size_;
    std::size_t bytes_per_sector_;
    std::uint16_t flags_ = kRecordInUse;
    std::vector<std::uint8_t> attributes_;
    bool end_marker_ = true;
};

struct SyntheticFile {
    std::uint64_t record_no = 0;
    std::uint64_t parent = 5;
    std::string name;
    std::uint64_t size = 0;
    bool is_dir = false;
    std::int64_t modified = 0;  //!< seconds since 1970
};

struct SyntheticVolumeOptions {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 8;  //!< the boot sector byte (above 0x80: 2^(256 - v))
    std::int8_t clusters_per_record = -10; //!< 1024-byte records
    //! Where the $MFT lies, in file order; a fragmented table has several runs.
    std::vector<ntfs::MftRun> mft_runs = {{4, 64}};
};

//! A volume of boot sector, $MFT record 0 (describing mft_runs) and the records put in it.
class SyntheticNtfsImage {
public:
    explicit SyntheticNtfsImage(SyntheticVolumeOptions options = {});
    std::uint64_t cluster_size() const;
    std::uint64_t record_size() const;
    std::uint64_t record_capacity() const;
    //! Raw record bytes for a slot (as build() gives them).
    void put_record(std::uint64_t record_no, std::vector<std::uint8_t> bytes);
    void add_file(const SyntheticFile& file);
    //! Replaces record 0 (to corrupt it); by default it is built from the options.
    void set_record_zero(std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t>& boot_sector() { return boot_; }
    //! The image in memory up to its last record (zeros follow up to image_size()).
    std::vector<std::uint8_t> bytes() const;
    //! Writes the image as a sparse file.
    void write_to(const std::string& path) const;
    std::uint64_t image_size() const;

private:
    std::uint64_t record_offset(std::uint64_t record_no) const;
    SyntheticVolumeOptions options_;
    std::vector<std::uint8_t> boot_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> records_;
};

//! A device in memory: `data`, then zeros up to `device_size` (0 = the data's size); reads
//! past the end come back short. `fail_read` makes the n-th read (from 0) fail with `fail_code`.
class MemoryVolume : public ntfs::VolumeReader {
public:
    explicit MemoryVolume(std::vector<std::uint8_t> bytes);
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;
    std::vector<std::uint8_t> data;
    std::uint64_t device_size = 0;
    std::optional<int> fail_read;
    Win32Error fail_code = 23;
    mutable std::atomic<int> reads = 0;  //!< reads come from several reader threads at once
};

//! Opens a synthetic image in memory.
std::expected<ntfs::NtfsVolume, std::string> open_memory_volume(std::vector<std::uint8_t> bytes);

//! A device reading an image file with positional reads (tests and tools only).
class ImageFileVolume : public ntfs::VolumeReader {
public:
    explicit ImageFileVolume(const std::string& path);
    ~ImageFileVolume() override;
    bool is_open() const { return handle_ != -1; }
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const override;

private:
    std::intptr_t handle_ = -1;  //!< a file descriptor; on Windows a HANDLE
};

//! Writes a sparse file of `size` bytes holding each piece's bytes at its offset.
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces);

//! Runs a program with an argument vector; its standard output, or nothing when it fails.
std::optional<std::string> run_program(const std::vector<std::string>& argv);

//! Sets a file's length, as std::filesystem::resize_file does (whose MinGW form stops at 2 GiB).
void set_file_length(const std::filesystem::path& file, std::uint64_t length);

//! Gives a file on a volume being filled an 8.3 name beside its long one (ntfs-3g's
//! "system.ntfs_dos_name"; SetFileShortNameW on Windows). Why it could not, or nothing.
std::optional<std::string> set_dos_name(const std::filesystem::path& file, const std::string& dos_name);

//! Why real NTFS images cannot be made here, or nothing when they can (mkntfs, ntfs-3g, /dev/fuse;
//! on Windows, the volumes scripts/test-windows mounts).
std::optional<std::string> ntfs_tools_missing();
//! Makes an image of `bytes` with mkntfs (extra arguments such as {"-c", "131072"}), mounts it
//! through ntfs-3g, lets `fill` populate the mounted root, and unmounts before returning. On
//! Windows the prepared volume of that cluster size is emptied and filled instead (its own size
//! stands) and `image_path` becomes a hard link to its image.
std::expected<void, std::string> make_ntfs_image(const std::string& image_path, std::uint64_t bytes,
                                                 const std::function<void(const std::filesystem::path&)>& fill,
                                                 const std::vector<std::string>& mkntfs_arguments = {});
//! Mounts an existing image through ntfs-3g, lets `change` work on the mounted root, unmounts.
//! On Windows only an image make_ntfs_image handed out can be changed.
std::expected<void, std::string> change_ntfs_image(const std::string& image_path,
                                                   const std::function<void(const std::filesystem::path&)>& change);

}  // namespace tolvaskern::test_support
