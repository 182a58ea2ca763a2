// The user's leftover whitelist, read side: folders the uninstall-leftover features must leave
// alone, kept in "leftover_whitelist.json" in the data directory. Every call reads the file
// again; nothing is cached.
#pragma once
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::cleaner {
struct GuardedEntry;
}

namespace tolvaskern::scanner {

inline constexpr std::string_view kLeftoverWhitelistFile = "leftover_whitelist.json";
//! The largest whitelist file read: far above any list a user builds an entry at a time (a
//! million entries of long paths), so a larger one is not the program's.
inline constexpr std::uint64_t kLeftoverWhitelistMaxBytes = 64ull << 20;

struct LeftoverWhitelistEntry {
    std::string path;     //!< storage form: backslashes, no "\\?\", no trailing backslash
    std::string addedAt;  //!< RFC 3339, UTC
};
json to_json(const LeftoverWhitelistEntry& entry);

//! The file's path in the current data directory.
std::string leftover_whitelist_path();
//! Decodes a whitelist document (object or array form) into its entries.
std::expected<std::vector<LeftoverWhitelistEntry>, std::string> decode_leftover_whitelist(const json& document);
//! The entries in file order. A missing file is an empty list only while the folder holding it is
//! there and can be read; a folder that cannot be reached, or a name taken by something that is
//! not a file, is an error naming it. Errors: "读取卸载残留白名单失败 {}: {}",
//! "解析卸载残留白名单失败 {}: {}", "{数据目录} {} 无法访问…".
//! While a stored data folder is refused, the entries of the whitelist kept there follow those
//! not already listed: they still protect what they name (see refused_folder_whitelist_path()).
//! So do those of the folder a fallback left for this run (data_dir::data_dir_left_this_run());
//! one that cannot be read is an error naming it, as the folder in use's would be.
std::expected<std::vector<LeftoverWhitelistEntry>, std::string> load_leftover_whitelist();
//! The whitelist file of the stored data folder the start refused, while it is refused: an
//! earlier version kept the user's whitelist there. It lies in the folder the refusal's judgement
//! resolved the stored text to; where that cannot be told the answer is the error sentence, and
//! the whitelist counts as unreadable. It is read and never written; it stops applying when the
//! user chooses a data folder (carry_refused_whitelist()). Nothing when no stored folder is refused.
std::optional<std::expected<std::string, std::string>> refused_folder_whitelist_path();
//! Adds the entries of the refused folder's whitelist (and of the folder a fallback left for this
//! run) that `folder`'s whitelist lacks to it, under
//! the whitelist lock, so choosing a data folder keeps what the user whitelisted. Nothing is
//! written when there is nothing to add. Errors: the load and save sentences.
std::expected<void, std::string> carry_refused_whitelist(std::string_view folder);

//! "/" as "\", "\\?\UNC\" as "\\", "\\?\" or "\\.\" removed, trailing "\" removed while the
//! text stays longer than three bytes; a drive of this machine reached through its administrative
//! share ("\\localhost\C$\x") in its drive form ("C:\x"), as a chosen folder is read.
std::string whitelist_storage_form(std::string_view text);
//! The comparison form: the storage form under the platform's name key, the one comparison of
//! names the deletion guard and the file system use. Add, remove and match all compare by it.
std::string normalize_whitelist_path(std::string_view text);
//! True when an entry is the path or a folder above it.
bool is_path_whitelisted(const std::vector<LeftoverWhitelistEntry>& entries, std::string_view path);

//! One whitelisted entry as a deletion compares it.
struct WhitelistedPlace {
    std::string shown;              //!< the entry's `path` as the file holds it
    std::vector<std::string> keys;  //!< canonical keys: its drive form as stored, and where it leads now
};
//! The places of the entries, worked out once for a run of deletions. Where an entry leads now is
//! read as a chosen folder is (links and junctions followed, names as stored), so an entry stored
//! through a link, or reached through one since, protects what it names.
std::vector<WhitelistedPlace> whitelisted_places(const std::vector<LeftoverWhitelistEntry>& entries);

//! Why removing something would take a whitelisted entry away.
struct WhitelistedRemoval {
    enum class Kind {
        Covered,    //!< it is a whitelisted entry or lies below one
        Holds,      //!< a whitelisted entry lies inside it
        LinkLeads,  //!< a link (it, or one inside it) leads to a whitelisted entry, into one, or
                    //!< to a folder holding one: the entry would lose the way it is used by
    };
    Kind kind = Kind::Covered;
    std::string entry;  //!< the whitelisted entry, as the file holds it
    std::string link;   //!< LinkLeads: the link, as stored; "" when it is what was asked for
};
//! The whitelisted entry that removing what find() found would take away, judged on the names as
//! stored of what was opened, and each link on where it leads from the handle of its folder.
std::optional<WhitelistedRemoval> whitelisted_removal(const std::vector<WhitelistedPlace>& places,
                                                      const cleaner::GuardedEntry& found);
//! The same on a path's text alone (Covered or Holds), for a path that cannot be found.
std::optional<WhitelistedRemoval> whitelisted_removal_of_text(const std::vector<WhitelistedPlace>& places,
                                                              std::string_view path);
//! The user's sentence for it, naming the whitelisted entry (and the link).
std::string whitelisted_removal_reason(const WhitelistedRemoval& removal);

//! Writes the file pretty-printed through a replacement, so a crash keeps the old list. Errors:
//! "卸载残留白名单存储路径无效", "创建卸载残留白名单目录失败 {}: {}", "保存卸载残留白名单失败 {}: {}".
std::expected<void, std::string> save_leftover_whitelist(std::string_view file, const std::vector<LeftoverWhitelistEntry>& entries);
//! Adds the resolved folder under the whitelist lock; answers the entry already there for it
//! unchanged (its first `addedAt`), writing nothing.
std::expected<LeftoverWhitelistEntry, std::string> add_whitelist_entry(std::string_view path);
//! Drops every entry equal to the text as passed, under the whitelist lock. When none is,
//! nothing is written and the answer is "卸载残留白名单中没有此路径: {}" (the text as passed).
//! An entry of the refused folder's whitelist is refused, nothing written: that file is never
//! written, and the entry would go on protecting.
std::expected<void, std::string> remove_whitelist_entry(std::string_view path);
//! UTC RFC 3339 with "+00:00" and a fraction only when there is one.
std::string whitelist_timestamp(std::chrono::system_clock::time_point moment);

}  // namespace tolvaskern::scanner
