// The file system of the simulated Windows machine: Windows paths in, Win32 error codes out.
//
// Windows behaviour imitated on Linux files:
// - A symbolic link is a reparse point with the name-surrogate tag (IO_REPARSE_TAG_SYMLINK);
//   deletions remove the link itself and never descend through it.
// - READONLY of a file is the owner write bit being clear; such a file cannot be opened for
//   writing, renamed over or deleted (5) until the attribute is cleared, even when running as
//   root. READONLY of a folder, HIDDEN and SYSTEM live in the xattr "user.tolvaskern.attrib".
// - A file another process holds with flock() cannot be deleted or renamed (32); an immutable
//   file (chattr +i) cannot be changed (5).
// - Profile faults (machine.h) fail an operation on a path with a chosen code. Operation names:
//   "metadata", "list", "read", "write", "delete", "rename", "copy", "create", "attributes".
#pragma once
#include "support/os_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {

namespace file_attribute {
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kReparsePoint = 0x400;
}  // namespace file_attribute

//! IO_REPARSE_TAG_SYMLINK: a name surrogate, as every link here is.
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr bool is_name_surrogate(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

enum class EntryKind {
    File,    //!< a regular file
    Folder,  //!< a directory
    Link,    //!< a symbolic link (reparse point, name surrogate), to a file or a folder
    Other,   //!< devices, sockets, pipes: never listed, measured, opened or deleted
};

enum class FollowLinks { No, Yes };
enum class ReplaceExisting { No, Yes };

using FileTime = std::chrono::system_clock::time_point;

struct FileMetadata {
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;            //!< logical length in bytes (0 for folders)
    std::uint64_t allocated_size = 0;  //!< bytes the file occupies on disk
    std::uint32_t attributes = 0;      //!< file_attribute bits
    std::uint32_t reparse_tag = 0;     //!< kReparseTagSymlink for links, else 0
    FileTime creation_time{};          //!< birth time where the file system keeps one, else last write
    FileTime last_write_time{};
    FileTime last_access_time{};
    std::uint64_t file_id = 0;         //!< unique on its volume (hard links share it)
    std::uint64_t volume_id = 0;
    std::uint32_t link_count = 1;

    bool is_file() const { return kind == EntryKind::File; }
    bool is_folder() const { return kind == EntryKind::Folder; }
    bool is_link() const { return kind == EntryKind::Link; }
};

struct FolderEntry {
    std::string name;  //!< as stored on disk
    EntryKind kind = EntryKind::File;
};

//! The entry's metadata; with FollowLinks::Yes a link reports its target (2/3 for a dangling link).
std::expected<FileMetadata, Win32Error> file_metadata(std::string_view path, FollowLinks follow);
//! True when the path exists (links followed), as Rust's Path::exists.
bool path_exists(std::string_view path);
bool is_folder(std::string_view path);      //!< links followed
bool is_regular_file(std::string_view path);  //!< links followed

//! The entries of a folder (without "." and ".."), in the order the file system returns them.
//! 267 when the path is a file.
std::expected<std::vector<FolderEntry>, Win32Error> list_folder(std::string_view path);

//! One entry of a listing that also carries what FindFirstFile/FindNextFile report with it.
struct SizedFolderEntry {
    std::string name;  //!< as stored on disk
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;  //!< logical length of a file; 0 for folders, links and others
};

//! list_folder() with each file's length, as a Windows listing hands it out without a separate
//! query per file. An entry that vanishes while it is listed is left out.
std::expected<std::vector<SizedFolderEntry>, Win32Error> list_folder_sized(std::string_view path);

//! Attribute bits as GetFileAttributes reports them.
std::expected<std::uint32_t, Win32Error> get_attributes(std::string_view path);
//! Sets READONLY, HIDDEN and SYSTEM to the given bits (others are ignored), as SetFileAttributes.
std::expected<void, Win32Error> set_attributes(std::string_view path, std::uint32_t attributes);

//! Deletes a file or a link (never its target). 5 for a folder or a read-only file, 32 when
//! another process holds a lock on it.
std::expected<void, Win32Error> remove_file(std::string_view path);
//! Removes an empty folder, or a link to a folder. 145 when not empty, 267 for a file.
std::expected<void, Win32Error> remove_folder(std::string_view path);
//! Removes a folder and everything below it, links removed and not followed; stops at the
//! first entry that cannot be removed and reports its code. A file or link is simply removed.
std::expected<void, Win32Error> remove_tree(std::string_view path);

//! Moves a file or folder (MoveFileEx without copying across volumes: 17 then).
//! Without ReplaceExisting an existing destination gives 183.
std::expected<void, Win32Error> rename_path(std::string_view from, std::string_view to, ReplaceExisting replace);
//! Copies one file with its attributes and last-write time (CopyFile). Without ReplaceExisting
//! an existing destination gives 80.
std::expected<void, Win32Error> copy_file(std::string_view from, std::string_view to, ReplaceExisting replace);

std::expected<std::string, Win32Error> read_file(std::string_view path);
//! Creates or truncates the file and writes the bytes.
std::expected<void, Win32Error> write_file(std::string_view path, std::string_view bytes);
std::expected<void, Win32Error> append_file(std::string_view path, std::string_view bytes);
//! Replaces the file's content all at once: a temporary file beside it is written, flushed to
//! disk and renamed over it, so readers see the old or the new content, never a mix.
std::expected<void, Win32Error> replace_file(std::string_view path, std::string_view bytes);
//! Creates the file with its whole content, or fails with 80 when the name exists: the bytes are
//! staged under a name of this writer's own and renamed without replacing, so concurrent writers
//! of one name never mix or lose content and readers never see a partial file.
std::expected<void, Win32Error> write_new_file(std::string_view path, std::string_view bytes);

//! Creates or truncates a file that only its owner may open (a DACL granting the owner alone;
//! mode 0600 here, also when the file existed with wider access), writes the bytes and flushes
//! them to disk. For secrets at rest and the temporary files that carry them. A failure after
//! the file was made (a full disk) leaves it there, empty or cut short: the caller removes it.
//! Fault ops: "create" before the file is made, "write" after.
std::expected<void, Win32Error> write_owner_only_file(std::string_view path, std::string_view bytes);

//! Creates one folder; 183 when the name exists, 3 when the parent is missing.
std::expected<void, Win32Error> create_folder(std::string_view path);
//! Who may enter a folder made for the program's own data.
enum class FolderAccess {
    Inherited,  //!< as the folder it is made in lets others (the process umask on Linux)
    OwnerOnly,  //!< its user alone: mode 0700 on Linux; on Windows the profile's folders already
                //!< are the user's, and a made folder inherits their access list
};
//! Creates a folder and its missing parents, each made with `access`; success when it already
//! exists as a folder (whose access is left as it is).
std::expected<void, Win32Error> create_folders(std::string_view path, FolderAccess access = FolderAccess::Inherited);

//! Sets the last-write time (and the access time) of a file or folder.
std::expected<void, Win32Error> set_last_write_time(std::string_view path, FileTime time);

//! The path with every link resolved and every name spelled as stored
//! (GetFinalPathNameByHandle without the "\\?\" prefix). 3 when it resolves outside every drive.
std::expected<std::string, Win32Error> final_path(std::string_view path);

//! The target a link names, as the reparse point stores it (FSCTL_GET_REPARSE_POINT): a full
//! Windows path, or a relative one to be joined to the link's folder. 4390 when the path is not
//! a link; 3 when an absolute target lies outside every drive.
std::expected<std::string, Win32Error> read_link_target(std::string_view path);

struct SpaceInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;        //!< available to the caller
    std::uint64_t total_free_bytes = 0;  //!< free on the volume
    std::uint32_t cluster_size = 0;      //!< the drive's configured size, else the file system's block
};
//! Space of the volume holding the path (GetDiskFreeSpaceEx + GetDiskFreeSpace).
std::expected<SpaceInfo, Win32Error> disk_space(std::string_view path);

