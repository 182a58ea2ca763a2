// The one guarded way to delete: every command that removes files or folders reaches the disk
// through here.
//
// A path is taken as the user chose it: the folder holding it is opened by handle from the drive
// root down without following any link or junction, each name found as stored, and every verdict
// (the protected table's and each command's own: whitelists, allowed roots) is taken on the path
// those stored names make, compared by the platform's name key. The removal goes relative to the
// handle: the path text is never looked up a second time, so a folder swapped for a link after
// the check cannot lead the removal anywhere else.
#pragma once
#include "platform/open_folder.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {

//! The canonical form ("C:\Users\u\x"), or nothing when the text names no place on a drive
//! (relative, drive-relative "C:x", UNC and device paths, names Windows forbids, a component
//! that is nothing but dots and spaces other than "." and "..").
std::optional<std::string> canonical_path(std::string_view text);
//! The compare key of a canonical path: folded as Windows compares names.
std::string canonical_key(std::string_view canonical);
//! True when `folder` (a key) is `path` (a key) or lies above it.
bool key_is_same_or_above(std::string_view folder, std::string_view path);

//! What the table makes of the program's own folders (config, data, AI data).
enum class OwnFolders {
    OutOfReach,  //!< they and everything in them are refused: what every deleting command uses
    Places,      //!< only they and what holds them, as any protected place (where may its data go)
    DataHomes,   //!< as Places, but the data folder's own homes (the one in use, the default
                 //!< ones) left out: where may the data folder move
};

//! Why a folder that a variable of the user's names (TEMP, LOCALAPPDATA, ...) is not taken as a
//! temporary or cache folder of its own.
enum class TemporaryRefusal {
    NotAPlace,          //!< the text names no place on a drive
    DriveRoot,          //!< a drive's root
    ProfileOrAbove,     //!< a profile's root, the folder of profiles, or a folder above one
    UserDataFolder,     //!< a known user folder (Documents, Desktop, ...) or a folder inside one
    OwnFolder,          //!< the program's own folders, or a folder in or above one
    ProtectedPlace,     //!< a protected place, or a folder holding one
    OtherAccount,       //!< inside another account's profile
    OutsideOwnProfile,  //!< elevated: not inside the user's profile as the machine records it
};

//! The places of this machine no command removes or empties. Built once per run of a command.
class ProtectedTable {
public:
    static ProtectedTable for_this_machine(OwnFolders own = OwnFolders::OutOfReach);

    //! The protected place that removing the canonical path would take away (it is the place or
    //! holds it), if any.
    std::optional<std::string> removal_hit(std::string_view canonical) const;
    //! The protected place that emptying the canonical folder would take away: as removal_hit(),
    //! except that a temporary folder may be emptied itself.
    std::optional<std::string> emptying_hit(std::string_view canonical) const;

    //! True when no entry directly in the canonical folder can be refused by removal_hit(),
    //! whatever its name (one without trailing dots or spaces): no protected place lies below
    //! the folder. False only says each entry must be asked about.
    bool clears_entries_of(std::string_view canonical_folder) const;

    //! Why the canonical folder, named by a variable of the user's, is not a temporary or cache
    //! folder of its own; nothing when it is one. Its text only: see judge_user_folder().
    std::optional<TemporaryRefusal> temporary_refusal(std::string_view canonical) const;

    //! Tests: adds a place given by its path text.
    void add_place(std::string_view text, bool may_be_emptied);
    //! Adds one of the program's own folders: it, what holds it and everything in it are refused.
    void add_own_folder(std::string_view text);

private:
    enum class Use { Whole, Remove };
    std::optional<std::string> hit(std::string_view canonical, Use use) const;

    struct Place {
        std::string key;
        bool may_be_emptied = false;
    };
    std::vector<Place> places_;
    std::vector<std::string> profile_parents_;  // keys of folders holding profiles ("c:\users")
    std::vector<std::string> profile_roots_;    // keys of this user's profile, wherever it lies
    std::vector<std::string> own_;              // keys of the program's own folders
    std::vector<std::string> user_data_;        // keys of this user's known data folders, wherever they lie
    std::optional<std::string> own_profile_;    // key of the user's profile as the machine records it
    bool elevated_ = false;
};

