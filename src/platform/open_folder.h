// A folder held open so that many of its entries can be examined and deleted by name, as a
// Windows program does with a directory handle: one path lookup for the folder and none per
// entry. What is deleted through it lies in the folder that was opened (and judged), even when a
// link is put on the way to it meanwhile.
#pragma once
#include "platform/fs.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::platform {

//! What one look at a folder's entry tells a deleter.
struct EntryState {
    EntryKind kind = EntryKind::File;  //!< a folder or file where something else is mounted is a Link
    std::uint64_t size = 0;  //!< logical length of a file; 0 for folders and links
    bool read_only = false;  //!< a file's READONLY attribute
    std::uint64_t file_id = 0;
    std::uint32_t links = 1;  //!< the names a read-only file has (hard links); 1 for anything else
    bool mounted = false;  //!< a Link that is a mount: something else shown at a folder or over a file
};

//! What a folder on the way down that is the root of a mount shows.
struct MountShown {
    enum class Kind {
        Volume,   //!< a file system of its own (another disk, a stick, a tmpfs): a volume like a drive
        Folder,   //!< another folder of this machine (a bind mount): `leads_to` names it
        Unknown,  //!< it could not be told, or the folder shown lies outside every drive
    };
    Kind kind = Kind::Unknown;
    std::string folder;    //!< the mount's path as stored
    std::string leads_to;  //!< for Folder: the final path of the folder shown, as a junction's target
};
//! Asked about a folder on the way down that is the root of a mount: true lets the way pass
//! through it. A volume is passed as it is; past a folder shown again, the way goes on as in the
//! folder it shows (final_path() names that one). Without one, a mount root is refused like a link.
using MountCrossing = std::function<bool(const MountShown& mount)>;

//! An entry and the folders above it, held by hold_path() so that the entry's path text keeps
//! leading to it. Released when dropped.
class HeldPath {
public:
    HeldPath(HeldPath&& other) noexcept
        : handles_(std::exchange(other.handles_, {})), path_(std::move(other.path_)), verbatim_(std::move(other.verbatim_))
    {
    }
    HeldPath& operator=(HeldPath&& other) noexcept
    {
        if (this != &other) {
            release();
            handles_ = std::exchange(other.handles_, {});
            path_ = std::move(other.path_);
            verbatim_ = std::move(other.verbatim_);
        }
        return *this;
    }
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;
    ~HeldPath() { release(); }

    //! The entry's path as plain text ("C:\Temp\tool"): the final path of the folder it is in,
    //! no link or junction on it, for a tool that takes no verbatim path.
    const std::string& path() const { return path_; }
    //! The entry's path in the verbatim form ("\\?\C:\Temp\old."), which Windows takes as
    //! written: a name ending in a dot or a space is not trimmed to another entry's name.
    const std::string& verbatim_path() const { return verbatim_; }

private:
    friend class OpenFolder;
    HeldPath() = default;
    void release();
    std::vector<std::intptr_t> handles_;  //!< descriptors on Linux, HANDLEs on Windows
    std::string path_;
    std::string verbatim_;
};

class OpenFolder {
public:
    //! Opens the folder a Windows path names, links on the way followed as CreateFile does.
    //! 3 when it cannot be named as a Windows path once opened (it lies outside every drive),
    //! 267 for a file; fault op "list" on the folder.
    static std::expected<OpenFolder, Win32Error> open(std::string_view windows_folder);
    //! Opens the folder from its drive's root down, one component at a time, never following a
    //! link or junction: 681 (ERROR_STOPPED_ON_SYMLINK) when any component is one. Each name is
    //! found as NTFS finds it (its exact spelling, else one differing only in case). The text
    //! must be a plain drive path without "." or ".." components; 123 otherwise. A folder on the
    //! way where another volume is mounted is refused (681) unless `may_cross` lets it pass.
    static std::expected<OpenFolder, Win32Error> open_without_links(std::string_view windows_folder,
                                                                    const MountCrossing& may_cross = {});
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    //! A second handle of this very folder (DuplicateHandle): it stays on the folder that was
    //! opened, wherever its path leads by now.
    std::expected<OpenFolder, Win32Error> duplicate() const;

    //! The path it was opened by.
    const std::string& path() const { return path_; }
    //! Where the handle really is: every link resolved, names as stored (GetFinalPathNameByHandle).
    const std::string& final_path() const { return final_path_; }