//! A file open for sequential and positional reads; closed when dropped.
class ReadFile {
public:
    static std::expected<ReadFile, Win32Error> open(std::string_view path);
    ReadFile(ReadFile&& other) noexcept;
    ReadFile& operator=(ReadFile&& other) noexcept;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();
    //! Reads up to `size` bytes at the current position; 0 at the end.
    std::expected<std::size_t, Win32Error> read(char* buffer, std::size_t size);
    //! Reads up to `size` bytes at `offset`, looping until full or the end.
    std::expected<std::size_t, Win32Error> read_at(std::uint64_t offset, char* buffer, std::size_t size);
    std::uint64_t size() const { return size_; }

private:
    friend class OpenFolder;  // opens one relative to a folder's handle
    ReadFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
    std::uint64_t size_ = 0;
};

//! A file open for writing through a buffer of its own, created or truncated at open. Bytes
//! reach the system when the buffer fills or on flush(); sync() also forces them to the disk
//! (FlushFileBuffers). Dropping it closes the file without reporting what the close says:
//! call close() where a late write error matters.
class WriteFile {
public:
    static std::expected<WriteFile, Win32Error> create(std::string_view path, std::size_t buffer_bytes = 8192);
    WriteFile(WriteFile&& other) noexcept;
    WriteFile& operator=(WriteFile&& other) noexcept;
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    ~WriteFile();
    std::expected<void, Win32Error> write(std::string_view bytes);
    std::expected<void, Win32Error> flush();
    //! Flushes the buffer, then waits until the file's data is on the disk.
    std::expected<void, Win32Error> sync();
    //! Flushes, then gives the file the last-write time (the access time too) and the READONLY,
    //! HIDDEN and SYSTEM bits of `attributes` (others are ignored) through this handle, as
    //! CopyFile carries them over. Writes after it would move the time again.
    std::expected<void, Win32Error> set_times_and_attributes(FileTime last_write, std::uint32_t attributes);
    //! Flushes and closes; later calls do nothing.
    std::expected<void, Win32Error> close();

private:
    friend class OpenFolder;  // makes one new relative to a folder's handle
    WriteFile(std::intptr_t handle, std::size_t buffer_bytes);
    //! Writes all the bytes to the file itself, past the buffer.
    std::expected<void, Win32Error> write_through(std::string_view bytes);
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
    std::string buffer_;
    std::size_t capacity_ = 0;
};

