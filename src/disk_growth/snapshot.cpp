/*
 * Stores drive scans as snapshots on disk and reads them back. A save writes the folder list as
 * JSON to a ".tmp" file while the file list goes into a shard folder with the same stem, and
 * renames the ".tmp" to ".json" once both are written, so the ".json" name marks a finished
 * snapshot. Surplus old snapshots and leftovers are removed after that commit. Names carry a
 * fixed-width UTC stamp, so reverse name order is newest first, and pruning and both loaders
 * depend on it. The loaders pass over a snapshot they cannot parse and go on to the next older
 * one.
 */
#include "disk_growth/snapshot.h"

#include "cleaner/guarded_delete.h"
#include "data_dir/data_dir.h"
#include "disk_growth/snapshot_shards.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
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
#include <exception>
#include <system_error>
#include <thread>

namespace tolvaskern::disk_growth {
namespace detail {
// When set, it is called at the named steps of a save, and an error it returns counts as a failure
// of that step, so each way out can be tried without a failing disk. It is read without a lock:
// set it before a save starts.
std::expected<void, std::string> (*save_step_hook)(std::string_view step) = nullptr;

std::expected<void, std::string> save_step(std::string_view name)
{
    if (save_step_hook) return save_step_hook(name);
    return {};
}
}  // namespace detail

namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::disk_growth::snapshot";
// Serves as the writer's flush threshold and as the block size of both readers. It is not a limit
// on one entry, which may be longer.
constexpr std::size_t kIoBufferBytes = 8192;

std::string os_text(Win32Error code) { return describe_os_error(code); }


void append_u64(std::string& out, std::uint64_t value)
{
    // 24 characters hold every 64-bit value: the longest unsigned one has 20 digits, the longest
    // signed one 19 and a sign. The conversion therefore cannot run out of room, and its error
    // code is not looked at.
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

// The member names must match those in read_directory_entry, which refuses an entry without path,
// size or depth.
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
    // The spare 512 bytes take the entry that crosses the threshold, so an ordinary one causes no
    // reallocation; a longer one simply grows the string.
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
        // Tested after a whole entry, so a piece ends between entries and holds at least 8192
        // bytes; only the closing piece may be shorter. clear() leaves the capacity in place for
        // the next piece.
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
    // Bit i of `seen` stands for names[i], so the bits set in a reader must follow the order of
    // its name array. A directory entry with only path and depth has seen = 5 (1 + 4): bit 2 is
    // missing and "size" is reported. The first missing name in array order is the one returned.
    for (std::size_t i = 0; i < N; ++i)
        if (!(seen & (1u << i)) && !(optional_bits & (1u << i))) return std::unexpected(json_reader::missing_field(names[i]));
    return {};
}

// `key` belongs to the caller so that its buffer is reused from entry to entry instead of being
// allocated for each.
std::expected<DiskSnapshotEntry, std::string> read_directory_entry(json_reader::StreamReader& reader, std::string& key)
{
    static constexpr std::array<const char*, 4> kNames = {"path", "size", "depth", "modified"};
    DiskSnapshotEntry entry;
    unsigned seen = 0;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        // Members are matched by name, so their order does not matter. The value of an unknown
        // member is still read and dropped, to bring the reader to the next name.
        if (key == "path") { entry.path = TRY(reader.read_string()); seen |= 1; }
        else if (key == "size") { entry.size = TRY(reader.read_u64()); seen |= 2; }
        else if (key == "depth") { entry.depth = TRY(reader.read_u8()); seen |= 4; }
        else if (key == "modified") { entry.modified = TRY(reader.read_i64()); seen |= 8; }
        else (void)TRY(reader.read_value());
    }
    // 8 is the bit of "modified": an entry without it is accepted and keeps 0.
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
    // There is no depth here, so "modified" has bit 4 instead of the 8 it has in a directory
    // entry.
    TRY(require_members(seen, kNames, 4));
    return entry;
}

