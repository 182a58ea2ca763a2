// The records every junk scan answers with: one junk file, one category's result, the whole
// quick scan, the category list, and the quick scan's request. The quick, recycle-bin and
// deep scans all fill the same JunkFile and JunkCategory.
#pragma once
#include "scanner/junk/categories.h"
#include "support/answer_value.h"
#include "support/json.h"
#include "support/json_row.h"
#include "support/json_writer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tolvaskern::scanner {

//! One file, or one recycled item.
struct JunkFile {
    std::string path;                          //!< "\\?\" form for walked files of the quick scan
    std::string name;                          //!< last component; "未知" when the path has none
    std::uint64_t size = 0;
    std::optional<std::string> original_path;  //!< recycled items only: where it was deleted from
    std::int64_t modified_time = 0;            //!< seconds since 1970 (deletion time when recycled); 0 before 1970
    bool is_dir = false;                       //!< recycled folders only
    CleanupCategory category = CleanupCategory::WindowsTemp;
};
//! A file's row from its values: the one list of a junk file's members, also for scans that
//! keep their files in a compact store of their own.
template <class Path, class Name, class OriginalPath>
auto junk_file_row(const Path& path, const Name& name, std::uint64_t size, const OriginalPath& original_path,
                   std::int64_t modified_time, bool is_dir, CleanupCategory category)
{
    return json_row::row("path", path, "name", name, "size", size, "original_path", original_path, "modified_time",
                         modified_time, "is_dir", is_dir, "category", category_member_name(category));
}
inline auto row_of(const JunkFile& file)
{
    return junk_file_row(file.path, file.name, file.size, file.original_path, file.modified_time, file.is_dir,
                         file.category);
}
json to_json(const JunkFile& file);

//! One category's result.
struct JunkCategory {
    CleanupCategory category = CleanupCategory::WindowsTemp;
    std::string display_name;
    std::string description;
    std::uint8_t risk_level = 0;
    bool system_managed = false;
    std::vector<JunkFile> files;  //!< largest first, equal sizes by path (bytes)
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    bool has_more = false;        //!< a deep-scan page that stops before the end
};
//! A category's row with `files` as its file list: the records, or a list written by a callback.
template <class Files>
auto junk_category_row(const JunkCategory& category, const Files& files)
{
    return json_row::row("category", category_member_name(category.category), "display_name", category.display_name,
                         "description", category.description, "risk_level", category.risk_level, "system_managed",
                         category.system_managed, "files", files, "total_size", category.total_size, "file_count",
                         category.file_count, "has_more", category.has_more);
}
inline auto row_of(const JunkCategory& category) { return junk_category_row(category, category.files); }
json to_json(const JunkCategory& category);

//! An empty record carrying the category's table values.
JunkCategory category_display_info(CleanupCategory category);

//! Orders files largest first, equal sizes by path in byte order.
void sort_junk_files(std::vector<JunkFile>& files);

//! The answer of a quick scan.
struct JunkScanResult {
    std::vector<JunkCategory> categories;  //!< in the order their scans finished
    std::uint64_t total_size = 0;
    std::uint64_t total_file_count = 0;
    std::uint64_t scan_duration_ms = 0;
    std::int64_t scan_timestamp = 0;        //!< seconds since 1970 when the scan finished
    std::vector<RefusedTempFolder> refused_temp_folders;  //!< TEMP and TMP left out, said once each
};
json to_json(const JunkScanResult& result);
inline auto row_of(const RefusedTempFolder& refused)
{
    return json_row::row("variables", refused.variables, "path", refused.path, "reason", refused.reason);
}

//! The same records written straight as text, byte for byte the dump of to_json: the answers
//! of the scans, whose file lists are too large to build as a tree first.
void write_json(JsonWriter& out, const JunkFile& file);
void write_json(JsonWriter& out, const JunkCategory& category);
//! The same with the file list's elements written by `write_files` instead of from
//! `category.files`: for a scan that keeps its files in a compact store of its own.
void write_json(JsonWriter& out, const JunkCategory& category, const std::function<void(JsonWriter&)>& write_files);
void write_json(JsonWriter& out, const JunkScanResult& result);
//! The same with the category list's elements written by `write_categories`.
void write_json(JsonWriter& out, const JunkScanResult& result,
                const std::function<void(JsonWriter&)>& write_categories);
AnswerValue to_answer(const JunkCategory& category);
AnswerValue to_answer(const JunkScanResult& result);

//! The category list and totals every junk scan's answer carries, in wire order: the whole quick
//! scan answer, and the middle of the deep scan's (after its mode and id, before its drives).
template <class Result, class Categories>
auto categories_and_totals(const Result& result, const Categories& categories)
{
    return json_row::row("categories", categories, "total_size", result.total_size, "total_file_count",
                         result.total_file_count, "scan_duration_ms", result.scan_duration_ms, "scan_timestamp",
                         result.scan_timestamp);
}
//! The quick scan's answer: the categories and totals, then the refused temporary folders.
template <class Categories>
auto quick_scan_row(const JunkScanResult& result, const Categories& categories)
{
    return std::tuple_cat(categories_and_totals(result, categories),
                          json_row::row("refused_temp_folders", result.refused_temp_folders));
}
inline auto row_of(const JunkScanResult& result) { return quick_scan_row(result, result.categories); }

//! One element of the category list.
struct CategoryInfo {
    std::string name;  //!< the display name
    std::string description;
    std::uint8_t risk_level = 0;
};
json to_json(const CategoryInfo& info);

//! The eighteen categories in enumeration order.
std::vector<CategoryInfo> category_infos();

//! The quick scan's request: category display names, or absent for all of them.
struct ScanRequest {
    std::optional<std::vector<std::string>> categories;
};
//! Reads {"categories": [...] | null} (other keys ignored) or [[...]]; anything else is refused
//! in the JSON reader's wording.
std::expected<ScanRequest, std::string> decode_scan_request(const json& value);

}  // namespace tolvaskern::scanner
