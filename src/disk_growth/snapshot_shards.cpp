#include "disk_growth/snapshot_shards.h"

#include "cleaner/guarded_delete.h"
#include "disk_growth/snapshot.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/os_error.h"
#include "support/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tolvaskern::disk_growth {
namespace {

// A shard writer's buffer: larger than the store's 8 KiB, since a drive's file list is written
// through these, and 8 KiB pieces cost a system call per 80 files.
constexpr std::size_t kShardBufferBytes = 32 * 1024;

std::string os_text(Win32Error code) { return describe_os_error(code); }

// True when one of the eight bytes is a control character, a quote or a backslash (exact as to
// whether, not as to where).
bool word_needs_escape(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((word - 0x20 * kOnes) & ~word & kHigh) | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes));
}

// The first place from `i` on that may need escaping: paths rarely hold anything to escape,
// so eight plain bytes are passed over at once.
std::size_t skip_plain_words(std::string_view text, std::size_t i)
{
    while (text.size() - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word_needs_escape(word)) break;
        i += 8;
    }
    return i;
}

// At most six bytes for each byte of the text ("\u001f"), and the quotes.
std::size_t json_string_room(std::string_view text) { return 2 + 6 * text.size(); }

// Writes the text as a JSON string into room for json_string_room(text) bytes; answers its end.
char* put_json_string(char* out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    std::size_t run = 0;
    auto flush_run = [&](std::size_t to) {
        std::memcpy(out, text.data() + run, to - run);
        out += to - run;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        i = skip_plain_words(text, i);
        if (i == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        flush_run(i);
        run = i + 1;
        *out++ = '\\';
        switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            std::memcpy(out, "u00", 3);
            out += 3;
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        }
    }
    flush_run(text.size());
    *out++ = '"';
    return out;
}

template <std::size_t N>
char* put_text(char* out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The length put_json_string gives the text.
std::size_t json_string_length(std::string_view text)
{
    std::size_t length = 2 + text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        i = skip_plain_words(text, i);
        if (i == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') length += 1;
        else if (c < 0x20) length += 5;
    }
    return length;
}

// Digits of a number, from its bit width (1233 / 4096 is just above log10 2) and one compare.
std::size_t decimal_length(std::uint64_t value)
{
    static constexpr auto kPowers = [] {
        std::array<std::uint64_t, 20> powers{};
        powers[0] = 1;
        for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
        return powers;
    }();
    value |= 1;  // 0 has one digit, like 1; no power of ten above 1 is odd
    const std::size_t guess = (static_cast<std::size_t>(std::bit_width(value)) * 1233) >> 12;
    return guess + 1 - (value < kPowers[guess] ? 1 : 0);
}

// One shard line, measured and written from the same parts.
struct ShardLine {
    static constexpr std::size_t kNumberRoom = 20;  // the longest 64-bit number, sign included
    static constexpr std::size_t kFixedBytes = sizeof("{\"parent\":,\"name\":,\"size\":,\"modified\":}\n") - 1;

    std::string_view parent;
    std::string_view name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;

    //! What any line whose texts come to `text_bytes` bytes can take at most.
    static std::size_t room_bound(std::size_t text_bytes) { return kFixedBytes + 4 + 6 * text_bytes + 2 * kNumberRoom; }
    std::size_t room() const { return room_bound(parent.size() + name.size()); }

    std::size_t length() const
    {
        const std::uint64_t magnitude =
            modified < 0 ? ~static_cast<std::uint64_t>(modified) + 1 : static_cast<std::uint64_t>(modified);
        return kFixedBytes + json_string_length(parent) + json_string_length(name) + decimal_length(size) +
               (modified < 0 ? 1 : 0) + decimal_length(magnitude);
    }

    //! Writes the line into room() bytes; answers its end.
    char* put(char* at) const
    {
        at = put_text(at, "{\"parent\":");
        at = put_json_string(at, parent);
        at = put_text(at, ",\"name\":");
        at = put_json_string(at, name);
        at = put_text(at, ",\"size\":");
        at = std::to_chars(at, at + kNumberRoom, size).ptr;
        at = put_text(at, ",\"modified\":");
        at = std::to_chars(at, at + kNumberRoom, modified).ptr;
        return put_text(at, "}\n");
    }
};

// A file's parent key, read in place when the path already is in stored form (ASCII, no upper
// case, no backslash), which is how a scan hands it over; any other path goes the full way.
struct ParentOf {
    std::optional<std::string> owned;
    std::string_view key;
    bool found = false;
};

// True when no byte is non-ASCII, an upper-case letter or a backslash; eight bytes at a time,
// since every file of a drive passes through here.
bool is_stored_form(std::string_view path)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const char* at = path.data();
    std::size_t left = path.size();
    std::uint64_t bad = 0;
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        // Per byte, the high bit marks a hit: non-ASCII, 'A' to 'Z', a backslash.
        const std::uint64_t ascii = word & ~kHigh;
        const std::uint64_t upper = (ascii + (0x80 - 'A') * kOnes) & ~(ascii + (0x80 - 'Z' - 1) * kOnes);
        const std::uint64_t slash = ascii ^ ('\\' * kOnes);
        const std::uint64_t backslash = ~((slash + (0x80 - 1) * kOnes) | slash);
        bad |= word | upper | backslash;
    }
    if (bad & kHigh) return false;
    for (; left; ++at, --left) {
        const char c = *at;
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z') || c == '\\') return false;
    }
    return true;
}

