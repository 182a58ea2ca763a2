// WeChat: the 3.x layout ("WeChat Files", accounts with Msg and FileStorage) and the 4.x layout
// ("xwechat_files", accounts with db_storage and msg), found through the registry, the
// Documents folders and a bounded search of every drive. Also the bounded search itself.
#include "platform/win_path.h"
#include "scanner/social/detectors.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tolvaskern::scanner::social {
namespace {

// Turns whatever traces of WeChat data it can find into a list of scan targets, each a path with a
// category. detect_wechat_targets drives it: the registry answer becomes the first roots, the
// Documents folders stand in when the registry yields none, and the drive search then adds its own
// finds. Each root is first tested as an account folder itself; otherwise its child folders are
// tested one by one. The 3.x or 4.x routine then lists the folders known for that layout. The
// roots vector is shared by these steps and grows only through push_unique_dir.
constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::wechat";
constexpr const char* kApp = "微信";
constexpr std::array<std::string_view, 2> kDataFolderNames = {"WeChat Files", "xwechat_files"};

struct DocumentsMarker {};
//! What the registry says: nothing, "in the Documents folder", or a folder.
using RegistryResult = std::variant<std::monostate, DocumentsMarker, std::string>;

// Tries the 4.x key before the 3.x key and returns at the first usable answer, so an answer under
// Weixin hides whatever WeChat holds. Only a FileSavePath that cannot be read leads on to the
// InstallPath guess; an empty one moves straight to the next key. The monostate result means
// neither key helped.
RegistryResult registry_lookup()
{
    for (std::string_view key : {"Software\\Tencent\\Weixin", "Software\\Tencent\\WeChat"}) {
        if (!user_key_exists(key)) {
            LOG_DEBUG(kLogTarget, "打开微信注册表键失败: {}", key);
            continue;
        }
        auto value = read_user_string(key, "FileSavePath");
        if (value && !value->empty()) {
            std::string trimmed = trim_whitespace(*value);
            if (trimmed.size() == 11 && equals_ascii_ci(trimmed, "MyDocument:")) {
                LOG_INFO(kLogTarget, "微信 FileSavePath = MyDocument: ({})", key);
                return DocumentsMarker{};
            }
            LOG_INFO(kLogTarget, "微信 FileSavePath = {} ({})", *value, key);
            return *value;
        }
        if (value) {
            LOG_DEBUG(kLogTarget, "微信 FileSavePath 为空: {}", key);
            continue;
        }
        LOG_DEBUG(kLogTarget, "读取微信 FileSavePath 失败({}): {}", key, value.error());
        auto install = read_user_string(key, "InstallPath");
        if (!install || !folder_exists(*install)) continue;
        // The data folder may lie inside the install folder or beside it, so the parent is tried
        // as well, after the install folder itself.
        std::vector<std::string> candidates = {*install};
        if (auto parent = parent_of(*install)) candidates.push_back(*parent);
        for (const auto& candidate : candidates) {
            for (auto name : kDataFolderNames) {
                auto found = join(candidate, name);
                if (!folder_exists(found)) continue;
                LOG_INFO(kLogTarget, "微信安装目录推断数据目录: {}", found);
                return found;
            }
        }
    }
    return std::monostate{};
}

// Adds at most one root for a folder answer, and none when that folder no longer exists. In that
// case roots stays empty, which is what makes detect_wechat_targets use the default Documents
// paths.
void add_registry_roots(const SocialScanner& scanner, const RegistryResult& registry, std::vector<std::string>& roots)
{
    if (std::holds_alternative<DocumentsMarker>(registry)) {
        LOG_INFO(kLogTarget, "微信注册表路径: MyDocument: -> {}", scanner.documents);
        for (auto name : kDataFolderNames) push_unique_dir(roots, join(scanner.documents, name));
        return;
    }
    if (const auto* folder = std::get_if<std::string>(&registry)) {
        LOG_INFO(kLogTarget, "微信注册表路径(绝对): {}", *folder);
        if (!folder_exists(*folder)) return;
        const std::string last = text::lossy_utf8(platform::path_file_name(*folder));
        std::string root = *folder;
        // A folder that is already an account or a data folder is kept as it is. Otherwise it is
        // taken as the parent of a data folder: for D:\Chat holding "WeChat Files", the root
        // becomes D:\Chat\WeChat Files. If both names are present the 3.x one wins, and if neither
        // is, the folder itself stays the root.
        if (classify_wechat_dir(*folder) == WechatDirKind::Wechat4Account || is_wechat3_account_dir(*folder) ||
            equals_ascii_ci(last, "WeChat Files") || equals_ascii_ci(last, "xwechat_files"))
            root = *folder;
        else if (folder_exists(join(*folder, "WeChat Files")))
            root = join(*folder, "WeChat Files");
        else if (folder_exists(join(*folder, "xwechat_files")))
            root = join(*folder, "xwechat_files");
        push_unique_dir(roots, root);
        return;
    }
    LOG_DEBUG(kLogTarget, "微信注册表路径未找到，使用默认路径");
}

void search_drives(SocialScanner& scanner, std::vector<std::string>& roots)
{
    LOG_INFO(kLogTarget, "搜索各磁盘根目录与常见位置下的微信数据目录...");
    std::vector<std::string> found;
    std::unordered_set<std::string> visited;
    for (const auto& drive : scanner.drive_roots) {
        for (std::string_view base_name : {"", "Users", "Data", "Documents", "data", "software", "Programs", "downloads"}) {
            // The empty base name stands for the drive root itself.
            const bool drive_level = base_name.empty();
            std::string base = drive_level ? drive : join(drive, base_name);
            if (!folder_exists(base)) continue;
            for (const auto& child : scanner.list_child_dirs(base)) {
                const std::string last = text::lossy_utf8(platform::path_file_name(child));
                if (equals_ascii_ci(last, "xwechat_files") || equals_ascii_ci(last, "WeChat Files")) {
                    LOG_INFO(kLogTarget, "全盘搜索发现: {}", child);
                    found.push_back(child);
                    // A data folder is not searched any further; its accounts are read later from
                    // the root.
                    continue;
                }
                // System folders are passed over only directly under a drive, where they live; the
                // same names deeper down are searched.
                if (drive_level && is_excluded_system_dir(child)) continue;
                // Shared by all drives and bases, so a child reached twice, as through both "Data"
                // and "data", costs one search.
                if (!visited.insert(normalize_path_key(child)).second) continue;
                for (auto name : kDataFolderNames) {
                    if (auto hit = find_dir_bounded(scanner, child, name)) {
                        // The hit is logged before it is moved from, since its text is gone
                        // afterwards.
                        LOG_INFO(kLogTarget, "全盘搜索发现: {}", *hit);
                        found.push_back(std::move(*hit));
                    }
                }
            }
        }
    }
    for (const auto& folder : found) push_unique_dir(roots, folder);
}

// Names inside a data folder that are not accounts, compared without regard to ASCII case.
bool is_skipped_child(std::string_view name)
{
    if (name.starts_with('.')) return true;
    for (std::string_view skipped : {"wmpf", "applet", "backup", "all users", "all_users"})
        if (equals_ascii_ci(name, skipped)) return true;
    return false;
}

}  // namespace

