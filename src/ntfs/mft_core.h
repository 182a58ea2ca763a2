// The raw NTFS reader: the boot sector and the $MFT extents, plans of whole-record reads,
// record parsing, path rebuilding, and the read pipeline. Every scan that reads
// a master file table (large files, deep junk, hotspots, disk growth, AI models) goes
// through the one pipeline with a progress callback of its own: read_mft_records keeps every
// entry, stream_mft_records hands each on for a scan that keeps only part of them.
#pragma once
#include "support/os_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvaskern::ntfs {

//! Positional reads on a raw volume: the platform's \\.\X: device, or memory in tests.
//! Reads share no file position, so the pipeline's readers call it from several threads at once.
class VolumeReader {
public:
    virtual ~VolumeReader() = default;
    //! Reads up to `buffer.size()` bytes at `offset`, looping until the buffer is full or the
    //! data ends. Answers the bytes read (fewer only at the end, 0 past it) or a Win32 code.
    virtual std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset,
                                                           std::span<std::uint8_t> buffer) const = 0;
};

//! One extent of the $MFT: absolute starting cluster and length in clusters.
struct MftRun {
    std::uint64_t lcn = 0;
    std::uint64_t clusters = 0;
    bool operator==(const MftRun&) const = default;
};

//! An opened NTFS volume, owned by the scan that opened it. Dropping it closes the device.
struct NtfsVolume {
    std::vector<MftRun> runs;              //!< the $MFT extents in file order; never empty
    std::unique_ptr<VolumeReader> handle;  //!< read access to the device
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t record_size = 0;  //!< bytes in one file record
};

//! One positional read of the plan: whole records, at most 16 MiB.
struct MftReadChunk {
    std::uint64_t offset = 0;        //!< byte offset on the volume
    std::uint64_t length = 0;        //!< bytes; a positive multiple of the record size
    std::uint64_t first_record = 0;  //!< record number of the chunk's first record
    bool operator==(const MftReadChunk&) const = default;
};

inline constexpr std::uint64_t kMaxMftChunkBytes = 0x1000000;
//! Larger records than this are refused at open: the buffers are sized by the record.
inline constexpr std::uint64_t kMaxMftRecordBytes = 0x10000;

//! The boot sector's geometry, with the $MFT's starting cluster.
struct NtfsGeometry {
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t record_size = 0;
    std::uint64_t mft_lcn = 0;
    std::uint64_t total_sectors = 0;  //!< the volume's sectors as the boot sector counts them
};

//! Decodes the 512-byte boot sector. Refuses sector sizes other than 256..4096 (a power of
//! two) and record sizes above 64 KiB, which would divide by zero or allocate without bound.
std::expected<NtfsGeometry, std::string> parse_ntfs_boot_sector(std::span<const std::uint8_t> boot);

//! Whether the drive's root is an NTFS volume; false whenever the question cannot be asked.
bool is_ntfs_volume(char letter);
//! The answer for a volume whose boot sector does not name NTFS (another file system, or none).
inline constexpr std::string_view kNotNtfs = "该卷不是 NTFS 文件系统，无法读取主文件表";

//! Opens \\.\X: read-only and describes the volume (boot sector and the $MFT's run list).
//! A run list reaching past the volume, larger than it, or of more than 2^32 records (the most
//! NTFS can hold) is refused: the read plan is sized by it.
std::expected<NtfsVolume, std::string> open_ntfs_volume(char letter);
//! The same on an already opened device (images in tests and tools).
std::expected<NtfsVolume, std::string> open_ntfs_volume(std::unique_ptr<VolumeReader> device);

//! Decodes a mapping-pairs run list; nothing for an empty or refused list (sparse runs,
//! bad field widths, a negative or overflowing cluster).
std::optional<std::vector<MftRun>> decode_data_runs(std::span<const std::uint8_t> bytes);

//! Cuts the $MFT's runs into chunks of whole records, numbering records across runs.
std::expected<std::vector<MftReadChunk>, std::string> build_mft_read_plan(const NtfsVolume& volume);

//! One parsed file record.
struct MftEntry {
    std::string name;             //!< the chosen $FILE_NAME (a DOS name yields to a long one)
    std::uint64_t record_no = 0;  //!< the record's own number
    std::uint64_t parent_no = 0;  //!< low 48 bits of the chosen name's parent reference
    std::uint64_t size = 0;       //!< first unnamed $DATA's size; 0 for folders
    std::int64_t modified = 0;    //!< seconds since 1970 from $STANDARD_INFORMATION; 0 before
    bool is_dir = false;
    bool has_data = false;  //!< an unnamed $DATA with a readable size was found
};

//! The record checks every parser applies to a slot of `record.size()` bytes: number at least
//! 26, "FILE", in use, a consistent update sequence. Applies the fix-up in place.
bool accept_mft_record(std::span<std::uint8_t> record, std::uint64_t bytes_per_sector,
                       std::uint64_t record_no);
//! Parses an accepted record; nothing for reparse points, nameless or broken records.
std::optional<MftEntry> parse_mft_record(std::span<const std::uint8_t> record, std::uint64_t record_no);

using MftPathMap = std::unordered_map<std::uint64_t, std::string>;
//! Full paths of the wanted records (and of the root and every ancestor resolved on the way),
//! from the parent links of all entries. Broken or cyclic chains get no path.
MftPathMap rebuild_mft_paths(const std::vector<MftEntry>& entries, char letter,
                             const std::unordered_set<std::uint64_t>& wanted);

