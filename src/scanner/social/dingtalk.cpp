// DingTalk: account folders under its roaming and local data folders.
#include "scanner/social/detectors.h"
#include "support/log.h"

namespace tolvaskern::scanner::social {

// Takes every real child folder of the three possible roots as an account, without checking its
// name, and offers seven fixed subfolders of each. push_scan_target still demands a folder, so a
// plain file called "Image" yields no target.
std::vector<ScanTarget> detect_dingtalk_targets(SocialScanner& scanner)
{
    constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::dingtalk";
    constexpr const char* kApp = "钉钉";
    std::vector<ScanTarget> targets;
    for (const auto& root : {join(scanner.app_data, "DingTalk"), join(scanner.local_app_data, "DingTalk"),
                             join(scanner.app_data, "Alibaba\\DingTalk")}) {
        if (!folder_exists(root)) continue;
        LOG_INFO(kLogTarget, "发现钉钉目录: {}", root);
        for (const auto& account : list_real_child_folders(root)) {
            auto push = [&](const char* name, SocialCategory category) {
                auto path = join(account.path, name);
                if (exists(path)) push_scan_target(targets, kApp, path, category);
            };
            push("Image", SocialCategory::ImageVideo);
            push("Video", SocialCategory::ImageVideo);
            push("File", SocialCategory::FileTransfer);
            push("Cache", SocialCategory::TempCache);
            push("storage", SocialCategory::TempCache);
            // Where both spellings resolve to one folder, this adds nothing: "Cache" and "cache"
            // have the same normalized key, app and hint.
            push("cache", SocialCategory::TempCache);
            push("Database", SocialCategory::ChatDatabase);
        }
    }
    // Stands outside the account loop, so this folder alone is enough for the app to be detected.
    push_scan_target(targets, kApp, join(scanner.documents, "DingTalk"), SocialCategory::FileTransfer);
    return targets;
}

}  // namespace tolvaskern::scanner::social
