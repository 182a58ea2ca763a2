/*
 * Works on a folder through an open descriptor, so that listing, reading, creating, renaming and
 * deleting act on the folder that was opened, even if its path is renamed or replaced later. An
 * OpenFolder carries three texts beside the handle: the Windows path as asked for, the host path,
 * and the Windows path where the handle really is. Names are looked up relative to the handle
 * without following links, apart from leads_to(), whose job is to follow. hold_path() and
 * hold_for_tool() walk down from the drive's root by the third text and check that they arrive at
 * this same folder.
 */
#include "platform/open_folder.h"

#include "platform/drive_map.h"
#include "platform/linux/fs_host.h"
#include "platform/machine.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/try.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvaskern::platform {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::fs";

// A fault the machine profile injects on one entry; the entry's path is only spelled out when
// the profile has faults at all.
std::optional<Win32Error> entry_fault(bool faults, std::string_view op, const std::string& folder, std::string_view name)
{
    if (!faults) return std::nullopt;
    return injected_fault(op, join_path(folder, name));
}

// The root is the one host folder that already ends in a slash, so it is joined without another:
// "/" and "etc" give "/etc", not "//etc".
std::string host_child(const std::string& host, std::string_view name)
{
    return host == "/" ? "/" + std::string(name) : host + "/" + std::string(name);
}

// The names in the open folder `fd`, "." and ".." left out.
std::expected<std::vector<std::pair<std::string, unsigned char>>, Win32Error> read_names(int fd, const std::string& host)
{
    // closedir() also closes the descriptor under the stream, so the stream gets a duplicate and
    // the folder's own handle stays open for later calls.
    int list_fd = ::dup(fd);
    if (list_fd < 0) return std::unexpected(detail::win32_from_host_errno(errno, host));
    struct CloseDir {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(list_fd));
    // fdopendir() takes over the descriptor only when it succeeds. On failure the duplicate is
    // still ours to close, and errno is saved first because close() may overwrite it.
    if (!dir) {
        int err = errno;
        ::close(list_fd);
        return std::unexpected(detail::win32_from_host_errno(err, host));
    }
    ::rewinddir(dir.get());  // the duplicate shares the offset of earlier listings
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // The type may be DT_UNKNOWN where the file system does not report it; a caller that needs
        // the kind must then look at the entry itself, as list() does.
        if (name != "." && name != "..") names.emplace_back(std::string(name), entry->d_type);
    }
    return names;
}

// The folder `name` under `dirfd`, opened without following a link.
std::expected<int, Win32Error> open_folder_at(int dirfd, const std::string& name, const std::string& host)
{
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    int err = errno;
    struct stat st {};
    // The errno of the failed open does not reliably tell a link from a plain file, so the entry
    // is looked at again. This second look only picks the error code; no descriptor is handed out
    // on its word.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return std::unexpected(win32::kStoppedOnSymlink);
        if (!S_ISDIR(st.st_mode)) return std::unexpected(win32::kDirectory);
    }
    return std::unexpected(err == ELOOP ? win32::kStoppedOnSymlink : detail::win32_from_host_errno(err, host));
}

// 448 when the folder open as `fd` (at `host`) is open to others; logged with why.
std::expected<void, Win32Error> closed_to_others(int fd, const std::string& host)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(detail::win32_from_host_errno(errno, host));
    if (auto why = detail::open_to_others(st)) {
        LOG_WARN(kTarget, "no tool is handed a path through {}: another account could redirect it ({})", host, *why);
        return std::unexpected(win32::kUntrustedMountPoint);
    }
    return {};
}

// Closes its descriptor on every way out; -1 means it holds none. Hand a descriptor on by swapping
// the numbers, since a copy of the struct would close the same one twice.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The host folders from "/" down to the drive's root `root_host`, each reached without following
// a link, closed to others, the last the folder open as `root_fd`: the tool reaches the drive by
// that text.
std::expected<void, Win32Error> host_way_closed(const std::string& root_host, int root_fd)
{
    Descriptor current{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (current.fd < 0) return std::unexpected(detail::win32_from_host_errno(errno, "/"));
    std::string host = "/";
    if (auto closed = closed_to_others(current.fd, host); !closed) return closed;
    std::size_t start = 0;
    // Splits the text at its slashes: "/srv/win" gives "", "srv" and "win", and the empty part is
    // skipped, as a doubled slash or a "." would be. For a root of "/" no part remains, and only
    // "/" itself has been checked.
    while (start < root_host.size()) {
        std::size_t end = root_host.find('/', start);
        if (end == std::string::npos) end = root_host.size();
        const std::string component = root_host.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        host = host_child(host, component);
        auto child = open_folder_at(current.fd, component, host);
        if (!child) {
            if (child.error() == win32::kStoppedOnSymlink)
                LOG_WARN(kTarget, "no tool is handed a path on the drive at {}: the way there passes the link {}", root_host, host);
            return std::unexpected(child.error());
        }
        Descriptor next{*child};
        // After the swap `next` holds the parent, which is closed at the end of this turn, so a
        // deep path does not pile up descriptors.
        std::swap(current.fd, next.fd);
        if (auto closed = closed_to_others(current.fd, host); !closed) return closed;
    }
    struct stat reached {}, root {};
    if (::fstat(current.fd, &reached) != 0 || ::fstat(root_fd, &root) != 0)
        return std::unexpected(detail::win32_from_host_errno(errno, root_host));
    // The root's descriptor was opened by following its text. Unless this walk without links ends
    // on the same device and inode, what was checked here is not the folder that is held.
    if (reached.st_dev != root.st_dev || reached.st_ino != root.st_ino) return std::unexpected(win32::kPathNotFound);
    return {};
}

// Keeps a name to a single step below the folder: "" and "." would mean the folder itself, ".."
// its parent, and a backslash something deeper.
bool is_single_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string_view::npos &&
           is_valid_windows_name(name);
}

}  // namespace

