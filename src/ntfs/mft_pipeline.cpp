// The read pipeline: a reader thread fills a few recycled buffers, a piece of a chunk at a
// time, while a parser thread checks and parses the records of the pieces already read.
#include "ntfs/mft_core.h"
#include "support/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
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

// Each chunk of the plan is read in pieces of about 2 MiB into a few recycled buffers: they
// stay mapped and cached, where fresh 16 MiB buffers cost a page fault every 4 KiB.
constexpr int kMaxBuffers = 6;
constexpr std::uint64_t kReadPieceBytes = 0x200000;

//! A first-in first-out queue with one sender and one receiver, each of which can close
//! its end; either side then sees the other's close.
template <typename T>
class Channel {
public:
    //! False when the receiver has gone; the item is dropped.
    bool send(T item)
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    //! Waits for an item; nothing once the sender has gone and the queue is empty.
    std::optional<T> receive()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || sender_closed_; });
        return take_locked();
    }
    //! Items waiting to be received.
    std::size_t queued()
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    //! An item already queued, without waiting.
    std::optional<T> try_receive()
    {
        std::lock_guard lock(mutex_);
        return take_locked();
    }
    void close_sender()
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
        ready_.notify_all();
    }
    void close_receiver()
    {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        items_.clear();
    }

private:
    std::optional<T> take_locked()
    {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// Bytes left as they are when a buffer is made: a read fills what the parser looks at, and
// zeroing 2 MiB first costs a pass over it on top of the read.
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

struct Filled {
    Buffer buffer;
    std::uint64_t first_record = 0;  //!< record number of the piece's first slot
    std::size_t bytes_read = 0;      //!< a short read at the end of the device fills less
};

using Nanoseconds = unsigned __int128;

std::uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

//! How a pipeline thread ended.
enum class Ending {
    Finished,  //!< its body returned (success or an error of its own)
    Abnormal,  //!< an exception escaped its body
};

std::expected<Nanoseconds, std::string> reader_body(const std::vector<MftReadChunk>& plan, const NtfsVolume& volume,
                                                    Channel<Filled>& filled, Channel<Buffer>& returned)
{
    const std::uint64_t record_size = volume.record_size;
    const std::uint64_t piece_size = std::max<std::uint64_t>(1, kReadPieceBytes / record_size) * record_size;
    int created = 0;
    Nanoseconds read_time = 0;
    for (const auto& chunk : plan) {
        for (std::uint64_t done = 0; done < chunk.length;) {
            const std::uint64_t length = std::min(chunk.length - done, piece_size);
            std::optional<Buffer> buffer;
            if (created < kMaxBuffers) {
                buffer = returned.try_receive();
                if (!buffer) {
                    buffer.emplace(piece_size);
                    ++created;
                }
            } else {
                buffer = returned.receive();
                if (!buffer) return std::unexpected("解析线程提前退出");
            }
            const auto start = std::chrono::steady_clock::now();
            auto read = volume.handle->read_at(chunk.offset + done, std::span(buffer->data(), length));
            read_time += nanoseconds_since(start);
            if (!read)
                return std::unexpected(fmt::format("读取 $MFT data run 失败: {}", describe_os_error(read.error())));
            const std::size_t got = std::min<std::size_t>(*read, length);
            if (!filled.send(Filled{std::move(*buffer), chunk.first_record + done / record_size, got}))
                return read_time;  // the parser has ended; its outcome decides
            if (got < length) break;  // the device ends inside this chunk
            done += length;
        }
    }
    return read_time;
}

struct ParserResult {
    Nanoseconds parse_time = 0;
};

std::expected<ParserResult, std::string> parser_body(const NtfsVolume& volume, const MftProgress& on_progress,
                                                     const MftEntrySink& sink, Channel<Filled>& filled,
                                                     Channel<Buffer>& returned)
{
    ParserResult result;
    const std::uint64_t record_size = volume.record_size;
    std::uint64_t handled = 0;
    std::vector<std::optional<MftEntry>> parsed;  // one per slot of the piece, reused
    while (auto item = filled.receive()) {
        const auto start = std::chrono::steady_clock::now();
        // Only the records this read filled: a reused buffer still holds an older piece's
        // bytes past a short read, and those must never pass for records of this one.
        const std::uint64_t slots = item->bytes_read / record_size;
        parsed.clear();
        parsed.resize(slots);
        auto parse_range = [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t k = begin; k != end; ++k) {
                const std::uint64_t record_no = item->first_record + k;
                std::span<std::uint8_t> record(item->buffer.data() + k * record_size, record_size);
                if (!accept_mft_record(record, volume.bytes_per_sector, record_no)) continue;
                if (detail::mft_record_parse_hook) detail::mft_record_parse_hook(record_no);
                parsed[k] = parse_mft_record(record, record_no);
            }
        };
        // Records are parsed side by side on the pool only while read pieces wait: a parser
        // that keeps up leaves the other cores to the reader, whose copying is the pass's real
        // cost. Either way they are handed on in record order from this thread, so the entries
        // and the progress calls are those of a serial pass. A few large ranges per piece:
        // small ones woke every pool thread for each piece, a context switch for every ten records.
        if (filled.queued() == 0)
            parse_range(0, slots);
        else
            parallel::for_each_range(slots, 512, parse_range);
        for (std::uint64_t k = 0; k < slots; ++k) {
            if (parsed[k]) sink(std::move(*parsed[k]));
            ++handled;
            if (handled % kMftProgressInterval == 0 && on_progress &&
                on_progress(handled) == ReadControl::Stop)
                return std::unexpected(std::string(kScanCancelledText));
        }
        result.parse_time += nanoseconds_since(start);
        returned.send(std::move(item->buffer));
    }
    return result;
}

