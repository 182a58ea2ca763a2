// NTQQ, the newer QQ client: data roots named "nt_qq" holding user folders with nt_msg, nt_db
// and nt_data; found in the local application data, through the registry and beside installs.
#include "scanner/social/detectors.h"
#include "support/log.h"

#include <algorithm>
#include <array>

namespace tolvaskern::scanner::social {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::ntqq";
constexpr const char* kApp = "NTQQ";

// The nt_data rows depend on that folder being there, while nt_msg, nt_db and nt_temp are offered
// regardless. A user folder that has nt_db but no nt_data therefore still gives its database
// targets.
void add_ntqq_user_targets(std::string_view user, std::vector<ScanTarget>& targets)
{
    const auto data = join(user, "nt_data");
    if (folder_exists(data)) {
        for (auto name : {"Pic", "Video", "Ptt"}) push_scan_target(targets, kApp, join(data, name), SocialCategory::ImageVideo);
        push_scan_target(targets, kApp, join(data, "File"), SocialCategory::FileTransfer);
        for (auto name : {"Emoji", "PokeFace", "Skin", "ntnnModel", "onlineStatus", "msf", "Log", "Login", "mmkv", "search"})
            push_scan_target(targets, kApp, join(data, name), SocialCategory::TempCache);
    }
    push_scan_target(targets, kApp, join(user, "nt_msg"), SocialCategory::ChatDatabase);
    push_scan_target(targets, kApp, join(user, "nt_db"), SocialCategory::ChatDatabase);
    push_scan_target(targets, kApp, join(user, "nt_temp"), SocialCategory::TempCache);
}

// Works in mutual recursion with add_ntqq_targets: a child that is no user folder but is, or
// contains, an nt_qq folder is handed back as a new root. The recursion ends because each round
// starts at least one folder level further down.
void scan_ntqq_root(std::string_view root, std::vector<ScanTarget>& targets)
{
    for (const auto& child : list_real_child_folders(root)) {
        if (child.name.starts_with('.')) continue;
        // The "global" folder is taken as a user folder without looking for the marker folders, so
        // this test has to come before is_ntqq_user_dir.
        if (equals_ascii_ci(child.name, "global")) {
            LOG_INFO(kLogTarget, "  NTQQ全局目录: {}", child.name);
            add_ntqq_user_targets(child.path, targets);
            continue;
        }
        if (is_ntqq_user_dir(child.path)) {
            LOG_INFO(kLogTarget, "  NTQQ用户目录: {}", child.name);
            add_ntqq_user_targets(child.path, targets);
            continue;
        }
        // A child named nt_qq is itself the nested root; for any other child, say "12345", the
        // path tried is "12345\nt_qq". Children without one are passed over.
        std::string nested = equals_ascii_ci(child.name, "nt_qq") ? child.path : join(child.path, "nt_qq");
        if (!folder_exists(nested)) continue;
        LOG_INFO(kLogTarget, "  NTQQ嵌套数据: {}", nested);
        add_ntqq_targets(nested, targets);
    }
}

}  // namespace

// One of the three folders is enough, so a partly filled user folder still counts. nt_temp alone
// does not make a user folder.
bool is_ntqq_user_dir(std::string_view dir)
{
    return std::ranges::any_of(std::array{"nt_data", "nt_db", "nt_msg"},
                               [&](const char* name) { return folder_exists(join(dir, name)); });
}

// Accepts both a single user folder and a folder that holds several. For a user folder the
// children are not scanned as users; its own data is added and then just an nt_qq inside it is
// followed.
void add_ntqq_targets(std::string_view root, std::vector<ScanTarget>& targets)
{
    if (is_ntqq_user_dir(root)) {
        add_ntqq_user_targets(root, targets);
        const auto nested = join(root, "nt_qq");
        if (folder_exists(nested)) scan_ntqq_root(nested, targets);
        return;
    }
    scan_ntqq_root(root, targets);
}

std::vector<ScanTarget> detect_ntqq_targets(SocialScanner& scanner)
{
    std::vector<ScanTarget> targets;
    const auto ntqq_default = join(scanner.local_app_data, "Tencent\\QQ\\nt_qq");
    if (folder_exists(ntqq_default)) {
        LOG_INFO(kLogTarget, "发现NTQQ目录: {}", ntqq_default);
        add_ntqq_targets(ntqq_default, targets);
    }

    constexpr const char* kQqntKey = "Software\\Tencent\\QQNT";
    if (user_key_exists(kQqntKey)) {
        for (auto value : {"PersonalPath", "DataPath", "PersonalFolder"}) {
            auto read = read_user_string(kQqntKey, value);
            if (!read || read->empty() || !exists(*read)) continue;
            // The default folder was handled above, so a value naming it must not add it again.
            // Such a value, or one that names an existing file, adds nothing but still ends the
            // loop.
            if (folder_exists(*read) && !same_path(*read, ntqq_default)) {
                LOG_INFO(kLogTarget, "发现NTQQ自定义目录: {}", *read);
                add_ntqq_targets(*read, targets);
            }
            break;  // the first usable value decides; the later ones are not read
        }
    }

    std::vector<std::string> install_roots;
    // Data may lie in the install folder or next to it, so the parent is tried too. An install in
    // D:\Apps\QQNT gives D:\Apps first and then D:\Apps\QQNT.
    auto add_root = [&](const std::string& folder) {
        if (auto parent = parent_of(folder)) install_roots.push_back(*parent);
        install_roots.push_back(folder);
    };
    for (auto key : {kQqntKey, "Software\\Tencent\\QQ"}) {
        if (!user_key_exists(key)) continue;
        for (auto value : {"Install", "InstallPath", "InstallDir"}) {
            auto read = read_user_string(key, value);
            if (!read) continue;
            auto folder = trim_install_value(*read);
            if (!folder.empty() && folder_exists(folder)) add_root(folder);
        }
    }
    for (const auto& folder : find_qq_install_dir(scanner.drive_roots)) add_root(folder);

    std::vector<std::string> candidates;
    // Install roots can repeat, as two programs in one folder share a parent. Comparing with
    // same_path keeps a data folder from being walked once per root.
    auto listed = [&](const std::string& path) {
        return std::ranges::any_of(candidates, [&](const std::string& c) { return same_path(c, path); });
    };
    for (const auto& root : install_roots) {
        for (std::string_view suffix : {"nt_qq", "data\\nt_qq"}) {
            auto candidate = join(root, suffix);
            if (!folder_exists(candidate) || listed(candidate)) continue;
            candidates.push_back(candidate);
            // The data folder itself becomes a candidate as well, so that user folders lying
            // beside nt_qq are found. It needs no existence test, since a folder inside it was
            // just seen.
            if (suffix == "data\\nt_qq") {
                auto data = join(root, "data");
                if (!listed(data)) candidates.push_back(data);
            }
        }
    }
    for (const auto& candidate : candidates) {
        if (same_path(candidate, ntqq_default)) continue;
        LOG_INFO(kLogTarget, "发现NTQQ安装目录旁数据目录: {}", candidate);
        add_ntqq_targets(candidate, targets);
    }

    // These folders are offered even when no data root was found above.
    for (auto name : {"Cache", "Temp", "Logs", "WebCache"})
        push_scan_target(targets, kApp, join(scanner.local_app_data, std::string("Tencent\\QQ\\") + name),
                         SocialCategory::TempCache);
    return targets;
}

}  // namespace tolvaskern::scanner::social