// Compares only the last component, so the drive and the parents do not matter. A path with no
// last component, or one that is not valid UTF-8, counts as not excluded.
bool is_excluded_system_dir(std::string_view path)
{
    const std::string last = platform::path_file_name(path);
    if (last.empty() || !text::is_valid_utf8(last)) return false;
    for (std::string_view name : {"windows", "msocache", "perflogs", "recovery", "config.msi", "programdata",
                                  "$recycle.bin", "program files", "program files (x86)", "system volume information"})
        if (equals_ascii_ci(last, name)) return true;
    return false;
}

// Depth-first search that returns the first folder with the given name, the start folder included.
// Children are listed at depths 0 and 1 only, so nothing lower than two levels under the start is
// examined. Every folder taken off the stack counts against the budget: with a budget of 3, taking
// the fourth ends the search with nullopt, just as if there were no match.
std::optional<std::string> find_dir_bounded(SocialScanner& scanner, std::string_view start, std::string_view name,
                                            std::size_t budget)
{
    std::vector<std::pair<std::string, int>> stack = {{std::string(start), 0}};
    std::size_t examined = 0;
    while (!stack.empty()) {
        // Moved into locals before the pop, because the pop destroys the entry and the later
        // emplace_back may reallocate the stack.
        auto [path, depth] = std::move(stack.back());
        stack.pop_back();
        if (++examined > budget) {
            LOG_DEBUG(kLogTarget, "目录检查数量超限，停止在 {} 内查找 {}", start, name);
            return std::nullopt;
        }
        const std::string last = text::lossy_utf8(platform::path_file_name(path));
        if (!last.empty() && equals_ascii_ci(last, name)) return path;
        if (depth <= 1)
            for (auto& child : scanner.list_child_dirs(path)) stack.emplace_back(std::move(child), depth + 1);
    }
    return std::nullopt;
}

// The 4.x test has to come first and compares the names as listed, with exact case. Windows paths
// ignore case, so the 3.x probe for "Msg" would also succeed on a 4.x "msg" folder.
WechatDirKind classify_wechat_dir(std::string_view dir)
{
    for (const auto& child : list_real_child_folders(dir))
        if (child.name == "msg" || child.name == "db_storage") return WechatDirKind::Wechat4Account;
    return is_wechat3_account_dir(dir) ? WechatDirKind::Wechat3Account : WechatDirKind::Neither;
}