void find_parent(std::string_view path, ParentOf& out)
{
    if (!is_stored_form(path)) {
        out.owned = parent_key(path);
        out.found = out.owned.has_value();
        out.key = out.found ? std::string_view(*out.owned) : std::string_view();
        return;
    }
    out.owned.reset();
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    out.found = slash != std::string_view::npos && slash != 0;
    out.key = out.found ? path.substr(0, slash) : std::string_view();
}

// One shard file: created at its first piece, written through its own buffer.
class ShardWriter {
public:
    std::expected<void, std::string> write(const platform::OpenFolder& folder, std::size_t shard, std::string_view piece)
    {
        if (!file_) {
            auto path = shard_file_path(folder.path(), shard);
            auto created = folder.create_new_child(platform::path_file_name(path), kShardBufferBytes);
            if (!created) return std::unexpected(fmt::format("创建文件级快照分片失败 {}: {}", path, os_text(created.error())));
            file_ = std::make_unique<platform::WriteFile>(std::move(*created));
        }
        if (auto written = file_->write(piece); !written)
            return std::unexpected(fmt::format("写入文件级快照分片失败: {}", os_text(written.error())));
        return {};
    }

    std::expected<void, std::string> close()
    {
        if (!file_) return {};
        auto closed = file_->close();
        file_.reset();
        if (!closed) return std::unexpected(fmt::format("刷新文件级快照分片失败: {}", os_text(closed.error())));
        return {};
    }

private:
    std::unique_ptr<platform::WriteFile> file_;
};

// The shard numbers of up to eight keys at once: the hash is one long chain of dependent
// multiplications per key, and running eight chains side by side keeps the multiplier busy.
void shard_indexes(const std::array<std::string_view, 8>& keys, std::size_t count, std::uint16_t* out)
{
    if (count == 0) return;
    std::array<std::uint32_t, 8> hash;
    hash.fill(37);  // the low byte of FNV-1a's offset basis; only the low byte is kept
    std::size_t common = SIZE_MAX;
    for (std::size_t k = 0; k != count; ++k) common = std::min(common, keys[k].size());
    for (std::size_t at = 0; at < common; ++at)
        for (std::size_t k = 0; k != 8; ++k)
            if (k < count) hash[k] = ((hash[k] ^ static_cast<unsigned char>(keys[k][at])) * 0xb3u) & 0xFF;
    for (std::size_t k = 0; k != count; ++k) {
        for (std::size_t at = common; at < keys[k].size(); ++at)
            hash[k] = ((hash[k] ^ static_cast<unsigned char>(keys[k][at])) * 0xb3u) & 0xFF;
        out[k] = static_cast<std::uint16_t>(hash[k]);
    }
}

// The lines of a run of consecutive files, in one buffer of their exact size: grouped by shard,
// each shard's lines in list order. The files are read in list order.
struct ShardPieces {
    static constexpr std::size_t kNone = SIZE_MAX;
    std::string text;
    std::array<std::size_t, kShardCount + 1> start;  //!< where each shard's lines begin in text
    std::array<std::size_t, kShardCount> first;      //!< the list index of each shard's first file

    std::string_view piece(std::size_t shard) const
    {
        return std::string_view(text).substr(start[shard], start[shard + 1] - start[shard]);
    }

