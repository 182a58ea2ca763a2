// Mount roots: the folders (and files) where another file system (a bind mount, a FUSE mount such
// as sshfs, a tmpfs) shows through. Windows shows a volume mounted in a folder as a reparse point
// that its handles stop at; these helpers let the simulated machine do the same, and tell what a
// mount shows: a volume of its own, or another folder of this machine.
#include "platform/linux/fs_host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // for makedev
#include <unistd.h>

namespace tolvaskern::platform::detail {
namespace {

// Whether what statx() reported, a folder or file, is the root of a mount. The kernel says so itself
// where it can (5.8 on); older ones are asked by device against the folder `parent_fd` holding it,
// which also takes a btrfs subvolume for a mount. Nothing when that cannot be read.
std::optional<bool> mount_root_of(const struct statx& sx, int parent_fd)
{
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat parent {};
    if (::fstat(parent_fd, &parent) != 0) return std::nullopt;
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent.st_dev;
}

bool folder_or_file(mode_t mode) { return S_ISDIR(mode) || S_ISREG(mode); }

// One line of /proc/self/mountinfo: the mount's id, the device, the folder of its file system it
// shows, where, the file system's type, its source and its file system's options.
struct MountLine {
    unsigned long id = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string point;
    std::string type;
    std::string source;
    std::string options;
};

// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string unescape(std::string_view field)
{
    auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::vector<MountLine> read_mounts()
{
    std::vector<MountLine> mounts;
    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen("/proc/self/mountinfo", "re"));
    if (!file) return mounts;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, file.get()) > 0) {
        std::string_view text(line);
        if (text.ends_with('\n')) text.remove_suffix(1);
        // "id parent major:minor root point options ..."
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < text.size() && fields.size() < 5;) {
            auto end = text.find(' ', at);
            if (end == std::string_view::npos) end = text.size();
            fields.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 5) continue;
        MountLine mount;
        if (std::sscanf(std::string(fields[0]).c_str(), "%lu", &mount.id) != 1) continue;
        if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &mount.major, &mount.minor) != 2) continue;
        mount.root = unescape(fields[3]);
        mount.point = unescape(fields[4]);
        // "... - type source super-options"
        if (auto dash = text.find(" - "); dash != std::string_view::npos) {
            auto rest = text.substr(dash + 3);
            auto cut = rest.find(' ');
            mount.type = unescape(rest.substr(0, cut));
            if (cut != std::string_view::npos) {
                rest.remove_prefix(cut + 1);
                cut = rest.find(' ');
                mount.source = unescape(rest.substr(0, cut));
                if (cut != std::string_view::npos) mount.options = unescape(rest.substr(cut + 1));
            }
        }
        mounts.push_back(std::move(mount));
    }
    std::free(line);
    return mounts;
}

// `path` below `folder` (both host paths): the rest, "" when equal; nothing when not below.
std::optional<std::string> rest_below(const std::string& folder, const std::string& path)
{
    if (folder == "/") return path.starts_with('/') ? std::optional(path.substr(1)) : std::nullopt;
    if (!path.starts_with(folder)) return std::nullopt;
    if (path.size() == folder.size()) return std::string();
    if (path[folder.size()] != '/') return std::nullopt;
    return path.substr(folder.size() + 1);
}

