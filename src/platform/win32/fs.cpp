// The file system through the Win32 calls the header is written in terms of. Paths go to the
// wide calls in their "\\?\" form, so long paths work; error codes are the system's own.
// The simulated machine's fault injection and attribute xattrs have no part here: what the
// real call does is what the caller gets.
#include "platform/fs.h"
#include "platform/name_taken.h"
#include "platform/read_whole.h"

#include "platform/win32/file_api.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/text.h"
#include "support/try.h"

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <memory>

namespace tolvaskern::platform {
namespace win32_detail {


// The "\\?\" form switches off the system's own path clean-up, so dots and forward slashes have to
// be dealt with here first. "C:/a/../b" becomes "\\?\C:\b". A drive-relative path such as "C:b"
// depends on the current folder and cannot take that form, so it goes through as written.
std::wstring long_path(std::string_view windows_path)
{
    auto parsed = parse_path(windows_path);
    std::string out;
    if (parsed.prefix == PathPrefix::Disk && parsed.has_root) {
        out = "\\\\?\\" + parsed.prefix_text;
    } else if (parsed.prefix == PathPrefix::Unc) {
        out = "\\\\?\\UNC\\" + parsed.server + "\\" + parsed.share;
    } else {
        return wide(windows_path);
    }
    auto components = resolve_dot_components(parsed.components, true);
    // A bare root needs its backslash: "\\?\C:" would name the volume device, "\\?\C:\" names the
    // root folder.
    if (components.empty()) out += '\\';
    for (const auto& component : components) {
        out += '\\';
        out += component;
    }
    return wide(out);
}

// A failure comes back as an empty Handle with the reason still in GetLastError, so the caller
// must read it before making another system call.
Handle open_existing(std::string_view path, DWORD access, DWORD share, DWORD flags)
{
    return Handle(CreateFileW(long_path(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

namespace {
// FILETIME counts 100 ns ticks from 1601; the clock counts from 1970.
constexpr std::int64_t kEpochDifference = 116444736000000000;
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
}  // namespace

FileTime from_file_time(const FILETIME& time)
{
    // The high half is widened before the shift so that no bits are lost; the low half is
    // unsigned, so the OR cannot spread a sign into the upper bits.
    const auto raw = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // A raw value equal to kEpochDifference gives 0, the start of 1970; 10,000,000 ticks more give
    // one second.
    return FileTime(std::chrono::duration_cast<FileTime::duration>(Ticks(raw - kEpochDifference)));
}

FILETIME to_file_time(FileTime time)
{
    // floor rounds towards the past on both sides of 1970, where a plain cast would round earlier
    // times forward. One second after the start of 1970 becomes 116444736010000000.
    const auto ticks = std::chrono::floor<Ticks>(time.time_since_epoch()).count() + kEpochDifference;
    // Times before 1601 have no FILETIME and are held at 0, so that the conversion to unsigned
    // cannot wrap into the far future.
    const auto raw = static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0));
    return FILETIME{static_cast<DWORD>(raw & 0xFFFFFFFFu), static_cast<DWORD>(raw >> 32)};
}

EntryKind kind_from_attributes(DWORD attributes, DWORD reparse_tag)
{
    // Links are tested first because a junction or a symbolic link to a folder carries the
    // directory bit as well. A reparse point of another sort falls through and is judged as an
    // ordinary folder or file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_name_surrogate(reparse_tag)) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

// The handle stays the caller's and is not closed here. The basic record carries no reparse tag,
// so a second query fetches it when the attributes say there is one; if that query fails, the tag
// stays 0.
std::expected<FileMetadata, Win32Error> handle_metadata(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
    DWORD tag = 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag_info{};
        if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info))
            tag = tag_info.ReparseTag;
    }
    FileMetadata m;
    m.kind = kind_from_attributes(info.dwFileAttributes, tag);
    // Devices are reported as missing, in line with find_entries, which leaves them out of its
    // listings.
    if (m.kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    m.attributes = info.dwFileAttributes;
    m.reparse_tag = m.kind == EntryKind::Link ? tag : 0;
    // Sizes are filled in for files; folders and links keep the defaults of FileMetadata.
    if (m.kind == EntryKind::File) {
        m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        FILE_STANDARD_INFO standard{};
        // The space on disk can be smaller than the size (sparse or compressed files) or larger
        // (whole clusters). The plain size stands in when the system cannot tell.
        m.allocated_size = GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
                               ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart)
                               : m.size;
    }
    m.creation_time = from_file_time(info.ftCreationTime);
    m.last_write_time = from_file_time(info.ftLastWriteTime);
    m.last_access_time = from_file_time(info.ftLastAccessTime);
    // The index identifies a file within one volume, so it has to be compared together with
    // volume_id.
    m.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    m.volume_id = info.dwVolumeSerialNumber;
    m.link_count = info.nNumberOfLinks;
    return m;
}

// Unlike handle_metadata this cannot fail, and it passes EntryKind::Other on for the caller to
// deal with.
FileMetadata find_data_metadata(const WIN32_FIND_DATAW& data)
{
    FileMetadata m;
    // dwReserved0 holds the reparse tag when the attribute is set and has no defined meaning
    // otherwise, hence the test.
    const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    m.kind = kind_from_attributes(data.dwFileAttributes, tag);
    m.attributes = data.dwFileAttributes;
    m.reparse_tag = m.kind == EntryKind::Link ? tag : 0;
    if (m.kind == EntryKind::File) {
        m.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // A listing does not say how much disk space is allocated, so the size serves for both.
        m.allocated_size = m.size;
    }
    m.creation_time = from_file_time(data.ftCreationTime);
    m.last_write_time = from_file_time(data.ftLastWriteTime);
    m.last_access_time = from_file_time(data.ftLastAccessTime);
    return m;
}

std::expected<std::vector<Found>, Win32Error> find_entries(std::string_view folder)
{
    std::wstring pattern = long_path(folder);
    // The root form already ends in a backslash: "\\?\C:\" becomes "\\?\C:\*", while "\\?\C:\data"
    // first gets a separator.
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads, and the large
    // fetch asks for bigger batches; both make long listings cheaper.
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // Saved first, because the attribute query on the next line replaces the last error.
        const Win32Error error = last_error();
        const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // The search itself may report a file as a missing path, so the attributes decide that
            // the path exists but is no folder.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kDirectory);
            // A drive root lists no "." or "..": an empty one has nothing at all.
            if (error == win32::kFileNotFound) return std::vector<Found>{};
        }
        return std::unexpected(error);
    }
    std::vector<Found> out;
    do {
        const std::wstring_view name = data.cFileName;
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        Found found;
        found.name = narrow(name);
        found.metadata = find_data_metadata(data);
        found.kind = found.metadata.kind;
        if (found.kind == EntryKind::Other) continue;
        out.push_back(std::move(found));
    } while (FindNextFileW(find, &data));
    // Read before FindClose can change it. The loop ends both at the last entry and on a failure,
    // and this code tells the two apart.
    const Win32Error error = last_error();
    FindClose(find);
    // A listing that broke off is not returned in part, so a caller such as remove_children does
    // not take it for complete.
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(error);
    return out;
}

