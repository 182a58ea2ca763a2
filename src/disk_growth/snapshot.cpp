#include "disk_growth/snapshot.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/json_reader.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/parallel.h"
#include "support/text.h"
#include "support/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tolvaskern::disk_growth {
namespace detail {
std::expected<void, std::string> (*save_step_hook)(std::string_view step) = nullptr;
}  // namespace detail

namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::disk_growth::snapshot";
constexpr std::size_t kIoBufferBytes = 8192;
// A shard writer's buffer: larger, since a drive's file list is written through these, and
// 8 KiB pieces cost a system call per 80 files.
constexpr std::size_t kShardBufferBytes = 32 * 1024;

std::string os_text(Win32Error code) { return describe_os_error(code); }

std::expected<void, std::string> step(std::string_view name)
{
    if (detail::save_step_hook) return detail::save_step_hook(name);
    return {};
}

void append_u64(std::string& out, std::uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_i64(std::string& out, std::int64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_directory_entry(std::string& out, const DiskSnapshotEntry& entry)
{
    out += "{\"path\":";
    append_json_string(out, entry.path);
    out += ",\"size\":";
    append_u64(out, entry.size);
    out += ",\"depth\":";
    append_u64(out, entry.depth);
    out += ",\"modified\":";
    append_i64(out, entry.modified);
    out += '}';
}

void append_file_entry(std::string& out, const FileSnapshotEntry& entry)
{
    out += "{\"path\":";
    append_json_string(out, entry.path);
    out += ",\"size\":";
    append_u64(out, entry.size);
    out += ",\"modified\":";
    append_i64(out, entry.modified);
    out += '}';
}

// The whole snapshot text, handed to `sink` in pieces of about the buffer's size, so a drive's
// folder list is never held twice in memory.
template <typename Sink>
std::expected<void, std::string> write_snapshot_json(const DiskSnapshot& snapshot, Sink&& sink)
{
    std::string out;
    out.reserve(kIoBufferBytes + 512);
    out += "{\"timestamp\":";
    append_i64(out, snapshot.timestamp);
    out += ",\"date\":";
    append_json_string(out, snapshot.date);
    out += ",\"total_size\":";
    append_u64(out, snapshot.total_size);
    out += ",\"total_files_scanned\":";
    append_u64(out, snapshot.total_files_scanned);
    out += ",\"root_path\":";
    append_json_string(out, snapshot.root_path);
    out += ",\"entries\":[";
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
        if (i) out += ',';
        append_directory_entry(out, snapshot.entries[i]);
        if (out.size() >= kIoBufferBytes) {
            TRY(sink(out));
            out.clear();
        }
    }
    out += "],\"file_entries\":[";
    for (std::size_t i = 0; i < snapshot.file_entries.size(); ++i) {
        if (i) out += ',';
        append_file_entry(out, snapshot.file_entries[i]);
        if (out.size() >= kIoBufferBytes) {
            TRY(sink(out));
            out.clear();
        }
    }
    out += "],\"version\":";
    append_u64(out, snapshot.version);
    out += '}';
    return sink(out);
}

// Members are tracked by bit so a missing required one can be named.
template <std::size_t N>
std::expected<void, std::string> require_members(unsigned seen, const std::array<const char*, N>& names,
                                                 unsigned optional_bits)
{
    for (std::size_t i = 0; i < N; ++i)
        if (!(seen & (1u << i)) && !(optional_bits & (1u << i))) return std::unexpected(json_reader::missing_field(names[i]));
    return {};
}

std::expected<DiskSnapshotEntry, std::string> read_directory_entry(json_reader::StreamReader& reader, std::string& key)
{
    static constexpr std::array<const char*, 4> kNames = {"path", "size", "depth", "modified"};
    DiskSnapshotEntry entry;
    unsigned seen = 0;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        if (key == "path") { entry.path = TRY(reader.read_string()); seen |= 1; }
        else if (key == "size") { entry.size = TRY(reader.read_u64()); seen |= 2; }
        else if (key == "depth") { entry.depth = TRY(reader.read_u8()); seen |= 4; }
        else if (key == "modified") { entry.modified = TRY(reader.read_i64()); seen |= 8; }
        else (void)TRY(reader.read_value());
    }
    TRY(require_members(seen, kNames, 8));
    return entry;
}

