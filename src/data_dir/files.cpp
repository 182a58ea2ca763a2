/*
 * Wraps the platform's file system calls for the data-directory code, turning their metadata into
 * one small Info record and passing Win32 codes back. Two families sit side by side: plain calls
 * that take a path and let the system resolve it, and the "own" calls that walk from an own folder
 * down to the target through handles. In the own family, the listing and metadata calls taking a
 * text open that folder and hand over to the overload taking an open handle, while the removals go
 * straight to the cleaner's guarded delete. No state is kept between calls, so a caller that needs
 * several steps on the same folder holds the handle itself.
 */
#include "data_dir/files.h"

#include "cleaner/guarded_delete.h"
#include "platform/fs.h"
#include "platform/read_whole.h"
#include "platform/open_folder.h"
#include "platform/current_process.h"
#include "platform/win_path.h"

#include <chrono>

namespace tolvaskern::data_dir::files {

namespace {

// Missing is not a result here: it arises only where a lookup fails. An entry kind without its own
// case becomes Other, so a kind added to the platform enum lands there silently.
Kind kind_of(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::File: return Kind::File;
    case platform::EntryKind::Folder: return Kind::Directory;
    case platform::EntryKind::Link: return Kind::Link;
    default: return Kind::Other;
    }
}

// FILETIME ticks: 100-ns intervals since 1601-01-01.
std::int64_t file_time_ticks(platform::FileTime time)
{
    constexpr std::int64_t kEpochDifference = 116444736000000000LL;
    auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Nanoseconds divided by 100 give ticks, then the zero point moves from 1970 to 1601. One
    // second after 1970 is 1000000000 ns, so 10000000 ticks, and the result is 116444736010000000.
    return since_1970 / 100 + kEpochDifference;
}

Info info_of(const platform::FileMetadata& metadata)
{
    return {kind_of(metadata.kind), metadata.size, file_time_ticks(metadata.creation_time)};
}

// Every failure collapses into the default Info (Missing, size 0, created 0), so access denied
// looks the same as absent. Use stat_checked() where the two must be told apart.
Info metadata(const std::string& path, platform::FollowLinks follow)
{
    auto found = platform::file_metadata(path, follow);
    return found ? info_of(*found) : Info{};
}

}  // namespace

std::string join(std::string_view base, std::string_view child)
{
    // Without this, an empty base would put a separator in front and turn a relative child into a
    // rooted path.
    if (base.empty()) return std::string(child);
    std::string out(base);
    // "C:\" with "logs" gives "C:\logs", and "C:\data" with "logs" gives "C:\data\logs". The child
    // is appended as it stands, even if it is absolute.
    if (out.back() != '\\' && out.back() != '/') out += '\\';
    out += child;
    return out;
}

std::string parent(std::string_view path) { return platform::path_parent(path).value_or(""); }

std::string file_name(std::string_view path) { return platform::path_file_name(path); }

Info follow_info(const std::string& path) { return metadata(path, platform::FollowLinks::Yes); }

Info entry_info(const std::string& path) { return metadata(path, platform::FollowLinks::No); }

std::expected<Info, Win32Error> stat_checked(const std::string& path)
{
    auto found = platform::file_metadata(path, platform::FollowLinks::Yes);
    if (!found) return std::unexpected(found.error());
    return info_of(*found);
}

// Asks about the entry itself, so a link whose target is gone still exists here, while is_file()
// and is_directory() both say false for it.
bool exists(const std::string& path) { return entry_info(path).kind != Kind::Missing; }

bool is_file(const std::string& path) { return follow_info(path).kind == Kind::File; }

bool is_directory(const std::string& path) { return follow_info(path).kind == Kind::Directory; }

