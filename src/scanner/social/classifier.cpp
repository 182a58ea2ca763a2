#include "scanner/social/classifier.h"

#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/social/core.h"
#include "support/parallel.h"
#include "support/text.h"


#include <algorithm>
#include <array>
#include <optional>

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

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

//! The file name's extension, lower-cased; empty without one or when it is not valid Unicode.
std::string lower_extension(std::string_view path)
{
    auto extension = platform::path_extension(path);
    if (extension.empty() || !text::is_valid_utf8(extension)) return {};
    return text::to_lower(extension);
}

//! The same for an ASCII path already lower-cased, read off its text: a plain path's last name
//! follows its last separator. Anything a parse could read otherwise (no separator, a trailing
//! one, a leading pair for a share or device) takes the parse.
std::string lower_extension_of_ascii(std::string_view path, std::string_view lowered)
{
    const auto separator = lowered.find_last_of("\\/");
    const bool plain = separator != std::string_view::npos && separator + 1 < lowered.size() &&
                       !(lowered.size() >= 2 && (lowered[0] == '\\' || lowered[0] == '/') &&
                         (lowered[1] == '\\' || lowered[1] == '/'));
    if (!plain) return lower_extension(path);
    const auto name = lowered.substr(separator + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

//! The rules' substring lists, named so a path's tests can be asked for one at a time.
enum class List { TelegramUserData, ChatDatabase, DatabaseWords, Decoration, Moments, MediaFolder };
constexpr std::size_t kListCount = 6;

constexpr std::string_view kTelegramUserData = "\\tdata\\user_data";
constexpr std::string_view kTelegramUserDataSlash = "/tdata/user_data";

bool contains_list(std::string_view lowered, List list)
{
    switch (list) {
    case List::TelegramUserData:
        return contains(lowered, kTelegramUserData) || contains(lowered, kTelegramUserDataSlash);
    case List::ChatDatabase: return contains_any(lowered, kChatDatabaseMarkers);
    case List::DatabaseWords: return contains_any(lowered, kDatabasePathWords);
    case List::Decoration: return contains_any(lowered, kDecorationMarkers);
    case List::Moments: return contains_any(lowered, kMomentsMarkers);
    case List::MediaFolder: return contains_any(lowered, kMediaFolderMarkers);
    }
    return false;
}

//! The longest text any list looks for: a match that reaches into a file name starts at most
//! this many bytes, less one, before it.
constexpr std::size_t kLongestMarker = [] {
    std::size_t longest = std::max(kTelegramUserData.size(), kTelegramUserDataSlash.size());
    auto among = [&](const auto& list) {
        for (auto marker : list) longest = std::max(longest, marker.size());
    };
    among(kChatDatabaseMarkers);
    among(kDatabasePathWords);
    among(kDecorationMarkers);
    among(kMomentsMarkers);
    among(kMediaFolderMarkers);
    return longest;
}();

//! The rules in order, the first that applies deciding; `e` is the lower-cased extension and
//! has(list) tells whether the lower-cased path contains one of the list's texts. A list is
//! only tested when its rule is reached.
template <class Has>
SocialClassification decide(Has&& has, std::string_view e, SocialCategory target)
{
    constexpr SocialClassification kChat{SocialCategory::ChatDatabase, SocialRiskLevel::Critical, false};
    if (has(List::ChatDatabase) && !has(List::TelegramUserData)) return kChat;
    if (equals_any(e, kDatabaseExtensions) && (target == SocialCategory::ChatDatabase || has(List::DatabaseWords)))
        return kChat;
    if (target == SocialCategory::ChatDatabase) return kChat;
    if (equals_any(e, kDocumentExtensions) && !has(List::Decoration))
        return {SocialCategory::FileTransfer, SocialRiskLevel::Medium, true};
    if (target == SocialCategory::TempCache) return {SocialCategory::TempCache, SocialRiskLevel::None, true};
    if (target == SocialCategory::MomentsCache || has(List::Moments))
        return {SocialCategory::MomentsCache, SocialRiskLevel::None, true};
    if (target == SocialCategory::ImageVideo || equals_any(e, kMediaExtensions) || has(List::MediaFolder))
        return {SocialCategory::ImageVideo, SocialRiskLevel::Low, true};
    return {SocialCategory::FileTransfer, SocialRiskLevel::Medium, true};
}

//! One listed folder's part of the classification, worked out once for all its files: which
//! lists its own lower-cased text holds, and the end of that text a match may start in.
class FolderRules {
public:
    //! `prefix` is the folder's path as a file's path begins: with its separator.
    explicit FolderRules(std::string_view prefix)
    {
        // A path the parse could read otherwise (a share or device prefix) or that is not
        // plain ASCII is classified whole.
        fast_ = is_ascii(prefix) && !(prefix.size() >= 2 && (prefix[0] == '\\' || prefix[0] == '/') &&
                                      (prefix[1] == '\\' || prefix[1] == '/'));
        if (!fast_) return;
        const std::string lowered = text::to_lower_ascii(prefix);
        for (std::size_t list = 0; list < kListCount; ++list) in_folder_[list] = contains_list(lowered, List(list));
        tail_.assign(lowered, lowered.size() - std::min(lowered.size(), kLongestMarker - 1));
        tail_size_ = tail_.size();
    }

    //! The classification of the file `name` in this folder (its path is the prefix + name).
    SocialClassification classify(std::string_view path, std::string_view name, SocialCategory target)
    {
        if (!fast_ || !is_ascii(name) || name.find_first_of("\\/") != std::string_view::npos)
            return classify_social_file(path, target);
        tail_.resize(tail_size_);
        for (char c : name) tail_ += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const std::string_view lowered_name = std::string_view(tail_).substr(tail_size_);
        const auto dot = lowered_name.rfind('.');
        const auto e = dot == std::string_view::npos || dot == 0 ? std::string_view() : lowered_name.substr(dot + 1);
        const std::string_view tail = tail_;
        return decide([&](List list) { return in_folder_[std::size_t(list)] || contains_list(tail, list); }, e, target);
    }

private:
    bool fast_ = false;
    std::array<bool, kListCount> in_folder_{};
    std::string tail_;  // the folder's last bytes, then the current file's lower-cased name
    std::size_t tail_size_ = 0;
};

struct Walked {
    std::vector<SocialFileItem> items;
    std::uint64_t directories = 0;
};

class TargetWalk {
public:
    TargetWalk(const std::string& directory, const std::string& app_name, SocialCategory target_category,
               const std::vector<std::string>& skip_roots)
        : app_name_(app_name), target_category_(target_category), skip_roots_(skip_roots)
    {
        // Below a folder that is not inside a skip root, a subfolder is inside one only when it
        // is the skip root itself, so it must bear the root's last name: most subfolders are
        // passed by one comparison of names instead of two parsed paths.
        inside_skip_root_ = skip_roots_are_above(directory);
        for (const auto& root : skip_roots_) {
            auto components = platform::parse_path(root).components;
            skip_names_.push_back(components.empty() ? std::string() : std::move(components.back()));
        }
    }

    Walked walk(const std::string& directory, std::uint64_t depth) const
    {
        Walked out;
        walk_into(directory, depth, out);
        return out;
    }

private:
    //! Appends the folder's files, then each subfolder's, to `out`: below the parallel levels
    //! every folder writes into the one list instead of handing its own up.
    void walk_into(const std::string& directory, std::uint64_t depth, Walked& out) const
    {
        if (depth > kMaxSocialWalkDepth) return;
        auto listing = platform::list_folder_sized(directory);
        if (!listing) return;

        std::vector<std::string> subfolders;
        std::optional<FolderRules> rules;
        for (const auto& entry : *listing) {
            // Links and junctions (name surrogates) are not listed, followed or counted.
            if (entry.kind == platform::EntryKind::Link) continue;
            std::string path = join(directory, entry.name);
            if (entry.kind == platform::EntryKind::Folder) {
                if (!walked_before(path, entry.name)) subfolders.push_back(std::move(path));
                continue;
            }
            // Windows lists only files, folders and reparse points; host oddities are not files.
            if (entry.kind != platform::EntryKind::File) continue;
            if (!rules) rules.emplace(std::string_view(path).substr(0, path.size() - entry.name.size()));
            out.items.push_back(make_item(std::move(path), entry.name, entry.size, *rules));
        }
        out.directories += 1;

        if (depth <= 2 && subfolders.size() >= 2) {
            std::vector<Walked> below(subfolders.size());
            parallel::for_each_index(subfolders.size(),
                                     [&](std::size_t i) { below[i] = walk(subfolders[i], depth + 1); });
            std::size_t total = out.items.size();
            for (const auto& part : below) total += part.items.size();
            out.items.reserve(total);
            for (auto& part : below) {
                out.directories += part.directories;
                out.items.insert(out.items.end(), std::make_move_iterator(part.items.begin()),
                                 std::make_move_iterator(part.items.end()));
            }
        } else {
            for (const auto& subfolder : subfolders) walk_into(subfolder, depth + 1, out);
        }
    }

    bool skip_roots_are_above(const std::string& directory) const
    {
        return std::ranges::any_of(skip_roots_, [&](const std::string& root) { return is_at_or_below(directory, root); });
    }

    //! True when the subfolder `path` (its folder joined with `name`) lies in a skip root.
    bool walked_before(const std::string& path, std::string_view name) const
    {
        if (inside_skip_root_ || name.find_first_of("\\/") != std::string_view::npos) return skip_roots_are_above(path);
        for (std::size_t i = 0; i < skip_roots_.size(); ++i)
            if (skip_names_[i] == name && is_at_or_below(path, skip_roots_[i])) return true;
        return false;
    }

    SocialFileItem make_item(std::string path, std::string_view name, std::uint64_t size, FolderRules& rules) const
    {
        SocialFileItem item;
        const bool valid = text::is_valid_utf8(path);
        item.path = valid ? std::move(path) : text::lossy_utf8(path);
        auto classified = valid ? rules.classify(item.path, name, target_category_)
                                : classify_social_file(item.path, target_category_);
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
    bool inside_skip_root_ = false;
    std::vector<std::string> skip_names_;  //!< each skip root's last component as parsed ("" for none)
};

}  // namespace

SocialClassification classify_social_file(std::string_view path, SocialCategory target)
{
    // Most paths are ASCII: one lower-cased copy serves the substring rules and the extension.
    const bool ascii = is_ascii(path);
    const std::string p = ascii ? text::to_lower_ascii(path) : text::to_lower(text::lossy_utf8(path));
    const std::string e = ascii ? lower_extension_of_ascii(path, p) : lower_extension(path);
    return decide([&](List list) { return contains_list(p, list); }, e, target);
}

std::pair<std::vector<SocialFileItem>, std::uint64_t> collect_social_files(
    const std::string& directory, const std::string& app_name, SocialCategory target_category,
    std::uint64_t depth, const std::vector<std::string>& skip_roots)
{
    auto walked = TargetWalk(directory, app_name, target_category, skip_roots).walk(directory, depth);
    return {std::move(walked.items), walked.directories};
}

}  // namespace tolvaskern::scanner::social