std::expected<FileSnapshotEntry, std::string> read_file_entry(json_reader::StreamReader& reader, std::string& key)
{
    static constexpr std::array<const char*, 3> kNames = {"path", "size", "modified"};
    FileSnapshotEntry entry;
    unsigned seen = 0;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        if (key == "path") { entry.path = TRY(reader.read_string()); seen |= 1; }
        else if (key == "size") { entry.size = TRY(reader.read_u64()); seen |= 2; }
        else if (key == "modified") { entry.modified = TRY(reader.read_i64()); seen |= 4; }
        else (void)TRY(reader.read_value());
    }
    TRY(require_members(seen, kNames, 4));
    return entry;
}

std::expected<DiskSnapshot, std::string> read_snapshot(json_reader::StreamReader& reader)
{
    static constexpr std::array<const char*, 8> kNames = {"timestamp", "date",    "total_size",   "total_files_scanned",
                                                          "root_path", "entries", "file_entries", "version"};
    DiskSnapshot snapshot;
    unsigned seen = 0;
    std::string key, inner_key;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        if (key == "timestamp") { snapshot.timestamp = TRY(reader.read_i64()); seen |= 1; }
        else if (key == "date") { snapshot.date = TRY(reader.read_string()); seen |= 2; }
        else if (key == "total_size") { snapshot.total_size = TRY(reader.read_u64()); seen |= 4; }
        else if (key == "total_files_scanned") { snapshot.total_files_scanned = TRY(reader.read_u64()); seen |= 8; }
        else if (key == "root_path") { snapshot.root_path = TRY(reader.read_string()); seen |= 16; }
        else if (key == "entries") {
            TRY(reader.begin_array());
            while (TRY(reader.next_element())) snapshot.entries.push_back(TRY(read_directory_entry(reader, inner_key)));
            seen |= 32;
        } else if (key == "file_entries") {
            TRY(reader.begin_array());
            while (TRY(reader.next_element())) snapshot.file_entries.push_back(TRY(read_file_entry(reader, inner_key)));
            seen |= 64;
        } else if (key == "version") { snapshot.version = TRY(reader.read_u8()); seen |= 128; }
        else (void)TRY(reader.read_value());
    }
    TRY(require_members(seen, kNames, 64));
    TRY(reader.finish());
    return snapshot;
}

std::expected<DiskFileShardEntry, std::string> read_shard_line(std::string_view line)
{
    static constexpr std::array<const char*, 4> kNames = {"parent", "name", "size", "modified"};
    json_reader::StreamReader reader(line);
    DiskFileShardEntry entry;
    unsigned seen = 0;
    std::string key;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        if (key == "parent") { entry.parent = TRY(reader.read_string()); seen |= 1; }
        else if (key == "name") { entry.name = TRY(reader.read_string()); seen |= 2; }
        else if (key == "size") { entry.size = TRY(reader.read_u64()); seen |= 4; }
        else if (key == "modified") { entry.modified = TRY(reader.read_i64()); seen |= 8; }
        else (void)TRY(reader.read_value());
    }
    TRY(require_members(seen, kNames, 8));
    TRY(reader.finish());
    return entry;
}

std::string with_extension(std::string_view path, std::string_view extension)
{
    auto slash = path.find_last_of("\\/");
    auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
        dot != (slash == std::string_view::npos ? 0 : slash + 1))
        path = path.substr(0, dot);
    return fmt::format("{}.{}", path, extension);
}

// A listing of the snapshot folder: names as stored, those that are not valid UTF-8 skipped.
std::expected<std::vector<platform::FolderEntry>, Win32Error> list_names(const std::string& folder)
{
    return platform::list_folder(folder);
}

void remove_quietly(const std::string& path, bool tree)
{
    (void)cleaner::remove_own_entry(path, tree ? cleaner::OwnEntry::Tree : cleaner::OwnEntry::File);
}

// Files and shard folders that no committed snapshot accounts for: ".tmp" files of failed or
// interrupted saves, and shard folders whose snapshot is gone or was never committed.
void sweep_leftovers(const SnapshotLocation& location)
{
    auto listing = list_names(location.folder);
    if (!listing) return;
    std::vector<std::string> snapshots;
    for (const auto& entry : *listing)
        if (entry.name.starts_with(location.prefix) && entry.name.ends_with(".json")) snapshots.push_back(entry.name);
    for (const auto& entry : *listing) {
        if (!entry.name.starts_with(location.prefix)) continue;
        const std::string path = platform::join_path(location.folder, entry.name);
        if (entry.name.ends_with(".tmp")) {
            remove_quietly(path, false);
        } else if (entry.name.ends_with(".files")) {
            const std::string owner = entry.name.substr(0, entry.name.size() - 6) + ".json";
            if (std::find(snapshots.begin(), snapshots.end(), owner) == snapshots.end()) remove_quietly(path, true);
        }
    }
}

