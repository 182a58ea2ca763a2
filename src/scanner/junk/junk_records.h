// The records every junk scan answers with: one junk file, one category's result, the whole
// quick scan, the category list, and the quick scan's request. The quick, recycle-bin and
// deep scans all fill the same JunkFile and JunkCategory.
#pragma once
#include "scanner/junk/categories.h"
#include "support/answer_value.h"
#include "support/json.h"
#include "support/json_writer.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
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
};
json to_json(const JunkScanResult& result);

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
template <class Result>
void put_categories_and_totals(json& out, const Result& result)
{
    json categories = json::array();
    for (const auto& category : result.categories) categories.push_back(to_json(category));
    out["categories"] = std::move(categories);
    out["total_size"] = result.total_size;
    out["total_file_count"] = result.total_file_count;
    out["scan_duration_ms"] = result.scan_duration_ms;
    out["scan_timestamp"] = result.scan_timestamp;
}
//! The same written straight as text, the category list's elements by `write_categories`.
template <class Result>
void write_categories_and_totals(JsonWriter& out, const Result& result,
                                 const std::function<void(JsonWriter&)>& write_categories)
{
    out.key("categories");
    out.begin_array();
    write_categories(out);
    out.end_array();
    out.field("total_size", result.total_size);
    out.field("total_file_count", result.total_file_count);
    out.field("scan_duration_ms", result.scan_duration_ms);
    out.field("scan_timestamp", result.scan_timestamp);
}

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
