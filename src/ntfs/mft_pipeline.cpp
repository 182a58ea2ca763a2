// The read pipeline: a few reader threads each take the next piece of the plan, read it with a
// positional read and check and parse its records while they are still in the core's cache;
// the parsed pieces are handed on in record order, with the progress calls among them.
#include "ntfs/mft_core.h"
#include "support/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tolvaskern::ntfs {

namespace detail {
void (*mft_thread_start_hook)(int which) = nullptr;
void (*mft_record_parse_hook)(std::uint64_t record_no) = nullptr;
}

namespace {

// Most of a pass is the kernel copying the table out of the page cache. One reader leaves that
// copy on one core, so several read side by side, each parsing the piece it has just read while
// the bytes are still in its cache: 256 KiB pieces stay in a core's L2 cache, where 1 MiB (dd's
// block) and 2 MiB ones made the pass 10-20% slower on two cores. More readers than cores take
// turns and stall the ones waiting to hand on, so there are no more than the process may use.
// Up to eight parsed pieces per reader wait to be handed on, so a reader that is descheduled
// while holding the next piece rarely stops the others; memory stays at a few MiB whatever the
// table's size.
constexpr std::uint64_t kReadPieceBytes = 0x40000;
constexpr std::size_t kMaxReaders = 4;
constexpr std::size_t kPiecesPerReader = 8;

// Bytes left as they are when a buffer is made: a read fills what the checks look at, and
// zeroing a piece first costs a pass over it on top of the read.
template <typename T>
struct Uninitialized : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialized<U>;
    };
    Uninitialized() = default;
    template <typename U>
    Uninitialized(const Uninitialized<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

using Buffer = std::vector<std::uint8_t, Uninitialized<std::uint8_t>>;
using Nanoseconds = unsigned __int128;

std::uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

//! One positional read: a piece of a chunk of the plan.
struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t first_record = 0;
    std::size_t chunk = 0;  //!< index of the plan chunk it was cut from
};

std::vector<Piece> cut_into_pieces(const std::vector<MftReadChunk>& plan, std::uint64_t record_size)
{
    const std::uint64_t piece_size = std::max<std::uint64_t>(1, kReadPieceBytes / record_size) * record_size;
    std::vector<Piece> pieces;
    for (std::size_t c = 0; c < plan.size(); ++c) {
        const auto& chunk = plan[c];
        for (std::uint64_t done = 0; done < chunk.length; done += piece_size)
            pieces.push_back({chunk.offset + done, std::min(chunk.length - done, piece_size),
                              chunk.first_record + done / record_size, c});
    }
    return pieces;
}

//! A piece in flight: owned by the reader that claimed it until `ready`, then by whichever
//! reader hands it on. Piece p always uses slot p % slots, so nothing is allocated per piece
//! once every slot has been used.
struct Slot {
    std::vector<MftEntry> entries;  //!< its parsed records, in record order
    std::uint64_t slots_read = 0;   //!< record slots the read filled
    bool ready = false;             //!< guarded by the pipeline's mutex
    bool cut_short = false;         //!< the device ends inside this piece
    bool parse_failed = false;      //!< an exception escaped the checks or the parser
    std::optional<std::string> read_error;
};

//! Why a pass ended before every piece was handed on.
enum class Ending {
    None,
    Error,           //!< a read error or a stop, reached in record order: `error_` holds the text
    ParserAbnormal,  //!< parsing a piece, the sink or the progress callback threw
    ReaderAbnormal,  //!< an exception escaped a read
};

//! The shared state of one pass. Readers claim pieces in plan order; the reader that completes
//! the next piece to hand on (or finds it completed) hands on every completed piece in order, so
//! the sink and the progress callback see a serial pass, one call at a time, without a thread of
//! their own to wake for every piece.
class Pipeline {
public:
    Pipeline(const NtfsVolume& volume, std::vector<Piece> pieces, unsigned readers, const MftProgress& on_progress,
             const MftEntrySink& sink)
        : volume_(volume), pieces_(std::move(pieces)), slots_(std::max<std::size_t>(1, readers * kPiecesPerReader)),
          on_progress_(on_progress), sink_(sink)
    {
    }