// Two paths that reach the same folder, for instance one directly and one through a junction, give
// equal pairs. A file, or a path that cannot be opened, gives nullopt.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(std::string_view path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW does not open folders.
    Handle handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(
        info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

std::expected<std::string, Win32Error> handle_final_path(HANDLE handle)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // The result has two meanings: on success it is the length without the final NUL, and when
        // the buffer is short it is the size needed with it. A path of 300 characters first
        // returns 301 for the buffer of 260, and the second round returns 300.
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::unexpected(last_error());
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n + 1);
    }
    std::string path = narrow(buffer);
    // "\\?\UNC\server\share\x" loses its first 8 characters and gets "\\" in front, giving
    // "\\server\share\x". This test must precede the next one, whose shorter prefix matches too.
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
    if (path.starts_with("\\\\?\\")) path.erase(0, 4);
    // What is left after stripping may still be a volume or device name, which the rest of the
    // program could not use as a path.
    auto parsed = parse_path(path);
    if (!(parsed.prefix == PathPrefix::Disk && parsed.has_root) && parsed.prefix != PathPrefix::Unc)
        return std::unexpected(win32::kPathNotFound);
    return path;
}

}  // namespace win32_detail

using namespace win32_detail;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

// For use directly after the call that failed. In a return statement the error is read before
// local handles are closed, so their CloseHandle cannot replace it.
std::unexpected<Win32Error> fail() { return std::unexpected(last_error()); }

// Metadata of one path. A handle gives everything; where none can be had (a file opened elsewhere
// without sharing, or an access list that refuses even attribute reads) the folder's listing
// still reports the entry, without its file id.
std::expected<FileMetadata, Win32Error> path_metadata(std::string_view path, FollowLinks follow)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened; FILE_FLAG_OPEN_REPARSE_POINT opens the
    // link itself instead of what it points to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == FollowLinks::No ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Handle handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll, flags);
    if (handle) return handle_metadata(handle.get());
    const Win32Error error = last_error();
    // These two codes mean that the entry may exist but cannot be opened. Other errors, such as a
    // missing file, are final.
    if (error != win32::kSharingViolation && error != win32::kAccessDenied) return std::unexpected(error);
    // The search below would treat these characters as a pattern and report some other entry that
    // happens to match.
    if (path.find_first_of("*?") != std::string_view::npos) return std::unexpected(win32::kInvalidName);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // The caller gets the error of the open, which says more about the path than the failed search
    // does.
    if (find == INVALID_HANDLE_VALUE) return std::unexpected(error);
    FindClose(find);
    auto m = find_data_metadata(data);
    // The listing describes the link and not its target, so it cannot answer a question that asked
    // for the link to be followed.
    if (m.kind == EntryKind::Link && follow == FollowLinks::Yes) return std::unexpected(error);
    return m;
}

// Describes a link itself, not its target. On failure the result is INVALID_FILE_ATTRIBUTES, in
// which every bit is set, so callers have to compare against it before testing single bits.
DWORD attributes_of(std::string_view path) { return GetFileAttributesW(long_path(path).c_str()); }

