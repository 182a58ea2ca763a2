// The current user's recycle-bin items on every drive, read straight from the "$I"/"$R" pairs in
// "X:\$Recycle.Bin\<SID>\" without the shell. Only "$I" files with a "$R" partner are opened;
// deleted folders are never descended into or measured (the "$I" file records their size).
#pragma once
#include "scanner/junk/junk_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvaskern::scanner {

//! What one "$I" file (version 2) records about a deleted item.
struct RecycleInfo {
    std::string original_path;    //!< never empty or blank
    std::uint64_t size = 0;       //!< the item's size when it was deleted
    std::int64_t deleted_time = 0;  //!< seconds since 1970; 0 when recorded before 1970
};

//! Decodes the bytes of a "$I" file; nothing unless it is a well-formed version-2 file.
std::optional<RecycleInfo> parse_recycle_info(std::string_view bytes);
//! Reads and decodes one "$I" file; nothing when it cannot be read or is not acceptable.
std::optional<RecycleInfo> parse_recycle_info_file(std::string_view path);

//! One drive's listing, as build_recycle_item needs it.
struct RecycleDriveContext {
    //! ASCII-lower-cased "$R" suffix → whether that entry is a folder (links are not).
    std::unordered_map<std::string, bool> content_is_dir;
    std::string folder;  //!< "X:\$Recycle.Bin\<SID>"
    CleanupCategory category = CleanupCategory::RecycleBin;
};
//! One "$I" entry of the listing: its full path and the suffix as spelled in its name.
struct RecycleInfoEntry {
    std::string info_path;
    std::string suffix;
};
//! The item for one "$I" entry, or nothing when it has no "$R" partner or cannot be read.
std::optional<JunkFile> build_recycle_item(const RecycleDriveContext& context, const RecycleInfoEntry& entry);

//! The current user's SID text, looked up once per process (a failed lookup is kept too).
const std::optional<std::string>& current_user_sid();

//! Appends the current user's recycled items of every drive to `result`, sorted by path, adding
//! their sizes and count to its totals. Never fails; problems are logged or skipped.
void scan_recycle_bin(CleanupCategory category, JunkCategory& result);

}  // namespace tolvaskern::scanner