//! How the guard's way down from a drive's root treats a folder where something is mounted, by
//! what it shows. A file system of its own (another disk, a stick, a tmpfs) is a volume like a
//! drive: passed, and what lies below it judged by its path as anywhere else. Another folder of
//! this machine (a bind mount) is judged as a junction's target: passed only when the folder it
//! shows may be emptied, and the way goes on as in that folder, so every later verdict (the
//! table's, whitelists) sees where it leads. A mount whose showing cannot be told is refused.
platform::MountCrossing mount_crossing(const ProtectedTable& table);

//! Why a guarded removal did not happen.
struct GuardError {
    enum class Kind {
        Malformed,  //!< the text names no place on a drive
        Protected,  //!< the protected table refuses it (`place` says which)
        System,     //!< the system refused (`code`), a link on the way included (681)
        Mount,      //!< a mount is on the way or is the entry (`place` names it): never entered or written
    };
    Kind kind = Kind::System;
    Win32Error code = 0;
    std::string place;
};
//! The sentence for a refusal because of a mount at `place` (on the way, or the entry itself).
std::string mount_refusal_text(std::string_view place);
//! The sentence for a guard error, as the user reads it.
std::string guard_error_text(const GuardError& error);
//! The system's code of a guard error; 5 (access denied) for a refusal, 649 for a mount.
Win32Error guard_error_code(const GuardError& error);

//! A command's own verdict on the stored path of what find() found: true refuses it.
using StoredVerdict = std::function<bool(const std::string& stored)>;

//! A file, link or folder found through the handle of the folder holding it.
struct GuardedEntry {
    std::string canonical;  //!< with the name as stored
    const platform::OpenFolder* folder = nullptr;  //!< owned by the GuardedDelete that found it
    std::string name;       //!< as stored
    platform::EntryState state;
};

//! One entry met by list_found().
struct FoundBelow {
    std::string path;        //!< stored: the found entry's canonical path and the names as stored below it
    std::size_t depth = 0;   //!< 0 for the found entry itself
    platform::EntryKind kind = platform::EntryKind::File;
};

//! What find() found and everything below it, listed through handles: each folder opened
//! relative to the one holding it without following a link, a link listed itself and never
//! entered. A folder before its contents; what cannot be opened or listed is left unentered.
std::vector<FoundBelow> list_found(const GuardedEntry& entry);

//! A link met at or below what find() found.
struct FoundLink {
    std::string path;                   //!< stored, as list_found() names it
    std::optional<std::string> target;  //!< where it leads (final path); none when nowhere that opens
};

//! Every link at or below what find() found (the entry itself when it is one), each asked where
//! it leads through the handle of the folder holding it; folders entered as list_found() enters
//! them. Removing the entry removes these links, never what they lead to.
std::vector<FoundLink> links_found(const GuardedEntry& entry);

//! Counts of an emptying walk, for commands that report each entry.
struct EmptyVisitor {
    //! A removed entry: its path below the folder as the request spelled the folder, and the
    //! bytes of a file (0 for folders and links).
    std::function<void(const std::string& path, std::uint64_t bytes)> removed;
    std::function<void(const std::string& path, Win32Error code)> failed;
};

struct RequestPath;

//! The guarded deleter of one command run. The folder of the last path stays open, so a run of
//! paths in one folder opens it once. Not thread-safe: one per thread.
class GuardedDelete {
public:
    static GuardedDelete for_this_machine();
    explicit GuardedDelete(std::shared_ptr<const ProtectedTable> table) : table_(std::move(table)) {}

    const ProtectedTable& table() const { return *table_; }

    //! Finds the path through its folder's handle, the folders on the way opened from the drive
    //! root without following a link, and checks it against the protected table, both as the
    //! request spells it and as the names found are stored; `canonical` of the answer is the
    //! stored form, on which a command takes its own verdicts. A name is the entry spelled so
    //! when one is (trailing dots and spaces included), else the one Windows would open.
    //! A missing entry is a System error with 2 (3 when its folder is missing).
    std::expected<GuardedEntry, GuardError> find(std::string_view text);

    //! Removes what find() found: a file or link entry (a link never followed), or a folder
    //! with everything below it. The folder is emptied relative to handles opened on the way.
    std::expected<void, GuardError> remove_found(const GuardedEntry& entry) const;
    //! find(), the command's own verdict on the stored path (a refusal is a Protected error
    //! naming it), then remove_found().
    std::expected<void, GuardError> remove_path(std::string_view text, const StoredVerdict& refuses = {});
    //! Clears the READONLY attribute of a file entry found by find(), or of every file below a
    //! folder entry, each through the handle of its folder; a link is left alone.
    //! The entry's state then says so, ready for remove_found().
    std::expected<void, GuardError> clear_read_only(GuardedEntry& entry) const;

