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

json to_json(const SocialFileItem& item)
{
    json out = json::object();
    out["path"] = item.path;
    out["size"] = item.size;
    out["app_name"] = item.app_name;
    out["category"] = category_json_name(item.category);
    out["risk_level"] = risk_json_name(item.risk_level);
    out["deletable"] = item.deletable;
    return out;
}

json to_json(const SocialCategorySummary& summary)
{
    json out = json::object();
    out["id"] = summary.id;
    out["name"] = summary.name;
    out["description"] = summary.description;
    out["file_count"] = summary.file_count;
    out["total_size"] = summary.total_size;
    out["deletable_count"] = summary.deletable_count;
    out["deletable_size"] = summary.deletable_size;
    json files = json::array();
    for (const auto& file : summary.files) files.push_back(to_json(file));
    out["files"] = std::move(files);
    return out;
}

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

json to_json(const SlowPath& slow)
{
    json out = json::object();
    out["path"] = slow.path;
    out["app_name"] = slow.app_name;
    out["duration_ms"] = slow.duration_ms;
    out["file_count"] = slow.file_count;
    out["directory_count"] = slow.directory_count;
    return out;
}

json to_json(const SocialScanResult& result)
{
    json out = json::object();
    json categories = json::array();
    for (const auto& summary : result.categories) categories.push_back(to_json(summary));
    out["categories"] = std::move(categories);
    out["total_files"] = result.total_files;
    out["total_size"] = result.total_size;
    out["deletable_files"] = result.deletable_files;
    out["deletable_size"] = result.deletable_size;
    out["detected_apps"] = result.detected_apps;
    json phases = json::array();
    for (const auto& phase : result.phase_durations) phases.push_back(to_json(phase));
    out["phase_durations"] = std::move(phases);
    json slow = json::array();
    for (const auto& entry : result.slow_paths) slow.push_back(to_json(entry));
    out["slow_paths"] = std::move(slow);
    return out;
}

namespace {

void write_json(JsonWriter& out, const SocialFileItem& item)
{
    out.begin_object();
    out.field("path", item.path);
    out.field("size", item.size);
    out.field("app_name", item.app_name);
    out.field("category", category_json_name(item.category));
    out.field("risk_level", risk_json_name(item.risk_level));
    out.field("deletable", item.deletable);
    out.end_object();
}

}  // namespace

AnswerValue to_answer(std::shared_ptr<const SocialScanResult> result)
{
    return AnswerValue::streamed([result = std::move(result)](JsonWriter& out, const std::function<void()>& drain) {
        out.begin_object();
        out.key("categories");
        out.begin_array();
        for (const auto& summary : result->categories) {
            out.begin_object();
            out.field("id", summary.id);
            out.field("name", summary.name);
            out.field("description", summary.description);
            out.field("file_count", summary.file_count);
            out.field("total_size", summary.total_size);
            out.field("deletable_count", summary.deletable_count);
            out.field("deletable_size", summary.deletable_size);
            out.key("files");
            out.begin_array();
            for (const auto& file : summary.files) {
                write_json(out, file);
                drain();
            }
            out.end_array();
            out.end_object();
        }
        out.end_array();
        out.field("total_files", result->total_files);
        out.field("total_size", result->total_size);
        out.field("deletable_files", result->deletable_files);
        out.field("deletable_size", result->deletable_size);
        out.key("detected_apps");
        out.begin_array();
        for (const auto& app : result->detected_apps) out.value(app);
        out.end_array();
        out.key("phase_durations");
        out.begin_array();
        for (const auto& phase : result->phase_durations) out.value(to_json(phase));
        out.end_array();
        out.key("slow_paths");
        out.begin_array();
        for (const auto& slow : result->slow_paths) out.value(to_json(slow));
        out.end_array();
        out.end_object();
    });
}

namespace {
int category_rank(std::string_view id)
{
    if (id == "chatdatabase") return 4;
    if (id == "filetransfer") return 3;
    if (id == "imagevideo") return 2;
    if (id == "momentscache") return 1;
    return 0;
}
}  // namespace

bool compare_category_ids(std::string_view a, std::string_view b) { return category_rank(a) > category_rank(b); }

}  // namespace tolvaskern::scanner::social