// Takes ownership of `handle`. Whether the profile has faults is read once here, so that
// entry_fault() need not join a path for every operation when there are none.
OpenFolder::OpenFolder(std::intptr_t handle, std::string path, std::string host, std::string final_path)
    : handle_(handle), path_(std::move(path)), host_(std::move(host)), final_path_(std::move(final_path)),
      faults_(!machine()->faults.empty())
{
}

// The source is left with -1, which the destructor and the move assignment take as nothing to
// close; otherwise two objects would close one descriptor.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), host_(std::move(other.host_)),
      final_path_(std::move(other.final_path_)),
      faults_(other.faults_)
{
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept
{
    if (this != &other) {
        // The old descriptor must be closed before its number is overwritten. open_without_links()
        // relies on this to let go of each parent as it steps down.
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        host_ = std::move(other.host_);
        final_path_ = std::move(other.final_path_);
        faults_ = other.faults_;
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    if (handle_ >= 0) ::close(handle_);
}

// Links on the way are followed here, unlike in open_without_links(). The object keeps the text as
// asked for, while its final path is read back from the descriptor. A folder that has no Windows
// path on this machine is refused with kPathNotFound.
std::expected<OpenFolder, Win32Error> OpenFolder::open(std::string_view windows_folder)
{
    auto host = detail::resolve("list", windows_folder);
    if (!host) return std::unexpected(host.error());
    int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(err == ENOTDIR ? win32::kDirectory : detail::win32_from_host_errno(err, *host));
    }
    // The handle's own path, not a second lookup of the text: what is judged is what is open.
    char resolved[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    std::optional<std::string> final_path;
    // readlink() writes no terminating zero, so the text is taken by the returned length.
    if (n > 0) final_path = to_windows_path(std::string_view(resolved, static_cast<std::size_t>(n)));
    if (!final_path) {
        ::close(fd);
        return std::unexpected(win32::kPathNotFound);
    }
    return OpenFolder(fd, std::string(windows_folder), std::move(*host), std::move(*final_path));
}

// The copy has a descriptor of its own, so either object may go first. The two still share one
// listing offset, which read_names() rewinds before it reads.
std::expected<OpenFolder, Win32Error> OpenFolder::duplicate() const
{
    int fd = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(detail::win32_from_host_errno(errno, host_));
    return OpenFolder(fd, path_, host_, final_path_);
}

// Opens the drive's root, then steps down with open_child(), so a link at any component ends the
// walk, and a mount does too unless `may_cross` accepts it. C:\Users\ann is opened as C:\, then
// Users in it, then ann in that. A path without a drive letter and a root is refused as an invalid
// name.
std::expected<OpenFolder, Win32Error> OpenFolder::open_without_links(std::string_view windows_folder,
                                                                      const MountCrossing& may_cross)
{
    if (auto code = injected_fault("list", windows_folder)) return std::unexpected(*code);
    auto parsed = parse_path(windows_folder);
    if (parsed.prefix != PathPrefix::Disk || !parsed.has_root || !parsed.drive) return std::unexpected(win32::kInvalidName);
    auto drive = find_drive(*parsed.drive);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    // Host folders above the drive's root are not part of the machine: the root is opened as
    // the profile names it, everything below it without following anything.
    std::string host = drive->root.size() > 1 && drive->root.ends_with('/') ? drive->root.substr(0, drive->root.size() - 1)
                                                                            : drive->root;
    // A trailing slash has been cut from the root so that host_child() does not double it; "/" is
    // kept, being the whole path.
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(detail::win32_from_host_errno(errno, host));
    std::string path = std::string(1, *parsed.drive) + ":\\";
    OpenFolder current(fd, path, host, path);
    for (const auto& component : parsed.components) {
        if (!is_single_name(component)) return std::unexpected(win32::kInvalidName);
        auto child = current.open_child(component, may_cross);
        if (!child) return std::unexpected(child.error());
        // The child was opened relative to the parent's descriptor, so the parent can be let go
        // only now, which this assignment does.
        current = std::move(*child);
    }
    // The steps built this text from stored names; the caller gets back the spelling it passed in,
    // while the final path keeps the stored names.
    current.path_ = std::string(windows_folder);
    return current;
}

// An exact match wins at once, and only when there is none are all names read and compared by
// name_key(). If several share the key, the smallest in byte order is taken, so the answer does
// not depend on the order of the listing: of "README" and "Readme" under one key, "README" is
// chosen.
std::expected<std::string, Win32Error> OpenFolder::stored_name(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    std::string exact(name);
    struct stat st {};
    if (::fstatat(handle_, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    // A failure other than a missing name, such as a denied search, does not show that the name is
    // absent, so no listing is tried.
    if (errno != ENOENT) return std::unexpected(detail::win32_from_host_errno(errno, host_child(host_, name)));
    auto names = read_names(handle_, host_);
    if (!names) return std::unexpected(names.error());
    auto wanted = name_key(name);
    std::optional<std::string> best;
    for (const auto& [candidate, type] : *names)
        if (name_key(candidate) == wanted && (!best || candidate < *best)) best = candidate;
    if (!best) return std::unexpected(win32::kFileNotFound);
    return *best;
}

std::expected<OpenFolder, Win32Error> OpenFolder::open_child(std::string_view name, const MountCrossing& may_cross) const
{
    auto stored = stored_name(name);
    // The name is a step on the way to something, so its absence is told as a missing path rather
    // than a missing file.
    if (!stored) return std::unexpected(stored.error() == win32::kFileNotFound ? win32::kPathNotFound : stored.error());
    std::string host = host_child(host_, *stored);
    auto fd = open_folder_at(handle_, *stored, host);
    if (!fd) return std::unexpected(fd.error());
    // The child's Windows text is its parent's joined with the name as stored: nothing on the
    // way was followed, so that text is where the handle is.
    std::string final_path = join_path(final_path_, *stored);
    // Judged on the handle itself, so a mount made after a listing is caught too.
    if (detail::is_open_mount_root(*fd, static_cast<int>(handle_))) {
        // Unknown is the starting answer, and it stays when the mount cannot be told or leads to a
        // host folder without a Windows path. Without a callback the mount is not examined at all,
        // since it will not be crossed.
        MountShown shown{MountShown::Kind::Unknown, final_path, {}};
        if (may_cross) {
            auto view = detail::mount_view(*fd);
            if (view.kind == detail::MountView::Kind::Volume) {
                shown.kind = MountShown::Kind::Volume;
            } else if (view.kind == detail::MountView::Kind::Folder) {
                if (auto windows = to_windows_path(view.leads_to)) {
                    shown.kind = MountShown::Kind::Folder;
                    shown.leads_to = std::move(*windows);
                }
            }
        }
        // A refused mount ends the way like a link does. The descriptor is closed by hand because
        // no OpenFolder owns it yet.
        if (!may_cross || !may_cross(shown)) {
            ::close(*fd);
            return std::unexpected(win32::kStoppedOnSymlink);
        }
        // Past a folder shown again, the way is in the folder it shows, as past a junction.
        if (shown.kind == MountShown::Kind::Folder) final_path = std::move(shown.leads_to);
    }
    // The first text records the way asked for, the last where it ended. They part once a mount
    // that shows another folder has been crossed, and children opened from here inherit both.
    OpenFolder child(*fd, join_path(path_, *stored), std::move(host), std::move(final_path));
    return child;
}

// The kind comes from the listing's own type where it has one. An entry of another type is looked
// at by name and left out when that look fails. A folder with a mount on it is listed as a link,
// so a caller that descends only into folders does not enter another file system. Only folders are
// checked for a mount here; entry() checks files too.
std::expected<std::vector<FolderEntry>, Win32Error> OpenFolder::list() const
{
    auto names = read_names(handle_, host_);
    if (!names) return std::unexpected(names.error());
    std::vector<FolderEntry> entries;
    entries.reserve(names->size());
    for (auto& [name, type] : *names) {
        EntryKind kind;
        if (type == DT_DIR) kind = detail::is_mount_root(handle_, name.c_str()) ? EntryKind::Link : EntryKind::Folder;
        else if (type == DT_REG) kind = EntryKind::File;
        else if (type == DT_LNK) kind = EntryKind::Link;
        else {
            struct stat st {};
            if (::fstatat(handle_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = detail::kind_from_mode(st.st_mode);
            if (kind == EntryKind::Folder && detail::is_mount_root(handle_, name.c_str())) kind = EntryKind::Link;
        }
        // Sockets, pipes and devices are dropped, in line with entry(), which reports them as not
        // found.
        if (kind == EntryKind::Other) continue;
        entries.push_back({std::move(name), kind});
    }
    return entries;
}

// The child is opened first because its mount and read-only state are read from a descriptor; the
// removal itself goes by name. Only an empty folder can be removed, and remove_child_tree() is the
// call that empties one first.
std::expected<void, Win32Error> OpenFolder::remove_child_folder(std::string_view name) const
{
    if (auto code = entry_fault(faults_, "delete", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    auto child = open_folder_at(handle_, host_name, host_child(host_, name));
    // A link is not a folder to this call, so it gets the same answer that open_folder_at() gives
    // for a plain file.
    if (!child) return std::unexpected(child.error() == win32::kStoppedOnSymlink ? win32::kDirectory : child.error());
    if (detail::is_open_mount_root(*child, static_cast<int>(handle_))) {
        ::close(*child);
        return std::unexpected(win32::kDirectory);  // a mounted volume: a link, not a folder
    }
    bool read_only = detail::folder_read_only(*child);
    ::close(*child);
    if (read_only) return std::unexpected(win32::kAccessDenied);
    // AT_REMOVEDIR refuses a link that took the folder's name meanwhile (ENOTDIR).
    if (::unlinkat(handle_, host_name.c_str(), AT_REMOVEDIR) != 0) {
        int err = errno;
        if (err == EEXIST) return std::unexpected(win32::kDirNotEmpty);
        if (err == ENOTDIR) return std::unexpected(win32::kDirectory);
        return std::unexpected(detail::win32_from_host_errno(err, host_child(host_, name)));
    }
    LOG_DEBUG(kTarget, "deleted folder {}", join_path(path_, name));
    return {};
}

// The mount and read-only state of the child are judged before anything is deleted, so a refusal
// for either leaves the tree whole. The contents are then removed through the child's own
// descriptor, and last the emptied folder by its name in this one. When the emptying fails, the
// folder itself stays.
std::expected<void, Win32Error> OpenFolder::remove_child_tree(std::string_view name) const
{
    if (auto code = entry_fault(faults_, "delete", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    std::string host = host_child(host_, name);
    auto child = open_folder_at(handle_, host_name, host);
    if (!child) return std::unexpected(child.error() == win32::kStoppedOnSymlink ? win32::kDirectory : child.error());
    std::expected<void, Win32Error> emptied;
    if (detail::is_open_mount_root(*child, static_cast<int>(handle_))) emptied = std::unexpected(win32::kDirectory);
    else if (detail::folder_read_only(*child)) emptied = std::unexpected(win32::kAccessDenied);
    else emptied = detail::remove_folder_contents(*child, join_path(path_, name), host);
    ::close(*child);
    if (!emptied) return emptied;
    // An entry added since the emptying makes this fail, and the folder stays with it.
    if (::unlinkat(handle_, host_name.c_str(), AT_REMOVEDIR) != 0) {
        int err = errno;
        if (err == ENOTDIR) return std::unexpected(win32::kDirectory);
        return std::unexpected(detail::win32_from_host_errno(err, host));
    }
    LOG_DEBUG(kTarget, "deleted tree {}", join_path(path_, name));
    return {};
}

std::expected<FileMetadata, Win32Error> OpenFolder::metadata(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "metadata", path_, name)) return std::unexpected(*code);
    auto found = detail::host_metadata(handle_, std::string(name), FollowLinks::No);
    // The folder is already open, so a path reported as missing here means the entry, which is
    // told as a missing file.
    if (!found && found.error() == win32::kPathNotFound) return std::unexpected(win32::kFileNotFound);
    return found;
}

std::expected<OpenFolder, Win32Error> OpenFolder::create_child_folder(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "create", path_, name)) return std::unexpected(*code);
    const std::string host_name(name);
    // mkdirat never follows a link at the name: a link there is a name taken.
    if (::mkdirat(handle_, host_name.c_str(), 0700) != 0) {
        int err = errno;
        // CreateDirectory answers a taken name with this code, while create_new_at() answers
        // kFileExists, as CreateFile does.
        if (err == EEXIST) return std::unexpected(win32::kAlreadyExists);
        return std::unexpected(detail::win32_from_host_errno(err, host_child(host_, name)));
    }
    std::string host = host_child(host_, host_name);
    // The new folder is opened in a second call, by name. As no link is followed, a link that took
    // the name in between is refused instead of entered.
    auto fd = open_folder_at(handle_, host_name, host);
    if (!fd) return std::unexpected(fd.error());
    return OpenFolder(*fd, join_path(path_, name), std::move(host), join_path(final_path_, name));
}

std::expected<OpenFolder, Win32Error> OpenFolder::create_private_child_folder(std::string_view name) const
{
    // A folder made here is already 0700, which no other account may write; a rename of it needs
    // write access to this folder, which the caller chose for that.
    return create_child_folder(name);
}

// Opens an existing regular file for reading. The fault, the name and the descriptor are judged in
// turn, and nothing is read from the file before all three have passed.
std::expected<ReadFile, Win32Error> OpenFolder::read_child(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "open", path_, name)) return std::unexpected(*code);
    const std::string host_name(name);
    int fd = ::openat(handle_, host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) return std::unexpected(win32::kStoppedOnSymlink);
        return std::unexpected(detail::win32_from_host_errno(err, host_child(host_, name)));
    }
    struct stat st {};
    Win32Error refused = 0;
    // Judged on the open descriptor, so the file checked is the file read. Folders, pipes and
    // devices are refused, and so is a file that has a second name elsewhere. A `refused` of 0
    // means nothing spoke against it.
    if (::fstat(fd, &st) != 0) refused = detail::win32_from_host_errno(errno, host_child(host_, name));
    else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) refused = win32::kAccessDenied;
    if (refused != 0) {
        ::close(fd);
        return std::unexpected(refused);
    }
    ::fcntl(fd, F_SETFL, 0);  // blocking again: O_NONBLOCK only kept a FIFO from stalling the open
    // The size is the one at this moment; the file may still grow or shrink while it is being
    // read.
    return ReadFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// Opens a file for appending and creates it with mode 0600 when the name is free. O_APPEND puts
// each write at the end of the file as it is then. It must be named again where O_NONBLOCK is
// cleared, because F_SETFL replaces all the flags it can change.
std::expected<AppendFile, Win32Error> OpenFolder::append_child(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "open", path_, name)) return std::unexpected(*code);
    const std::string host_name(name);
    int fd = ::openat(handle_, host_name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) return std::unexpected(win32::kStoppedOnSymlink);
        // A folder cannot be opened for writing, and CreateFile answers such a try as access
        // denied.
        if (err == EISDIR) return std::unexpected(win32::kAccessDenied);
        return std::unexpected(detail::win32_from_host_errno(err, host_child(host_, name)));
    }
    struct stat st {};
    Win32Error refused = 0;
    // The owner's write bit is tested by hand because openat() lets a process with root's rights
    // past it. As the file is already open, a refusal has to close it again below.
    if (::fstat(fd, &st) != 0) refused = detail::win32_from_host_errno(errno, host_child(host_, name));
    else if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) refused = win32::kAccessDenied;  // READONLY, as CreateFile
    else if (st.st_nlink > 1) refused = win32::kAccessDenied;  // the program never makes a second name
    else if (detail::is_open_mount_root(fd, static_cast<int>(handle_))) refused = win32::kAccessDenied;  // another file shown here
    if (refused != 0) {
        ::close(fd);
        return std::unexpected(refused);
    }
    ::fcntl(fd, F_SETFL, O_APPEND);  // blocking again: O_NONBLOCK only kept a FIFO from stalling the open
    return AppendFile(fd);
}

