// The chat-app cache scanner: the user's folders, the scan targets the detectors find, the walk
// of every target deepest first, and the answer. Also the helpers every detector shares.
#pragma once
#include "scanner/social/social_records.h"

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner::social {

//! One folder to walk, with the app its files belong to and the category the detector expects.
struct ScanTarget {
    std::string app_name;
    std::string path;
    SocialCategory category_hint = SocialCategory::TempCache;
};

class SocialScanner {
public:
    //! Resolves the user's folders and the drive roots of the machine; never fails.
    SocialScanner();
    SocialScanner(const SocialScanner&) = delete;
    SocialScanner& operator=(const SocialScanner&) = delete;

    //! Runs the nine detectors, walks every target and sums up. Never fails.
    SocialScanResult scan();

    std::string user_profile;
    std::string local_app_data;
    std::string app_data;
    std::string documents;          //!< the Documents known folder (may be redirected)
    std::string profile_documents;  //!< <user_profile>\Documents, whatever the shell says
    std::vector<std::string> drive_roots;  //!< "C:\" … "Z:\" that exist, in letter order

    //! The child folders of `dir` (links to folders count), listed once per scan: the WeChat
    //! and QQ drive searches look at the same folders many times over.
    std::vector<std::string> list_child_dirs(std::string_view dir);
    //! How many folders list_child_dirs really listed (not answered from the cache).
    std::uint64_t child_listings() const;
    //! How many distinct folders the cache holds.
    std::size_t cached_folders() const;

private:
    mutable std::mutex cache_mutex_;
    std::map<std::string, std::vector<std::string>> child_dir_cache_;  //!< by path_identity()
    std::uint64_t child_listings_ = 0;
};

//! Appends a target unless its folder is missing (links followed) or the list already holds
//! one with the same app, hint and normalize_path_key.
void push_scan_target(std::vector<ScanTarget>& targets, std::string_view app_name, std::string_view path,
                      SocialCategory category_hint);
//! Appends an existing folder unless one with the same normalize_path_key is listed.
void push_unique_dir(std::vector<std::string>& dirs, std::string_view path);
//! A path's comparison key: lossy UTF-8, full Unicode lower case, "/" as "\", no trailing "\".
//! Doubled separators and dot components are kept as written.
std::string normalize_path_key(std::string_view path);

// Path helpers of the detectors and the walk.

//! `base` + "\" + `child` (no separator added when `base` already ends in one).
std::string join(std::string_view base, std::string_view child);
//! Component-wise equality: the drive letter without regard to case, names exactly.
bool same_path(std::string_view a, std::string_view b);
//! Component-wise ordering (the prefix first, then names byte by byte).
bool path_less(std::string_view a, std::string_view b);
//! True when `path` is `root` or lies below it, component by component as same_path().
bool is_at_or_below(std::string_view path, std::string_view root);
//! The number of components (prefix and root count as one each, as on Windows).
std::size_t component_count(std::string_view path);
//! The folder holding `path`; nullopt for a root.
std::optional<std::string> parent_of(std::string_view path);

//! The text without white space at both ends.
std::string trim_whitespace(std::string_view text);
//! Equality ignoring the case of ASCII letters only.
bool equals_ascii_ci(std::string_view a, std::string_view b);

//! A child that is a folder by its listed kind and not a link or junction.
struct AccountFolder {
    std::string name;
    std::string path;
};
//! The real child folders of `dir` in listing order; empty when it cannot be listed.
std::vector<AccountFolder> list_real_child_folders(std::string_view dir);

//! True when the path names an existing folder, links followed.
bool folder_exists(std::string_view path);
//! True when a metadata query on the path succeeds (links followed).
bool exists(std::string_view path);

// Read-only registry access under HKEY_CURRENT_USER; any failure is absence.

//! A string value (an empty name reads the default value); the Win32 code when it cannot be read.
std::expected<std::string, std::string> read_user_string(std::string_view key, std::string_view value);
//! The names of a key's subkeys in enumeration order; empty when the key cannot be opened.
std::vector<std::string> user_subkeys(std::string_view key);
//! True when the key opens for reading.
bool user_key_exists(std::string_view key);

}  // namespace tolvaskern::scanner::social
