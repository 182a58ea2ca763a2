// The file operations of the data-directory subsystem, over the platform's file system.
// Errors are Win32 codes; callers word them into their own sentences.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {
class OpenFolder;
}

namespace tolvaskern::data_dir::files {

enum class Kind { Missing, File, Directory, Link, Other };

struct Info {
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;
    std::int64_t created = 0;  //!< 100-ns intervals since 1601
};

struct Entry {
    std::string name;
    std::string path;  //!< folder joined with name
    Info info;         //!< as the listing reports it: a link is a Link, never its target
};

std::string join(std::string_view base, std::string_view child);
std::string parent(std::string_view path);  //!< "" for a root or a bare name
std::string file_name(std::string_view path);

//! Metadata following links (a link to a file is a File); Missing when it cannot be read.
Info follow_info(const std::string& path);
//! Metadata of the entry itself (a link is a Link).
Info entry_info(const std::string& path);
std::expected<Info, Win32Error> stat_checked(const std::string& path);
bool exists(const std::string& path);
bool is_file(const std::string& path);       //!< following links
bool is_directory(const std::string& path);  //!< following links

std::expected<std::vector<Entry>, Win32Error> list(const std::string& folder);
//! The program's own folder (a data or config folder) with its missing parents, each made for its
//! user alone.
std::expected<void, Win32Error> create_directories(const std::string& path);
//! The largest configuration, port or migration record read: each is a few lines of text.
inline constexpr std::uint64_t kSettingsMaxBytes = 1u << 20;
//! The whole file, refused with 223 when larger than `max_bytes` (platform::read_file()).
std::expected<std::string, Win32Error> read(const std::string& path, std::uint64_t max_bytes);
// Below the program's own folders (the data folder, the AI data folder) nothing follows a link:
// `own` is opened as configured and every folder from there down to the one named is entered
// through the handle of the one above, a link on the way refusing with 681.

//! list() of a folder below `own`, the entries' metadata read through the folder's handle.
std::expected<std::vector<Entry>, Win32Error> list_own(const std::string& own, const std::string& folder);
//! Metadata of the entry itself, the folders from `own` down to it entered without links.
std::expected<Info, Win32Error> own_entry_info(const std::string& own, const std::string& path);
//! create_directories() of a folder below `own` (made with its parents), never through a link.
std::expected<void, Win32Error> create_own_directories(const std::string& own, const std::string& folder);
//! A file or link, an empty folder (or a link to one), and a folder with everything in it (links
//! inside removed, never followed), each an entry below `own`.
std::expected<void, Win32Error> remove_own_file(const std::string& own, const std::string& path);
std::expected<void, Win32Error> remove_own_directory(const std::string& own, const std::string& path);
std::expected<void, Win32Error> remove_own_tree(const std::string& own, const std::string& path);
// The same from an own folder already open (and judged on where its handle is): `own.path()`
// is the text the paths below it start with, and it is never looked up again.
std::expected<std::vector<Entry>, Win32Error> list_own(const platform::OpenFolder& own, const std::string& folder);
std::expected<Info, Win32Error> own_entry_info(const platform::OpenFolder& own, const std::string& path);
std::expected<void, Win32Error> remove_own_file(const platform::OpenFolder& own, const std::string& path);
std::expected<void, Win32Error> remove_own_directory(const platform::OpenFolder& own, const std::string& path);
std::expected<void, Win32Error> remove_own_tree(const platform::OpenFolder& own, const std::string& path);

std::expected<void, Win32Error> move_replacing(const std::string& from, const std::string& to);
//! Absolute, links resolved, names as stored.
std::expected<std::string, Win32Error> canonical(const std::string& path);
std::expected<std::string, Win32Error> current_directory();
bool is_absolute(std::string_view path);
//! Equal component by component (separators and trailing separators aside), case-sensitive.
bool components_equal(std::string_view a, std::string_view b);

}  // namespace tolvaskern::data_dir::files
