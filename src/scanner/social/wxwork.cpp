// WeCom (企业微信): account folders under "WXWork" in the Documents and application-data
// folders, and the packaged edition's caches.
#include "scanner/social/detectors.h"
#include "support/log.h"

namespace tolvaskern::scanner::social {

// Lists WeCom folders as scan targets in two passes. The first goes through six possible WXWork
// roots and treats each real child folder as an account, with no test of its contents, pushing
// fixed subfolder names by category. The second looks in the local application data for packaged
// editions and adds their cache and state folders. Both passes append to the one list that is
// returned.
std::vector<ScanTarget> detect_wxwork_targets(SocialScanner& scanner)
{
    constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::wxwork";
    constexpr const char* kApp = "企业微信";
    std::vector<ScanTarget> targets;
    const std::string roots[] = {
        join(scanner.documents, "WXWork"),       join(scanner.profile_documents, "WXWork"),
        join(scanner.app_data, "WXWork"),        join(scanner.local_app_data, "WXWork"),
        join(scanner.app_data, "Tencent\\WXWork"), join(scanner.local_app_data, "Tencent\\WXWork"),
    };
    for (const auto& root : roots) {
        if (!exists(root)) continue;
        LOG_INFO(kLogTarget, "发现企业微信目录: {}", root);
        for (const auto& account : list_real_child_folders(root)) {
            const auto& a = account.path;
            // An account's Cache is not pushed whole: only its Image, Video and File parts are, so
            // that each keeps its own category.
            if (auto cache = join(a, "Cache"); folder_exists(cache)) {
                for (auto [name, category] : {std::pair{"Image", SocialCategory::ImageVideo},
                                              std::pair{"Video", SocialCategory::ImageVideo},
                                              std::pair{"File", SocialCategory::FileTransfer}}) {
                    auto path = join(cache, name);
                    if (exists(path)) push_scan_target(targets, kApp, path, category);
                }
            }
            for (auto name : {"Image", "Video", "Media"}) push_scan_target(targets, kApp, join(a, name), SocialCategory::ImageVideo);
            for (auto name : {"File", "FileStorage", "MsgAttach", "FileRecv"})
                push_scan_target(targets, kApp, join(a, name), SocialCategory::FileTransfer);
            for (auto name : {"Temp", "Logs", "Log", "WebView", "CacheData"})
                push_scan_target(targets, kApp, join(a, name), SocialCategory::TempCache);
            push_scan_target(targets, kApp, join(a, "Msg"), SocialCategory::ChatDatabase);
        }
    }
    // Here the category does not follow the folder name: even Media and FileStorage of a package
    // count as temporary data, unlike the same names in an account folder.
    for (const auto& package : find_uwp_package_dirs(scanner.local_app_data, {"wxwork", "wecom", "wechatwork"})) {
        for (auto sub : {"LocalCache\\Cache", "LocalCache\\Code Cache", "LocalCache\\GPUCache", "LocalState\\Cache",
                         "LocalState\\Media", "LocalState\\FileStorage"})
            push_scan_target(targets, kApp, join(package, sub), SocialCategory::TempCache);
    }
    return targets;
}

}  // namespace tolvaskern::scanner::social