void prune_snapshots(const std::vector<std::string>& paths)
{
    for (std::size_t i = kKeptSnapshots; i < paths.size(); ++i) {
        const auto& path = paths[i];
        if (auto removed = cleaner::remove_own_entry(path, cleaner::OwnEntry::File); !removed)
            LOG_WARN(kLogTarget, "删除旧全盘快照失败 {}: {}", path, os_text(removed.error()));
        auto shards = shard_folder_of(path);
        if (auto removed = cleaner::remove_own_entry(shards, cleaner::OwnEntry::Tree);
            !removed && removed.error() != win32::kFileNotFound && removed.error() != win32::kPathNotFound)
            LOG_WARN(kLogTarget, "删除旧全盘文件分片失败 {}: {}", path, os_text(removed.error()));
    }
}

// True when one of the eight bytes is a control character, a quote or a backslash (exact as to
// whether, not as to where).
bool word_needs_escape(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return ((word - 0x20 * kOnes) & ~word & kHigh) | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes));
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
        // Paths rarely hold anything to escape: eight plain bytes are passed over at once.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word_needs_escape(word)) break;
            i += 8;
        }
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
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word_needs_escape(word)) break;
            i += 8;
        }
        if (i == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') length += 1;
        else if (c < 0x20) length += 5;
    }
    return length;
}

