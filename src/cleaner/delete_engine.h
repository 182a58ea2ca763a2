// The basic delete engine: permanent removal of the files and folders a user selected, one
// after the other, behind the safety rules (a large request's plain files are removed ahead on
// worker threads: first_removals.h). A read-only file is retried once with the flag
// cleared; a file another process holds is scheduled for deletion at restart when it lies in
// the cleanup scope. Nothing goes to the recycle bin.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvaskern::cleaner {

struct DeleteRequest {
    std::vector<std::string> paths;  //!< in the order to process them
};
//! {"paths": [...]} (other members ignored) or [[...]].
std::expected<DeleteRequest, std::string> decode_delete_request(const json& value);

struct DeleteFailure {
    std::string path;    //!< exactly as the request gave it
    std::string reason;  //!< the user's sentence
};

struct DeleteResult {
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t reboot_pending_count = 0;
    std::uint64_t freed_size = 0;
    std::uint64_t reboot_pending_size = 0;
    bool needs_reboot = false;
    std::vector<DeleteFailure> failed_files;
};
json to_json(const DeleteResult& result);

//! Deletes every path in order; never fails as a whole.
DeleteResult safe_delete_paths(const std::vector<std::string>& paths);

//! Logical bytes below a folder: files only, links not followed, unreadable entries skipped.
std::uint64_t folder_file_bytes(std::string_view folder);

}  // namespace tolvaskern::cleaner