    //! The entry spelled exactly `name` (no case-insensitive match), links not followed. 2 when
    //! no entry has that spelling, 123 for a name Windows forbids or one that is not a single
    //! component; fault op "metadata" on the entry's path.
    std::expected<EntryState, Win32Error> entry(std::string_view name) const;

    //! Where the entry `name` leads: the final path (every link resolved, names as stored) of
    //! what opening it through this folder's handle reaches, a link or junction followed. For
    //! anything else it is the entry itself. 2 or 3 when a link leads nowhere, 3 when it leads
    //! outside every drive, 123 for a name that is not a single component; fault op "metadata".
    std::expected<std::string, Win32Error> leads_to(std::string_view name) const;

    //! Deletes a file or link entry with the rules remove_file() applies: 5 for a folder or a
    //! read-only file, 32 when another process holds a lock on it, 649 for a mount (`mounted`),
    //! which is left; fault op "delete". `state` is what entry() reported for it.
    std::expected<void, Win32Error> remove_entry(std::string_view name, const EntryState& state) const;

    //! The spelling of `name` as stored: the exact one when present, else the first entry (in
    //! name order) equal ignoring case. 2 when none.
    std::expected<std::string, Win32Error> stored_name(std::string_view name) const;

    //! The folder entry `name` opened without following it: 681 for a link, 267 for a file. 681
    //! too for a folder where another volume is mounted (on Windows a reparse point like any
    //! other; entry() says `mounted`), unless `may_cross` lets it pass.
    std::expected<OpenFolder, Win32Error> open_child(std::string_view name, const MountCrossing& may_cross = {}) const;

    //! The entries (without "." and ".."), names as stored; devices, sockets and pipes left out. A
    //! folder where another volume is mounted is listed as a link: a walk never enters it.
    std::expected<std::vector<FolderEntry>, Win32Error> list() const;

    //! Removes the empty folder entry `name` (RemoveDirectory): 145 when not empty, 5 when it is
    //! read-only, 267 when the entry is no longer a folder (a link put in its place stays).
    std::expected<void, Win32Error> remove_child_folder(std::string_view name) const;

    //! Removes the folder entry `name` and everything below it, links inside removed and not
    //! followed; stops at the first entry that cannot be removed. 267 when the entry is no
    //! longer a folder.
    std::expected<void, Win32Error> remove_child_tree(std::string_view name) const;

    //! The metadata of the entry `name` itself, a link never followed; fault op "metadata".
    std::expected<FileMetadata, Win32Error> metadata(std::string_view name) const;

    //! Creates the folder `name` in this one and answers it opened, as made (183 when the name
    //! is taken, also by a link). What the program keeps there is its user's alone: mode 0700 on
    //! Linux; on Windows it inherits this folder's access list. Fault op "create".
    std::expected<OpenFolder, Win32Error> create_child_folder(std::string_view name) const;

    //! Creates the folder `name` in this one for a tool the program starts to write into by path:
    //! made new (183 when the name is taken, also by a link) and writable by nothing less trusted
    //! than the program. Mode 0700 on Linux; on Windows a protected access list granting
    //! Administrators and SYSTEM alone when the process is elevated (its user's unelevated
    //! programs share its user account), the user alone otherwise, inherited by what is made in
    //! it; the answer's handle does not share deletion, so the folder cannot be renamed or removed
    //! while it is held. Fault op "create".
    std::expected<OpenFolder, Win32Error> create_private_child_folder(std::string_view name) const;

    //! Opens the file entry `name` for reading, never following a link: 681 when the entry is a
    //! link, 5 for a folder or a file with more than one name (a hard link: its content is
    //! another file's too). Fault op "open".
    std::expected<ReadFile, Win32Error> read_child(std::string_view name) const;

    //! Opens the file entry `name` for appending as AppendFile::open() does, creating it when
    //! missing (for its owner alone: mode 0600 on Linux), without following a link: 681 when the
    //! entry is a link, 5 for a folder, a read-only file or a file with more than one name (a
    //! hard link: what is appended would land in a file elsewhere too) or a file mounted over
    //! the entry (it is another file). Fault op "open".
    std::expected<AppendFile, Win32Error> append_child(std::string_view name) const;