namespace {

// The file `name` made new in the folder `dirfd`, for its owner alone. O_EXCL fails on any entry
// at the name, a link leading nowhere included.
std::expected<int, Win32Error> create_new_at(int dirfd, const std::string& name, const std::string& host)
{
    // The mode counts only for a file created here, and the umask can take bits away from it but
    // add none.
    int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    int err = errno;
    if (err == EEXIST) return std::unexpected(win32::kFileExists);
    return std::unexpected(detail::win32_from_host_errno(err, host));
}

}  // namespace

std::expected<WriteFile, Win32Error> OpenFolder::create_new_child(std::string_view name, std::size_t buffer_bytes) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "create", path_, name)) return std::unexpected(*code);
    auto fd = create_new_at(handle_, std::string(name), host_child(host_, name));
    if (!fd) return std::unexpected(fd.error());
    // A buffer size of 0 is raised to 1, so WriteFile is not built with an empty buffer.
    return WriteFile(*fd, buffer_bytes == 0 ? 1 : buffer_bytes);
}

std::expected<WriteFile, Win32Error> OpenFolder::create_new_private_child(std::string_view name, std::size_t buffer_bytes) const
{
    // Mode 0600 already keeps every other account out.
    return create_new_child(name, buffer_bytes);
}

// Creates the file, writes `bytes` in full, syncs and closes it; a failure after the creation
// removes the name again. Empty input skips the loop and leaves an empty, synced file.
std::expected<void, Win32Error> OpenFolder::write_new_child(std::string_view name, std::string_view bytes) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "create", path_, name)) return std::unexpected(*code);
    const std::string host_name(name);
    const std::string host = host_child(host_, name);
    auto created = create_new_at(handle_, host_name, host);
    if (!created) return std::unexpected(created.error());
    const int fd = *created;
    std::expected<void, Win32Error> written;
    // This fault is asked for once the file exists, so an injected write error takes the same way
    // out as a real one, removal included.
    if (auto code = entry_fault(faults_, "write", path_, name)) written = std::unexpected(*code);
    for (std::string_view rest = bytes; written && !rest.empty();) {
        // write() may take fewer bytes than offered: of 10 bytes, a result of 4 leaves 6 for the
        // next turn. A call interrupted before it wrote anything is simply repeated.
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) written = std::unexpected(detail::win32_from_host_errno(errno, host));
        else rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (written && ::fsync(fd) != 0) written = std::unexpected(detail::win32_from_host_errno(errno, host));
    // The descriptor is closed whatever happened before, but an error from closing counts only
    // when nothing failed earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && written) written = std::unexpected(detail::win32_from_host_errno(errno, host));
    // What this call made goes with its failure: nothing else can have the name meanwhile but a
    // rename over it, and that took the name away from this file.
    if (!written) ::unlinkat(handle_, host_name.c_str(), 0);
    return written;
}