std::expected<DiskSnapshot, std::string> read_snapshot(json_reader::StreamReader& reader)
{
    static constexpr std::array<const char*, 8> kNames = {"timestamp", "date",    "total_size",   "total_files_scanned",
                                                          "root_path", "entries", "file_entries", "version"};
    DiskSnapshot snapshot;
    unsigned seen = 0;
    // `inner_key` is lent to each entry of both lists in turn.
    std::string key, inner_key;
    TRY(reader.begin_object());
    while (TRY(reader.next_member(key))) {
        if (key == "timestamp") { snapshot.timestamp = TRY(reader.read_i64()); seen |= 1; }
        else if (key == "date") { snapshot.date = TRY(reader.read_string()); seen |= 2; }
        else if (key == "total_size") { snapshot.total_size = TRY(reader.read_u64()); seen |= 4; }
        else if (key == "total_files_scanned") { snapshot.total_files_scanned = TRY(reader.read_u64()); seen |= 8; }
        else if (key == "root_path") { snapshot.root_path = TRY(reader.read_string()); seen |= 16; }
        else if (key == "entries") {
            // Entries are parsed one at a time from the stream, so the file's text is not held in
            // memory as a whole.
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
    // 64 is the bit of "file_entries", which may be absent; the list then stays empty. The other
    // seven members are required.
    TRY(require_members(seen, kNames, 64));
    TRY(reader.finish());
    return snapshot;
}

std::expected<DiskFileShardEntry, std::string> read_shard_line(std::string_view line)
{
    static constexpr std::array<const char*, 4> kNames = {"parent", "name", "size", "modified"};
    // Each shard line is a complete JSON document of its own, so it gets its own reader and must
    // end where its object ends.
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
    // Only a dot inside the last component counts, and not as its first character: "d/s.json"
    // becomes "d/s.files", "a.b/s" becomes "a.b/s.files", and ".json" keeps its name and becomes
    // ".json.files".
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

// The outcome is dropped on purpose: a failed removal must not replace the error a save is about
// to report, nor stop a sweep halfway.
void remove_quietly(const SnapshotLocation& location, const std::string& path, bool tree)
{
    (void)cleaner::remove_own_entry(location.own, path, tree ? cleaner::OwnEntry::Tree : cleaner::OwnEntry::File);
}

// Files and shard folders that no committed snapshot accounts for: ".tmp" files of failed or
// interrupted saves, and shard folders whose snapshot is gone or was never committed.
void sweep_leftovers(const SnapshotLocation& location)
{
    auto listing = list_names(location.folder);
    if (!listing) return;
    // Collected in a pass of its own because a shard folder can be listed before the snapshot that
    // owns it.
    std::vector<std::string> snapshots;
    for (const auto& entry : *listing)
        if (entry.name.starts_with(location.prefix) && entry.name.ends_with(".json")) snapshots.push_back(entry.name);
    for (const auto& entry : *listing) {
        if (!entry.name.starts_with(location.prefix)) continue;
        const std::string path = platform::join_path(location.folder, entry.name);
        // This takes each ".tmp" with the drive's prefix, including that of a save still being
        // written, so the sweep belongs after the commit and not beside another save of the same
        // drive.
        if (entry.name.ends_with(".tmp")) {
            remove_quietly(location, path, false);
        } else if (entry.name.ends_with(".files")) {
            // 6 is the length of ".files": "x.files" is kept only while "x.json" is in the list.
            const std::string owner = entry.name.substr(0, entry.name.size() - 6) + ".json";
            if (std::find(snapshots.begin(), snapshots.end(), owner) == snapshots.end()) remove_quietly(location, path, true);
        }
    }
}

void prune_snapshots(const SnapshotLocation& location, const std::vector<std::string>& paths)
{
    // `paths` must be newest first, as list_snapshot_files returns it; what lies past the kept
    // number is then the oldest. A failure is logged and the loop goes on, since the new snapshot
    // is already committed.
    for (std::size_t i = kKeptSnapshots; i < paths.size(); ++i) {
        const auto& path = paths[i];
        if (auto removed = cleaner::remove_own_entry(location.own, path, cleaner::OwnEntry::File); !removed)
            LOG_WARN(kLogTarget, "删除旧全盘快照失败 {}: {}", path, os_text(removed.error()));
        // The snapshot goes before its shards: if the work stops between the two, what remains is
        // an ownerless folder that a later sweep removes, not a snapshot that has lost its files.
        auto shards = shard_folder_of(path);
        // A missing shard folder earns no warning, as a snapshot may have none.
        if (auto removed = cleaner::remove_own_entry(location.own, shards, cleaner::OwnEntry::Tree);
            !removed && removed.error() != win32::kFileNotFound && removed.error() != win32::kPathNotFound)
            LOG_WARN(kLogTarget, "删除旧全盘文件分片失败 {}: {}", path, os_text(removed.error()));
    }
}

// Made new through the snapshot folder's handle: a link planted at the name is a name taken,
// never written through.
std::expected<void, std::string> write_snapshot_file(const platform::OpenFolder& folder, const std::string& tmp_name,
                                                     const DiskSnapshot& snapshot, bool& made)
{
    TRY(detail::save_step("tmp"));
    auto file = folder.create_new_child(tmp_name, kIoBufferBytes);
    if (!file) return std::unexpected(fmt::format("创建全盘快照临时文件失败: {}", os_text(file.error())));
    // Set as soon as the file exists, so that a failure in a later step tells the caller to remove
    // it. A failure before this point leaves whatever holds the name alone.
    made = true;
    auto hooked = detail::save_step("header");
    if (!hooked) return std::unexpected(fmt::format("序列化全盘快照失败: {}", hooked.error()));
    TRY(write_snapshot_json(snapshot, [&](std::string_view piece) -> std::expected<void, std::string> {
        if (auto written = file->write(piece); !written)
            return std::unexpected(fmt::format("序列化全盘快照失败: {}", os_text(written.error())));
        return {};
    }));
    hooked = detail::save_step("sync");
    if (!hooked) return std::unexpected(fmt::format("刷新全盘快照失败: {}", hooked.error()));
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on a file with missing contents.
    if (auto synced = file->sync(); !synced)
        return std::unexpected(fmt::format("刷新全盘快照失败: {}", os_text(synced.error())));
    // Closed explicitly so that an error at this point fails the save, which a destructor could
    // not report.
    if (auto closed = file->close(); !closed)
        return std::unexpected(fmt::format("刷新全盘快照失败: {}", os_text(closed.error())));
    return {};
}

}  // namespace

json to_json(const FileSnapshotEntry& entry)
{
    return json{{"path", entry.path}, {"size", entry.size}, {"modified", entry.modified}};
}

// Uses the same writer as the file, with a sink that appends, so the text matches what a save
// writes. That sink returns no error, hence the ignored result.
std::string snapshot_json(const DiskSnapshot& snapshot)
{
    std::string out;
    (void)write_snapshot_json(snapshot, [&](std::string_view piece) -> std::expected<void, std::string> {
        out += piece;
        return {};
    });
    return out;
}

std::string snapshot_name_stamp(std::chrono::system_clock::time_point moment)
{
    auto since_epoch = moment.time_since_epoch();
    // Rounding down to the second leaves a fraction from 0 to 999999999 even for a moment before
    // the epoch. It is padded to nine digits: 5 milliseconds give "005000000". The fixed width is
    // what lets names sort by time.
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch));
    return fmt::format("{}{:09}", platform::format_utc_time(moment, "%Y%m%d_%H%M%S"), nanoseconds.count());
}

