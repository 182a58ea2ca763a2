#include "scanner/social/classifier.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/social/core.h"
#include "support/parallel.h"
#include "support/text.h"


#include <algorithm>
#include <array>

namespace tolvaskern::scanner::social {
namespace {

using namespace std::string_view_literals;

// The lists are tried in order; each is a plain substring or equality test, no pattern engine.
constexpr std::array kChatDatabaseMarkers = {
    "\\msg\\database"sv, "\\msg\\multi"sv, "/msg/database"sv, "/msg/multi"sv, "\\nt_msg"sv, "\\nt_db"sv,
    "/nt_msg"sv, "/nt_db"sv, "\\tdata\\"sv, "/tdata/"sv, "\\database\\"sv, "/database/"sv};
constexpr std::array kDatabaseExtensions = {"db"sv, "sqlite-wal"sv, "sqlite-shm"sv, "db-wal"sv, "db-shm"sv, "sqlite"sv};
constexpr std::array kDatabasePathWords = {"msg"sv, "database"sv, "nt_msg"sv, "nt_db"sv, "tdata"sv};
constexpr std::array kDocumentExtensions = {"doc"sv, "xls"sv, "ppt"sv, "pdf"sv, "csv"sv, "zip"sv, "rar"sv, "psd"sv,
                                            "apk"sv, "exe"sv, "msi"sv, "docx"sv, "xlsx"sv, "pptx"sv, "7z"sv, "ai"sv};
constexpr std::array kDecorationMarkers = {"\\emoji"sv, "\\face"sv, "\\expression"sv, "\\sticker"sv,
                                           "\\skin"sv, "\\theme"sv, "\\lottie"sv, "\\webview"sv,
                                           "\\sdk_storage"sv, "\\nt_temp"sv, "\\avatar"sv, "\\resource"sv};
constexpr std::array kMomentsMarkers = {"\\sns\\"sv, "/sns/"sv, "\\moments\\"sv, "/moments/"sv,
                                        "\\filestorage\\sns"sv, "/filestorage/sns"sv};
constexpr std::array kMediaExtensions = {
    "jpg"sv, "jpeg"sv, "png"sv, "gif"sv, "bmp"sv, "webp"sv, "heic"sv, "heif"sv, "tiff"sv, "ico"sv,
    "mp4"sv, "avi"sv, "mov"sv, "wmv"sv, "flv"sv, "mkv"sv, "webm"sv, "m4v"sv, "3gp"sv, "ts"sv,
    "mp3"sv, "wav"sv, "aac"sv, "flac"sv, "ogg"sv, "wma"sv, "m4a"sv, "dat"sv, "silk"sv, "amr"sv};
constexpr std::array kMediaFolderMarkers = {"\\image\\"sv, "/image/"sv, "\\video\\"sv, "/video/"sv, "\\pic\\"sv,
                                            "/pic/"sv, "\\ptt\\"sv, "/ptt/"sv, "\\audio\\"sv, "/audio/"sv};
constexpr std::array kFileTransferMarkers = {
    "\\filestorage\\file\\"sv, "/filestorage/file/"sv, "\\filerecv\\"sv, "/filerecv/"sv, "\\msgattach\\"sv,
    "/msgattach/"sv, "\\file_storage\\"sv, "/file_storage/"sv, "\\file\\"sv, "/file/"sv};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles)
{
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

template <std::size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& words)
{
    return std::ranges::find(words, text) != words.end();
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

//! The file name's extension, lower-cased; empty without one or when it is not valid Unicode.
std::string lower_extension(std::string_view path)
{
    auto extension = platform::path_extension(path);
    if (extension.empty() || !text::is_valid_utf8(extension)) return {};
    return text::to_lower(extension);
}

struct Walked {
    std::vector<SocialFileItem> items;
    std::uint64_t directories = 0;
};

class TargetWalk {
public:
    TargetWalk(const std::string& app_name, SocialCategory target_category, const std::vector<std::string>& skip_roots)
        : app_name_(app_name), target_category_(target_category), skip_roots_(skip_roots)
    {
    }

    Walked walk(const std::string& directory, std::uint64_t depth) const
    {
        Walked out;
        if (depth > kMaxSocialWalkDepth) return out;
        auto listing = platform::list_folder_sized(directory);
        if (!listing) return out;

        std::vector<std::string> subfolders;
        for (const auto& entry : *listing) {
            // Links and junctions (name surrogates) are not listed, followed or counted.
            if (entry.kind == platform::EntryKind::Link) continue;
            std::string path = join(directory, entry.name);
            if (entry.kind == platform::EntryKind::Folder) {
                bool walked_before = std::ranges::any_of(skip_roots_, [&](const std::string& root) {
                    return is_at_or_below(path, root);
                });
                if (!walked_before) subfolders.push_back(std::move(path));
                continue;
            }
            // Windows lists only files, folders and reparse points; host oddities are not files.
            if (entry.kind != platform::EntryKind::File) continue;
            out.items.push_back(make_item(std::move(path), entry.size));
        }

        std::vector<Walked> below(subfolders.size());
        if (depth <= 2 && subfolders.size() >= 2) {
            parallel::for_each_index(subfolders.size(),
                              [&](std::size_t i) { below[i] = walk(subfolders[i], depth + 1); });
        } else {
            for (std::size_t i = 0; i < subfolders.size(); ++i) below[i] = walk(subfolders[i], depth + 1);
        }
        out.directories = 1;
        for (auto& part : below) {
            out.directories += part.directories;
            out.items.insert(out.items.end(), std::make_move_iterator(part.items.begin()),
                             std::make_move_iterator(part.items.end()));
        }
        return out;
    }

private:
    SocialFileItem make_item(std::string path, std::uint64_t size) const
    {
        SocialFileItem item;
        item.path = text::lossy_utf8(path);
        auto classified = classify_social_file(item.path, target_category_);
        item.size = size;
        item.app_name = app_name_;
        item.category = classified.category;
        item.risk_level = classified.risk_level;
        item.deletable = classified.deletable;
        return item;
    }

    const std::string& app_name_;
    SocialCategory target_category_;
    const std::vector<std::string>& skip_roots_;
};

}  // namespace

SocialClassification classify_social_file(std::string_view path, SocialCategory target)
{
    const std::string p = text::to_lower(text::lossy_utf8(path));
    const std::string e = lower_extension(path);
    constexpr SocialClassification kChat{SocialCategory::ChatDatabase, SocialRiskLevel::Critical, false};

    const bool telegram_user_data = contains(p, "\\tdata\\user_data") || contains(p, "/tdata/user_data");
    if (!telegram_user_data && contains_any(p, kChatDatabaseMarkers)) return kChat;
    if (equals_any(e, kDatabaseExtensions) &&
        (target == SocialCategory::ChatDatabase || contains_any(p, kDatabasePathWords)))
        return kChat;
    if (target == SocialCategory::ChatDatabase) return kChat;
    if (equals_any(e, kDocumentExtensions) && !contains_any(p, kDecorationMarkers))
        return {SocialCategory::FileTransfer, SocialRiskLevel::Medium, true};
    if (target == SocialCategory::TempCache) return {SocialCategory::TempCache, SocialRiskLevel::None, true};
    if (contains_any(p, kMomentsMarkers) || target == SocialCategory::MomentsCache)
        return {SocialCategory::MomentsCache, SocialRiskLevel::None, true};
    if (equals_any(e, kMediaExtensions) || contains_any(p, kMediaFolderMarkers) || target == SocialCategory::ImageVideo)
        return {SocialCategory::ImageVideo, SocialRiskLevel::Low, true};
    return {SocialCategory::FileTransfer, SocialRiskLevel::Medium, true};
}

std::pair<std::vector<SocialFileItem>, std::uint64_t> collect_social_files(
    const std::string& directory, const std::string& app_name, SocialCategory target_category,
    std::uint64_t depth, const std::vector<std::string>& skip_roots)
{
    auto walked = TargetWalk(app_name, target_category, skip_roots).walk(directory, depth);
    return {std::move(walked.items), walked.directories};
}

}  // namespace tolvaskern::scanner::social
