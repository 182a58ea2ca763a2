// AI tool caches: the user roots, the table of 29 AI clients and coding assistants with their
// data folders, which folder names are caches, the bounded search and measurement, the guard
// every deletion and listing passes, and the deletion and listing themselves.
#pragma once
#include "support/answer_value.h"
#include "support/json.h"
#include "support/json_row.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvaskern::scanner::ai_tools {

struct UserRoots {
    std::string app_data;
    std::string local_app_data;
    std::string home;
};

struct AiToolDefinition {
    std::string id;
    std::string name;
    std::vector<std::string> candidate_dirs;
    std::vector<std::string> extra_cache_names;     //!< cache folders of this tool only (exact)
    std::vector<std::string> extra_cache_prefixes;  //!< name prefixes of this tool's caches
};

struct AiToolCacheEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
};
inline auto row_of(const AiToolCacheEntry& entry)
{
    return json_row::row("name", entry.name, "path", entry.path, "size", entry.size, "fileCount", entry.file_count);
}
json to_json(const AiToolCacheEntry& entry);

struct AiToolCacheGroup {
    std::string tool_id;
    std::string tool_name;
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    std::vector<AiToolCacheEntry> entries;  //!< largest first
};
inline auto row_of(const AiToolCacheGroup& group)
{
    return json_row::row("toolId", group.tool_id, "toolName", group.tool_name, "totalSize", group.total_size,
                         "fileCount", group.file_count, "entries", group.entries);
}
json to_json(const AiToolCacheGroup& group);

struct AiToolCacheScan {
    std::vector<AiToolCacheGroup> groups;  //!< largest first
    std::uint64_t total_size = 0;
    std::uint64_t total_files = 0;
};
inline auto row_of(const AiToolCacheScan& scan)
{
    return json_row::row("groups", scan.groups, "totalSize", scan.total_size, "totalFiles", scan.total_files);
}
json to_json(const AiToolCacheScan& scan);

struct AiToolCacheFailure {
    std::string path;    //!< as the caller sent it
    std::string reason;  //!< "不在可清理范围内" or the operating system's text
};
inline auto row_of(const AiToolCacheFailure& failure)
{
    return json_row::row("path", failure.path, "reason", failure.reason);
}

struct AiToolCacheDeleteResult {
    std::uint64_t deleted = 0;
    std::vector<AiToolCacheFailure> failed;  //!< in request order
};
inline auto row_of(const AiToolCacheDeleteResult& result)
{
    return json_row::row("deleted", result.deleted, "failed", result.failed);
}
json to_json(const AiToolCacheDeleteResult& result);

struct AiCacheFile {
    std::string path;
    std::uint64_t size = 0;
};
inline auto row_of(const AiCacheFile& file) { return json_row::row("path", file.path, "size", file.size); }

struct AiCacheFileList {
    std::vector<AiCacheFile> files;
    bool truncated = false;
};
inline auto row_of(const AiCacheFileList& list) { return json_row::row("files", list.files, "truncated", list.truncated); }
json to_json(const AiCacheFileList& list);
//! The listing written straight as its answer text: a full listing is 50,000 records, too many
//! to build as a tree first.
AnswerValue to_answer(const AiCacheFileList& list);

//! Levels below a candidate folder that the search lists (the candidate is level 0).
inline constexpr std::size_t kCacheSearchMaxDepth = 4;
//! A listing stops after this many files.
inline constexpr std::size_t kMaxListedFiles = 50000;
inline constexpr std::string_view kOutOfScope = "不在可清理范围内";

UserRoots resolve_user_roots();
std::vector<AiToolDefinition> ai_tool_definitions(const UserRoots& roots);
//! Byte-exact: a generic cache name, one of the tool's extra names, or one of its prefixes.
bool is_cache_folder_name(std::string_view name, const AiToolDefinition& tool);
//! Appends every cache folder of `tool` found depth first below `dir` (skip names not entered).
void collect_cache_dirs(const std::string& dir, std::size_t depth, const AiToolDefinition& tool,
                        std::vector<AiToolCacheEntry>& out);
//! (size, file count) of the regular files below `path`, links not followed.
std::pair<std::uint64_t, std::uint64_t> measure_cache_dir(const std::string& path);
AiToolCacheScan scan_tool_caches(const UserRoots& roots);

//! The lexical test: `path` lies below one of a tool's candidate folders (leading components
//! compared with ASCII case folded) and its last component is one of that tool's cache names.
//! Paths with "." or ".." components are refused.
bool is_managed_cache_dir(const UserRoots& roots, std::string_view path);
//! is_managed_cache_dir() and, on the real disk, no link or junction below the candidate folder
//! on the way to the cache folder (the cache folder itself included): what a deletion requires.
bool is_deletable_cache_dir(const UserRoots& roots, std::string_view path);

AiToolCacheDeleteResult delete_tool_cache_dirs(const UserRoots& roots, const std::vector<std::string>& paths);
AiCacheFileList list_cache_files(const std::string& path);

}  // namespace tolvaskern::scanner::ai_tools