    //! One reader's body: claims pieces until none are left or the pass has ended.
    void run_reader()
    {
        Nanoseconds read_time = 0, parse_time = 0;
        // The reader's own buffer: read, checked and parsed on one core, it stays in that
        // core's cache from one piece to the next, where the parsed entries are all that travel.
        Buffer bytes;
        try {
            while (auto claimed = claim()) {
                Slot& slot = slots_[*claimed % slots_.size()];
                read_piece(pieces_[*claimed], bytes, slot, read_time, parse_time);
                std::unique_lock lock(mutex_);
                slot.ready = true;
                if (!handing_on_ && *claimed == handed_on_) hand_on_ready(lock, parse_time);
            }
        } catch (...) {
            end(Ending::ReaderAbnormal);
        }
        std::lock_guard lock(mutex_);
        read_time_ += read_time;
        parse_time_ += parse_time;
    }

    //! Ends the pass before every reader has started: the started ones stop at their next claim.
    void abandon() { end(Ending::ReaderAbnormal); }

    //! The pass's answer once every reader has ended.
    std::expected<void, std::string> outcome() const
    {
        switch (ending_) {
        case Ending::None: return {};
        case Ending::Error: return std::unexpected(error_);
        case Ending::ParserAbnormal: return std::unexpected("解析 $MFT 线程异常退出");
        case Ending::ReaderAbnormal: return std::unexpected("读取 $MFT 线程异常退出");
        }
        return {};
    }
    Nanoseconds read_time() const { return read_time_; }
    Nanoseconds parse_time() const { return parse_time_; }

private:
    std::optional<std::size_t> claim()
    {
        std::unique_lock lock(mutex_);
        // A reader runs at most `slots` pieces ahead of the one handed on next: that bounds memory.
        while (ending_ == Ending::None && next_ < pieces_.size() && next_ >= handed_on_ + slots_.size()) {
            ++waiting_;
            freed_.wait(lock);
            --waiting_;
        }
        if (ending_ != Ending::None || next_ >= pieces_.size()) return std::nullopt;
        return next_++;
    }

    //! Records the first ending; a reader's abnormal end outranks every other, as the read is
    //! what the rest stands on. Wakes the readers waiting for a slot, which then stop.
    void end(Ending ending, std::string error = {})
    {
        std::lock_guard lock(mutex_);
        end_locked(ending, std::move(error));
    }
    void end_locked(Ending ending, std::string error = {})
    {
        if (ending_ == Ending::None || ending == Ending::ReaderAbnormal) {
            if (ending_ == Ending::None) error_ = std::move(error);
            ending_ = ending;
        }
        freed_.notify_all();
    }

    void read_piece(const Piece& piece, Buffer& bytes, Slot& slot, Nanoseconds& read_time, Nanoseconds& parse_time)
    {
        const std::uint64_t record_size = volume_.record_size;
        if (bytes.size() < piece.length) bytes.resize(piece.length);
        const auto start = std::chrono::steady_clock::now();
        auto read = volume_.handle->read_at(piece.offset, std::span(bytes.data(), piece.length));
        read_time += nanoseconds_since(start);
        slot.parse_failed = false;
        if (!read) {
            slot.read_error = fmt::format("读取 $MFT data run 失败: {}", describe_os_error(read.error()));
            return;
        }
        const std::uint64_t got = std::min<std::uint64_t>(*read, piece.length);
        slot.cut_short = got < piece.length;
        // Only the records this read filled: a reused buffer still holds an older piece's bytes
        // past a short read, and those must never pass for records of this one.
        slot.slots_read = got / record_size;
        const auto parse_start = std::chrono::steady_clock::now();
        try {
            for (std::uint64_t k = 0; k < slot.slots_read; ++k) {
                const std::uint64_t record_no = piece.first_record + k;
                std::span<std::uint8_t> record(bytes.data() + k * record_size, record_size);
                if (!accept_mft_record(record, volume_.bytes_per_sector, record_no)) continue;
                if (detail::mft_record_parse_hook) detail::mft_record_parse_hook(record_no);
                if (auto entry = parse_mft_record(record, record_no)) slot.entries.push_back(std::move(*entry));
            }
        } catch (...) {
            // Checking and parsing are the parsing side of the pass: their failure ends it as the
            // parser's, once the pieces before this one have been handed on.
            slot.entries.clear();
            slot.parse_failed = true;
        }
        parse_time += nanoseconds_since(parse_start);
    }