//! The paths rebuild_mft_paths gives when every folder holding a file is wanted (each record a
//! non-folder entry names as its parent, and the ancestors resolved on the way), kept in one
//! text buffer indexed by record number: a table of millions of files builds no map of them.
class MftFolderPaths {
public:
    MftFolderPaths(const std::vector<MftEntry>& entries, char letter);
    //! The record's path, or nothing when it has none.
    std::optional<std::string_view> find(std::uint64_t record_no) const;

private:
    static constexpr std::uint32_t kNone = 0;
    static constexpr std::uint32_t kBroken = 0xFFFFFFFF;  //!< its chain ends in a cycle or a gap
    static constexpr std::uint32_t kPassing = 0xFFFFFFFE;  //!< on the walk under way
    struct Span {
        std::size_t offset;
        std::size_t length;
    };
    std::unique_ptr<std::uint32_t[]> slot_;  //!< per record number: kNone, kBroken, kPassing or 1 + index in spans_
    std::size_t slot_count_ = 0;
    std::vector<Span> spans_;
    std::string text_;
    std::optional<MftPathMap> scattered_;  //!< record numbers too far apart for slot_
};

//! Only what path rebuilding needs of every entry (number, parent, name), packed for tables of
//! millions of records: 20 bytes and the name's own bytes per record, where a whole entry takes
//! 72 and a heap block for any name longer than 15 bytes.
class MftLinkTable {
public:
    //! Record numbers must rise from call to call and stay below 2^32 (the most records an
    //! opened volume may have); names at most 1023 bytes (255 UTF-16 units decode to 765).
    //! Anything else throws std::length_error.
    void add(std::uint64_t record_no, std::uint64_t parent_no, std::string_view name);
    std::size_t size() const { return links_.size(); }
    //! Answers a record the table does not hold (nothing: no such entry). Its entries are
    //! kept for the rest of the rebuild.
    using Fetch = std::function<std::optional<MftEntry>(std::uint64_t record_no)>;
    //! The same paths rebuild_mft_paths gives for entries with these numbers, parents and names
    //! (with those `fetch` answers, when set).
    MftPathMap rebuild_paths(char letter, const std::unordered_set<std::uint64_t>& wanted,
                             const Fetch& fetch = nullptr) const;
    //! Gives every byte back.
    void clear();

private:
    struct Link {
        std::uint32_t record_no;
        std::uint32_t parent_low;
        std::uint32_t block;             //!< which of blocks_ holds the name
        std::uint32_t offset_and_length;  //!< offset in the block << 10 | byte length
        std::uint16_t parent_high;       //!< parent references are 48 bits
    };
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    std::vector<Link> links_;
    std::vector<std::unique_ptr<char[]>> blocks_;  //!< names, none across two blocks
    std::size_t used_ = 0;                          //!< bytes taken in the last block
};

//! Called with each parsed entry, in increasing record number, from one pipeline thread at a
//! time (whichever reader hands the entries on): calls never overlap, and each sees what the
//! calls before it did.
using MftEntrySink = std::function<void(MftEntry&& entry)>;

//! The answer of a progress callback.
enum class ReadControl {
    Continue,  //!< keep reading
    Stop,      //!< end the run with "扫描已取消"
};
//! Called with the record slots handled so far, every 100,000 slots, between the entries of those
//! slots and the next ones; from the pipeline's threads as the sink is.
using MftProgress = std::function<ReadControl(std::uint64_t handled)>;
inline constexpr std::uint64_t kMftProgressInterval = 100000;
inline constexpr std::string_view kScanCancelledText = "扫描已取消";

struct MftScanOutput {
    std::vector<MftEntry> entries;    //!< in increasing record number
    std::uint64_t mft_fragments = 0;  //!< number of $MFT runs
    std::uint64_t mft_io_ms = 0;      //!< the readers' summed read time
    std::uint64_t mft_parse_ms = 0;   //!< summed time checking, parsing and handing on (overlaps the reads)
};

//! Reads and parses the whole $MFT on a few reader threads (one per core, at most four), each
//! reading pieces of the table with positional reads and parsing them in its own buffer; a
//! bounded number of parsed pieces wait to be handed on in order. Answers every entry or one
//! error text, never part of the table. The volume stays the caller's.
std::expected<MftScanOutput, std::string> read_mft_records(const NtfsVolume& volume,
                                                           const MftProgress& on_progress);

struct MftReadStats {
    std::uint64_t mft_fragments = 0;  //!< number of $MFT runs
    std::uint64_t mft_io_ms = 0;
    std::uint64_t mft_parse_ms = 0;
};
//! The same pass handing each entry to `sink` instead of keeping them all, for scans that
//! keep only part of each. On an error the sink has seen part of the table: drop what it kept.
std::expected<MftReadStats, std::string> stream_mft_records(const NtfsVolume& volume, const MftProgress& on_progress,
                                                            const MftEntrySink& sink);
//! Record slots the read plan covers (entries at most); 0 when no plan can be made.
std::uint64_t mft_slot_count(const NtfsVolume& volume);
//! Reads and parses one record on its own (nothing for a slot the plan does not cover, a
//! record the pass would skip, or one cut short by the device's end), for the few records a
//! streaming scan kept no copy of.
std::expected<std::optional<MftEntry>, std::string> read_mft_record(const NtfsVolume& volume, std::uint64_t record_no);

namespace detail {
//! Test seam: when set, called before each reader thread starts, with its index from 0;
//! throwing std::system_error from it stands for a thread that cannot be created.
extern void (*mft_thread_start_hook)(int which);
//! Test seam: when set, called for each accepted record on the thread that parses it.
extern void (*mft_record_parse_hook)(std::uint64_t record_no);
}  // namespace detail

}  // namespace tolvaskern::ntfs
