/*
 * Gives the scan's categories and risk levels their fixed texts, creates blank summaries and turns
 * the scan records into JSON. Single records and whole results can be built as a tree, while
 * to_answer writes the same rows piece by piece for large scans. Both ways use the row functions
 * of the header, which keeps their fields and order alike. The ids from category_id are also what
 * category_rank compares, so a changed id must be changed in both places.
 */
#include "scanner/social/social_records.h"

namespace tolvaskern::scanner::social {

std::string_view category_json_name(SocialCategory category)
{
    switch (category) {
    case SocialCategory::ChatDatabase: return "chat_database";
    case SocialCategory::ImageVideo: return "image_video";
    case SocialCategory::FileTransfer: return "file_transfer";
    case SocialCategory::TempCache: return "temp_cache";
    case SocialCategory::MomentsCache: return "moments_cache";
    }
    // Reached when the value is none of the enumerators, for instance after a cast from a number;
    // such a value is reported as temporary cache.
    return "temp_cache";
}

std::string_view category_id(SocialCategory category)
{
    switch (category) {
    case SocialCategory::ChatDatabase: return "chatdatabase";
    case SocialCategory::ImageVideo: return "imagevideo";
    case SocialCategory::FileTransfer: return "filetransfer";
    case SocialCategory::TempCache: return "tempcache";
    case SocialCategory::MomentsCache: return "momentscache";
    }
    return "tempcache";
}

std::string_view risk_json_name(SocialRiskLevel level)
{
    switch (level) {
    case SocialRiskLevel::Critical: return "critical";
    case SocialRiskLevel::Medium: return "medium";
    case SocialRiskLevel::Low: return "low";
    case SocialRiskLevel::None: return "none";
    }
    return "none";
}

json to_json(const SocialFileItem& item) { return json_row::tree(item); }

json to_json(const SocialCategorySummary& summary) { return json_row::tree(summary); }

// The counters keep the zeros of their member initialisers, so the caller can add to them straight
// away. The name and description are set per category in the switch, the id comes from
// category_id.
SocialCategorySummary empty_summary(SocialCategory category)
{
    SocialCategorySummary summary;
    summary.id = std::string(category_id(category));
    switch (category) {
    case SocialCategory::ChatDatabase:
        summary.name = "聊天记录";
        summary.description = "聊天记录数据库文件，删除后无法恢复";
        break;
    case SocialCategory::ImageVideo:
        summary.name = "图片视频";
        summary.description = "聊天中收发的图片和视频文件";
        break;
    case SocialCategory::FileTransfer:
        summary.name = "传输文件";
        summary.description = "通过聊天传输的各类文件";
        break;
    case SocialCategory::TempCache:
        summary.name = "临时缓存";
        summary.description = "应用运行产生的临时缓存";
        break;
    case SocialCategory::MomentsCache:
        summary.name = "动态缓存";
        summary.description = "朋友圈、空间动态等缓存数据";
        break;
    }
    return summary;
}

json to_json(const SlowPath& slow) { return json_row::tree(slow); }

json to_json(const SocialScanResult& result) { return json_row::tree(result); }

AnswerValue to_answer(std::shared_ptr<const SocialScanResult> result)
{
    // The callback owns a share of the result because it runs when the answer is sent, after
    // to_answer has returned. Capturing a reference would leave it pointing at a parameter that is
    // gone.
    return AnswerValue::streamed([result = std::move(result)](JsonWriter& out, const std::function<void()>& drain) {
        // The text written so far is handed on after every file, so the answer is never whole.
        const json_row::WrittenBy categories{[&](JsonWriter& list) {
            for (const auto& summary : result->categories) {
                // The file list is replaced by a callback, and summary_row still places the other
                // fields as row_of does. The inner callbacks may capture by reference, as they are
                // used within this one call.
                json_row::write_object(list, summary_row(summary, json_row::WrittenBy{[&](JsonWriter& files) {
                                                             for (const auto& file : summary.files) {
                                                                 json_row::write(files, file);
                                                                 drain();
                                                             }
                                                         }}));
            }
        }};
        json_row::write_object(out, result_row(*result, categories));
    });
}

namespace {
// "tempcache" has no line of its own: it shares rank 0 with unknown ids and so comes last.
int category_rank(std::string_view id)
{
    if (id == "chatdatabase") return 4;
    if (id == "filetransfer") return 3;
    if (id == "imagevideo") return 2;
    if (id == "momentscache") return 1;
    return 0;
}
}  // namespace

// Equal ranks give false both ways, as the standard sort algorithms require of a comparison. Using
// >= here would break that rule.
bool compare_category_ids(std::string_view a, std::string_view b) { return category_rank(a) > category_rank(b); }

}  // namespace tolvaskern::scanner::social