    //! Hands on the completed pieces in order, from the next one on, until one is missing or the
    //! pass ends. Called with the lock held by the one reader that hands on.
    void hand_on_ready(std::unique_lock<std::mutex>& lock, Nanoseconds& parse_time)
    {
        handing_on_ = true;
        while (ending_ == Ending::None && handed_on_ < pieces_.size() && slots_[handed_on_ % slots_.size()].ready) {
            const std::size_t p = handed_on_;
            Slot& slot = slots_[p % slots_.size()];
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            Ending ending = Ending::None;
            std::string error;
            // Past a short read the device has ended: the rest of that chunk is not the table's.
            if (pieces_[p].chunk != cut_chunk_) {
                if (slot.read_error) {
                    ending = Ending::Error;
                    error = std::move(*slot.read_error);
                } else if (slot.parse_failed) {
                    ending = Ending::ParserAbnormal;
                } else {
                    try {
                        if (auto handed = hand_on_piece(pieces_[p], slot); !handed) {
                            ending = Ending::Error;
                            error = std::move(handed.error());
                        }
                    } catch (...) {
                        ending = Ending::ParserAbnormal;
                    }
                    if (slot.cut_short) cut_chunk_ = pieces_[p].chunk;
                }
            }
            slot.entries.clear();
            slot.read_error.reset();
            parse_time += nanoseconds_since(start);
            lock.lock();
            if (ending != Ending::None) {
                end_locked(ending, std::move(error));
                break;
            }
            slot.ready = false;
            ++handed_on_;
            if (waiting_ > 0) freed_.notify_all();
        }
        handing_on_ = false;
    }

    //! The entries of one piece and the progress calls among them, as a serial pass makes them:
    //! the call for slot count m comes after the entries of the first m slots.
    std::expected<void, std::string> hand_on_piece(const Piece& piece, Slot& slot)
    {
        std::size_t e = 0;
        if (on_progress_) {
            for (std::uint64_t mark = (handled_ / kMftProgressInterval + 1) * kMftProgressInterval;
                 mark <= handled_ + slot.slots_read; mark += kMftProgressInterval) {
                const std::uint64_t before = mark - handled_;  // slots handled before the call
                for (; e < slot.entries.size() && slot.entries[e].record_no - piece.first_record < before; ++e)
                    sink_(std::move(slot.entries[e]));
                if (on_progress_(mark) == ReadControl::Stop) return std::unexpected(std::string(kScanCancelledText));
            }
        }
        for (; e < slot.entries.size(); ++e) sink_(std::move(slot.entries[e]));
        handled_ += slot.slots_read;
        return {};
    }

    const NtfsVolume& volume_;
    const std::vector<Piece> pieces_;
    std::vector<Slot> slots_;
    const MftProgress& on_progress_;
    const MftEntrySink& sink_;
    std::mutex mutex_;
    std::condition_variable freed_;  //!< a slot was freed, or the pass ended
    std::size_t waiting_ = 0;        //!< readers waiting for a slot
    std::size_t next_ = 0;           //!< the next piece to claim
    std::size_t handed_on_ = 0;      //!< pieces handed on so far
    bool handing_on_ = false;        //!< a reader is handing pieces on
    Ending ending_ = Ending::None;
    std::string error_;
    Nanoseconds read_time_ = 0;
    Nanoseconds parse_time_ = 0;
    // Owned by the reader handing on, which the mutex passes from one to the next.
    std::uint64_t handled_ = 0;  //!< record slots handed on
    std::optional<std::size_t> cut_chunk_;
};

//! How many readers: one per core (most of their work is copying), no more than there are
//! pieces, and at most a few, since they share the memory bus.
unsigned reader_count(std::size_t pieces)
{
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min(parallel::core_count(), pieces), 1, kMaxReaders));
}

std::uint64_t slot_count(const NtfsVolume& volume, const std::vector<MftReadChunk>& plan)
{
    if (plan.empty()) return 0;
    return plan.back().length / volume.record_size + plan.back().first_record;
}

}  // namespace

