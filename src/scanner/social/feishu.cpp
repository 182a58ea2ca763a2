// Feishu and its international edition Lark, both reported as "飞书".
#include "scanner/social/detectors.h"
#include "support/log.h"

namespace tolvaskern::scanner::social {

// Treats each real child folder of `root` as an account and relies on push_scan_target to drop the
// subfolders that are missing. Links are passed over, so a linked account folder yields no
// targets.
void add_lark_targets(std::string_view root, std::string_view app_name, std::vector<ScanTarget>& targets)
{
    for (const auto& account : list_real_child_folders(root)) {
        push_scan_target(targets, app_name, join(account.path, "Image"), SocialCategory::ImageVideo);
        push_scan_target(targets, app_name, join(account.path, "File"), SocialCategory::FileTransfer);
        push_scan_target(targets, app_name, join(account.path, "Cache"), SocialCategory::TempCache);
        push_scan_target(targets, app_name, join(account.path, "sdk_storage"), SocialCategory::TempCache);
        push_scan_target(targets, app_name, join(account.path, "file_storage"), SocialCategory::FileTransfer);
    }
}

std::vector<ScanTarget> detect_feishu_targets(SocialScanner& scanner)
{
    constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::feishu";
    std::vector<ScanTarget> targets;
    if (auto root = join(scanner.app_data, "feishu"); exists(root)) {
        LOG_INFO(kLogTarget, "发现飞书目录: {}", root);
        add_lark_targets(root, "飞书", targets);
    }
    if (auto root = join(scanner.app_data, "LarkShell"); exists(root)) {
        LOG_INFO(kLogTarget, "发现LarkShell目录: {}", root);
        // Here the two storage folders lie directly under the root, with no account level between,
        // so add_lark_targets does not fit.
        push_scan_target(targets, "飞书", join(root, "sdk_storage"), SocialCategory::TempCache);
        push_scan_target(targets, "飞书", join(root, "file_storage"), SocialCategory::FileTransfer);
    }
    if (auto root = join(scanner.app_data, "Lark"); exists(root)) {
        LOG_INFO(kLogTarget, "发现Lark目录: {}", root);
        // These targets carry "Lark" as their app name, while scan() lists this detector in
        // detected_apps as "飞书" whichever root matched.
        add_lark_targets(root, "Lark", targets);
    }
    // Tried even when none of the roots above exists.
    push_scan_target(targets, "飞书", join(scanner.documents, "Feishu"), SocialCategory::FileTransfer);
    return targets;
}

}  // namespace tolvaskern::scanner::social
