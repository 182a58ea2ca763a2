/*
 * Carries out Windows file operations on a Linux host and answers with Windows error codes. A
 * Windows path goes through resolve(), which first asks injected_fault() and then maps it to a
 * host path; a failing system call has its errno translated by win32_from_host_errno(). The hidden
 * and system flags, and a folder's read-only flag, are kept in an xattr, while a file's read-only
 * flag is its owner write bit. Deleting, renaming and overwriting test these flags and other
 * holders' locks here, because Linux itself would not refuse. The open-file classes own one
 * descriptor each, with -1 meaning none.
 */
#include "platform/fs.h"

#include "platform/drive_map.h"
#include "platform/linux/fs_host.h"
#include "platform/machine.h"
#include "platform/name_taken.h"
#include "platform/read_whole.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/try.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>   // for renameat2
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>    // for flock: another process's lock refuses deletion
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvaskern::platform {
namespace detail {

// `host_path` must be the path the failed call was given, since ENOENT is split by looking at its
// parent. Callers without a path pass "/", which makes ENOENT a missing file.
Win32Error win32_from_host_errno(int err, const std::string& host_path)
{
    switch (err) {
    case ENOENT: {
        // ENOENT does not tell a missing name from a missing folder, but Windows does. For
        // /srv/c/a/b.txt the folder /srv/c/a is tested: there, it is kFileNotFound; missing or no
        // folder, kPathNotFound.
        auto slash = host_path.find_last_of('/');
        std::string parent = slash == std::string::npos || slash == 0 ? "/" : host_path.substr(0, slash);
        struct stat st {};
        return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? win32::kFileNotFound
                                                                         : win32::kPathNotFound;
    }
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return win32::kAccessDenied;
    case EROFS: return win32::kWriteProtect;
    case ENOTEMPTY: return win32::kDirNotEmpty;
    case EEXIST: return win32::kAlreadyExists;
    case EBUSY:
    case ETXTBSY: return win32::kSharingViolation;
    case EWOULDBLOCK: return win32::kLockViolation;
    case ENOSPC:
    case EDQUOT: return win32::kDiskFull;
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    case EXDEV: return 17;    // ERROR_NOT_SAME_DEVICE
    case EINVAL: return win32::kInvalidParameter;
    case EMFILE:
    case ENFILE: return 4;    // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return win32::kNotEnoughMemory;
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case ENOTSUP: return win32::kNotSupported;
    case EIO: return 1117;    // ERROR_IO_DEVICE
    case EBADF: return win32::kInvalidHandle;
    default: return 31;       // ERROR_GEN_FAILURE
    }
}

std::expected<std::string, Win32Error> resolve(std::string_view op, std::string_view windows_path)
{
    // The fault is asked for before the path is mapped, so it also strikes paths that would not
    // map. `op` is the operation name it is looked up by.
    if (auto code = injected_fault(op, windows_path)) return std::unexpected(*code);
    return to_host_path(windows_path);
}

// Letters may come in any order and unknown ones are skipped: "SH" and "HS" both give hidden and
// system.
std::uint32_t attributes_from_xattr_text(std::string_view text)
{
    std::uint32_t bits = 0;
    for (char ch : text) {
        if (ch == 'H') bits |= file_attribute::kHidden;
        if (ch == 'S') bits |= file_attribute::kSystem;
        if (ch == 'R') bits |= file_attribute::kReadOnly;
    }
    return bits;
}

// Writes at most three letters, which fits the 16-byte buffers the readers use. No flags give an
// empty text; set_attributes() removes the xattr in that case.
std::string xattr_text_from_attributes(std::uint32_t attributes)
{
    std::string text;
    if (attributes & file_attribute::kHidden) text += 'H';
    if (attributes & file_attribute::kSystem) text += 'S';
    if (attributes & file_attribute::kReadOnly) text += 'R';
    return text;
}

EntryKind kind_from_mode(unsigned mode)
{
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// nullopt means the entry could not be asked, usually because it vanished after it was listed. In
// most listings the type is already there and no extra system call is made.
std::optional<EntryKind> listed_kind(int dirfd, const char* name, unsigned char type)
{
    switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: {
        // Some file systems leave the type out of the listing: ask for it.
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW a link would be listed as whatever it points to.
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return kind_from_mode(st.st_mode);
    }
    default: return EntryKind::Other;
    }
}

namespace {

FileTime to_file_time(const struct statx_timestamp& ts)
{
    // Seconds may be negative while the nanoseconds stay positive, so adding the two is right
    // before 1970 as well. The cast drops what is finer than FileTime can hold.
    return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
}

// getxattrat (Linux 6.13) reads relative to the folder's descriptor in one call, where the
// older way resolves a /proc path per entry. Headers may predate it, hence the raw call.
ssize_t getxattr_at(int dirfd, const std::string& name, char* value, std::size_t size)
{
    constexpr long kGetxattrat = 464;
    // The kernel reads this layout directly: a 64-bit buffer address, then size and flags of 32
    // bits each. Its size, 16 bytes, goes along as the last argument of the call.
    struct {
        std::uint64_t value;
        std::uint32_t size;
        std::uint32_t flags;
    } args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    // Shared by all threads, so the unknown call is not repeated for each entry. Relaxed order is
    // enough: a thread that misses the flag just makes one more failing call.
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed)) {
        // Set by hand so that xattr_bits() takes the same fallback as after a real refusal by the
        // kernel.
        errno = ENOSYS;
        return -1;
    }
    const long n = ::syscall(kGetxattrat, dirfd, name.c_str(), 0, kAttributeXattr, &args, sizeof args);
    if (n < 0 && errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
    return static_cast<ssize_t>(n);
}

// The xattr bits of an entry; 0 when it has none or the file system keeps no user xattrs.
std::uint32_t xattr_bits(int dirfd, const std::string& name, bool is_link)
{
    if (is_link) return 0;  // user xattrs are not allowed on links
    // A value longer than this makes the call fail with ERANGE, which counts as no bits at all.
    char value[16];
    ssize_t n;
    // With AT_FDCWD the name is a full host path; otherwise it is an entry of the open folder.
    if (dirfd == AT_FDCWD) {
        n = ::getxattr(name.c_str(), kAttributeXattr, value, sizeof value);
    } else {
        n = getxattr_at(dirfd, name, value, sizeof value);
        if (n < 0 && errno == ENOSYS) {
            // An older kernel: go through the folder's descriptor.
            std::string path = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
            n = ::getxattr(path.c_str(), kAttributeXattr, value, sizeof value);
        }
    }
    return n > 0 ? attributes_from_xattr_text(std::string_view(value, static_cast<std::size_t>(n))) : 0;
}

}  // namespace

// `name` is an entry of the folder `dirfd`, or a full host path when that is AT_FDCWD. Passing
// false for `stored_attributes` saves the xattr call; hidden and system, and a folder's read-only
// flag, are then missing from the result.
std::expected<FileMetadata, Win32Error> host_metadata(int dirfd, const std::string& name, FollowLinks follow,
                                                      bool stored_attributes)
{
    struct statx sx {};
    // AT_NO_AUTOMOUNT keeps a mere look at an automount point from mounting it.
    int flags = AT_NO_AUTOMOUNT | (follow == FollowLinks::No ? AT_SYMLINK_NOFOLLOW : 0);
    if (::statx(dirfd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        int err = errno;
        // The folder of a relative name is open and therefore there, so "/" serves as its parent
        // and a vanished entry becomes kFileNotFound.
        return std::unexpected(win32_from_host_errno(err, dirfd == AT_FDCWD ? name : std::string("/")));
    }
    FileMetadata m;
    m.kind = kind_from_mode(sx.stx_mode);
    // Sockets, pipes and device nodes have no Windows form: as far as callers know, nothing is there.
    if (m.kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    m.size = m.kind == EntryKind::Folder ? 0 : sx.stx_size;
    // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4096 bytes.
    m.allocated_size = sx.stx_blocks * 512;
    m.last_write_time = to_file_time(sx.stx_mtime);
    m.last_access_time = to_file_time(sx.stx_atime);
    // Not every file system records a birth time; the mask says whether this one did.
    m.creation_time = (sx.stx_mask & STATX_BTIME) ? to_file_time(sx.stx_btime) : m.last_write_time;
    m.file_id = sx.stx_ino;
    // The major number fills the upper half: device 8:1 gives 0x800000001, so two devices cannot
    // share an id.
    m.volume_id = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    m.link_count = sx.stx_nlink;

    std::uint32_t stored = stored_attributes ? xattr_bits(dirfd, name, m.kind == EntryKind::Link) : 0;
    switch (m.kind) {
    case EntryKind::File:
        // A read-only letter in a file's xattr is masked out, because the owner write bit below is
        // what decides for files.
        m.attributes = file_attribute::kArchive | (stored & (file_attribute::kHidden | file_attribute::kSystem));
        if (!(sx.stx_mode & S_IWUSR)) m.attributes |= file_attribute::kReadOnly;
        break;
    case EntryKind::Folder:
        m.attributes = file_attribute::kDirectory | stored;
        break;
    case EntryKind::Link: {
        m.reparse_tag = kReparseTagSymlink;
        m.attributes = file_attribute::kReparsePoint;
        m.size = 0;
        struct stat target {};
        // This call follows the link. A link to a folder carries the directory bit as on Windows;
        // a broken link fails here and goes without.
        if (::fstatat(dirfd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
            m.attributes |= file_attribute::kDirectory;
        break;
    }
    case EntryKind::Other:
        m.attributes = file_attribute::kNormal;
        break;
    }
    return m;
}

}  // namespace detail

using detail::resolve;
using detail::win32_from_host_errno;

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

// Closes its descriptor at the end of the scope. It cannot be copied, as two owners would close
// the same number twice. A failed open may be stored too: it tests false and is not closed.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Reads errno, so it must come right after the failing call; another call in between could
// overwrite the cause.
std::unexpected<Win32Error> host_error(const std::string& host_path)
{
    int err = errno;
    return std::unexpected(win32_from_host_errno(err, host_path));
}

struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
};
using Listing = std::unique_ptr<DIR, CloseDir>;

//! The folder opened for listing; a file where a folder was named answers 267, as Windows does.
std::expected<Listing, Win32Error> open_listing(std::string_view path)
{
    auto host = TRY(resolve("list", path));
    Listing dir(::opendir(host.c_str()));
    if (!dir) {
        // Saved before stat() can change it. ENOTDIR comes both for a file named as the folder and
        // for a file further up the path; only in the first case does stat() succeed and the
        // answer become kDirectory.
        int err = errno;
        struct stat st {};
        if (err == ENOTDIR && ::stat(host.c_str(), &st) == 0) return std::unexpected(win32::kDirectory);
        return std::unexpected(win32_from_host_errno(err, host));
    }
    return dir;
}

}  // namespace

namespace detail {

// 32 when another open file description holds a flock() on the file. Files we cannot open
// (no read permission as a normal user) are not tested: the delete itself decides then.
// Every file is asked itself: /proc/locks comes in pieces, so an entry slips past while others
// lock and unlock between two reads, and it hides a lock whose taker has exited or lives in
// another pid namespace.
std::optional<Win32Error> lock_conflict(int dirfd, const char* name)
{
    // O_NOFOLLOW keeps a link's target out of the test, and O_NONBLOCK keeps a pipe from holding
    // up the open.
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<Win32Error> result;
    // An exclusive request clashes with shared and exclusive locks alike, and LOCK_NB answers at
    // once instead of waiting. The lock belongs to this new open, so one held by this very process
    // through another open counts as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) result = win32::kSharingViolation;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return result;
}

}  // namespace detail

namespace {

using detail::lock_conflict;

// Reads through the descriptor, so the answer belongs to the folder that was opened even if its
// name has since moved.
std::uint32_t folder_xattr_bits(int fd)
{
    char value[16];
    ssize_t n = ::fgetxattr(fd, detail::kAttributeXattr, value, sizeof value);
    return n > 0 ? detail::attributes_from_xattr_text(std::string_view(value, static_cast<std::size_t>(n))) : 0;
}

// Goes by path and follows links. A missing xattr, a missing file and a file system without xattrs
// all give 0.
std::uint32_t path_xattr_bits(const std::string& host)
{
    char value[16];
    ssize_t n = ::getxattr(host.c_str(), detail::kAttributeXattr, value, sizeof value);
    return n > 0 ? detail::attributes_from_xattr_text(std::string_view(value, static_cast<std::size_t>(n))) : 0;
}

// Removes one non-folder entry of an open folder: the read-only and lock rules first.
std::expected<void, Win32Error> unlink_entry(int dirfd, const std::string& name, const struct stat& st,
                                             const std::string& host_for_errors)
{
    if (S_ISREG(st.st_mode)) {
        // Linux decides a deletion by the folder's permissions and ignores the file's own, so the
        // read-only rule has to be applied here. A read-only file that is a mount answers with the
        // mount code instead.
        if (!(st.st_mode & S_IWUSR))
            return std::unexpected(detail::is_mount_root(dirfd, name.c_str()) ? win32::kMountPointNotResolved : win32::kAccessDenied);
        if (auto conflict = lock_conflict(dirfd, name.c_str())) return std::unexpected(*conflict);
    } else if (!S_ISLNK(st.st_mode)) {
        return std::unexpected(win32::kFileNotFound);  // a socket, pipe or device: never deleted
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
        // A file mounted over the entry: left, and said so.
        if (errno == EBUSY) return std::unexpected(win32::kMountPointNotResolved);
        return host_error(host_for_errors);
    }
    return {};
}

// Needs an absolute path. "/a/b" gives "/a" and "b"; "/a" gives "/" and "a".
std::pair<std::string, std::string> split_host(const std::string& host)
{
    auto slash = host.find_last_of('/');
    if (slash == 0) return {"/", host.substr(1)};
    return {host.substr(0, slash), host.substr(slash + 1)};
}

// Removes everything inside the open folder `dirfd`; `windows_folder` names it for fault checks.
std::expected<void, Win32Error> remove_children(int dirfd, const std::string& windows_folder,
                                                const std::string& host_folder)
{
    // closedir() closes the descriptor it was built on, while `dirfd` is still needed for the
    // calls below. The duplicate shares the read position, so `dirfd` must not have been listed
    // before.
    int list_fd = ::dup(dirfd);
    if (list_fd < 0) return host_error(host_folder);
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(list_fd));
    if (!dir) {
        ::close(list_fd);
        return host_error(host_folder);
    }
    // The names are gathered first so that deleting does not disturb the listing, and so that no
    // listing stays open while the recursion goes deeper.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    dir.reset();

    for (const auto& name : names) {
        std::string windows_child = join_path(windows_folder, name);
        std::string host_child = host_folder == "/" ? "/" + name : host_folder + "/" + name;
        // Asked for each entry in turn. The first failure ends the walk, and what was deleted
        // before it stays deleted.
        if (auto code = injected_fault("delete", windows_child)) return std::unexpected(*code);
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: nothing left to remove
            return host_error(host_child);
        }
        if (!S_ISDIR(st.st_mode)) {
            auto removed = unlink_entry(dirfd, name, st, host_child);
            // kFileNotFound covers an entry that has vanished and a socket, pipe or device, which
            // is left in place. One left behind makes the removal of its folder answer
            // kDirNotEmpty.
            if (!removed && removed.error() != win32::kFileNotFound) return removed;
            continue;
        }
        // Should the name have become a link since the test above, O_NOFOLLOW makes the open fail
        // instead of leading the walk out of the tree.
        Fd child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return host_error(host_child);
        // A mounted volume is a link here, and one that cannot be removed: never entered.
        if (detail::is_open_mount_root(child.fd, dirfd)) return std::unexpected(win32::kMountPointNotResolved);
        // Tested before going in, so a read-only folder keeps its contents too.
        if (folder_xattr_bits(child.fd) & file_attribute::kReadOnly) return std::unexpected(win32::kAccessDenied);
        if (auto inner = remove_children(child.fd, windows_child, host_child); !inner) return inner;
        // The folder is empty by now. Finding it already gone is as good as removing it.
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return host_error(host_child);
    }
    return {};
}

}  // namespace

