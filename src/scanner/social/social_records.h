// The records of the chat-app cache scan: categories, risk levels, one file, one category's
// summary, the slow-path timings and the scan's answer, with the fixed table of categories.
#pragma once
#include "scanner/junk/deep_junk_records.h"
#include "support/answer_value.h"
#include "support/json.h"
#include "support/json_row.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::scanner::social {

//! The five kinds of files a chat app keeps, in the order the classifier's rules use them.
enum class SocialCategory {
    ChatDatabase,  //!< chat-history databases and the folders that hold them
    ImageVideo,    //!< pictures, videos, voice and stickers
    FileTransfer,  //!< documents and other files sent or received
    TempCache,     //!< caches, logs and temporary files of the application
    MomentsCache,  //!< cached feeds (moments, space posts)
};
inline constexpr std::array<SocialCategory, 5> kSocialCategories = {
    SocialCategory::ChatDatabase, SocialCategory::ImageVideo, SocialCategory::FileTransfer,
    SocialCategory::TempCache, SocialCategory::MomentsCache};

enum class SocialRiskLevel {
    Critical,  //!< losing it loses chat history: never deletable
    Medium,    //!< may be the only copy of a document
    Low,       //!< media, usually downloadable again
    None,      //!< throw-away cache
};

//! "chat_database", "image_video", ...: a file's `category`.
std::string_view category_json_name(SocialCategory category);
//! "chatdatabase", "imagevideo", ...: a summary's `id` (the JSON name without underscores).
std::string_view category_id(SocialCategory category);
std::string_view risk_json_name(SocialRiskLevel level);

struct SocialFileItem {
    std::string path;  //!< full path as lossy UTF-8, case as on disk
    std::uint64_t size = 0;
    std::string app_name;
    SocialCategory category = SocialCategory::TempCache;
    SocialRiskLevel risk_level = SocialRiskLevel::None;
    bool deletable = true;
};
inline auto row_of(const SocialFileItem& item)
{
    return json_row::row("path", item.path, "size", item.size, "app_name", item.app_name, "category",
                         category_json_name(item.category), "risk_level", risk_json_name(item.risk_level), "deletable",
                         item.deletable);
}
json to_json(const SocialFileItem& item);

struct SocialCategorySummary {
    std::string id;
    std::string name;
    std::string description;
    std::uint64_t file_count = 0;
    std::uint64_t total_size = 0;
    std::uint64_t deletable_count = 0;
    std::uint64_t deletable_size = 0;
    std::vector<SocialFileItem> files;  //!< in the order the scan accepted them
};
//! A summary's row with `files` as its file list: the records, or a list written by a callback.
template <class Files>
auto summary_row(const SocialCategorySummary& summary, const Files& files)
{
    return json_row::row("id", summary.id, "name", summary.name, "description", summary.description, "file_count",
                         summary.file_count, "total_size", summary.total_size, "deletable_count",
                         summary.deletable_count, "deletable_size", summary.deletable_size, "files", files);
}
inline auto row_of(const SocialCategorySummary& summary) { return summary_row(summary, summary.files); }
json to_json(const SocialCategorySummary& summary);

//! The fixed summary of a category: identifier, name and description, nothing counted yet.
SocialCategorySummary empty_summary(SocialCategory category);

//! Timing of one walked scan target.
struct SlowPath {
    std::string path;
    std::string app_name;
    std::uint64_t duration_ms = 0;
    std::uint64_t file_count = 0;       //!< files this target contributed (repeats not counted)
    std::uint64_t directory_count = 0;  //!< folders visited, the target included
};
inline auto row_of(const SlowPath& slow)
{
    return json_row::row("path", slow.path, "app_name", slow.app_name, "duration_ms", slow.duration_ms, "file_count",
                         slow.file_count, "directory_count", slow.directory_count);
}
json to_json(const SlowPath& slow);

struct SocialScanResult {
    std::vector<SocialCategorySummary> categories;  //!< always five, in compare_category_ids order
    std::uint64_t total_files = 0;
    std::uint64_t total_size = 0;
    std::uint64_t deletable_files = 0;
    std::uint64_t deletable_size = 0;
    std::vector<std::string> detected_apps;
    std::vector<StageDuration> phase_durations;  //!< "detect", "categorize", "total"
    std::vector<SlowPath> slow_paths;            //!< at most five, slowest first
};
//! The answer's row with `categories` as its category list.
template <class Categories>
auto result_row(const SocialScanResult& result, const Categories& categories)
{
    return json_row::row("categories", categories, "total_files", result.total_files, "total_size", result.total_size,
                         "deletable_files", result.deletable_files, "deletable_size", result.deletable_size,
                         "detected_apps", result.detected_apps, "phase_durations", result.phase_durations,
                         "slow_paths", result.slow_paths);
}
inline auto row_of(const SocialScanResult& result) { return result_row(result, result.categories); }
json to_json(const SocialScanResult& result);
//! The same text as to_json(), written file by file when it is sent: the answer to a large
//! scan is never held whole, as a tree or as text.
AnswerValue to_answer(std::shared_ptr<const SocialScanResult> result);

//! True when summary `a` goes before `b`: ranks chatdatabase 4, filetransfer 3, imagevideo 2,
//! momentscache 1, anything else 0; the higher rank first.
bool compare_category_ids(std::string_view a, std::string_view b);

}  // namespace tolvaskern::scanner::social