std::expected<SnapshotLocation, std::string> snapshot_location(std::string_view drive)
{
    const std::string own = data_dir::get_data_dir();
    const std::string folder = platform::join_path(own, kSnapshotFolderName);
    // The folder is made even when the caller only wants to read, so that a later listing finds an
    // empty folder instead of failing.
    if (auto created = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create); !created)
        return std::unexpected(fmt::format("创建全盘快照目录失败: {}", os_text(created.error())));
    // The first ASCII letter in the text decides, so "D", "d:" and "D:\" all lead to the same
    // prefix.
    auto letter = std::find_if(drive.begin(), drive.end(),
                               [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (letter == drive.end()) return std::unexpected(std::string("无效的磁盘盘符，无法创建全盘快照"));
    const char lower = static_cast<char>(*letter >= 'a' ? *letter : *letter - 'A' + 'a');
    // Drive C has the bare prefix and the others put their letter in front, as in
    // "d_disk_growth_". No prefix is the start of another, so a starts_with test separates the
    // drives that share the folder.
    return SnapshotLocation{folder, lower == 'c' ? std::string("disk_growth_") : fmt::format("{}_disk_growth_", lower), own};
}

namespace {

// The record without its folder list, which takes most of the building.
DiskSnapshot snapshot_without_folders(const DriveScanOutput& scan)
{
    // One clock reading feeds both fields, so the number and the text describe the same moment.
    // `timestamp` is in milliseconds, unlike the entries' `modified`, which is in seconds.
    // `file_entries` is left empty: a save puts the files in shards.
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

// The link between a snapshot and its shards is the name alone and is not recorded inside the
// file, so renaming one without the other separates them.
std::string shard_folder_of(std::string_view snapshot_path) { return with_extension(snapshot_path, "files"); }

std::string shard_file_path(std::string_view shard_folder, std::size_t shard)
{
    // Shard 7 becomes "007.jsonl"; the highest index file_shard_index gives becomes "255.jsonl".
    return platform::join_path(shard_folder, fmt::format("{:03}.jsonl", shard));
}

std::expected<std::string, std::string> save_snapshot(const SnapshotLocation& location, const DriveScanOutput& scan,
                                                      std::vector<GrowthFileEntry> files)
{
    DiskSnapshot snapshot = snapshot_without_folders(scan);
    // One stamp for all the names ties the temporary file, the snapshot and the shard folder
    // together.
    const std::string stamp = snapshot_name_stamp(platform::system_now());
    const std::string snapshot_name = location.prefix + stamp + ".json";
    const std::string tmp_name = location.prefix + stamp + ".tmp";
    const std::string snapshot_path = platform::join_path(location.folder, snapshot_name);
    const std::string shard_folder = shard_folder_of(snapshot_path);
    // Every file of the save is made in this folder through its handle, and committed by a
    // rename within it: a link at "disk_growth_snapshots" or at a name below leads nothing away.
    auto folder = cleaner::open_own_folder(location.own, location.folder, cleaner::MissingFolders::Create);
    if (!folder) return std::unexpected(fmt::format("创建全盘快照目录失败: {}", os_text(folder.error())));

    // Nothing is visible under the snapshot's name until everything it refers to is written.
    // What this save made goes; a file someone else put at the name is not this save's.
    bool tmp_made = false;
    // Each failure after this point that is returned as a sentence goes through here, so the error
    // and the cleanup stay together.
    auto abandon = [&](std::string sentence) -> std::expected<std::string, std::string> {
        if (tmp_made) (void)cleaner::remove_own_child(*folder, tmp_name, cleaner::OwnEntry::File);
        remove_quietly(location, shard_folder, true);
        return std::unexpected(std::move(sentence));
    };
    // The shards are written beside the snapshot file, which is built, written and synced here
    // meanwhile: both come before the commit, and its sync no longer holds the shards up. (The
    // folder list is built on this thread, so its memory comes from where it always did.) The
    // snapshot file's failure is the one a single pass would have met first.
    std::expected<void, std::string> snapshot_written;
    std::expected<void, std::string> shards_written;
    {
        // An exception that left the thread's function would end the process, so it is kept here
        // and thrown again on the saving thread after the join.
        std::exception_ptr shards_fault;
        auto write_shards = [&] {
            try {
                shards_written = detail::write_shards(*folder, platform::path_file_name(shard_folder), files);
            } catch (...) {
                shards_fault = std::current_exception();
            }
        };
        // Declared after the things write_shards refers to: if building the folder list throws,
        // this is destroyed first and joins before they are gone.
        std::jthread shards_writer;
        try {
            shards_writer = std::jthread(write_shards);
        } catch (const std::system_error&) {
            write_shards();  // no thread to be had: one after the other
        }
        add_folders(snapshot, scan);
        snapshot_written = write_snapshot_file(*folder, tmp_name, snapshot, tmp_made);
        // Not joinable when the shards were written on this thread, and joining then would throw.
        // `shards_written` and `shards_fault` may be read only after this line.
        if (shards_writer.joinable()) shards_writer.join();
        if (shards_fault) std::rethrow_exception(shards_fault);
    }
    if (!snapshot_written) return abandon(snapshot_written.error());
    if (!shards_written) return abandon(shards_written.error());
    // A million paths take a while to free, and the commit and the pruning need none of them.
    std::jthread release;
    try {
        // The lists move into the thread, so neither `files` nor `snapshot` may be read from here
        // on. The destructor of `release` joins on return: the save still waits for the freeing to
        // end, but commits and prunes alongside it.
        release = std::jthread([files = std::move(files), snapshot = std::move(snapshot)]() mutable {
            files = {};
            snapshot = {};
        });
    } catch (const std::system_error&) {
        // Without a thread the lists were freed here, with the work that failed to start.
    }
    if (auto hooked = detail::save_step("commit"); !hooked) return abandon(fmt::format("提交全盘快照失败: {}", hooked.error()));
    // This rename is the commit. It stays within one folder, so a listing shows the ".json" name
    // only once the contents behind it are complete.
    if (auto renamed = folder->rename_child(tmp_name, snapshot_name, platform::ReplaceExisting::Yes); !renamed)
        return abandon(fmt::format("提交全盘快照失败: {}", os_text(renamed.error())));

    auto listed = TRY(list_snapshot_files(location));
    if (listed.size() > kKeptSnapshots) {
        // Pruning comes first, and the sweep then takes a fresh listing, so a shard folder whose
        // snapshot was just removed but which could not be deleted gets a second try.
        prune_snapshots(location, listed);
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
    // Descending byte order is newest first because the names share a prefix and a fixed-width
    // stamp.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(platform::join_path(location.folder, name));
    return paths;
}

std::expected<std::optional<DiskSnapshot>, std::string> read_snapshot_file(const std::string& path)
{
    // Three outcomes: an error, a snapshot, or nothing. A file whose metadata cannot be read
    // counts as nothing, which covers one pruned since the folder was listed.
    if (!platform::file_metadata(path, platform::FollowLinks::Yes)) return std::nullopt;
    auto file = platform::ReadFile::open(path);
    if (!file) return std::unexpected(fmt::format("读取全盘快照失败 {}: {}", path, os_text(file.error())));
    // The reader pulls its bytes through this callback, so `file` has to stay open until
    // read_snapshot returns.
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
        // The outer result says the read did not fail; the inner one can still be empty when the
        // file has gone, and then the next older snapshot is tried.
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
    // Each index fills its own slot, so the two reads need no lock. The outer optional is there
    // because with fewer than two snapshots a slot stays unread.
    std::array<std::optional<Read>, 2> first_two;
    parallel::for_each_index(std::min<std::size_t>(paths.size(), 2),
                             [&](std::size_t i) { first_two[i] = read_snapshot_file(paths[i]); });
    std::vector<LoadedSnapshot> found;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& path = paths[i];
        // With three snapshots and the newest damaged, the first two come from the parallel read,
        // the first is skipped, and the third is read here. Each slot is moved from once.
        auto snapshot = i < 2 ? std::move(*first_two[i]) : read_snapshot_file(path);
        if (!snapshot) {
            LOG_WARN(kLogTarget, "跳过无法解析的全盘快照 {}: {}", path, snapshot.error());
            continue;
        }
        if (!*snapshot) continue;
        found.push_back({std::move(**snapshot), path});
        // The newer snapshot is first in the pair. Its path travels with it, since the shard
        // folder is found from the path.
        if (found.size() == 2) return std::optional(std::pair(std::move(found[0]), std::move(found[1])));
    }
    // A single readable snapshot also ends here: one is not enough for a comparison.
    return std::nullopt;
}

bool has_file_level_data(const std::string& snapshot_path, const DiskSnapshot& snapshot)
{
    // The shard folder's existence is enough, whatever it holds; without it, files listed inside
    // the snapshot itself count.
    if (platform::file_metadata(shard_folder_of(snapshot_path), platform::FollowLinks::Yes)) return true;
    return !snapshot.file_entries.empty();
}

std::optional<std::string> parent_key(std::string_view path)
{
    // "C:\Users\a.txt" gives "c:/users", and "C:\a.txt" gives "c:" without a slash. "C:\" shrinks
    // to "c:", has no slash left and so has no parent; neither has "/x", whose only slash is at
    // the start.
    std::string key = normalize_growth_path(path);
    while (!key.empty() && key.back() == '/') key.pop_back();
    auto slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    key.resize(slash);
    return key;
}

std::size_t file_shard_index(std::string_view parent_key)
{
    // This is 64-bit FNV-1a; the multiplication is meant to wrap. The result picks a file name on
    // disk, so another hash would look for the entries of stored snapshots in the wrong shard.
    // Only the parent is hashed, which puts all files of one folder into one shard.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Bytes are taken as unsigned: a signed one of 0x80 or more would be extended and flip the
    // hash's upper bits as well.
    for (unsigned char byte : parent_key) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // The low eight bits give an index from 0 to 255.
    return static_cast<std::size_t>(hash & 0xFF);
}

std::expected<std::unordered_map<std::string, ShardFileValue>, std::string>
read_file_shard(const std::string& shard_path, std::string_view prefix)
{
    std::unordered_map<std::string, ShardFileValue> files;
    // A missing shard is an empty result, not an error.
    if (!platform::file_metadata(shard_path, platform::FollowLinks::Yes)) return files;
    auto file = platform::ReadFile::open(shard_path);
    auto read_failure = [&](Win32Error code) {
        return std::unexpected(fmt::format("读取文件级快照分片失败 {}: {}", shard_path, os_text(code)));
    };
    if (!file) return read_failure(file.error());
    std::string buffer(kIoBufferBytes, '\0');
    // Holds the start of a line whose end lies in a later block.
    std::string pending;
    auto take_line = [&](std::string_view line) -> std::expected<void, std::string> {
        // Checked on a whole line, because the edge of a block can fall in the middle of a
        // character.
        if (!text::is_valid_utf8(line)) return read_failure(win32::kInvalidData);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) return {};
        auto entry = read_shard_line(line);
        if (!entry) return std::unexpected(fmt::format("解析文件级快照分片失败 {}: {}", shard_path, entry.error()));
        // A plain text comparison: "c:/use" also lets "c:/users" through, so a caller that wants
        // whole folders must choose the prefix accordingly. It comes after parsing, so a damaged
        // line fails the read even when its folder was not asked for.
        if (!entry->parent.starts_with(prefix)) return {};
        // Trailing slashes are cut before one is added, so the parents "c:" and "c:/" both give
        // "c:/a.txt". If a key repeats, the later line wins.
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
        // One block can hold many lines, and its tail may begin another. If a block ends in the
        // middle of a name, that part waits in `pending` and is completed from the start of the
        // next block.
        while (!chunk.empty()) {
            auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                pending.append(chunk);
                // A line no save writes (a sparse file of zeros has none at all) ends the read here.
                if (pending.size() > kMaxShardLineBytes)
                    return std::unexpected(
                        fmt::format("解析文件级快照分片失败 {}: line longer than {} bytes", shard_path, kMaxShardLineBytes));
                break;
            }
            if (pending.empty()) {
                TRY(take_line(chunk.substr(0, newline)));
            } else {
                pending.append(chunk.substr(0, newline));
                TRY(take_line(pending));
                // Cleared only after take_line is done, since the line it was given is a view of
                // this string.
                pending.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
    }
    // A last line without a newline still counts.
    if (!pending.empty()) TRY(take_line(pending));
    return files;
}

}  // namespace tolvaskern::disk_growth