    void format(const std::vector<GrowthFileEntry>& files, std::size_t begin, std::size_t end)
    {
        place(files, begin, end);
        first.fill(kNone);
        std::array<std::size_t, kShardCount> bytes{};
        std::size_t longest = 0;
        ParentOf parent;
        for (std::size_t i = begin; i != end; ++i) {
            const std::uint16_t n = shard_[i - begin];
            if (n == kNowhere) continue;
            const ShardLine line = line_of(files[i], key_length_[i - begin], parent);
            line_length_[i - begin] = static_cast<std::uint32_t>(line.length());
            longest = std::max<std::size_t>(longest, line_length_[i - begin]);
            bytes[n] += line_length_[i - begin];
            if (first[n] == kNone) first[n] = i;
        }
        start[0] = 0;
        for (std::size_t n = 0; n != kShardCount; ++n) start[n + 1] = start[n] + bytes[n];
        const std::size_t total = start[kShardCount];
        // Room past the end for the longest line's bound, so even a line longer than measured
        // stays inside the buffer before it is caught.
        bool measured = true;
        text.clear();  // nothing to keep when the room grows
        text.resize_and_overwrite(total + ShardLine::room_bound(longest), [&](char* data, std::size_t) {
            std::array<std::size_t, kShardCount> at;
            std::copy_n(start.begin(), kShardCount, at.begin());
            for (std::size_t i = begin; i != end && measured; ++i) {
                const std::uint16_t n = shard_[i - begin];
                if (n == kNowhere) continue;
                const ShardLine line = line_of(files[i], key_length_[i - begin], parent);
                measured = static_cast<std::size_t>(line.put(data + at[n]) - (data + at[n])) == line_length_[i - begin];
                at[n] += line_length_[i - begin];
            }
            return total;
        });
        if (!measured) throw std::logic_error("shard line longer or shorter than measured");
    }

private:
    static constexpr std::uint16_t kNowhere = kShardCount;
    // The key is the path's own prefix when the path is in stored form; other keys are found
    // again when their line is measured and written.
    static constexpr std::uint32_t kNotPrefix = UINT32_MAX;

    static ShardLine line_of(const GrowthFileEntry& file, std::uint32_t key_length, ParentOf& parent)
    {
        std::string_view key;
        if (key_length != kNotPrefix) {
            key = std::string_view(file.path).substr(0, key_length);
        } else {
            find_parent(file.path, parent);
            key = parent.key;
        }
        const auto slash = file.path.rfind('/');
        std::string_view name = file.path;
        if (slash != std::string::npos && slash + 1 < file.path.size()) name.remove_prefix(slash + 1);
        return {key, name, file.size, file.modified};
    }

    // Each file's shard and, where the key is a prefix of its path, the key's length.
    void place(const std::vector<GrowthFileEntry>& files, std::size_t begin, std::size_t end)
    {
        shard_.resize(end - begin);
        key_length_.resize(end - begin);
        line_length_.resize(end - begin);
        std::array<std::string_view, 8> keys;
        std::array<std::size_t, 8> at;
        std::size_t waiting = 0;
        auto hash_waiting = [&] {
            std::array<std::uint16_t, 8> shards;
            shard_indexes(keys, waiting, shards.data());
            for (std::size_t k = 0; k != waiting; ++k) shard_[at[k]] = shards[k];
            waiting = 0;
        };
        ParentOf parent;
        for (std::size_t i = begin; i != end; ++i) {
            const std::size_t j = i - begin;
            find_parent(files[i].path, parent);
            if (!parent.found) {
                shard_[j] = kNowhere;
                key_length_[j] = kNotPrefix;
            } else if (parent.owned || parent.key.size() >= kNotPrefix) {
                shard_[j] = static_cast<std::uint16_t>(file_shard_index(parent.key));
                key_length_[j] = kNotPrefix;
            } else {
                key_length_[j] = static_cast<std::uint32_t>(parent.key.size());
                keys[waiting] = parent.key;
                at[waiting] = j;
                if (++waiting == keys.size()) hash_waiting();
            }
        }
        hash_waiting();
    }

    std::vector<std::uint16_t> shard_;
    std::vector<std::uint32_t> key_length_;
    std::vector<std::uint32_t> line_length_;
};

}  // namespace