// Without replacement the kernel itself refuses a taken name as part of the rename, so no look
// beforehand is needed. With replacement the target is judged first, because a plain rename
// depends on rights to the folder, not to the file, and would replace a read-only one.
std::expected<void, Win32Error> OpenFolder::rename_child(std::string_view from, std::string_view to, ReplaceExisting replace) const
{
    if (!is_single_name(from) || !is_single_name(to)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "rename", path_, to)) return std::unexpected(*code);
    const std::string from_name(from);
    const std::string to_name(to);
    if (replace == ReplaceExisting::Yes) {
        // MoveFileEx refuses to replace a read-only file or a folder.
        struct stat st {};
        // A free name passes, and so does a link, which the rename replaces without touching what
        // it points to. A file of mode 0444 is refused, one of 0644 is not.
        if (::fstatat(handle_, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))))
            return std::unexpected(win32::kAccessDenied);
    }
    // Both names relative to this handle: neither is looked up through a link.
    int result = replace == ReplaceExisting::Yes
                     ? ::renameat(handle_, from_name.c_str(), handle_, to_name.c_str())
                     : ::renameat2(handle_, from_name.c_str(), handle_, to_name.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
        int err = errno;
        // The same codes have two readings. With RENAME_NOREPLACE they mean that the name is
        // taken; with replacement they mean a folder stands there, which gets the same answer as
        // in the check above.
        if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(replace == ReplaceExisting::Yes ? win32::kAccessDenied : win32::kAlreadyExists);
        if (err == EISDIR) return std::unexpected(win32::kAccessDenied);
        return std::unexpected(detail::win32_from_host_errno(err, host_child(host_, from)));
    }
    return {};
}