//! A file open for appending (FILE_APPEND_DATA, shared for reading, writing and deleting),
//! created when missing: every write lands at the end as it is then. Closed when dropped.
class AppendFile {
public:
    //! Fault op "open" fails it with the given code.
    static std::expected<AppendFile, Win32Error> open(std::string_view path);
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();
    //! The file's last byte at this moment, nullopt when the file is empty.
    std::expected<std::optional<char>, Win32Error> last_byte();
    //! Appends all the bytes with one write call where the system allows (it loops only on a
    //! short write), so a concurrent appender cannot land inside them.
    std::expected<void, Win32Error> write(std::string_view bytes);

private:
    friend class OpenFolder;  // opens one relative to a folder's handle
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
};

//! A file opened for writing only when it did not exist (CreateFile with CREATE_NEW); closed when
//! dropped. For files that must never take over an existing one, such as backups.
//! Fault ops: "create" at open, "write" per write, "flush" per flush.
class NewFile {
public:
    //! 80 (ERROR_FILE_EXISTS) when the name exists, 3 when the folder is missing.
    static std::expected<NewFile, Win32Error> create(std::string_view path);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();
    //! Writes all bytes at the current end.
    std::expected<void, Win32Error> write(std::string_view bytes);
    //! FlushFileBuffers: the written bytes reach the disk before this returns.
    std::expected<void, Win32Error> flush();

private:
    NewFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
    std::string path_;  //!< the Windows path, for fault checks
};

// Walks.

struct WalkEntry {
    std::string path;   //!< the root joined with the names as listed
    std::string name;   //!< last component as listed ("" for a root given as a drive root)
    EntryKind kind = EntryKind::File;
    std::size_t depth = 0;                  //!< the root is 0, its children 1
    std::optional<FileMetadata> metadata;   //!< filled when WalkOptions::metadata is set
    std::optional<Win32Error> error;        //!< the folder could not be listed, or the entry read
};

enum class WalkControl { Continue, SkipFolder, Stop };

struct WalkOptions {
    std::size_t max_depth = SIZE_MAX;
    FollowLinks follow = FollowLinks::No;  //!< with Yes, links to folders are descended (loops are cut)
    bool metadata = false;                 //!< read each entry's metadata (without following links)
    bool sort_by_name = false;             //!< children in byte order of their names
    //! With metadata: off, the attribute bits kept apart from the entry's own mode (hidden,
    //! system, and a folder's read-only) are not read and read as clear, which saves a read per
    //! entry for a walk that looks at none of them; every other field is the same.
    bool stored_attributes = true;
    //! Folders are listed (and their metadata read) ahead on the data-parallel pool while the
    //! visitor runs on the calling thread. What the visitor sees, in what order, and what its
    //! answers do are those of the serial walk; only the reads happen earlier, so a visitor that
    //! changes the tree it walks leaves this off. An implementation may list serially.
    bool list_ahead = false;
};

//! Visits `root` (depth 0) and everything below it, parents before children. An entry with
//! `error` set stands for a folder that could not be listed or an entry that vanished; the walk
//! goes on. The visitor can skip a folder's contents or stop. Fails only when the root itself
//! cannot be read.
std::expected<void, Win32Error> walk(std::string_view root, const WalkOptions& options,
                                     const std::function<WalkControl(const WalkEntry&)>& visit);

//! Drops entries from a folder's listing before they are visited or descended into. Runs on the
//! data-parallel pool's threads: it must be safe to call from several threads at once.
using FolderFilter = std::function<void(std::vector<WalkEntry>& listing)>;

//! walk() with folders listed in parallel on the data-parallel pool (metadata, when asked, is
//! read there too); `visit` runs on the calling thread only. A folder's entries come after the
//! folder itself, folders in no fixed order. `filter` (may be empty) sees the root alone first:
//! dropping it yields nothing. Must not be called from a pool thread (it waits for the pool).
std::expected<void, Win32Error> walk_parallel(std::string_view root, const WalkOptions& options,
                                              const FolderFilter& filter,
                                              const std::function<WalkControl(const WalkEntry&)>& visit);

//! Expands a path pattern: `*` and `?` within a component match names case-sensitively, other
//! components are looked up as any path is. Matches come in name order, each a full path;
//! folders that cannot be listed give an error element. An empty or relative pattern fails with
//! a text saying why.
std::expected<std::vector<std::expected<std::string, Win32Error>>, std::string>
expand_path_pattern(std::string_view pattern);

}  // namespace tolvaskern::platform