namespace detail {

// Formatting the lines costs more than writing them, so it is spread over the cores and runs
// beside the writing: while the pieces of one round of files are written, the next round is
// formatted. Reading the list in order keeps the loads of its entries and paths sequential.
// Only two rounds of text are held at a time, whatever the length of the list. Every shard file
// holds the bytes a single pass would write; of several failures the one a single pass would
// have met first is reported: the write at the earliest file, then the close of the lowest shard.
std::expected<void, std::string> write_shards(const platform::OpenFolder& snapshots, std::string_view shard_name,
                                              const std::vector<GrowthFileEntry>& files)
{
    const std::string shard_folder = platform::join_path(snapshots.path(), shard_name);
    // Whatever stands at the name goes through the snapshot folder's handle: a link itself,
    // never what it leads to.
    if (snapshots.entry(shard_name)) {
        if (auto removed = cleaner::remove_own_child(snapshots, shard_name, cleaner::OwnEntry::Tree); !removed)
            return std::unexpected(
                fmt::format("清理旧文件级快照分片失败 {}: {}", shard_folder, os_text(removed.error())));
    }
    auto made = snapshots.create_child_folder(shard_name);
    if (!made)
        return std::unexpected(fmt::format("创建文件级快照分片目录失败 {}: {}", shard_folder, os_text(made.error())));
    const platform::OpenFolder& shards = *made;
    auto hooked = save_step("shards");
    if (!hooked) return std::unexpected(fmt::format("写入文件级快照分片失败: {}", hooked.error()));

    std::array<ShardWriter, kShardCount> writers;
    struct Failure {
        std::size_t at = SIZE_MAX;  // the file (or, when closing, the shard) it happened at
        std::string error;
    };
    std::array<Failure, kShardCount> failures;
    // Pieces of a round are formatted side by side; a piece of 2,048 files holds about 1 KiB
    // per shard, so a round of eight stays near 2 MiB of text.
    constexpr std::size_t kPieceFiles = 2048;
    constexpr std::size_t kRoundPieces = 8;
    // The writing is split too, each writer taking its own shards: the system's copy of the
    // bytes is most of a write's cost, and it runs on every core that writes.
    constexpr std::size_t kWriters = 4;
    std::array<bool, kWriters> writer_failed{};
    // Two rounds of pieces, kept with their buffers' room from one round to the next.
    std::array<std::vector<ShardPieces>, 2> rounds;
    std::array<std::size_t, 2> used{};
    auto write_round = [&](std::size_t writer, const std::vector<ShardPieces>& round, std::size_t count) {
        for (std::size_t k = 0; k != count; ++k) {
            const auto& pieces = round[k];
            for (std::size_t n = writer; n < kShardCount; n += kWriters) {
                if (pieces.first[n] == ShardPieces::kNone || failures[n].at != SIZE_MAX) continue;
                if (auto written = writers[n].write(shards, n, pieces.piece(n)); !written) {
                    failures[n] = {pieces.first[n], std::move(written.error())};
                    writer_failed[writer] = true;
                }
            }
            // A single pass stops at its first failure: the rest of this piece may still hold
            // an earlier one (in a shard written later), the next pieces cannot.
            if (writer_failed[writer]) return;
        }
    };
    const std::size_t piece_count = (files.size() + kPieceFiles - 1) / kPieceFiles;
    for (std::size_t round = 0, next_piece = 0;; ++round) {
        const std::size_t mine = round % 2, before = 1 - mine;
        const std::size_t count = std::min(kRoundPieces, piece_count - next_piece);
        if (count == 0 && used[before] == 0) break;
        auto& formatting = rounds[mine];
        if (formatting.size() < count) formatting.resize(count);
        used[mine] = count;
        const std::size_t first_piece = next_piece;
        // Past the pieces, the items write the round formatted before.
        parallel::for_each_index(count + kWriters, [&](std::size_t i) {
            if (i >= count) {
                write_round(i - count, rounds[before], used[before]);
                return;
            }
            const std::size_t begin = (first_piece + i) * kPieceFiles;
            formatting[i].format(files, begin, std::min(files.size(), begin + kPieceFiles));
        });
        if (std::ranges::any_of(writer_failed, std::identity())) break;
        used[before] = 0;
        next_piece += count;
    }
    auto close_all = [&] {
        parallel::for_each_index(kShardCount, [&](std::size_t n) {
            auto closed = writers[n].close();
            if (!closed && failures[n].at == SIZE_MAX) failures[n] = {n, std::move(closed.error())};
        });
    };
    auto first_failure = [&]() -> const Failure* {
        const Failure* first = nullptr;
        for (const auto& failure : failures)
            if (failure.at != SIZE_MAX && (!first || failure.at < first->at)) first = &failure;
        return first;
    };
    if (const Failure* failed = first_failure()) {
        std::string error = failed->error;
        close_all();
        return std::unexpected(std::move(error));
    }
    hooked = save_step("shard_flush");
    if (!hooked) {
        close_all();
        return std::unexpected(fmt::format("刷新文件级快照分片失败: {}", hooked.error()));
    }
    close_all();
    if (const Failure* failed = first_failure()) return std::unexpected(failed->error);
    return {};
}

}  // namespace detail

void append_json_string(std::string& out, std::string_view text)
{
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + json_string_room(text),
                             [&](char* data, std::size_t) { return put_json_string(data + used, text) - data; });
}

void append_shard_line(std::string& out, const DiskFileShardEntry& entry)
{
    append_shard_line(out, entry.parent, entry.name, entry.size, entry.modified);
}

void append_shard_line(std::string& out, std::string_view parent, std::string_view name, std::uint64_t size,
                       std::int64_t modified)
{
    const ShardLine line{parent, name, size, modified};
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + line.room(), [&](char* data, std::size_t) { return line.put(data + used) - data; });
}

}  // namespace tolvaskern::disk_growth