std::size_t decimal_length(std::uint64_t value)
{
    std::size_t length = 1;
    while (value >= 10) {
        value /= 10;
        ++length;
    }
    return length;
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

// The shard files of one save, opened on their first line.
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
    std::expected<void, std::string> write(const std::string& folder, std::size_t shard, std::string_view piece)
    {
        if (!file_) {
            auto path = shard_file_path(folder, shard);
            auto created = platform::WriteFile::create(path, kShardBufferBytes);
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
        text.resize_and_overwrite(total + ShardLine::room_bound(longest), [&](char* data, std::size_t) {
            std::array<std::size_t, kShardCount> at;
            std::copy_n(start.begin(), kShardCount, at.begin());
            for (std::size_t i = begin; i != end; ++i) {
                const std::uint16_t n = shard_[i - begin];
                if (n == kNowhere) continue;
                const ShardLine line = line_of(files[i], key_length_[i - begin], parent);
                const char* written = line.put(data + at[n]);
                if (static_cast<std::size_t>(written - (data + at[n])) != line_length_[i - begin])
                    throw std::logic_error("shard line longer or shorter than measured");
                at[n] += line_length_[i - begin];
            }
            return total;
        });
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

std::expected<void, std::string> write_snapshot_file(const std::string& tmp_path, const DiskSnapshot& snapshot)
{
    TRY(step("tmp"));
    auto file = platform::WriteFile::create(tmp_path, kIoBufferBytes);
    if (!file) return std::unexpected(fmt::format("创建全盘快照临时文件失败: {}", os_text(file.error())));
    auto hooked = step("header");
    if (!hooked) return std::unexpected(fmt::format("序列化全盘快照失败: {}", hooked.error()));
    TRY(write_snapshot_json(snapshot, [&](std::string_view piece) -> std::expected<void, std::string> {
        if (auto written = file->write(piece); !written)
            return std::unexpected(fmt::format("序列化全盘快照失败: {}", os_text(written.error())));
        return {};
    }));
    hooked = step("sync");
    if (!hooked) return std::unexpected(fmt::format("刷新全盘快照失败: {}", hooked.error()));
    if (auto synced = file->sync(); !synced)
        return std::unexpected(fmt::format("刷新全盘快照失败: {}", os_text(synced.error())));
    if (auto closed = file->close(); !closed)
        return std::unexpected(fmt::format("刷新全盘快照失败: {}", os_text(closed.error())));
    return {};
}

// Formatting the lines costs more than writing them, so it is spread over the cores and runs
// beside the writing: while the pieces of one round of files are written, the next round is
// formatted. Reading the list in order keeps the loads of its entries and paths sequential.
// Only two rounds of text are held at a time, whatever the length of the list. Every shard file
// holds the bytes a single pass would write; of several failures the one a single pass would
// have met first is reported: the write at the earliest file, then the close of the lowest shard.
std::expected<void, std::string> write_shards(const std::string& shard_folder, const std::vector<GrowthFileEntry>& files)
{
    if (platform::file_metadata(shard_folder, platform::FollowLinks::No)) {
        if (auto removed = cleaner::remove_own_entry(shard_folder, cleaner::OwnEntry::Tree); !removed)
            return std::unexpected(
                fmt::format("清理旧文件级快照分片失败 {}: {}", shard_folder, os_text(removed.error())));
    }
    if (auto created = platform::create_folders(shard_folder); !created)
        return std::unexpected(fmt::format("创建文件级快照分片目录失败 {}: {}", shard_folder, os_text(created.error())));
    auto hooked = step("shards");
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
    // Two rounds of pieces, kept with their strings' room from one round to the next.
    std::array<std::vector<ShardPieces>, 2> rounds;
    std::array<std::size_t, 2> used{};
    auto write_round = [&](std::size_t writer, const std::vector<ShardPieces>& round, std::size_t count) {
        for (std::size_t k = 0; k != count; ++k) {
            const auto& pieces = round[k];
            for (std::size_t n = writer; n < kShardCount; n += kWriters) {
                if (pieces.first[n] == ShardPieces::kNone || failures[n].at != SIZE_MAX) continue;
                if (auto written = writers[n].write(shard_folder, n, pieces.piece(n)); !written) {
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
    hooked = step("shard_flush");
    if (!hooked) {
        close_all();
        return std::unexpected(fmt::format("刷新文件级快照分片失败: {}", hooked.error()));
    }
    close_all();
    if (const Failure* failed = first_failure()) return std::unexpected(failed->error);
    return {};
}

}  // namespace

json to_json(const FileSnapshotEntry& entry)
{
    return json{{"path", entry.path}, {"size", entry.size}, {"modified", entry.modified}};
}

void append_json_string(std::string& out, std::string_view text)
{
    const std::size_t used = out.size();
    out.resize_and_overwrite(used + json_string_room(text),
                             [&](char* data, std::size_t) { return put_json_string(data + used, text) - data; });
}

std::string snapshot_json(const DiskSnapshot& snapshot)
{
    std::string out;
    (void)write_snapshot_json(snapshot, [&](std::string_view piece) -> std::expected<void, std::string> {
        out += piece;
        return {};
    });
    return out;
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

std::string snapshot_name_stamp(std::chrono::system_clock::time_point moment)
{
    auto since_epoch = moment.time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch));
    return fmt::format("{}{:09}", platform::format_utc_time(moment, "%Y%m%d_%H%M%S"), nanoseconds.count());
}

std::expected<SnapshotLocation, std::string> snapshot_location(std::string_view drive)
{
    const std::string folder = platform::join_path(data_dir::get_data_dir(), kSnapshotFolderName);
    if (auto created = platform::create_folders(folder); !created)
        return std::unexpected(fmt::format("创建全盘快照目录失败: {}", os_text(created.error())));
    auto letter = std::find_if(drive.begin(), drive.end(),
                               [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (letter == drive.end()) return std::unexpected(std::string("无效的磁盘盘符，无法创建全盘快照"));
    const char lower = static_cast<char>(*letter >= 'a' ? *letter : *letter - 'A' + 'a');
    return SnapshotLocation{folder, lower == 'c' ? std::string("disk_growth_") : fmt::format("{}_disk_growth_", lower)};
}

namespace {

// The record without its folder list, which takes most of the building.
DiskSnapshot snapshot_without_folders(const DriveScanOutput& scan)
{
    const auto now = platform::system_now();
    DiskSnapshot snapshot;
    snapshot.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    snapshot.date = platform::format_local_time(now, "%Y-%m-%d %H:%M:%S");
    snapshot.total_size = scan.total_size;
    snapshot.total_files_scanned = scan.total_files_scanned;
    snapshot.root_path = scan.root_path;
    return snapshot;
}

void add_folders(DiskSnapshot& snapshot, const DriveScanOutput& scan)
{
    snapshot.entries.reserve(scan.entries.size());
    for (const auto& entry : scan.entries)
        snapshot.entries.push_back({normalize_growth_path(entry.path), entry.size, entry.depth, entry.modified});
}

}  // namespace

DiskSnapshot build_disk_snapshot(const DriveScanOutput& scan)
{
    DiskSnapshot snapshot = snapshot_without_folders(scan);
    add_folders(snapshot, scan);
    return snapshot;
}

std::string shard_folder_of(std::string_view snapshot_path) { return with_extension(snapshot_path, "files"); }

std::string shard_file_path(std::string_view shard_folder, std::size_t shard)
{
    return platform::join_path(shard_folder, fmt::format("{:03}.jsonl", shard));
}

std::expected<std::string, std::string> save_snapshot(const SnapshotLocation& location, const DriveScanOutput& scan,
                                                      std::vector<GrowthFileEntry> files)
{
    DiskSnapshot snapshot = snapshot_without_folders(scan);
    const std::string stamp = snapshot_name_stamp(platform::system_now());
    const std::string snapshot_path = platform::join_path(location.folder, location.prefix + stamp + ".json");
    const std::string tmp_path = platform::join_path(location.folder, location.prefix + stamp + ".tmp");
    const std::string shard_folder = shard_folder_of(snapshot_path);

    // Nothing is visible under the snapshot's name until everything it refers to is written.
    auto abandon = [&](std::string sentence) -> std::expected<std::string, std::string> {
        remove_quietly(tmp_path, false);
        remove_quietly(shard_folder, true);
        return std::unexpected(std::move(sentence));
    };
    // The shards are written beside the snapshot file, which is built, written and synced here
    // meanwhile: both come before the commit, and its sync no longer holds the shards up. (The
    // folder list is built on this thread, so its memory comes from where it always did.) The
    // snapshot file's failure is the one a single pass would have met first.
    std::expected<void, std::string> snapshot_written;
    std::expected<void, std::string> shards_written;
    {
        std::exception_ptr shards_fault;
        std::jthread shards_writer([&] {
            try {
                shards_written = write_shards(shard_folder, files);
            } catch (...) {
                shards_fault = std::current_exception();
            }
        });
        add_folders(snapshot, scan);
        snapshot_written = write_snapshot_file(tmp_path, snapshot);
        shards_writer.join();
        if (shards_fault) std::rethrow_exception(shards_fault);
    }
    if (!snapshot_written) return abandon(snapshot_written.error());
    if (!shards_written) return abandon(shards_written.error());
    // A million paths take a while to free, and the commit and the pruning need none of them.
    std::jthread release([files = std::move(files), snapshot = std::move(snapshot)]() mutable {
        files = {};
        snapshot = {};
    });
    if (auto hooked = step("commit"); !hooked) return abandon(fmt::format("提交全盘快照失败: {}", hooked.error()));
    if (auto renamed = platform::rename_path(tmp_path, snapshot_path, platform::ReplaceExisting::Yes); !renamed)
        return abandon(fmt::format("提交全盘快照失败: {}", os_text(renamed.error())));

    auto listed = TRY(list_snapshot_files(location));
    if (listed.size() > kKeptSnapshots) {
        prune_snapshots(listed);
        sweep_leftovers(location);
    }
    return snapshot_path;
}

std::expected<std::vector<std::string>, std::string> list_snapshot_files(const SnapshotLocation& location)
{
    auto listing = list_names(location.folder);
    if (!listing) return std::unexpected(fmt::format("读取全盘快照目录失败: {}", os_text(listing.error())));
    std::vector<std::string> names;
    for (const auto& entry : *listing)
        if (entry.name.starts_with(location.prefix) && entry.name.ends_with(".json")) names.push_back(entry.name);
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(platform::join_path(location.folder, name));
    return paths;
}

std::expected<std::optional<DiskSnapshot>, std::string> read_snapshot_file(const std::string& path)
{
    if (!platform::file_metadata(path, platform::FollowLinks::Yes)) return std::nullopt;
    auto file = platform::ReadFile::open(path);
    if (!file) return std::unexpected(fmt::format("读取全盘快照失败 {}: {}", path, os_text(file.error())));
    json_reader::StreamReader reader(
        [&](char* buffer, std::size_t size) -> std::expected<std::size_t, std::string> {
            auto got = file->read(buffer, size);
            if (!got) return std::unexpected(os_text(got.error()));
            return *got;
        },
        kIoBufferBytes);
    auto snapshot = read_snapshot(reader);
    if (!snapshot) return std::unexpected(fmt::format("解析全盘快照失败 {}: {}", path, snapshot.error()));
    return std::optional(std::move(*snapshot));
}

std::expected<std::optional<DiskSnapshot>, std::string> load_latest_snapshot(const SnapshotLocation& location)
{
    auto paths = TRY(list_snapshot_files(location));
    for (const auto& path : paths) {
        auto snapshot = read_snapshot_file(path);
        if (!snapshot) {
            LOG_WARN(kLogTarget, "跳过无法解析的全盘快照 {}: {}", path, snapshot.error());
            continue;
        }
        if (*snapshot) return snapshot;
    }
    return std::nullopt;
}

std::expected<std::optional<std::pair<LoadedSnapshot, LoadedSnapshot>>, std::string>
load_two_latest_snapshots(const SnapshotLocation& location)
{
    auto paths = TRY(list_snapshot_files(location));
    // The two newest are read whatever they hold: read them side by side.
    using Read = std::expected<std::optional<DiskSnapshot>, std::string>;
    std::array<std::optional<Read>, 2> first_two;
    parallel::for_each_index(std::min<std::size_t>(paths.size(), 2),
                             [&](std::size_t i) { first_two[i] = read_snapshot_file(paths[i]); });
    std::vector<LoadedSnapshot> found;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& path = paths[i];
        auto snapshot = i < 2 ? std::move(*first_two[i]) : read_snapshot_file(path);
        if (!snapshot) {
            LOG_WARN(kLogTarget, "跳过无法解析的全盘快照 {}: {}", path, snapshot.error());
            continue;
        }
        if (!*snapshot) continue;
        found.push_back({std::move(**snapshot), path});
        if (found.size() == 2) return std::optional(std::pair(std::move(found[0]), std::move(found[1])));
    }
    return std::nullopt;
}

bool has_file_level_data(const std::string& snapshot_path, const DiskSnapshot& snapshot)
{
    if (platform::file_metadata(shard_folder_of(snapshot_path), platform::FollowLinks::Yes)) return true;
    return !snapshot.file_entries.empty();
}

std::optional<std::string> parent_key(std::string_view path)
{
    std::string key = normalize_growth_path(path);
    while (!key.empty() && key.back() == '/') key.pop_back();
    auto slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    key.resize(slash);
    return key;
}

std::size_t file_shard_index(std::string_view parent_key)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : parent_key) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash & 0xFF);
}

std::expected<std::unordered_map<std::string, ShardFileValue>, std::string>
read_file_shard(const std::string& shard_path, std::string_view prefix)
{
    std::unordered_map<std::string, ShardFileValue> files;
    if (!platform::file_metadata(shard_path, platform::FollowLinks::Yes)) return files;
    auto file = platform::ReadFile::open(shard_path);
    auto read_failure = [&](Win32Error code) {
        return std::unexpected(fmt::format("读取文件级快照分片失败 {}: {}", shard_path, os_text(code)));
    };
    if (!file) return read_failure(file.error());
    std::string buffer(kIoBufferBytes, '\0');
    std::string pending;
    auto take_line = [&](std::string_view line) -> std::expected<void, std::string> {
        if (!text::is_valid_utf8(line)) return read_failure(win32::kInvalidData);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) return {};
        auto entry = read_shard_line(line);
        if (!entry) return std::unexpected(fmt::format("解析文件级快照分片失败 {}: {}", shard_path, entry.error()));
        if (!entry->parent.starts_with(prefix)) return {};
        std::string key = entry->parent;
        while (!key.empty() && key.back() == '/') key.pop_back();
        key += '/';
        key += entry->name;
        files.insert_or_assign(std::move(key), ShardFileValue{entry->size, entry->modified});
        return {};
    };
    for (;;) {
        auto got = file->read(buffer.data(), buffer.size());
        if (!got) return read_failure(got.error());
        if (*got == 0) break;
        std::string_view chunk(buffer.data(), *got);
        while (!chunk.empty()) {
            auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            if (pending.empty()) {
                TRY(take_line(chunk.substr(0, newline)));
            } else {
                pending.append(chunk.substr(0, newline));
                TRY(take_line(pending));
                pending.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
    }
    if (!pending.empty()) TRY(take_line(pending));
    return files;
}

}  // namespace tolvaskern::disk_growth
