// Windows path text: parsing and joining with Windows rules. Pure; no file system access.
// Every path inside the back end is Windows path text in UTF-8 ("C:\Users\u\x.tmp").
// `\` and `/` both separate components, except after the verbatim prefix `\\?\`, where
// Windows takes the text as written and only `\` separates.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::platform {

enum class PathPrefix {
    None,          //!< "a\b", "\a\b"
    Disk,          //!< "C:"
    VerbatimDisk,  //!< "\\?\C:"
    VerbatimUnc,   //!< "\\?\UNC\server\share"
    Verbatim,      //!< "\\?\anything-else"
    Device,        //!< "\\.\X:" or "\\.\PhysicalDrive0"
    Unc,           //!< "\\server\share"
};

struct ParsedPath {
    PathPrefix prefix = PathPrefix::None;
    std::string prefix_text;              //!< the prefix as written ("C:", "\\server\share")
    std::optional<char> drive;            //!< upper-case letter for Disk, VerbatimDisk and "\\.\X:"
    std::string server, share;            //!< for Unc and VerbatimUnc
    bool has_root = false;                //!< a separator follows the prefix (always for UNC forms)
    std::vector<std::string> components;  //!< empty and "." components dropped; ".." kept
};

//! Splits path text into prefix, root and components.
ParsedPath parse_path(std::string_view path);

//! True when the path names one place regardless of the current folder:
//! "C:\a", "\\server\share\a", any "\\?\" or "\\.\" path. "C:a" and "\a" are not absolute.
bool is_absolute_path(std::string_view path);

//! The upper-case drive letter of "C:...", "\\?\C:..." or "\\.\C:", if the path has one.
std::optional<char> path_drive_letter(std::string_view path);

//! The components after the prefix and root.
std::vector<std::string> path_components(std::string_view path);

//! The path without its last component; nullopt for a root ("C:\", "\\server\share\") or
//! an empty path. "a" gives "". Trailing separators of the result are dropped except the root's.
std::optional<std::string> path_parent(std::string_view path);

//! The components with "." dropped and each ".." taking away the one before it; a ".." with
//! nothing before it is dropped when `rooted` (nothing climbs above a root), kept otherwise.
std::vector<std::string> resolve_dot_components(const std::vector<std::string>& components, bool rooted);

//! The path with "." and ".." resolved as text (no file system access): prefix, root and the
//! resolved components joined with "\". "C:\Users\..\Windows" gives "C:\Windows"; a rooted
//! path never climbs above its root. Verbatim paths are resolved too, as the drive map does.
std::string resolve_dot_segments(std::string_view path);

//! The last component, or "" when the path ends in a root or "..".
std::string path_file_name(std::string_view path);

//! The file name without its extension (".bashrc" has no extension: its stem is ".bashrc").
std::string path_file_stem(std::string_view path);

//! The text after the last dot of the file name, without the dot; "" when there is none.
std::string path_extension(std::string_view path);

//! Joins a child onto a base as Windows does: an absolute child or one with a drive replaces
//! the base; a child that starts with a separator keeps only the base's prefix.
std::string join_path(std::string_view base, std::string_view child);

//! `/` turned into `\` (not after a verbatim prefix, where `/` is part of a name).
std::string to_backslashes(std::string_view path);

//! Server, share and the components below the share of a UNC path in any of its spellings:
//! "\\server\share\x", "\\?\UNC\server\share\x", "\\.\UNC\server\share\x". nullopt for other paths.
struct UncParts {
    std::string server;
    std::string share;
    std::vector<std::string> components;
};
std::optional<UncParts> unc_parts(std::string_view path);

//! True when a UNC server name is this machine: "localhost", an address of the 127.0.0.0/8
//! loopback in any spelling the system's name reading takes ("127.1", "2130706433",
//! "0x7f000001", "0177.0.0.1"), the IPv6 loopback's literal name (also the IPv4 loopback mapped
//! into IPv6, "0--ffff-7f00-1.ipv6-literal.net"), or `computer_name` (alone or as the first label
//! of a longer name). ASCII letter case and one trailing dot are ignored; an empty
//! `computer_name` matches nothing. Other names of this machine (its network addresses, DNS
//! aliases) cannot be told from the text: see is_administrative_share().
bool is_this_machine(std::string_view server, std::string_view computer_name);

//! The drive form of a path that reaches one of this machine's drives through the drive's
//! administrative share: "\\localhost\C$\x" gives "C:\x", "\\?\UNC\127.0.0.1\d$" gives "D:\".
//! nullopt for any other path.
std::optional<std::string> admin_share_drive_path(std::string_view path, std::string_view computer_name);

//! True for the shares Windows makes itself on every machine: a drive's ("C$") and the system
//! folder's ("ADMIN$"), ASCII letter case ignored. Through one, any name of a machine reaches
//! its drives; which machine a server name is cannot always be told from the name.
bool is_administrative_share(std::string_view share);

//! The key two names compare equal by, as NTFS compares them: each UTF-16 unit upper-cased one
//! to one through the upcase table (never full case folding: "ß" is not "ss", "ﬁ" not "fi"),
//! ASCII letters then written small. The one name comparison of the whole program: drive
//! look-ups, folder searches, guards and whitelists all use it.
std::string name_key(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);

//! A comparison key for whole paths: backslashes, folded case, no trailing separator
//! except the root's, "." components dropped.
std::string path_compare_key(std::string_view path);

//! True when `path` is `folder` or lies inside it (compared with path_compare_key rules).
bool path_starts_with(std::string_view path, std::string_view folder);

}  // namespace tolvaskern::platform