std::uint64_t mft_slot_count(const NtfsVolume& volume)
{
    auto plan = build_mft_read_plan(volume);
    return plan ? slot_count(volume, *plan) : 0;
}

std::expected<std::optional<MftEntry>, std::string> read_mft_record(const NtfsVolume& volume, std::uint64_t record_no)
{
    auto plan = build_mft_read_plan(volume);
    if (!plan) return std::unexpected(plan.error());
    const std::uint64_t record_size = volume.record_size;
    auto chunk = std::upper_bound(plan->begin(), plan->end(), record_no,
                                  [](std::uint64_t number, const MftReadChunk& c) { return number < c.first_record; });
    if (chunk == plan->begin()) return std::nullopt;
    --chunk;
    if (record_no - chunk->first_record >= chunk->length / record_size) return std::nullopt;
    // The device takes whole sectors only, and a record may be smaller than a sector.
    const std::uint64_t offset = chunk->offset + (record_no - chunk->first_record) * record_size;
    const std::uint64_t sector = std::max<std::uint64_t>(volume.bytes_per_sector, 1);
    const std::uint64_t start = offset / sector * sector;
    const std::uint64_t end = (offset + record_size + sector - 1) / sector * sector;
    std::vector<std::uint8_t> bytes(end - start);
    auto read = volume.handle->read_at(start, bytes);
    if (!read) return std::unexpected(fmt::format("读取 $MFT data run 失败: {}", describe_os_error(read.error())));
    if (*read < offset - start + record_size) return std::nullopt;
    std::span<std::uint8_t> record(bytes.data() + (offset - start), record_size);
    if (!accept_mft_record(record, volume.bytes_per_sector, record_no)) return std::nullopt;
    return parse_mft_record(record, record_no);
}

std::expected<MftScanOutput, std::string> read_mft_records(const NtfsVolume& volume, const MftProgress& on_progress)
{
    MftScanOutput output;
    // Every slot at most: untouched capacity costs address space, not memory.
    output.entries.reserve(static_cast<std::size_t>(mft_slot_count(volume)));
    auto stats = stream_mft_records(volume, on_progress, [&](MftEntry&& entry) { output.entries.push_back(std::move(entry)); });
    if (!stats) return std::unexpected(stats.error());
    output.mft_fragments = stats->mft_fragments;
    output.mft_io_ms = stats->mft_io_ms;
    output.mft_parse_ms = stats->mft_parse_ms;
    return output;
}

std::expected<MftReadStats, std::string> stream_mft_records(const NtfsVolume& volume, const MftProgress& on_progress,
                                                            const MftEntrySink& sink)
{
    auto plan = build_mft_read_plan(volume);
    if (!plan) return std::unexpected(plan.error());
    auto pieces = cut_into_pieces(*plan, volume.record_size);
    const unsigned wanted = reader_count(pieces.size());
    Pipeline pipeline(volume, std::move(pieces), wanted, on_progress, sink);

    std::vector<std::thread> readers;
    readers.reserve(wanted);
    try {
        for (unsigned r = 0; r < wanted; ++r) {
            if (detail::mft_thread_start_hook) detail::mft_thread_start_hook(static_cast<int>(r));
            readers.emplace_back([&pipeline] { pipeline.run_reader(); });
        }
    } catch (const std::system_error& error) {
        // Fewer readers would still read it all, but a machine that cannot start a thread now is
        // one to stop on, not to lean on: the ones started end at their next claim.
        pipeline.abandon();
        for (auto& reader : readers) reader.join();
        return std::unexpected(fmt::format("启动 $MFT 读取线程失败: {}", error.what()));
    }
    for (auto& reader : readers) reader.join();
    if (auto outcome = pipeline.outcome(); !outcome) return std::unexpected(outcome.error());

    MftReadStats output;
    output.mft_fragments = volume.runs.size();
    output.mft_io_ms = static_cast<std::uint64_t>(pipeline.read_time() / 1000000);
    output.mft_parse_ms = static_cast<std::uint64_t>(pipeline.parse_time() / 1000000);
    return output;
}

}  // namespace tolvaskern::ntfs