std::expected<std::vector<Entry>, Win32Error> list(const std::string& folder)
{
    // Only a failure to list the folder fails the call. Each entry's metadata is a separate lookup
    // afterwards, so one that fails keeps its name and path in the result.
    auto listed = platform::list_folder(folder);
    if (!listed) return std::unexpected(listed.error());
    std::vector<Entry> entries;
    entries.reserve(listed->size());
    for (const auto& item : *listed) {
        Entry entry{item.name, join(folder, item.name), {}};
        auto found = platform::file_metadata(entry.path, platform::FollowLinks::No);
        if (found) entry.info = info_of(*found);
        else entry.info.kind = Kind::Missing;  // vanished or unreadable: callers skip it
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<void, Win32Error> create_directories(const std::string& path)
{
    return platform::create_folders(path, platform::FolderAccess::OwnerOnly);
}

std::expected<std::string, Win32Error> read(const std::string& path, std::uint64_t max_bytes)
{
    return platform::read_file(path, max_bytes);
}

std::expected<std::vector<Entry>, Win32Error> list_own(const std::string& own, const std::string& folder)
{
    auto opened = platform::OpenFolder::open(own);
    // A missing own folder is reported as path not found, which keeps it apart from a
    // file-not-found code about something below it.
    if (!opened) return std::unexpected(opened.error() == win32::kFileNotFound ? win32::kPathNotFound : opened.error());
    return list_own(*opened, folder);
}

std::expected<Info, Win32Error> own_entry_info(const std::string& own, const std::string& path)
{
    auto opened = platform::OpenFolder::open(own);
    if (!opened) return std::unexpected(opened.error() == win32::kFileNotFound ? win32::kPathNotFound : opened.error());
    return own_entry_info(*opened, path);
}

std::expected<void, Win32Error> create_own_directories(const std::string& own, const std::string& folder)
{
    auto opened = cleaner::open_own_folder(own, folder, cleaner::MissingFolders::Create);
    // The handle is dropped on return, so a later own call walks down from the own folder again.
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::expected<void, Win32Error> remove_own_file(const std::string& own, const std::string& path)
{
    // The own folder is opened inside the cleaner here, so the code comes back as given, without
    // the remapping list_own() does.
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::File);
}

std::expected<void, Win32Error> remove_own_directory(const std::string& own, const std::string& path)
{
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::EmptyFolder);
}

std::expected<void, Win32Error> remove_own_tree(const std::string& own, const std::string& path)
{
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::Tree);
}

std::expected<std::vector<Entry>, Win32Error> list_own(const platform::OpenFolder& own, const std::string& folder)
{
    auto opened = cleaner::open_own_folder(own, folder);
    if (!opened) return std::unexpected(opened.error());
    auto listed = opened->list();
    if (!listed) return std::unexpected(listed.error());
    std::vector<Entry> entries;
    entries.reserve(listed->size());
    for (const auto& item : *listed) {
        // The path is built from the caller's folder text, so it can be handed back to the other
        // own calls with the same handle.
        Entry entry{item.name, join(folder, item.name), {}};
        // Looked up by name from the open folder, not by path: a link put at the folder's path
        // after the opening does not redirect it.
        if (auto found = opened->metadata(item.name)) entry.info = info_of(*found);
        else entry.info.kind = Kind::Missing;  // vanished or unreadable: callers skip it
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::expected<Info, Win32Error> own_entry_info(const platform::OpenFolder& own, const std::string& path)
{
    // The walk ends at the parent and the last name is asked of that handle, so a link there is
    // described, not entered. For "D:\data\ai\x.json" below "D:\data", the folder "ai" is opened
    // and "x.json" looked up in it.
    auto folder = platform::path_parent(path);
    if (!folder) return std::unexpected(win32::kInvalidName);
    auto opened = cleaner::open_own_folder(own, *folder);
    if (!opened) return std::unexpected(opened.error());
    auto found = opened->metadata(platform::path_file_name(path));
    if (!found) return std::unexpected(found.error());
    return info_of(*found);
}

std::expected<void, Win32Error> remove_own_file(const platform::OpenFolder& own, const std::string& path)
{
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::File);
}

std::expected<void, Win32Error> remove_own_directory(const platform::OpenFolder& own, const std::string& path)
{
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::EmptyFolder);
}

std::expected<void, Win32Error> remove_own_tree(const platform::OpenFolder& own, const std::string& path)
{
    return cleaner::remove_own_entry(own, path, cleaner::OwnEntry::Tree);
}

std::expected<void, Win32Error> move_replacing(const std::string& from, const std::string& to)
{
    // Both paths are resolved by the system as given; the link-refusing walk of the own calls does
    // not apply.
    return platform::rename_path(from, to, platform::ReplaceExisting::Yes);
}

std::expected<std::string, Win32Error> canonical(const std::string& path) { return platform::final_path(path); }

std::expected<std::string, Win32Error> current_directory() { return platform::current_directory(); }

bool is_absolute(std::string_view path) { return platform::is_absolute_path(path); }

bool components_equal(std::string_view a, std::string_view b)
{
    auto pa = platform::parse_path(a);
    auto pb = platform::parse_path(b);
    // The root flag matters because "C:data" and "C:\data" share prefix and components but name
    // different places. The prefix text is brought to backslashes first, so a share written with
    // "/" equals one written with "\".
    return pa.prefix == pb.prefix && platform::to_backslashes(pa.prefix_text) == platform::to_backslashes(pb.prefix_text)
           && pa.has_root == pb.has_root && pa.components == pb.components;
}

}  // namespace tolvaskern::data_dir::files