    //! Empties a folder and keeps it: refused when emptying it would take a protected place; each
    //! entry below is removed relative to the handles of the walk, deepest first within each
    //! folder. Entries that cannot be listed or read are left out.
    std::expected<void, GuardError> empty_folder(std::string_view text, const EmptyVisitor& visitor);

private:
    std::expected<const platform::OpenFolder*, GuardError> open_folder(const RequestPath& request);

    std::shared_ptr<const ProtectedTable> table_;
    std::string folder_key_;
    std::optional<platform::OpenFolder> folder_;
};

//! What a removal of the program's own files takes.
enum class OwnEntry {
    File,         //!< a file or link (5 for a folder), as DeleteFile
    EmptyFolder,  //!< an empty folder or a link to one (145 when not empty), as RemoveDirectory
    Tree,         //!< a folder with everything below it, or a file or link by itself
};

//! Removes a file or folder the program keeps for itself (its data, backups, staging files)
//! relative to the handle of the folder holding it, never looking the path up a second time and
//! never following a link below it. The folder is opened as the program configured it (a link on
//! the way to its own folders is followed), and the protected table does not apply: these lie
//! below the program's own folders. Codes as the platform's remove_file(), remove_folder() and
//! remove_tree() give them: 2 for a missing entry, 3 for a missing folder.
std::expected<void, Win32Error> remove_own_entry(std::string_view path, OwnEntry what);

//! Whether the folders on the way are made when missing.
enum class MissingFolders { Fail, Create };

//! A folder below one of the program's own folders (the data folder, the AI data folder),
//! entered as the program made it: `own` is opened as the program configured it (a link at its
//! place is followed: where it leads is the folder's own judgement), every folder from there
//! down to `folder` through the handle of the one above, never following a link. 681 when one
//! of them is a link or junction, 3 when one is missing (with MissingFolders::Create it is made,
//! `own` with its parents, each for its user alone), 123 when `folder` does not lie below `own`
//! as written.
std::expected<platform::OpenFolder, Win32Error> open_own_folder(std::string_view own, std::string_view folder,
                                                                MissingFolders missing = MissingFolders::Fail);
//! open_own_folder() from an own folder already open (and judged on where its handle is):
//! `folder` is `own.path()` or lies below it as written, and is entered from this handle, never
//! by looking `own` up again. `own` itself is answered as a second handle of it.
std::expected<platform::OpenFolder, Win32Error> open_own_folder(const platform::OpenFolder& own, std::string_view folder,
                                                                MissingFolders missing = MissingFolders::Fail);
//! remove_own_entry() for an entry below an own folder: the folder holding it is entered by
//! open_own_folder(), so a link below `own` is never followed (681); the entry itself, a link
//! included, is removed and never followed.
std::expected<void, Win32Error> remove_own_entry(std::string_view own, std::string_view path, OwnEntry what);
//! remove_own_entry() for an entry below an own folder already open: entered from its handle.
std::expected<void, Win32Error> remove_own_entry(const platform::OpenFolder& own, std::string_view path, OwnEntry what);

//! remove_own_entry() for the entry `name` of a folder entered by open_own_folder(): removed
//! through the folder's handle, the entry itself (a link included), never followed.
std::expected<void, Win32Error> remove_own_child(const platform::OpenFolder& folder, std::string_view name, OwnEntry what);

//! Writes a file the program names after its process (a staging or probe file) new in a folder
//! entered by open_own_folder(): what already stands at that name is a leftover of an earlier
//! run under the same process id, or something put there, and goes first (a file or a link,
//! itself, never what a link leads to); then the file is made exclusively, for its owner
//! alone, as OpenFolder::write_new_child() makes it. 5 when a folder stands at the name.
std::expected<void, Win32Error> write_own_file(const platform::OpenFolder& folder, std::string_view name, std::string_view bytes);

//! Replaces the file `name` of a folder entered by open_own_folder() all at once: the bytes go
//! to a staging file ".<name>.<process id>.<counter>.tmp" (the name platform::replace_file()
//! stages under, which the start-up sweeps know) made as write_own_file() makes it, which is then
//! renamed over `name` within the folder. A link at either name is never written through, and
//! the file is its user's alone; a failure leaves no staging file. Codes as rename_child().
std::expected<void, Win32Error> replace_own_file(const platform::OpenFolder& folder, std::string_view name,
                                                 std::string_view bytes);

}  // namespace tolvaskern::cleaner
