// Helpers shared by the file-system sources (fs.cpp, fs_walk.cpp): host calls and their
// translation into Windows terms. Not for use outside src/platform.
#pragma once
#include "platform/fs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct statx;
struct stat;

namespace tolvaskern::platform::detail {

//! The xattr holding attributes Linux has no bit for.
inline constexpr const char* kAttributeXattr = "user.tolvaskern.attrib";

//! Maps errno to a Win32 code. ENOENT becomes 2 when the host path's parent folder exists, else 3.
Win32Error win32_from_host_errno(int err, const std::string& host_path);

//! Checks the profile's faults for `op` on the path, then maps it to a host path.
std::expected<std::string, Win32Error> resolve(std::string_view op, std::string_view windows_path);

//! HIDDEN/SYSTEM/READONLY letters stored in the xattr value ("HSR"), as attribute bits.
std::uint32_t attributes_from_xattr_text(std::string_view text);
std::string xattr_text_from_attributes(std::uint32_t attributes);

//! Metadata of a host path (or of `name` under the open folder `dirfd`).
//! `stored_attributes` off skips the extended-attribute read: the bits kept there read as clear.
std::expected<FileMetadata, Win32Error> host_metadata(int dirfd, const std::string& name, FollowLinks follow,
                                                      bool stored_attributes = true);

EntryKind kind_from_mode(unsigned mode);
//! The kind of an entry the listing of the open folder `dirfd` names, with `type` its d_type;
//! asks the folder when the listing leaves the type out. Nothing when the entry has vanished.
std::optional<EntryKind> listed_kind(int dirfd, const char* name, unsigned char type);

//! 32 when another open file description holds a flock() on `name` under the open folder `dirfd`.
std::optional<Win32Error> lock_conflict(int dirfd, const char* name);

//! Removes everything inside the open folder `dirfd`, links removed and not followed, relative to
//! the handles opened on the way; stops at the first failure. The Windows name is for faults.
std::expected<void, Win32Error> remove_folder_contents(int dirfd, const std::string& windows_folder,
                                                       const std::string& host_folder);

//! The READONLY attribute of the open folder `fd`.
bool folder_read_only(int fd);

//! Whether `name` under the open folder `dirfd` is a folder or file where something else is
//! mounted (a bind mount, FUSE, tmpfs, a file bind-mounted over a file; a btrfs subvolume is not
//! one where the kernel tells them apart). Such an entry is shown as a link and never entered or
//! written, as Windows stops at a mounted volume's reparse point.
bool is_mount_root(int dirfd, const char* name);
//! The same for the folder or file open as `fd`, reached through the open folder `parent_fd`;
//! true when it cannot be told.
bool is_open_mount_root(int fd, int parent_fd);

//! What a mount root shows.
struct MountView {
    enum class Kind {
        Volume,   //!< a file system of its own (a disk or stick, read through FUSE too; a tmpfs, a btrfs subvolume)
        Folder,   //!< another folder of this machine (a bind mount): `leads_to`, where it truly lives
        Unknown,  //!< it could not be told (an overlay, a FUSE file system that is not a disk's, bindfs included; a hidden source)
    };
    Kind kind = Kind::Unknown;
    std::string leads_to;  //!< the host folder shown, for Folder
};
//! What the mount root open as `fd` shows.
MountView mount_view(int fd);

//! Why another account than the program's own and root could rename, remove or re-point what is
//! in the folder `st` describes, or give itself that right; nothing when none can.
std::optional<std::string> open_to_others(const struct stat& st);

}  // namespace tolvaskern::platform::detail