std::expected<void, Win32Error> OpenFolder::clear_read_only(std::string_view name) const
{
    if (auto code = entry_fault(faults_, "attributes", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    // Through a descriptor of the entry itself, so that a link put in its place is not followed.
    int fd = ::openat(handle_, host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A link at the name fails with ELOOP and is denied, since following it would change the mode
    // of some other file.
    if (fd < 0) return std::unexpected(errno == ELOOP ? win32::kAccessDenied : detail::win32_from_host_errno(errno, host_child(host_, name)));
    struct stat st {};
    // The mode is the file's, shared by every name it has: one with other names keeps it, and so
    // does a file mounted over the entry, which is another file.
    bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1 &&
               !detail::is_open_mount_root(fd, static_cast<int>(handle_));
    // fchmod() is reached only when every test above has passed. It adds the owner's write bit and
    // keeps the rest: 0444 becomes 0644, and 0555 becomes 0755.
    bool changed = own && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
    // Saved before close() can change it. It is used only when fchmod() was tried; a file that
    // failed the tests is answered as access denied.
    int err = errno;
    ::close(fd);
    if (!changed)
        return std::unexpected(own ? detail::win32_from_host_errno(err, host_child(host_, name)) : win32::kAccessDenied);
    return {};
}

// Takes away one name of a file that has others, the way left for a read-only file that
// remove_entry() refuses. The entry is looked at afresh rather than taken from `state`, of which
// only the inode number is used; 0 there skips that comparison.
std::expected<void, Win32Error> OpenFolder::remove_linked_name(std::string_view name, const EntryState& state) const
{
    if (auto code = entry_fault(faults_, "delete", path_, name)) return std::unexpected(*code);
    const std::string host_name(name);
    struct stat st {};
    if (::fstatat(handle_, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(detail::win32_from_host_errno(errno, host_child(host_, name)));
    // The file judged, still with another name: the attribute lives in the mode, which the
    // other names keep when this one goes.
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || (state.file_id != 0 && st.st_ino != state.file_id))
        return std::unexpected(win32::kAccessDenied);
    // A lock on the file stops the deletion here too, and is asked about right before the name
    // goes.
    if (auto conflict = detail::lock_conflict(handle_, host_name.c_str())) return std::unexpected(*conflict);
    if (::unlinkat(handle_, host_name.c_str(), 0) != 0) return std::unexpected(detail::win32_from_host_errno(errno, host_child(host_, name)));
    LOG_DEBUG(kTarget, "deleted the name {}, its read-only file kept under its other names", join_path(path_, name));
    return {};
}

// Takes the snapshot of an entry that remove_entry() and remove_linked_name() later judge by. It
// describes the entry at the name, so for a link it tells of the link and not of its target.
std::expected<EntryState, Win32Error> OpenFolder::entry(std::string_view name) const
{
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        !is_valid_windows_name(name))
        return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "metadata", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    struct stat st {};
    if (::fstatat(handle_, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        return std::unexpected(err == ENOENT ? win32::kFileNotFound : detail::win32_from_host_errno(err, host_));
    }
    EntryState state;
    state.kind = detail::kind_from_mode(st.st_mode);
    // Sockets, pipes and device nodes have no Windows form.
    if (state.kind == EntryKind::Other) return std::unexpected(win32::kFileNotFound);
    // A mount on a folder or a file is reported as a link with `mounted` set, by which
    // remove_entry() tells it from a real link and refuses it.
    if (state.kind != EntryKind::Link && detail::is_mount_root(handle_, host_name.c_str())) {
        state.kind = EntryKind::Link;
        state.mounted = true;
    }
    // These fields follow the kind as just settled: a file with a mount over it counts as a link
    // by now, so it gets size 0 and no read-only mark.
    state.size = state.kind == EntryKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
    state.read_only = state.kind == EntryKind::File && !(st.st_mode & S_IWUSR);
    // The count matters only for a read-only file, where more than one link means that
    // remove_linked_name() can take this name away.
    if (state.read_only) state.links = static_cast<std::uint32_t>(st.st_nlink);
    state.file_id = st.st_ino;
    return state;
}

// The kernel follows the link, and the descriptor is then asked where it ended, so chains and
// relative targets need no parsing here. O_PATH needs no right to read the target. A link whose
// target is gone is answered as kFileNotFound.
std::expected<std::string, Win32Error> OpenFolder::leads_to(std::string_view name) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    if (auto code = entry_fault(faults_, "metadata", path_, name)) return std::unexpected(*code);
    // O_PATH follows a link at the name (and any inside its target) from this very handle.
    int fd = ::openat(handle_, std::string(name).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return std::unexpected(err == ENOENT ? win32::kFileNotFound : detail::win32_from_host_errno(err, host_child(host_, name)));
    }
    // A mounted volume leads where its file system is shown elsewhere on the machine (the source
    // of a bind mount), as a junction leads to its target.
    std::optional<std::string> mounted;
    const std::string host_name(name);
    // The first test does not follow a link at the name, the second looks at what was opened; both
    // must hold, so a link that points to a mount is still resolved as a link. A mount that does
    // not show another folder sets nothing here, and the lookup below then gives the mount point
    // itself.
    if (detail::is_mount_root(handle_, host_name.c_str()) && detail::is_open_mount_root(fd, static_cast<int>(handle_)))
        if (auto view = detail::mount_view(fd); view.kind == detail::MountView::Kind::Folder) mounted = std::move(view.leads_to);
    char resolved[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    // A length of 0 skips the lookup when the mount has already given the host folder.
    ssize_t n = mounted ? 0 : ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    ::close(fd);
    std::optional<std::string> windows;
    if (mounted) windows = to_windows_path(*mounted);
    else if (n > 0) windows = to_windows_path(std::string_view(resolved, static_cast<std::size_t>(n)));
    if (!windows) return std::unexpected(win32::kPathNotFound);
    return *windows;
}

// Deletes a file or a link, judged by the `state` the caller took earlier with entry(); the kind
// is not read again here.
std::expected<void, Win32Error> OpenFolder::remove_entry(std::string_view name, const EntryState& state) const
{
    if (auto code = entry_fault(faults_, "delete", path_, name)) return std::unexpected(*code);
    std::string host_name(name);
    switch (state.kind) {
    case EntryKind::Folder: return std::unexpected(win32::kAccessDenied);  // DeleteFile on a folder
    case EntryKind::File:
        // The caller has to use clear_read_only() first, or remove_linked_name() when the file has
        // other names.
        if (state.read_only) return std::unexpected(win32::kAccessDenied);
        if (auto conflict = detail::lock_conflict(handle_, host_name.c_str())) return std::unexpected(*conflict);
        break;
    case EntryKind::Link:
        if (state.mounted) return std::unexpected(win32::kMountPointNotResolved);  // a mount is left, never written
        break;
    case EntryKind::Other: return std::unexpected(win32::kFileNotFound);
    }
    // Without AT_REMOVEDIR this removes a link itself, not its target, and it fails on a folder
    // that has taken the name since `state` was read.
    if (::unlinkat(handle_, host_name.c_str(), 0) != 0) {
        int err = errno;
        return std::unexpected(detail::win32_from_host_errno(err, host_ == "/" ? "/" + host_name : host_ + "/" + host_name));
    }
    LOG_DEBUG(kTarget, "deleted {}", join_path(path_, name));
    return {};
}

// Emptying the list lets this be called again: a number once closed may already belong to another
// file, which a second close would hit.
void HeldPath::release()
{
    for (auto fd : handles_) ::close(static_cast<int>(fd));
    handles_.clear();
}

// Walks from the drive's root down the final path without following links below the root, keeping
// a descriptor of every folder passed. The walk must end at this very folder and find `name` in
// it, or the path text no longer leads to what the handle shows.
std::expected<HeldPath, Win32Error> OpenFolder::hold_path(std::string_view name, std::uint64_t file_id) const
{
    if (!is_single_name(name)) return std::unexpected(win32::kInvalidName);
    auto parsed = parse_path(final_path_);
    if (parsed.prefix != PathPrefix::Disk || !parsed.has_root || !parsed.drive) return std::unexpected(win32::kInvalidName);
    auto drive = find_drive(*parsed.drive);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    // A descriptor does not stop a rename here as a Windows handle does; what the simulated
    // machine checks is the way down: no link on it, and this very folder at its end.
    HeldPath held;
    std::string host = drive->root.size() > 1 && drive->root.ends_with('/') ? drive->root.substr(0, drive->root.size() - 1)
                                                                            : drive->root;
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(detail::win32_from_host_errno(errno, host));
    held.handles_.push_back(fd);
    for (const auto& component : parsed.components) {
        if (!is_single_name(component)) return std::unexpected(win32::kInvalidName);
        host = host_child(host, component);
        auto child = open_folder_at(fd, component, host);
        if (!child) return std::unexpected(child.error());
        fd = *child;
        // The order counts: index 0 is the drive's root and index i the folder of component i - 1,
        // as hold_for_tool() expects. C:\Users\ann gives three handles, for C:\, Users and ann.
        held.handles_.push_back(fd);
    }
    struct stat reached {}, own {};
    if (::fstat(fd, &reached) != 0 || ::fstat(handle_, &own) != 0) return std::unexpected(detail::win32_from_host_errno(errno, host));
    // Inode numbers repeat across file systems, so the device has to match as well.
    if (reached.st_dev != own.st_dev || reached.st_ino != own.st_ino) return std::unexpected(win32::kPathNotFound);
    const std::string host_name(name);
    struct stat entry {};
    if (::fstatat(fd, host_name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        return std::unexpected(err == ENOENT ? win32::kFileNotFound : detail::win32_from_host_errno(err, host_child(host, name)));
    }
    // An id of 0 means that any entry at the name will do; otherwise a different inode means that
    // the file the caller judged is no longer there.
    if (file_id != 0 && entry.st_ino != file_id) return std::unexpected(win32::kFileNotFound);
    held.path_ = join_path(final_path_, name);
    // This form tells Windows calls to take the path as it stands: C:\a\b becomes \\?\C:\a\b.
    held.verbatim_ = "\\\\?\\" + held.path_;
    return held;
}

// A descriptor stops no rename: the way is only as held as it is closed to every other account.
std::expected<HeldPath, Win32Error> OpenFolder::hold_for_tool(std::string_view name) const
{
    // The id of 0 leaves out the comparison of the entry. That `name` is a folder shows only when
    // it is opened further down.
    auto held = TRY(hold_path(name, 0));
    const auto parsed = parse_path(final_path_);
    // hold_path() has already refused a final path without a drive letter, so the letter is read
    // here without another test.
    const auto drive = find_drive(*parsed.drive);
    if (!drive) return std::unexpected(win32::kPathNotFound);
    // Covers the host folders from "/" to the drive's root, the root included, which is why the
    // loop below starts at 1.
    TRY(host_way_closed(drive->root, static_cast<int>(held.handles_.front())));
    std::string host = drive->root.size() > 1 && drive->root.ends_with('/') ? drive->root.substr(0, drive->root.size() - 1)
                                                                            : drive->root;
    for (std::size_t i = 1; i < held.handles_.size(); ++i) {
        // Handle i belongs to component i - 1, because the root comes first among the handles and
        // has no component. The host text serves only for messages and error codes.
        host = host_child(host, parsed.components[i - 1]);
        TRY(closed_to_others(static_cast<int>(held.handles_[i]), host));
    }
    host = host_child(host, name);
    auto folder = open_folder_at(static_cast<int>(held.handles_.back()), std::string(name), host);
    if (!folder) return std::unexpected(folder.error());
    // Handed to `held` before it is judged, so that the descriptor is kept with the others, and
    // `name` itself becomes the last handle.
    held.handles_.push_back(*folder);
    TRY(closed_to_others(*folder, host));
    return held;
}

namespace detail {

// The sticky bit leaves an entry to its owner and the folder's, both trusted here.
std::optional<std::string> open_to_others(const struct stat& st)
{
    // Only root and the account this process acts as are accepted as owners: an owner can change
    // the mode at any time, so another's folder is open whatever its mode says now.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(st.st_uid);
    // Mode 0755 passes, 0775 and 0777 do not, and 1777, as /tmp usually has, passes through its
    // sticky bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        char mode[8];
        // The mask leaves at most 7777, so four octal digits and the closing zero fit the buffer.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("its mode ") + mode + " lets others write it";
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace tolvaskern::platform