std::string below(const std::string& folder, const std::string& rest)
{
    if (rest.empty()) return folder;
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

bool is_fuse(const std::string& type) { return type == "fuse" || type == "fuseblk" || type.starts_with("fuse."); }

// The FUSE daemon was started by root: fusermount writes the real user of an unprivileged mount.
bool fuse_made_by_root(const std::string& options) { return ("," + options + ",").find(",user_id=0,") != std::string::npos; }

// Whether a file system mounted whole holds contents of its own. An overlay shows other folders
// merged; a FUSE file system shows whatever its daemon answers, and its source is only a name the
// daemon chose, save where the kernel opened it: a disk's driver (ntfs-3g, exfat) mounts a block
// device as fuseblk, whose device is that disk's. An image file read by such a driver started by
// root (ntfs-3g of a file) is taken at its word; one started by the user is not.
bool holds_its_own(const MountLine& mount)
{
    if (mount.type == "overlay" || mount.type == "aufs") return false;
    if (!is_fuse(mount.type)) return true;
    struct stat source {};
    if (!mount.source.starts_with('/') || ::stat(mount.source.c_str(), &source) != 0) return false;
    if (mount.type == "fuseblk") return S_ISBLK(source.st_mode) && source.st_rdev == makedev(mount.major, mount.minor);
    return S_ISREG(source.st_mode) && fuse_made_by_root(mount.options);
}

constexpr ino_t kBtrfsSubvolumeRoot = 256;

// Whether `mount`, whose root is `root` (a folder or a file), shows a volume of its own:
// a file system mounted whole that holds its own contents, or a btrfs subvolume (the usual /home
// on "@home"), whose top is often mounted nowhere.
bool shows_volume(const MountLine& mount, const struct stat& root)
{
    if (mount.root == "/") return holds_its_own(mount);
    return mount.type == "btrfs" && S_ISDIR(root.st_mode) && root.st_ino == kBtrfsSubvolumeRoot;
}

// The same for a mount of the list, its root looked at where it is mounted.
bool shows_volume(const MountLine& mount)
{
    if (mount.root == "/") return holds_its_own(mount);
    struct stat root {};
    return ::stat(mount.point.c_str(), &root) == 0 && shows_volume(mount, root);
}

}  // namespace

bool is_mount_root(int dirfd, const char* name)
{
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0 || !folder_or_file(sx.stx_mode)) return false;
    return mount_root_of(sx, dirfd).value_or(false);
}

bool is_open_mount_root(int fd, int parent_fd)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) return true;  // unknown: not entered
    return folder_or_file(sx.stx_mode) && mount_root_of(sx, parent_fd).value_or(true);
}

// What a mount shows is told from /proc/self/mountinfo, whose fourth field is the folder of the
// mount's file system shown at its point:
// - The same file system shown whole (or as a btrfs subvolume) at another point, where a folder
//   holds the one shown here: a bind mount, leading to that folder once a look at it finds this
//   very folder. A source hidden under another mount is not taken, nor one reached only through
//   another bind of it: what a bind shows is judged where it truly lives.
// - Shown nowhere else: a file system of its own (a disk, a stick read through FUSE, a tmpfs, a
//   btrfs subvolume) is a volume. An overlay, a FUSE file system that is not a disk's, and a bind
//   whose source went or lies outside this namespace cannot be told. A FUSE mount's source and
//   subtype are whatever its daemon chose (bindfs names the folder it shows, but any daemon may
//   name any folder, and the root inode number matches every tmpfs and FUSE root), so it is never
//   taken for the folder it names.
MountView mount_view(int fd)
{
    char resolved[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
    struct stat st {};
    if (n <= 0 || ::fstat(fd, &st) != 0) return {};
    const std::string point(resolved, static_cast<std::size_t>(n));
    const auto mounts = read_mounts();
    // The mount at this point: the last listed there, the one on top. A btrfs subvolume's files
    // carry a device of their own, not the one listed.
    const MountLine* here = nullptr;
    const MountLine* btrfs_here = nullptr;
    for (const auto& mount : mounts) {
        if (mount.point != point) continue;
        if (makedev(mount.major, mount.minor) == st.st_dev) here = &mount;
        else if (mount.type == "btrfs") btrfs_here = &mount;
    }
    if (!here) here = btrfs_here;
    if (!here) return {};
    auto shows_this = [&](const std::string& folder) {
        struct stat seen {};
        return ::stat(folder.c_str(), &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
    };
    bool shown_elsewhere = false;
    for (const auto& mount : mounts) {
        if (&mount == here || mount.major != here->major || mount.minor != here->minor) continue;
        if (rest_below(point, mount.point)) continue;  // one shown through this mount itself
        auto rest = rest_below(mount.root, here->root);
        if (!rest) continue;
        shown_elsewhere = true;
        if (!shows_volume(mount)) continue;  // another bind: a place only reached through it
        std::string folder = below(mount.point, *rest);
        if (shows_this(folder)) return {MountView::Kind::Folder, std::move(folder)};
    }
    if (shown_elsewhere) return {};
    if (shows_volume(*here, st)) return {MountView::Kind::Volume, {}};
    return {};
}

}  // namespace tolvaskern::platform::detail