template <typename F>
struct ScopeExit {
    F action;
    ~ScopeExit() { action(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

//! Runs a body on its own thread, turning an escaped exception into Ending::Abnormal.
template <typename Result>
struct PipelineThread {
    std::optional<Result> result;
    Ending ending = Ending::Finished;
    std::thread thread;

    template <typename Body>
    void start(int which, Body body)
    {
        if (detail::mft_thread_start_hook) detail::mft_thread_start_hook(which);
        thread = std::thread([this, body = std::move(body)]() mutable {
            try {
                result.emplace(body());
            } catch (...) {
                ending = Ending::Abnormal;
            }
        });
    }
    void join()
    {
        if (thread.joinable()) thread.join();
    }
};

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

    Channel<Filled> filled;
    Channel<Buffer> returned;
    PipelineThread<std::expected<Nanoseconds, std::string>> reader;
    PipelineThread<std::expected<ParserResult, std::string>> parser;
    try {
        reader.start(0, [&] {
            // Closed on every ending, an escaped exception included, so the parser never waits
            // for a reader that has gone.
            ScopeExit close_ends{[&] {
                filled.close_sender();
                returned.close_receiver();
            }};
            return reader_body(*plan, volume, filled, returned);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("启动 $MFT 读取线程失败: {}", error.what()));
    }
    try {
        parser.start(1, [&] {
            ScopeExit close_ends{[&] {
                filled.close_receiver();
                returned.close_sender();
            }};
            return parser_body(volume, on_progress, sink, filled, returned);
        });
    } catch (const std::system_error& error) {
        // The reader must not wait for buffers nobody will hand back.
        filled.close_receiver();
        returned.close_sender();
        reader.join();
        return std::unexpected(fmt::format("启动 $MFT 解析线程失败: {}", error.what()));
    }
    reader.join();
    parser.join();
    if (reader.ending == Ending::Abnormal) return std::unexpected("读取 $MFT 线程异常退出");
    if (parser.ending == Ending::Abnormal) return std::unexpected("解析 $MFT 线程异常退出");
    if (!*parser.result) return std::unexpected(parser.result->error());
    if (!*reader.result) return std::unexpected(reader.result->error());

    MftReadStats output;
    output.mft_fragments = volume.runs.size();
    output.mft_io_ms = static_cast<std::uint64_t>(**reader.result / 1000000);
    output.mft_parse_ms = static_cast<std::uint64_t>((*parser.result)->parse_time / 1000000);
    return output;
}

}  // namespace tolvaskern::ntfs
