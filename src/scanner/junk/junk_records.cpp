/*
 * Turns junk scan records into JSON and decodes the quick scan's request. The tree and text forms
 * share the same row descriptions, so their members stay in step. Two writers let a callback
 * supply the list elements, and the answer builders estimate the text size before writing.
 * Category records and the category list both take their values from the category tables.
 */
#include "scanner/junk/junk_records.h"

#include "support/json_reader.h"

#include <algorithm>
#include <fmt/format.h>

namespace tolvaskern::scanner {

json to_json(const JunkFile& file) { return json_row::tree(file); }

json to_json(const JunkCategory& category) { return json_row::tree(category); }

void write_json(JsonWriter& out, const JunkFile& file) { json_row::write(out, file); }

void write_json(JsonWriter& out, const JunkCategory& category) { json_row::write(out, category); }

void write_json(JsonWriter& out, const JunkCategory& category, const std::function<void(JsonWriter&)>& write_files)
{
    // Only the file list comes from the callback; total_size and file_count are still read from
    // the category, so the caller must have set them to agree with what it writes.
    json_row::write_object(out, junk_category_row(category, json_row::WrittenBy{write_files}));
}

void write_json(JsonWriter& out, const JunkScanResult& result) { json_row::write(out, result); }

void write_json(JsonWriter& out, const JunkScanResult& result, const std::function<void(JsonWriter&)>& write_categories)
{
    // The totals and refused folders still come from the result; its own category vector is not
    // read.
    json_row::write_object(out, quick_scan_row(result, json_row::WrittenBy{write_categories}));
}

namespace {

// Room for a category's text, so the answer is written without regrowing: a file's fixed part
// is under 192 bytes and escaping at most doubles a path. Room never written is never touched.
std::size_t text_size_hint(const JunkCategory& category)
{
    // For example, a file with a 60-byte path, a 10-byte name and no original path adds 192 + 2 *
    // 70 = 332.
    std::size_t size = 512 + 2 * (category.display_name.size() + category.description.size());
    for (const auto& file : category.files)
        size += 192 + 2 * (file.path.size() + file.name.size() + (file.original_path ? file.original_path->size() : 0));
    return size;
}

}  // namespace

AnswerValue to_answer(const JunkCategory& category)
{
    return AnswerValue::write([&](JsonWriter& out) { write_json(out, category); }, text_size_hint(category));
}

AnswerValue to_answer(const JunkScanResult& result)
{
    std::size_t size = 128;
    for (const auto& category : result.categories) size += text_size_hint(category);
    return AnswerValue::write([&](JsonWriter& out) { write_json(out, result); }, size);
}

JunkCategory category_display_info(CleanupCategory category)
{
    // The file list, totals and has_more keep their empty defaults, for the scan to fill in.
    JunkCategory out;
    out.category = category;
    out.display_name = std::string(category_display_name(category));
    out.description = std::string(category_description(category));
    out.risk_level = category_risk_level(category);
    out.system_managed = is_system_managed(category);
    return out;
}

void sort_junk_files(std::vector<JunkFile>& files)
{
    std::sort(files.begin(), files.end(), [](const JunkFile& a, const JunkFile& b) {
        if (a.size != b.size) return a.size > b.size;
        // The tie-break is needed because std::sort does not keep the order of equal elements.
        // Sizes 10 "b", 10 "a" and 20 "c" come out as c, a, b.
        return a.path < b.path;  // std::string compares bytes as unsigned char
    });
}

json to_json(const JunkScanResult& result) { return json_row::tree(result); }

json to_json(const CategoryInfo& info)
{
    json out = json::object();
    out["name"] = info.name;
    out["description"] = info.description;
    out["risk_level"] = info.risk_level;
    return out;
}

std::vector<CategoryInfo> category_infos()
{
    std::vector<CategoryInfo> out;
    out.reserve(kCategoryCount);
    for (auto category : all_categories()) {
        out.push_back({std::string(category_display_name(category)), std::string(category_description(category)),
                       category_risk_level(category)});
    }
    return out;
}

namespace {

// Has three outcomes: an error for a malformed list, an empty optional for null, and otherwise the
// names. An empty array gives a present but empty list, which is not the same as null.
std::expected<std::optional<std::vector<std::string>>, std::string> decode_categories(const json& value)
{
    if (value.is_null()) return std::nullopt;
    auto names = json_reader::read_string_array(value);
    if (!names) return std::unexpected(std::move(names).error());
    return std::optional(std::move(*names));
}

}  // namespace

std::expected<ScanRequest, std::string> decode_scan_request(const json& value)
{
    ScanRequest request;
    if (value.is_object()) {
        auto it = value.find("categories");
        // A missing key leaves the request as null would: with no category list.
        if (it == value.end()) return request;
        auto categories = decode_categories(*it);
        if (!categories) return std::unexpected(std::move(categories).error());
        request.categories = std::move(*categories);
        return request;
    }
    // The positional form holds the struct's single field, so [["A"]] asks for category A and
    // [null] gives no list, while [] and arrays of two or more elements are refused by length.
    if (value.is_array()) {
        if (value.size() != 1)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct ScanRequest with 1 element", value.size()));
        auto categories = decode_categories(value[0]);
        if (!categories) return std::unexpected(std::move(categories).error());
        request.categories = std::move(*categories);
        return request;
    }
    // Reached by a bare null too: null is accepted for the categories field, not for the request
    // itself.
    return std::unexpected(json_reader::invalid_type(value, "struct ScanRequest"));
}

}  // namespace tolvaskern::scanner