    //! Creates the file `name` in this folder, new: 80 when the name is taken (a link, also one
    //! leading nowhere, included), so nothing is ever written through a link or into a file that
    //! was there. It is made for its owner alone (mode 0600; a protected access list granting
    //! the user alone on Windows), gets the bytes and is flushed to disk; a failure after it was
    //! made removes it. Fault ops "create" before it is made, "write" after.
    std::expected<void, Win32Error> write_new_child(std::string_view name, std::string_view bytes) const;

    //! write_new_child() for a content written piece by piece (a snapshot, a copy): the file is
    //! made new and for its owner alone as there, and answered open for writing through a buffer
    //! of `buffer_bytes`. What fails after it was made leaves it: the caller removes the entry
    //! through this folder. 80 when the name is taken; fault op "create".
    std::expected<WriteFile, Win32Error> create_new_child(std::string_view name, std::size_t buffer_bytes = 8192) const;

    //! create_new_child() for a file a tool the program starts is to read by path, in a folder
    //! made by create_private_child_folder(): the file gets that folder's access list, so that
    //! nothing less trusted than the program can write it (on Windows a protected list granting
    //! Administrators and SYSTEM alone when the process is elevated, since a file granting the
    //! user would be open by its path to the user's unelevated programs; the user alone
    //! otherwise). 80 when the name is taken; fault op "create".
    std::expected<WriteFile, Win32Error> create_new_private_child(std::string_view name,
                                                                  std::size_t buffer_bytes = 8192) const;

    //! Renames the entry `from` to `to`, both in this folder, never following a link at either
    //! name: a link at `from` is moved itself, one at `to` replaced itself. Without
    //! ReplaceExisting 183 when `to` is taken; with it 5 when `to` is a folder or a read-only
    //! file. Fault op "rename" on `to`.
    std::expected<void, Win32Error> rename_child(std::string_view from, std::string_view to, ReplaceExisting replace) const;

    //! Clears the READONLY attribute of the file entry `name`, never following a link. A file with
    //! other names (hard links) keeps it, 5: the attribute belongs to the file, so those names
    //! would lose it too; so does a file mounted over the entry (5), which is another file.
    std::expected<void, Win32Error> clear_read_only(std::string_view name) const;

    //! Removes the name `name` of a read-only file that has other names (hard links) without
    //! clearing its READONLY attribute, which stays with them: only this name goes. 5 when the
    //! file has no other name (clear_read_only() is for that one) or where the system cannot
    //! remove a read-only name; fault op "delete". `state` is what entry() reported for it.
    std::expected<void, Win32Error> remove_linked_name(std::string_view name, const EntryState& state) const;

    //! Holds every folder from the drive's root down to this one open without delete sharing,
    //! each reached through the handle of the one above without following a link, and checks
    //! that the last is this very folder and that `name` in it is still the entry `file_id`
    //! names (0: any). While the answer lives none of those folders can be renamed, removed or
    //! swapped for a junction, so a tool given the entry's path text reaches this folder. 681
    //! when one of them is now a link, 2 when the entry is gone or another, 32 when a handle
    //! open elsewhere stops the hold, 123 when this folder is not on a drive.
    std::expected<HeldPath, Win32Error> hold_path(std::string_view name, std::uint64_t file_id) const;

    //! hold_path() for the folder entry `name` that a tool the program starts is handed to write
    //! into by path: the folder itself is held too, checked to be a folder and no link, and on
    //! Windows its final path (GetFinalPathNameByHandle) must be HeldPath::path(), the text the
    //! tool is given. Where a held folder can still be renamed (Linux), every folder on the way,
    //! from the host's root down to `name`, must moreover be one that no account but the
    //! program's own and root can write, rename or re-point (owned by one of them, not writable
    //! by group or others unless sticky, no link): 448 (ERROR_UNTRUSTED_MOUNT_POINT) otherwise,
    //! logged with the folder and why.
    std::expected<HeldPath, Win32Error> hold_for_tool(std::string_view name) const;

private:
    OpenFolder(std::intptr_t handle, std::string path, std::string host, std::string final_path);
    std::intptr_t handle_ = -1;  //!< a descriptor on Linux, a HANDLE on Windows
    std::string path_;
    std::string host_;
    std::string final_path_;
    // Whether the machine profile injects faults at all, read once when the folder is opened.
    bool faults_ = false;
};

}  // namespace tolvaskern::platform