namespace detail {

// Empties the folder but leaves the folder itself and the descriptor to the caller.
// `windows_folder` is needed because faults are looked up by Windows path.
std::expected<void, Win32Error> remove_folder_contents(int dirfd, const std::string& windows_folder,
                                                       const std::string& host_folder)
{
    return remove_children(dirfd, windows_folder, host_folder);
}

bool folder_read_only(int fd) { return (folder_xattr_bits(fd) & file_attribute::kReadOnly) != 0; }

}  // namespace detail

namespace {

std::expected<void, Win32Error> write_all(int fd, std::string_view bytes, const std::string& host)
{
    // write() may take only part of the bytes: if 4 of 10 are taken, the next round offers the
    // other 6. An empty text makes no call at all.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return host_error(host);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Windows refuses to open a read-only file for writing, even for administrators.
std::expected<void, Win32Error> refuse_read_only_target(const std::string& host)
{
    struct stat st {};
    // A target that cannot be read passes, as it may simply not exist yet; the open that follows
    // creates it or reports the real error.
    if (::stat(host.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return std::unexpected(win32::kAccessDenied);
    // Tests the bit itself and not what the user may do, since root could write in spite of it.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return std::unexpected(win32::kAccessDenied);
    return {};
}

// `flags` is O_TRUNC for write_file() and O_APPEND for append_file(). The file is changed in
// place, so a failure halfway leaves what was written so far; replace_file() avoids that.
std::expected<void, Win32Error> write_with_flags(std::string_view path, std::string_view bytes, int flags)
{
    auto host = TRY(resolve("write", path));
    TRY(refuse_read_only_target(host));
    Fd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (!fd) return host_error(host);
    return write_all(fd.fd, bytes, host);
}

// Counts staging files across all threads; together with the process id it makes their names
// differ.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::expected<FileMetadata, Win32Error> file_metadata(std::string_view path, FollowLinks follow)
{
    auto host = TRY(resolve("metadata", path));
    return detail::host_metadata(AT_FDCWD, host, follow);
}

bool name_taken(std::string_view path)
{
    // A path that cannot be resolved, an injected fault included, reads as not taken.
    auto host = resolve("metadata", path);
    if (!host) return false;
    struct stat st {};
    // lstat() makes a broken link count as taken, and also a socket or device, which
    // file_metadata() reports as missing.
    return ::lstat(host->c_str(), &st) == 0;
}

std::expected<std::vector<FolderEntry>, Win32Error> list_folder(std::string_view path)
{
    auto dir = TRY(open_listing(path));
    std::vector<FolderEntry> entries;
    // Belongs to the listing, which closes it; it must not be closed here.
    int dir_fd = ::dirfd(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto kind = detail::listed_kind(dir_fd, entry->d_name, entry->d_type);
        // Vanished since it was listed, or a socket, pipe or device: not shown.
        if (!kind || *kind == EntryKind::Other) continue;
        entries.push_back({std::string(name), *kind});
    }
    return entries;
}

std::expected<std::vector<SizedFolderEntry>, Win32Error> list_folder_sized(std::string_view path)
{
    auto dir = TRY(open_listing(path));
    std::vector<SizedFolderEntry> entries;
    int dir_fd = ::dirfd(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Unlike list_folder(), this keeps sockets, pipes and devices, with kind Other and size 0.
        // Folders and links have size 0 as well.
        SizedFolderEntry out{std::string(name), EntryKind::Other, 0};
        switch (entry->d_type) {
        case DT_DIR: out.kind = EntryKind::Folder; break;
        case DT_LNK: out.kind = EntryKind::Link; break;
        case DT_REG:
        case DT_UNKNOWN: {
            // The length (and, for some file systems, the type) needs one stat of the entry.
            struct stat st {};
            // Inside the switch, this continues the loop over the folder, so the entry is left
            // out.
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
            out.kind = detail::kind_from_mode(st.st_mode);
            if (out.kind == EntryKind::File) out.size = static_cast<std::uint64_t>(st.st_size);
            break;
        }
        default: break;
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

std::expected<std::uint32_t, Win32Error> get_attributes(std::string_view path)
{
    auto host = TRY(resolve("attributes", path));
    // Not following makes a link answer with its own reparse attributes instead of its target's.
    auto m = TRY(detail::host_metadata(AT_FDCWD, host, FollowLinks::No));
    return m.attributes;
}

namespace {

// READONLY of a file is its owner write bit; the other bits of its mode stay as they are.
mode_t mode_with_read_only(mode_t mode, std::uint32_t attributes)
{
    // 0664 becomes 0464 when read-only is set and 0664 again when it is cleared.
    return (attributes & file_attribute::kReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
}

// A time given to both the access and the last-write time, as SetFileTime is given it here.
struct timespec host_time(FileTime time)
{
    auto since_epoch = time.time_since_epoch();
    // floor() and not a plain cast, because tv_nsec must lie between 0 and 999,999,999: half a
    // second before 1970 becomes -1 second and 500,000,000 nanoseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    return ts;
}

}  // namespace

std::expected<void, Win32Error> set_attributes(std::string_view path, std::uint32_t attributes)
{
    auto host = TRY(resolve("attributes", path));
    auto m = TRY(detail::host_metadata(AT_FDCWD, host, FollowLinks::No));
    if (m.kind == EntryKind::Link) return {};  // a link carries no attributes of its own here
    constexpr std::uint32_t kKept = file_attribute::kReadOnly | file_attribute::kHidden | file_attribute::kSystem;
    // Other bits, such as archive or directory, are dropped without an error, so a caller can pass
    // back what get_attributes() gave.
    attributes &= kKept;

    // The flags part ways here: hidden and system go to the xattr for files and folders alike,
    // read-only to the mode for a file and to the xattr for a folder.
    std::uint32_t stored_bits = attributes & (file_attribute::kHidden | file_attribute::kSystem);
    if (m.kind == EntryKind::File) {
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) return host_error(host);
        // Masks off the file type, which chmod() does not take, and keeps the permission and
        // set-id bits.
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = mode_with_read_only(mode, attributes);
        if (wanted != mode && ::chmod(host.c_str(), wanted) != 0) return host_error(host);
    } else {
        stored_bits |= attributes & file_attribute::kReadOnly;  // a folder's read-only flag lives in the xattr
    }

    std::uint32_t current = path_xattr_bits(host);
    // Nothing is written when nothing changes. Where the file system has no user xattrs the
    // current bits read as 0, so clearing flags still succeeds there.
    if (current == stored_bits) return {};
    if (stored_bits == 0) {
        // ENODATA means the xattr was already gone, which is the wanted state.
        if (::removexattr(host.c_str(), detail::kAttributeXattr) != 0 && errno != ENODATA) return host_error(host);
        return {};
    }
    auto text = detail::xattr_text_from_attributes(stored_bits);
    if (::setxattr(host.c_str(), detail::kAttributeXattr, text.data(), text.size(), 0) != 0) return host_error(host);
    return {};
}

std::expected<void, Win32Error> remove_file(std::string_view path)
{
    auto host = TRY(resolve("delete", path));
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return host_error(host);
    if (S_ISDIR(st.st_mode)) return std::unexpected(win32::kAccessDenied);  // DeleteFile on a folder
    // unlink_entry() works from an open folder, as the tree walk does, so the parent is opened and
    // the last name removed from it.
    auto [parent, name] = split_host(host);
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return host_error(host);
    auto removed = unlink_entry(dir.fd, name, st, host);
    if (removed) LOG_DEBUG(kTarget, "deleted {}", path);
    return removed;
}

std::expected<void, Win32Error> remove_folder(std::string_view path)
{
    auto host = TRY(resolve("delete", path));
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return host_error(host);
    // The link's target is not looked at, so a link to a file is removed here too.
    if (S_ISLNK(st.st_mode)) {
        // RemoveDirectory on a directory link removes the link.
        if (::unlink(host.c_str()) != 0) return host_error(host);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(win32::kDirectory);
    if (path_xattr_bits(host) & file_attribute::kReadOnly) return std::unexpected(win32::kAccessDenied);
    if (::rmdir(host.c_str()) != 0) {
        // rmdir() may report a folder that still has entries as EEXIST, which the general table
        // would turn into kAlreadyExists.
        if (errno == EEXIST) return std::unexpected(win32::kDirNotEmpty);
        return host_error(host);
    }
    return {};
}

std::expected<void, Win32Error> remove_tree(std::string_view path)
{
    auto host = TRY(resolve("delete", path));
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return host_error(host);
    // A link is not a folder to lstat(), so the link alone goes and the tree behind it stays.
    // remove_file() resolves the path again and so asks for the "delete" fault a second time.
    if (!S_ISDIR(st.st_mode)) return remove_file(path);
    {
        Fd dir(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return host_error(host);
        if (folder_xattr_bits(dir.fd) & file_attribute::kReadOnly) return std::unexpected(win32::kAccessDenied);
        // rmdir() takes only an empty folder, so the contents go first. On an error the function
        // returns here with the rest of the tree still in place.
        TRY(remove_children(dir.fd, std::string(path), host));
    }
    if (::rmdir(host.c_str()) != 0) return host_error(host);
    LOG_DEBUG(kTarget, "deleted tree {}", path);
    return {};
}

std::expected<void, Win32Error> rename_path(std::string_view from, std::string_view to, ReplaceExisting replace)
{
    auto host_from = TRY(resolve("rename", from));
    auto host_to = TRY(resolve("rename", to));
    struct stat st {};
    if (::lstat(host_from.c_str(), &st) != 0) return host_error(host_from);
    // Linux renames a locked file without complaint, so the lock is asked about here. If the
    // parent cannot be opened the test is skipped and the rename itself decides.
    if (S_ISREG(st.st_mode)) {
        auto [parent, name] = split_host(host_from);
        Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir)
            if (auto conflict = lock_conflict(dir.fd, name.c_str())) return std::unexpected(*conflict);
    }
    struct stat target {};
    bool target_exists = ::lstat(host_to.c_str(), &target) == 0;
    // Renaming a name onto itself in another letter case is a plain rename on Windows.
    bool same_entry = target_exists && target.st_ino == st.st_ino && target.st_dev == st.st_dev;
    if (target_exists && !same_entry) {
        if (replace == ReplaceExisting::No) return std::unexpected(win32::kAlreadyExists);
        // A folder in the way is refused even with ReplaceExisting::Yes; of the rest, a read-only
        // file is refused too.
        if (S_ISDIR(target.st_mode)) return std::unexpected(win32::kAccessDenied);
        if (S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR)) return std::unexpected(win32::kAccessDenied);
    }
    if (same_entry) {
        // The lookup found the source under the new spelling: rename to the spelling asked for.
        auto parent = split_host(host_to).first;
        // Renaming C:\a.txt to C:\A.txt finds a.txt for both names, and renaming a path to itself
        // would do nothing. Replacing the last name gives .../A.txt as the goal.
        host_to = (parent == "/" ? "" : parent) + "/" + path_file_name(to);
    }
    // The kernel then also refuses a target that appeared after the test above. For a mere change
    // of case the flag is dropped, as a host folder that ignores case would find the new name
    // already there.
    int flags = replace == ReplaceExisting::No && !same_entry ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), static_cast<unsigned>(flags)) != 0) {
        if (errno == EEXIST) return std::unexpected(win32::kAlreadyExists);
        // The source was seen a moment ago, so ENOENT is put down to the destination: with its
        // folder missing the answer becomes kPathNotFound.
        return host_error(errno == ENOENT ? host_to : host_from);
    }
    return {};
}

namespace {

// Opens for reading without blocking on a pipe: sockets, pipes and devices answer 2, as a
// Windows machine has none of them.
int open_for_read(const std::string& host)
{
    // Without O_NONBLOCK, opening a pipe nobody writes to would wait; the flag is taken off again
    // below, once the kind is known.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENXIO) errno = ENOENT;  // a socket
        return -1;
    }
    struct stat st {};
    // Folders pass on purpose: callers tell them apart and answer kAccessDenied, not a missing
    // file.
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        // Set after close(), which could change it, because the callers build their error from
        // errno.
        errno = ENOENT;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::expected<void, Win32Error> copy_file(std::string_view from, std::string_view to, ReplaceExisting replace)
{
    auto host_from = TRY(resolve("copy", from));
    auto host_to = TRY(resolve("copy", to));
    Fd in(open_for_read(host_from));
    if (!in) return host_error(host_from);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return host_error(host_from);
    if (S_ISDIR(st.st_mode)) return std::unexpected(win32::kAccessDenied);
    struct stat existing {};
    if (::stat(host_to.c_str(), &existing) == 0) {
        if (replace == ReplaceExisting::No) return std::unexpected(win32::kFileExists);
        TRY(refuse_read_only_target(host_to));
        // Must come before the open below, whose O_TRUNC would empty the source if both names lead
        // to one file.
        if (existing.st_ino == st.st_ino && existing.st_dev == st.st_dev) return std::unexpected(win32::kSharingViolation);
    }
    Fd out(::open(host_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return host_error(host_to);
    // Copies in pieces of 64 KiB, so memory use does not grow with the file.
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return host_error(host_from);
        }
        if (n == 0) break;
        // read() may return less than the buffer holds; only the bytes of this round are passed
        // on.
        TRY(write_all(out.fd, std::string_view(buffer, static_cast<std::size_t>(n)), host_to));
    }
    // CopyFile carries the attributes and the last-write time over.
    ::fchmod(out.fd, st.st_mode & 07777);
    // Set after the last write, since a write would move the time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    char value[16];
    ssize_t n = ::fgetxattr(in.fd, detail::kAttributeXattr, value, sizeof value);
    if (n > 0) ::fsetxattr(out.fd, detail::kAttributeXattr, value, static_cast<std::size_t>(n), 0);
    return {};
}

std::expected<std::string, Win32Error> read_file(std::string_view path, std::uint64_t max_bytes)
{
    auto file = TRY(ReadFile::open(path));
    return read_whole(file, max_bytes);
}

std::expected<std::string, Win32Error> read_file(std::string_view path) { return read_file(path, kReadFileCeiling); }

std::expected<void, Win32Error> write_file(std::string_view path, std::string_view bytes)
{
    return write_with_flags(path, bytes, O_TRUNC);
}

std::expected<void, Win32Error> append_file(std::string_view path, std::string_view bytes)
{
    // With O_APPEND the system moves to the current end at each write, so text another process
    // added meanwhile is not overwritten.
    return write_with_flags(path, bytes, O_APPEND);
}

namespace {

// Writes the bytes to a staging file beside the target, under a name no other writer (thread
// or process) can pick, flushed to disk. The caller renames it into place or removes it.
std::expected<std::string, Win32Error> stage_beside(const std::string& host, std::string_view bytes,
                                                    bool keep_old_permissions)
{
    auto [parent, name] = split_host(host);
    // Staged in the target's own folder because a rename works only within one file system. For
    // /srv/c/a.txt, process 42 and counter 3 the name is /srv/c/.a.txt.42.3.tmp.
    std::string temp = (parent == "/" ? "" : parent) + "/." + name + "." + std::to_string(::getpid()) + "." +
                       std::to_string(temp_counter.fetch_add(1)) + ".tmp";
    // O_EXCL refuses a file left over under the same name instead of writing into it.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return host_error(temp);
    auto written = write_all(fd.fd, bytes, temp);
    struct stat old {};
    // A target that does not exist is no error: the new file then keeps the permissions it was
    // made with.
    if (written && keep_old_permissions && ::stat(host.c_str(), &old) == 0) {
        // Keep the permissions and attributes the old file had.
        ::fchmod(fd.fd, old.st_mode & 07777);
        char value[16];
        ssize_t n = ::getxattr(host.c_str(), detail::kAttributeXattr, value, sizeof value);
        if (n > 0) ::fsetxattr(fd.fd, detail::kAttributeXattr, value, static_cast<std::size_t>(n), 0);
    }
    // The data must be on disk before the rename: otherwise a crash could leave the final name
    // pointing at incomplete contents.
    if (written && ::fsync(fd.fd) != 0) written = host_error(temp);
    if (!written) {
        ::unlink(temp.c_str());
        return std::unexpected(written.error());
    }
    return temp;
}

}  // namespace

// Readers find either the old contents or the new ones in full, because the target changes only by
// the final rename.
std::expected<void, Win32Error> replace_file(std::string_view path, std::string_view bytes)
{
    auto host = TRY(resolve("write", path));
    // A rename needs no write access to the old file, so without this test a read-only file would
    // be replaced.
    TRY(refuse_read_only_target(host));
    auto temp = TRY(stage_beside(host, bytes, true));
    if (::rename(temp.c_str(), host.c_str()) != 0) {
        // Built before unlink(), which may change errno.
        auto error = host_error(host);
        ::unlink(temp.c_str());
        return error;
    }
    return {};
}

std::expected<void, Win32Error> write_new_file(std::string_view path, std::string_view bytes)
{
    auto host = TRY(resolve("write", path));
    auto temp = TRY(stage_beside(host, bytes, false));
    // Testing for an existing file and taking the name are one step here, so of two writers only
    // one gets it. The loser's staging file is removed.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        if (error == EEXIST) return std::unexpected(win32::kFileExists);
        // Put back because host_error() reads errno and unlink() may have changed it.
        errno = error;
        return host_error(host);
    }
    return {};
}

std::expected<void, Win32Error> write_owner_only_file(std::string_view path, std::string_view bytes)
{
    auto host = TRY(resolve("create", path));
    TRY(refuse_read_only_target(host));
    // The mode given here counts only for a file that is created by this call.
    Fd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return host_error(host);
    // An existing file keeps its mode through O_CREAT: narrow it before any byte is written.
    if (::fchmod(fd.fd, 0600) != 0) return host_error(host);
    // An injected write fault strikes as a full disk does: the file is there, empty.
    if (auto code = injected_fault("write", path)) return std::unexpected(*code);
    TRY(write_all(fd.fd, bytes, host));
    // Success is reported only after the system has flushed the contents to disk.
    if (::fsync(fd.fd) != 0) return host_error(host);
    return {};
}

namespace {

// The host folder behind the root of the drive `path` lies on, when it is there. Windows never
// makes a volume: a drive whose root folder is missing (an unplugged stick whose letter stays
// listed) is not ready, 21, as drive_info() reports it.
std::expected<std::string, Win32Error> ready_root_of(std::string_view path)
{
    auto parsed = parse_path(path);
    // A path without a drive letter and a letter the profile does not list both answer
    // kPathNotFound.
    auto drive = parsed.drive ? find_drive(*parsed.drive) : std::nullopt;
    if (!drive) return std::unexpected(win32::kPathNotFound);
    // Trimmed in the same way as in to_host_path(), so that create_folders() can compare the
    // lengths of the two paths.
    std::string root = drive->root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(win32::kNotReady);
    return root;
}

}  // namespace

std::expected<void, Win32Error> create_folder(std::string_view path)
{
    auto host = TRY(resolve("create", path));
    // A missing drive root is an unplugged volume, never a folder to make.
    TRY(ready_root_of(path));
    // Makes one level only: a missing parent gives kPathNotFound, an existing folder
    // kAlreadyExists.
    if (::mkdir(host.c_str(), 0777) != 0) return host_error(host);
    return {};
}

std::expected<void, Win32Error> create_folders(std::string_view path, FolderAccess access)
{
    auto host = TRY(resolve("create", path));
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) {
        // An existing folder is success whatever its mode: `access` is not applied to it.
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(win32::kAlreadyExists);
    }
    // Create from the first missing level down, never above the drive's root: a drive whose
    // root folder is gone (the stick out, its letter still listed) is not ready, and making the
    // root again would put the program's files where the stick's belong.
    const std::string root = TRY(ready_root_of(path));
    std::vector<std::string> missing;
    std::string current = host;
    // Collects the missing levels from the bottom up. If only /srv/c/a exists, /srv/c/a/b/c adds
    // a/b/c and then a/b. When a level is found, `st` describes it for the tests below.
    while (current.size() > root.size() && ::stat(current.c_str(), &st) != 0) {
        missing.push_back(current);
        current = split_host(current).first;
    }
    // At the root the loop stops without asking about it, so it is looked at here; that also fills
    // `st`.
    if (current.size() <= root.size() && ::stat(current.c_str(), &st) != 0) return std::unexpected(win32::kNotReady);
    // The deepest existing level is a file, so nothing can be made below it.
    if (!S_ISDIR(st.st_mode)) return std::unexpected(win32::kPathNotFound);
    // In reverse, parents come before their children.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // OwnerOnly applies to each level made here, not to those already there. EEXIST means
        // someone else made the folder meanwhile, which serves as well.
        if (::mkdir(it->c_str(), access == FolderAccess::OwnerOnly ? 0700 : 0777) != 0 && errno != EEXIST) return host_error(*it);
    }
    return {};
}

std::expected<void, Win32Error> set_last_write_time(std::string_view path, FileTime time)
{
    auto host = TRY(resolve("write", path));
    const struct timespec ts = host_time(time);
    // The access time is set to the same moment. The call follows links, so a link's target gets
    // the times.
    struct timespec times[2] = {ts, ts};
    if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return host_error(host);
    return {};
}

std::expected<std::string, Win32Error> final_path(std::string_view path)
{
    auto host = TRY(resolve("metadata", path));
    char resolved[PATH_MAX];
    // realpath() follows each link and needs every part of the path to exist.
    if (!::realpath(host.c_str(), resolved)) return host_error(host);
    auto windows = to_windows_path(resolved);
    // A link may lead out of all the drives, to a place that has no Windows name.
    if (!windows) return std::unexpected(win32::kPathNotFound);
    return *windows;
}

std::expected<std::string, Win32Error> read_link_target(std::string_view path)
{
    auto host = TRY(resolve("metadata", path));
    std::string target(PATH_MAX, '\0');
    // readlink() adds no terminator and returns the length, which is why the text is cut to size
    // below.
    const ssize_t length = ::readlink(host.c_str(), target.data(), target.size());
    if (length < 0) {
        // EINVAL is how readlink() says that the entry exists but is no link.
        if (errno == EINVAL) return std::unexpected(win32::kNotAReparsePoint);
        return host_error(host);
    }
    target.resize(static_cast<std::size_t>(length));
    // An absolute target is a host path and has to be mapped to a drive. A relative one only has
    // its slashes turned: "../x/y" becomes "..\x\y".
    if (!target.empty() && target.front() == '/') {
        auto windows = to_windows_path(target);
        if (!windows) return std::unexpected(win32::kPathNotFound);
        return *windows;
    }
    std::replace(target.begin(), target.end(), '/', '\\');
    return target;
}

std::expected<SpaceInfo, Win32Error> disk_space(std::string_view path)
{
    auto host = TRY(resolve("metadata", path));
    struct statfs st {};
    // Asks about the path itself, so it has to exist.
    if (::statfs(host.c_str(), &st) != 0) return host_error(host);
    SpaceInfo info;
    info.cluster_size = static_cast<std::uint32_t>(st.f_bsize);
    auto letter = path_drive_letter(path);
    auto drive = letter ? find_drive(*letter) : std::nullopt;
    if (!drive) return std::unexpected(win32::kPathNotFound);
    // The figures the profile leaves open are measured at the path, not at the drive's root, which
    // matters when another volume is mounted below the root.
    auto capacity = TRY(drive_capacity(*drive, host));
    info.total_bytes = capacity.total_bytes;
    info.free_bytes = capacity.free_bytes;
    info.total_free_bytes = capacity.total_free_bytes;
    if (drive->cluster_size) info.cluster_size = drive->cluster_size;
    return info;
}

std::expected<ReadFile, Win32Error> ReadFile::open(std::string_view path)
{
    // Opening passes two fault checks, "open" here and "read" in resolve().
    if (auto code = injected_fault("open", path)) return std::unexpected(*code);
    auto host = TRY(resolve("read", path));
    int fd = open_for_read(host);
    if (fd < 0) return host_error(host);
    struct stat st {};
    // open_for_read() lets folders through; opening one as a file is access denied on Windows.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(win32::kAccessDenied);
    }
    // The size is that of the moment of opening and does not follow a file that grows.
    return ReadFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, so its destructor does not close the descriptor this object now
// owns.
ReadFile::ReadFile(ReadFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept
{
    // Without this test, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadFile::~ReadFile()
{
    if (handle_ >= 0) ::close(handle_);
}

// May return fewer bytes than asked for; 0 means the end of the file, or a `size` of 0.
std::expected<std::size_t, Win32Error> ReadFile::read(char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t n = ::read(handle_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(win32_from_host_errno(errno, "/"));
    }
}

std::expected<WriteFile, Win32Error> WriteFile::create(std::string_view path, std::size_t buffer_bytes)
{
    if (auto code = injected_fault("create", path)) return std::unexpected(*code);
    auto host = TRY(resolve("write", path));
    TRY(refuse_read_only_target(host));
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return host_error(host);
    // A buffer size of 0 is raised to 1, so the capacity is not zero.
    return WriteFile(fd, buffer_bytes == 0 ? 1 : buffer_bytes);
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept
{
    if (this != &other) {
        // The descriptor being replaced is closed without a flush; call close() on this object
        // first if its buffered bytes matter.
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        buffer_ = std::move(other.buffer_);
        capacity_ = other.capacity_;
    }
    return *this;
}

// Does not flush: bytes still in the buffer are dropped. Call close() to have them written and to
// learn of errors.
WriteFile::~WriteFile()
{
    if (handle_ >= 0) ::close(handle_);
}

std::expected<void, Win32Error> WriteFile::write_through(std::string_view bytes)
{
    // Goes straight to the descriptor and ignores the buffer, so earlier buffered bytes must be
    // flushed first to keep the order.
    return write_all(static_cast<int>(handle_), bytes, "/");
}

std::expected<void, Win32Error> WriteFile::sync()
{
    // fsync() covers only what the system has been given, so the buffer has to be emptied first.
    TRY(flush());
    if (::fsync(handle_) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    return {};
}

std::expected<void, Win32Error> WriteFile::set_times_and_attributes(FileTime last_write, std::uint32_t attributes)
{
    TRY(flush());  // a later write would move the time again
    const int fd = static_cast<int>(handle_);
    const struct timespec ts = host_time(last_write);
    struct timespec times[2] = {ts, ts};
    // Changing the xattr and the mode afterwards does not move the last-write time, so it can be
    // set first.
    if (::futimens(fd, times) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    const std::uint32_t stored_bits = attributes & (file_attribute::kHidden | file_attribute::kSystem);
    // With neither flag wanted, an xattr left on the file is removed; one that was not there is no
    // error.
    if (stored_bits != 0) {
        auto text = detail::xattr_text_from_attributes(stored_bits);
        if (::fsetxattr(fd, detail::kAttributeXattr, text.data(), text.size(), 0) != 0)
            return std::unexpected(win32_from_host_errno(errno, "/"));
    } else if (::fremovexattr(fd, detail::kAttributeXattr) != 0 && errno != ENODATA) {
        return std::unexpected(win32_from_host_errno(errno, "/"));
    }
    // READONLY last: the file's own mode (0600 for one made for its owner alone) keeps its other bits.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = mode_with_read_only(mode, attributes);
    // Setting a user xattr needs write permission on the file, which a normal user would lose
    // here; this is why the mode comes after it.
    if (wanted != mode && ::fchmod(fd, wanted) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    return {};
}

std::expected<void, Win32Error> WriteFile::close()
{
    // A second close() does nothing and succeeds.
    if (handle_ < 0) return {};
    auto flushed = flush();
    // Cleared before the call, so the destructor does not close the number again, even when
    // close() fails.
    int fd = std::exchange(handle_, -1);
    // The flush error came first and is the one reported; an error from close() shows only when
    // the flush went well.
    if (::close(fd) != 0 && flushed) return std::unexpected(win32_from_host_errno(errno, "/"));
    return flushed;
}

// Keeps asking until the buffer is full or the file ends, so a smaller count means the end: offset
// 6 and size 8 in a 10-byte file give 4. pread() leaves the position of read() alone.
std::expected<std::size_t, Win32Error> ReadFile::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(handle_, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(win32_from_host_errno(errno, "/"));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<AppendFile, Win32Error> AppendFile::open(std::string_view path)
{
    if (auto code = injected_fault("open", path)) return std::unexpected(*code);
    auto host = TRY(resolve("write", path));
    TRY(refuse_read_only_target(host));
    // Opened for reading as well, because last_byte() reads through the same descriptor.
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return host_error(host);
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept
{
    // Moving onto itself must leave the descriptor open.
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

AppendFile::~AppendFile()
{
    if (handle_ >= 0) ::close(handle_);
}

// An empty result means an empty file. For a 5-byte file the byte at offset 4 is read; reading
// does not affect where write() adds, as O_APPEND goes to the end.
std::expected<std::optional<char>, Win32Error> AppendFile::last_byte()
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    if (st.st_size == 0) return std::optional<char>();
    char byte = 0;
    for (;;) {
        ssize_t n = ::pread(handle_, &byte, 1, st.st_size - 1);
        if (n == 1) return std::optional<char>(byte);
        if (n == 0) return std::optional<char>();  // truncated meanwhile
        if (errno != EINTR) return std::unexpected(win32_from_host_errno(errno, "/"));
    }
}

std::expected<void, Win32Error> AppendFile::write(std::string_view bytes)
{
    // Unbuffered: when this returns without an error, the system has all the bytes, though not
    // necessarily the disk.
    return write_all(handle_, bytes, "/");
}

std::expected<NewFile, Win32Error> NewFile::create(std::string_view path)
{
    auto host = TRY(resolve("create", path));
    // O_EXCL makes the system refuse an existing name, even a broken link, so nothing already
    // there is opened.
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return std::unexpected(win32::kFileExists);  // CREATE_NEW's code
        return host_error(host);
    }
    // The Windows path is kept because write() and flush() look up their faults by it.
    return NewFile(fd, std::string(path));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        // The path moves with the descriptor, or later faults would be looked up under the wrong
        // file.
        path_ = std::move(other.path_);
    }
    return *this;
}

NewFile::~NewFile()
{
    if (handle_ >= 0) ::close(handle_);
}

std::expected<void, Win32Error> NewFile::write(std::string_view bytes)
{
    // Asked before the write, so an injected fault leaves the file without any of these bytes.
    if (auto code = injected_fault("write", path_)) return std::unexpected(*code);
    return write_all(handle_, bytes, "/");
}

std::expected<void, Win32Error> NewFile::flush()
{
    if (auto code = injected_fault("flush", path_)) return std::unexpected(*code);
    // No buffer is held here, so flushing means having the system put the file on disk.
    if (::fsync(handle_) != 0) return std::unexpected(win32_from_host_errno(errno, "/"));
    return {};
}

}  // namespace tolvaskern::platform