// The reparse tag is not looked at, so this covers more than EntryKind::Link: a folder with some
// other kind of reparse point passes as well.
bool is_folder_link(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Windows refuses to open a read-only file for writing; checked first as well, so that a system
// whose own check an administrator bypasses (Wine running as root) answers the same.
std::expected<void, Win32Error> refuse_read_only_target(std::string_view path)
{
    // A path that does not exist passes, since the callers go on to create it. Folders get the
    // same code that CreateFileW gives for them.
    const DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return std::unexpected(win32::kAccessDenied);
    return {};
}

// Returns success once everything is written, and for empty input without touching the handle. On
// failure, part of the bytes may already be in the file.
std::expected<void, Win32Error> write_all(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so long input goes out in pieces of at most 1 GiB: 2.5 GiB
        // take writes of 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return fail();
        // A write that succeeds without progress would otherwise keep this loop running forever.
        if (written == 0) return std::unexpected(win32::kGenFailure);
        bytes.remove_prefix(written);
    }
    return {};
}

// Opens for writing and truncates. CREATE_ALWAYS would refuse an existing hidden or system file
// unless the same attributes were passed again, so the file is opened and cut instead.
std::expected<Handle, Win32Error> open_truncated(std::string_view path, DWORD access, DWORD share)
{
    Handle handle(CreateFileW(long_path(path).c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!handle) return fail();
    // A fresh handle stands at offset 0, so setting the end there empties the file. The access
    // asked for must include GENERIC_WRITE for this to work.
    if (!SetEndOfFile(handle.get())) return fail();
    return handle;
}

std::expected<void, Win32Error> write_with(std::string_view path, std::string_view bytes, bool append)
{
    // Comes before the open, because OPEN_ALWAYS with truncation would already have changed the
    // target.
    TRY(refuse_read_only_target(path));
    Handle handle;
    if (append) {
        // Appenders share writing, as AppendFile does: each write lands at the end as it is then.
        handle.reset(CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return fail();
    } else {
        // Others may read while the file is being written, but a second writer is turned away
        // until the handle closes.
        handle = TRY(open_truncated(path, GENERIC_WRITE, FILE_SHARE_READ));
    }
    return write_all(handle.get(), bytes);
}

// Together with the process id it keeps staging names apart: the id separates processes, the
// counter separates calls and threads within one.
std::atomic<unsigned> temp_counter{0};

// Writes the bytes to a staging file beside the target under a name of this writer's own,
// flushed to disk. The caller moves it into place or deletes it.
std::expected<std::string, Win32Error> stage_beside(std::string_view path, std::string_view bytes)
{
    // Staging in the target's own folder keeps the later move a rename within one volume. A path
    // with no parent, such as a root, has nowhere to stage.
    const auto parent = path_parent(path);
    if (!parent) return std::unexpected(win32::kInvalidName);
    // For "C:\data\a.txt" in process 4120 the first name is "C:\data\.a.txt.4120.0.tmp".
    const std::string temp = join_path(*parent, "." + path_file_name(path) + "." +
                                                    std::to_string(GetCurrentProcessId()) + "." +
                                                    std::to_string(temp_counter.fetch_add(1)) + ".tmp");
    // CREATE_NEW refuses a name that is already there, so a leftover file is not overwritten;
    // share mode 0 keeps others out while the content is incomplete.
    Handle handle(CreateFileW(long_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return fail();
    auto written = write_all(handle.get(), bytes);
    // Flushed before the caller renames it, so that the final name does not appear on disk ahead
    // of the content.
    if (written && !FlushFileBuffers(handle.get())) written = fail();
    // The handle shares nothing, so it must be closed before the file can be deleted here or moved
    // by the caller.
    handle.reset();
    if (!written) {
        DeleteFileW(long_path(temp).c_str());
        return std::unexpected(written.error());
    }
    return temp;
}

// Everything inside a folder, links removed and never followed; stops at the first failure.
std::expected<void, Win32Error> remove_children(const std::string& folder)
{
    // The listing is complete before the first deletion, so removing entries cannot disturb the
    // search.
    auto entries = TRY(find_entries(folder));
    for (const auto& entry : entries) {
        const std::string child = join_path(folder, entry.name);
        switch (entry.kind) {
        case EntryKind::Folder:
            // Refused before anything inside the folder is touched, though siblings handled
            // earlier are already gone.
            if (entry.metadata.attributes & FILE_ATTRIBUTE_READONLY) return std::unexpected(win32::kAccessDenied);
            TRY(remove_children(child));
            // An entry that vanished in the meantime counts as removed; the same holds for files
            // and links below.
            if (!RemoveDirectoryW(long_path(child).c_str()) && last_error() != win32::kFileNotFound) return fail();
            break;
        case EntryKind::Link:
        case EntryKind::File:
            // remove_file takes a link away without touching its target, so both kinds can share
            // this branch.
            if (auto removed = remove_file(child); !removed && removed.error() != win32::kFileNotFound) return removed;
            break;
        case EntryKind::Other: break;
        }
    }
    return {};
}

}  // namespace

std::expected<FileMetadata, Win32Error> file_metadata(std::string_view path, FollowLinks follow)
{
    return path_metadata(path, follow);
}

// Every entry Windows has is one file_metadata() shows.
bool name_taken(std::string_view path) { return path_metadata(path, FollowLinks::No).has_value(); }

std::expected<std::vector<FolderEntry>, Win32Error> list_folder(std::string_view path)
{
    // TRY hands the error of find_entries straight back; the names are then moved out of its
    // records, and the system's order is kept.
    auto found = TRY(find_entries(path));
    std::vector<FolderEntry> out;
    out.reserve(found.size());
    for (auto& entry : found) out.push_back({std::move(entry.name), entry.kind});
    return out;
}

// The sizes come from the folder's listing, so no file is opened. Folders and links have no size
// of their own and carry the default.
std::expected<std::vector<SizedFolderEntry>, Win32Error> list_folder_sized(std::string_view path)
{
    auto found = TRY(find_entries(path));
    std::vector<SizedFolderEntry> out;
    out.reserve(found.size());
    for (auto& entry : found) out.push_back({std::move(entry.name), entry.kind, entry.metadata.size});
    return out;
}

std::expected<std::uint32_t, Win32Error> get_attributes(std::string_view path)
{
    const DWORD attributes = attributes_of(path);
    // The attributes are those of the path itself, so a link reports its own and not its target's.
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    return attributes;
}

namespace {

// READONLY, HIDDEN and SYSTEM as asked; of the rest only the bits SetFileAttributes accepts are
// carried over.
DWORD attributes_to_set(DWORD current, std::uint32_t attributes)
{
    // These three bits follow the request exactly: one that is set now but not asked for gets
    // cleared.
    constexpr DWORD kSet = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY |
                            FILE_ATTRIBUTE_OFFLINE;
    // With current 0x21 (archive, read-only) and 0x02 (hidden) asked for, the result is 0x22:
    // archive is carried over, read-only goes, hidden comes.
    const DWORD wanted = (current & kKept) | (attributes & kSet);
    // FILE_ATTRIBUTE_NORMAL is how Windows spells "no attributes". In the record that
    // set_times_and_attributes passes on, a 0 would mean "leave as is" and the old bits would
    // stay.
    return wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
}

}  // namespace

std::expected<void, Win32Error> set_attributes(std::string_view path, std::uint32_t attributes)
{
    // The current bits are needed for the merge, and a missing path already fails here.
    const DWORD current = attributes_of(path);
    if (current == INVALID_FILE_ATTRIBUTES) return fail();
    if (!SetFileAttributesW(long_path(path).c_str(), attributes_to_set(current, attributes))) return fail();
    return {};
}

std::expected<void, Win32Error> remove_file(std::string_view path)
{
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    // A link to a folder is a directory entry: RemoveDirectory takes the link away, not its target.
    if (is_folder_link(attributes)) {
        if (!RemoveDirectoryW(long_path(path).c_str())) return fail();
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A real folder is refused with the code DeleteFile gives for one; remove_folder and
        // remove_tree are the ways to delete folders.
        return std::unexpected(win32::kAccessDenied);
    } else if (!DeleteFileW(long_path(path).c_str())) {
        return fail();
    }
    LOG_DEBUG(kTarget, "deleted {}", path);
    return {};
}

std::expected<void, Win32Error> remove_folder(std::string_view path)
{
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    // RemoveDirectoryW takes empty folders and refuses others, so content is not lost here. A link
    // to a folder passes this test, and the link alone is removed.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kDirectory);
    if (!RemoveDirectoryW(long_path(path).c_str())) return fail();
    return {};
}

std::expected<void, Win32Error> remove_tree(std::string_view path)
{
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
    // A link at the top goes to remove_file, so the folder it points to keeps its content. This
    // also lets callers pass a plain file.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || is_folder_link(attributes)) return remove_file(path);
    if (attributes & FILE_ATTRIBUTE_READONLY) return std::unexpected(win32::kAccessDenied);
    // There is no way back: when this fails partway, the entries removed up to then stay removed.
    TRY(remove_children(std::string(path)));
    if (!RemoveDirectoryW(long_path(path).c_str())) return fail();
    LOG_DEBUG(kTarget, "deleted tree {}", path);
    return {};
}

std::expected<void, Win32Error> rename_path(std::string_view from, std::string_view to, ReplaceExisting replace)
{
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails with the system's error
    // and does not turn into a copy and delete.
    const DWORD flags = replace == ReplaceExisting::Yes ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), flags)) {
        const Win32Error error = last_error();
        // Some systems name an existing destination with the CreateFile code; MoveFileEx's is 183.
        if (error == win32::kFileExists) return std::unexpected(win32::kAlreadyExists);
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, Win32Error> copy_file(std::string_view from, std::string_view to, ReplaceExisting replace)
{
    // The last argument means "fail if it exists", hence the comparison with No.
    if (!CopyFileW(long_path(from).c_str(), long_path(to).c_str(), replace == ReplaceExisting::No)) {
        const Win32Error error = last_error();
        // The reverse of the mapping in rename_path: callers of a copy see the existing
        // destination as kFileExists, callers of a rename as kAlreadyExists.
        if (error == win32::kAlreadyExists) return std::unexpected(win32::kFileExists);
        return std::unexpected(error);
    }
    return {};
}

std::expected<std::string, Win32Error> read_file(std::string_view path, std::uint64_t max_bytes)
{
    // The handle belongs to this local object and closes on return, whether or not the read
    // succeeds.
    auto file = TRY(ReadFile::open(path));
    return read_whole(file, max_bytes);
}

std::expected<std::string, Win32Error> read_file(std::string_view path) { return read_file(path, kReadFileCeiling); }

// The file is cut and rewritten in place, so a failure partway leaves it short. replace_file
// builds the content elsewhere first and swaps it in at the end.
std::expected<void, Win32Error> write_file(std::string_view path, std::string_view bytes)
{
    return write_with(path, bytes, false);
}

std::expected<void, Win32Error> append_file(std::string_view path, std::string_view bytes)
{
    return write_with(path, bytes, true);
}

std::expected<void, Win32Error> replace_file(std::string_view path, std::string_view bytes)
{
    TRY(refuse_read_only_target(path));
    // Read before the swap, because the old file and its attributes are gone afterwards.
    // INVALID_FILE_ATTRIBUTES here means that there is no old file.
    const DWORD old = attributes_of(path);
    auto temp = TRY(stage_beside(path, bytes));
    // The new content keeps the attributes the old file had.
    if (old != INVALID_FILE_ATTRIBUTES && (old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        SetFileAttributesW(long_path(temp).c_str(), old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // Until this call succeeds the old file is untouched, and readers find either the old content
    // or the new. MOVEFILE_WRITE_THROUGH waits until the move has reached the disk.
    if (!MoveFileExW(long_path(temp).c_str(), long_path(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved before the clean-up, since DeleteFileW may set a last error of its own.
        const Win32Error error = last_error();
        DeleteFileW(long_path(temp).c_str());
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, Win32Error> write_new_file(std::string_view path, std::string_view bytes)
{
    auto temp = TRY(stage_beside(path, bytes));
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken, so the existence
    // test and the creation are one step, and the file appears with its full content.
    if (!MoveFileExW(long_path(temp).c_str(), long_path(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        Win32Error error = last_error();
        DeleteFileW(long_path(temp).c_str());
        if (error == win32::kAlreadyExists || error == win32::kAccessDenied) {
            // 5 is what some systems give when the name is a folder: it exists all the same.
            if (error == win32::kAlreadyExists || attributes_of(path) != INVALID_FILE_ATTRIBUTES)
                error = win32::kFileExists;
        }
        // A kAccessDenied with nothing at the path is a real refusal and is passed on unchanged.
        return std::unexpected(error);
    }
    return {};
}

namespace win32_detail {

std::expected<LocalDescriptor, Win32Error> owner_only_descriptor(bool inherited)
{
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return fail();
    // Owns the token from here on, so the early returns below close it too.
    Handle token(raw_token);
    DWORD size = 0;
    // This first call is meant to fail: it reports through size how many bytes the record needs.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return fail();
    wchar_t* sid_text = nullptr;
    // The SID pointer leads into buffer, which therefore has to live until this conversion is
    // done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) return fail();
    // In this notation D:P is a DACL shut off from inheritance, A allows, and FA is full file
    // access. OICI passes the entry on to files and folders created below. The user's SID closes
    // the entry.
    std::wstring sddl = std::wstring(inherited ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid_text + L")";
    // The text has been copied into sddl, and the system's buffer is released before the next call
    // can return early.
    LocalFree(sid_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail();
    return LocalDescriptor(descriptor, &LocalFree);
}

}  // namespace win32_detail

std::expected<void, Win32Error> write_owner_only_file(std::string_view path, std::string_view bytes)
{
    TRY(refuse_read_only_target(path));
    auto descriptor = TRY(owner_only_descriptor());
    // Holds a plain pointer into descriptor, which must outlive the CreateFileW call.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    // WRITE_DAC is needed for SetSecurityInfo below. With share mode 0 nobody else can open the
    // file while its access list and content are changing.
    Handle handle(CreateFileW(long_path(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &security, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return fail();
    // A file that existed keeps its old access list through OPEN_ALWAYS: narrow it before any
    // byte is written.
    BOOL present = FALSE, defaulted = FALSE;
    // Will point inside descriptor, so it must not be freed separately.
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return fail();
    // The protected flag also drops entries inherited from the folder, which would otherwise
    // remain beside the new one.
    const DWORD set = SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr);
    // SetSecurityInfo returns its error code directly, so GetLastError is not the place to look.
    if (set != ERROR_SUCCESS) return std::unexpected(static_cast<Win32Error>(set));
    // The old content is cut after the access list has been narrowed; the handle still stands at
    // offset 0.
    if (!SetEndOfFile(handle.get())) return fail();
    TRY(write_all(handle.get(), bytes));
    if (!FlushFileBuffers(handle.get())) return fail();
    return {};
}

std::expected<void, Win32Error> create_folder(std::string_view path)
{
    // A folder that already exists is an error here, while create_folders accepts it.
    if (!CreateDirectoryW(long_path(path).c_str(), nullptr)) return fail();
    return {};
}

std::expected<void, Win32Error> create_folders(std::string_view path, FolderAccess)
{
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    // An existing folder is success, so repeated calls are fine; a file in its place is an error.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return std::unexpected(win32::kAlreadyExists);
    }
    // Create from the first missing level down.
    std::vector<std::string> missing{std::string(path)};
    // Walks upwards and collects the deepest level first. For "C:\a\b\c" with "C:\a" present,
    // missing holds "C:\a\b\c" and then "C:\a\b".
    for (auto parent = path_parent(path); parent && !parent->empty(); parent = path_parent(*parent)) {
        const DWORD found = GetFileAttributesW(long_path(*parent).c_str());
        if (found != INVALID_FILE_ATTRIBUTES) {
            // A file stands where a parent folder is needed, so nothing is created at all.
            if (!(found & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win32::kPathNotFound);
            break;
        }
        missing.push_back(*parent);
    }
    // Read backwards, because a folder can be created once its parent exists.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may have made the same level since the check above; that is accepted.
        if (!CreateDirectoryW(long_path(*it).c_str(), nullptr) && last_error() != win32::kAlreadyExists) return fail();
    }
    return {};
}

std::expected<void, Win32Error> set_last_write_time(std::string_view path, FileTime time)
{
    // The flags open folders as well, and a link is followed, so it is the target whose time
    // changes.
    Handle handle = open_existing(path, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return fail();
    const FILETIME when = to_file_time(time);
    // The null argument leaves the creation time alone; the last access time is set to the same
    // moment as the write time.
    if (!SetFileTime(handle.get(), nullptr, &when, &when)) return fail();
    return {};
}

std::expected<std::string, Win32Error> final_path(std::string_view path)
{
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle stands for the end of the link
    // chain, and its path is what the caller gets.
    Handle handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return fail();
    return handle_final_path(handle.get());
}

namespace {

// The reparse data of a symbolic link or a junction, as FSCTL_GET_REPARSE_POINT hands it out
// (the layout of REPARSE_DATA_BUFFER, which the user-mode headers leave out).
struct ReparseHeader {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    // The offsets and lengths count bytes, not characters, and start from the name area behind the
    // fixed fields. That area begins later for a symbolic link than for a junction.
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};
constexpr ULONG kTagMountPoint = 0xA0000003;
// Set in a symbolic link's flags when its target is relative to the folder that holds the link.
constexpr ULONG kSymlinkFlagRelative = 1;

}  // namespace

std::expected<std::string, Win32Error> read_link_target(std::string_view path)
{
    // The link itself must be opened; following it would ask the target for reparse data.
    Handle handle = open_existing(path, FILE_READ_ATTRIBUTES, kShareAll,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!handle) return fail();
    // The largest size reparse data can have, so a single call is enough.
    std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr))
        return fail();
    if (got < sizeof(ReparseHeader)) return std::unexpected(win32::kNotAReparsePoint);
    ReparseHeader header{};
    // Copied out instead of cast, which leaves the alignment of the byte buffer out of the
    // question.
    std::memcpy(&header, buffer.data(), sizeof header);
    // The names start at byte 16 for a junction. A symbolic link has 4 bytes of flags first, so
    // there they start at 20.
    std::size_t names_at = sizeof header;
    ULONG flags = 0;
    if (header.tag == kReparseTagSymlink) {
        std::memcpy(&flags, buffer.data() + names_at, sizeof flags);
        names_at += sizeof flags;
    } else if (header.tag != kTagMountPoint) {
        return std::unexpected(win32::kNotAReparsePoint);  // not a link of either kind
    }
    auto name_at = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
        // Checked against the bytes actually received, not the buffer's size. The sum is done in
        // size_t, so two large 16-bit values cannot wrap around.
        if (names_at + offset + length > got) return std::nullopt;
        std::wstring out(length / sizeof(wchar_t), L'\0');
        std::memcpy(out.data(), buffer.data() + names_at + offset, out.size() * sizeof(wchar_t));
        return out;
    };
    auto print = name_at(header.print_offset, header.print_length);
    auto substitute = name_at(header.substitute_offset, header.substitute_length);
    if (!print || !substitute) return std::unexpected(win32::kInvalidData);
    // The print name is the readable form meant for display; the substitute name, which the system
    // itself follows, is used when there is none.
    std::string target = narrow(print->empty() ? *substitute : *print);
    // A relative target is returned as stored, and the caller has to resolve it against the link's
    // own folder.
    if (flags & kSymlinkFlagRelative) return target;
    if (target.starts_with("\\??\\UNC\\")) target = "\\\\" + target.substr(8);
    else if (target.starts_with("\\??\\") || target.starts_with("\\\\?\\")) target.erase(0, 4);
    auto parsed = parse_path(target);
    if (!(parsed.prefix == PathPrefix::Disk && parsed.has_root) && parsed.prefix != PathPrefix::Unc)
        return std::unexpected(win32::kPathNotFound);  // a volume name or device no drive shows
    return target;
}

std::expected<SpaceInfo, Win32Error> disk_space(std::string_view path)
{
    const std::wstring wide_path = long_path(path);
    // Asked first because GetVolumePathNameW can also succeed for a path that does not exist.
    if (GetFileAttributesW(wide_path.c_str()) == INVALID_FILE_ATTRIBUTES) return fail();
    // Two extra characters leave room for a trailing backslash and the final NUL, as the volume's
    // path is a leading part of this one.
    std::wstring root(wide_path.size() + 2, L'\0');
    if (!GetVolumePathNameW(wide_path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return fail();
    // Cuts the unused rest, so that the text ends where the system put its NUL.
    root.resize(wcslen(root.c_str()));
    ULARGE_INTEGER available{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &total_free)) return fail();
    SpaceInfo info;
    info.total_bytes = total.QuadPart;
    // free_bytes is what this user may still use, which a quota can make smaller than
    // total_free_bytes.
    info.free_bytes = available.QuadPart;
    info.total_free_bytes = total_free.QuadPart;
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    // Optional: on failure the cluster size keeps its default and the space figures are still
    // returned.
    if (GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters))
        info.cluster_size = sectors_per_cluster * bytes_per_sector;
    return info;
}

// The classes keep the HANDLE in an integer member; INVALID_HANDLE_VALUE is -1 there too.

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
// Resets the value to -1, so a second call on the same member does nothing and a handle is not
// closed twice.
void close_value(std::intptr_t& value)
{
    if (value != -1) CloseHandle(as_handle(value));
    value = -1;
}

// One ReadFile at `offset` (nullopt: at the current position); 0 at the end.
std::expected<std::size_t, Win32Error> read_once(HANDLE handle, std::optional<std::uint64_t> offset, char* buffer,
                                                 std::size_t size)
{
    // ReadFile takes a 32-bit count. A larger request gets at most 1 GiB per call, so callers must
    // expect fewer bytes than they asked for.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    OVERLAPPED at{};
    if (offset) {
        // The offset is passed in two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(*offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    }
    if (!::ReadFile(handle, buffer, chunk, &got, offset ? &at : nullptr)) {
        const Win32Error error = last_error();
        // A read at an offset past the end fails with this code, while one at the current position
        // succeeds with 0 bytes; both come out as 0.
        if (error == win32::kHandleEof) return 0;
        return std::unexpected(error);
    }
    return got;
}

}  // namespace

std::expected<ReadFile, Win32Error> ReadFile::open(std::string_view path)
{
    // Sharing everything lets others write, rename or delete the file while it is read. Folders
    // fail to open, as FILE_FLAG_BACKUP_SEMANTICS is not given.
    Handle handle = open_existing(path, GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!handle) return fail();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return fail();
    // The local Handle lets go here, at the last step, so the earlier error return still closes
    // it. The size is that of this moment and does not follow a file that grows.
    return ReadFile(as_value(handle.release()), static_cast<std::uint64_t>(size.QuadPart));
}

// The source is left with -1, so its destructor has nothing to close.
ReadFile::ReadFile(ReadFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close the handle it is about to keep.
    if (this != &other) {
        close_value(handle_);
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadFile::~ReadFile() { close_value(handle_); }

std::expected<std::size_t, Win32Error> ReadFile::read(char* buffer, std::size_t size)
{
    // May deliver fewer bytes than asked for; 0 means the end, unless size itself was 0.
    return read_once(as_handle(handle_), std::nullopt, buffer, size);
}

std::expected<std::size_t, Win32Error> ReadFile::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    // A positional ReadFile moves the file pointer of a synchronous handle: put it back, so
    // read() goes on where it was.
    LARGE_INTEGER zero{}, position{};
    const bool kept = SetFilePointerEx(as_handle(handle_), zero, &position, FILE_CURRENT);
    std::size_t done = 0;
    std::expected<std::size_t, Win32Error> result = 0;
    // Goes on until the buffer is full or the file ends, so a short count from read_at means the
    // end, which is not so for read().
    while (done < size) {
        auto n = read_once(as_handle(handle_), offset + done, buffer + done, size - done);
        if (!n) {
            // Bytes read before the failure are not reported: the caller gets either the error or
            // a count.
            result = std::unexpected(n.error());
            break;
        }
        if (*n == 0) break;
        done += *n;
    }
    // Runs after a failed read as well, since both ways out of the loop lead here.
    if (kept) SetFilePointerEx(as_handle(handle_), position, nullptr, FILE_BEGIN);
    if (!result) return result;
    return done;
}

std::expected<WriteFile, Win32Error> WriteFile::create(std::string_view path, std::size_t buffer_bytes)
{
    TRY(refuse_read_only_target(path));
    auto handle = TRY(open_truncated(path, GENERIC_WRITE, FILE_SHARE_READ));
    // A capacity of 0 is raised to 1, so the buffer size is at least one byte.
    return WriteFile(as_value(handle.release()), buffer_bytes == 0 ? 1 : buffer_bytes);
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept
{
    if (this != &other) {
        // The old file is closed without flushing, so bytes still waiting in this object's buffer
        // are dropped. Call close() first to keep them.
        close_value(handle_);
        handle_ = std::exchange(other.handle_, -1);
        buffer_ = std::move(other.buffer_);
        capacity_ = other.capacity_;
    }
    return *this;
}

// Does not flush: buffered bytes reach the file through flush(), sync() or close(), and those are
// also the calls that can report a failure.
WriteFile::~WriteFile() { close_value(handle_); }

// Goes past buffer_, so bytes buffered earlier must already be written or the file's order would
// change.
std::expected<void, Win32Error> WriteFile::write_through(std::string_view bytes)
{
    return write_all(as_handle(handle_), bytes);
}

std::expected<void, Win32Error> WriteFile::sync()
{
    // Two stages: the object's own buffer goes to the system first, then the system's cache goes
    // to the disk.
    TRY(flush());
    if (!FlushFileBuffers(as_handle(handle_))) return fail();
    return {};
}

std::expected<void, Win32Error> WriteFile::set_times_and_attributes(FileTime last_write, std::uint32_t attributes)
{
    TRY(flush());  // a later write would move the time again
    const HANDLE handle = as_handle(handle_);
    FILE_BASIC_INFO basic{};
    // The record is set as a whole, so it is read first; fields not changed below, such as the
    // creation time, go back as they were.
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return fail();
    const FILETIME when = to_file_time(last_write);
    basic.LastWriteTime.LowPart = when.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(when.dwHighDateTime);
    basic.LastAccessTime = basic.LastWriteTime;
    // The same merge as in set_attributes. Read-only may be set here because the open handle keeps
    // its right to write.
    basic.FileAttributes = attributes_to_set(basic.FileAttributes, attributes);
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return fail();
    return {};
}

std::expected<void, Win32Error> WriteFile::close()
{
    // Makes a second close, or one on a moved-from object, succeed without doing anything.
    if (handle_ == -1) return {};
    auto flushed = flush();
    // The member is cleared before the result is known, so the handle is closed once even if the
    // flush failed, and the destructor finds -1.
    const HANDLE handle = as_handle(std::exchange(handle_, -1));
    // If both steps fail, the flush error is returned, as it came first.
    if (!CloseHandle(handle) && flushed) return fail();
    return flushed;
}

std::expected<AppendFile, Win32Error> AppendFile::open(std::string_view path)
{
    TRY(refuse_read_only_target(path));
    // FILE_READ_DATA is there for last_byte(). Leaving out FILE_WRITE_DATA is what makes the
    // system append. Sharing everything lets other writers append too and lets the file be renamed
    // or deleted meanwhile.
    Handle handle(CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES |
                                                           SYNCHRONIZE,
                              kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return fail();
    return AppendFile(as_value(handle.release()));
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept
{
    if (this != &other) {
        close_value(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() { close_value(handle_); }

std::expected<std::optional<char>, Win32Error> AppendFile::last_byte()
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(handle_), &size)) return fail();
    // Three outcomes are kept apart: an error, no byte, and a byte. An empty file is not an error.
    std::expected<std::optional<char>, Win32Error> last{std::in_place, std::nullopt};
    if (size.QuadPart == 0) return last;
    char byte = 0;
    // A file of 10 bytes is read at offset 9. The read moves the file position, which does not
    // matter to write(), as appends ignore it.
    auto n = read_once(as_handle(handle_), static_cast<std::uint64_t>(size.QuadPart - 1), &byte, 1);
    if (!n) last = std::unexpected(n.error());
    else if (*n == 1) last->emplace(byte);  // else truncated meanwhile
    return last;
}

std::expected<void, Win32Error> AppendFile::write(std::string_view bytes)
{
    // Opened with FILE_APPEND_DATA alone for writing: the system puts every write at the end.
    return write_all(as_handle(handle_), bytes);
}

std::expected<NewFile, Win32Error> NewFile::create(std::string_view path)
{
    // CREATE_NEW makes the existence test and the creation one step, so of two callers racing for
    // a name one gets the file and the other an error.
    Handle handle(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const Win32Error error = last_error();
        // Callers can test for one code, whichever of the two the system uses for a taken name.
        if (error == win32::kAlreadyExists) return std::unexpected(win32::kFileExists);
        return std::unexpected(error);
    }
    return NewFile(as_value(handle.release()), std::string(path));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_))
{
}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        close_value(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Closes the handle and leaves the file in place, however much of it was written.
NewFile::~NewFile() { close_value(handle_); }

std::expected<void, Win32Error> NewFile::write(std::string_view bytes) { return write_all(as_handle(handle_), bytes); }

// There is no buffer in this class: write() hands bytes to the system at once, and this call waits
// until they are on the disk.
std::expected<void, Win32Error> NewFile::flush()
{
    if (!FlushFileBuffers(as_handle(handle_))) return fail();
    return {};
}

}  // namespace tolvaskern::platform