// One of the four names is enough.
bool is_wechat3_account_dir(std::string_view dir)
{
    return std::ranges::any_of(std::array{"Msg", "FileStorage", "MicroMsg", "Image"},
                               [&](const char* name) { return exists(join(dir, name)); });
}

void add_wechat3_account_targets(std::string_view a, std::vector<ScanTarget>& targets)
{
    // Drops paths that do not exist before they reach the target list.
    auto push_existing = [&](std::string path, SocialCategory category) {
        if (exists(path)) push_scan_target(targets, kApp, path, category);
    };
    const std::string msg = join(a, "Msg");
    push_existing(msg, SocialCategory::ChatDatabase);
    if (exists(msg)) push_existing(join(msg, "Multi"), SocialCategory::ChatDatabase);
    const std::string storage = join(a, "FileStorage");
    if (exists(storage)) {
        for (auto name : {"Image", "Video"}) push_existing(join(storage, name), SocialCategory::ImageVideo);
        for (auto name : {"File", "MsgAttach"}) push_existing(join(storage, name), SocialCategory::FileTransfer);
        push_existing(join(storage, "Sns"), SocialCategory::MomentsCache);
        for (auto name : {"Cache", "Temp", "General", "Thumb", "Web", "VideoCache", "Fav", "CustomEmotion"})
            push_existing(join(storage, name), SocialCategory::TempCache);
    }
    for (auto name : {"Sns", "Moments"}) push_existing(join(a, name), SocialCategory::MomentsCache);
    for (auto name : {"Cache", "Temp", "Logs", "log", "WebView", "WMPF", "Applet", "WeChatAppEx"})
        push_existing(join(a, name), SocialCategory::TempCache);
}

// Hands paths over without an existence test of its own, unlike the 3.x routine. RWTemp goes in as
// pictures and video ahead of the whole temp folder, which is temporary data.
void add_wechat4_account_targets(std::string_view a, std::vector<ScanTarget>& targets)
{
    push_scan_target(targets, kApp, join(a, "db_storage"), SocialCategory::ChatDatabase);
    push_scan_target(targets, kApp, join(a, "msg\\file"), SocialCategory::FileTransfer);
    push_scan_target(targets, kApp, join(a, "msg\\attach"), SocialCategory::FileTransfer);
    push_scan_target(targets, kApp, join(a, "msg\\video"), SocialCategory::ImageVideo);
    push_scan_target(targets, kApp, join(a, "msg\\migrate"), SocialCategory::TempCache);
    push_scan_target(targets, kApp, join(a, "temp\\RWTemp"), SocialCategory::ImageVideo);
    for (auto name : {"cache", "temp", "apm_record", "resource"})
        push_scan_target(targets, kApp, join(a, name), SocialCategory::TempCache);
    for (auto name : {"emoticon", "favorite", "xweb", "xeditor", "InputTemp", "migrate"})
        push_scan_target(targets, kApp, join(a, std::string("business\\") + name), SocialCategory::TempCache);
    push_scan_target(targets, kApp, join(a, "business\\sns"), SocialCategory::MomentsCache);
}

std::vector<ScanTarget> detect_wechat_targets(SocialScanner& scanner)
{
    std::vector<std::string> roots;
    add_registry_roots(scanner, registry_lookup(), roots);
    if (roots.empty()) {
        for (auto name : kDataFolderNames) {
            push_unique_dir(roots, join(scanner.documents, name));
            // When both Documents paths are the same text, the second would only repeat the first.
            if (scanner.documents != scanner.profile_documents)
                push_unique_dir(roots, join(scanner.profile_documents, name));
        }
    }
    search_drives(scanner, roots);

    std::vector<ScanTarget> targets;
    // A root can be an account folder, because the registry may point straight at one. Such a root
    // is handled whole and its children are not looked at as accounts.
    for (const auto& root : roots) {
        LOG_INFO(kLogTarget, "发现微信目录: {}", root);
        auto kind = classify_wechat_dir(root);
        if (kind == WechatDirKind::Wechat4Account) {
            add_wechat4_account_targets(root, targets);
            continue;
        }
        if (is_wechat3_account_dir(root)) {
            add_wechat3_account_targets(root, targets);
            continue;
        }
        for (const auto& child : list_real_child_folders(root)) {
            if (is_skipped_child(child.name)) continue;
            switch (classify_wechat_dir(child.path)) {
            case WechatDirKind::Wechat3Account:
                LOG_INFO(kLogTarget, "  微信用户: {}", child.name);
                add_wechat3_account_targets(child.path, targets);
                break;
            case WechatDirKind::Wechat4Account:
                LOG_INFO(kLogTarget, "  微信4.x用户: {}", child.name);
                add_wechat4_account_targets(child.path, targets);
                break;
            case WechatDirKind::Neither: break;
            }
        }
    }
    return targets;
}

}  // namespace tolvaskern::scanner::social
