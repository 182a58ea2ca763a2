// LINE and WhatsApp (desktop and packaged editions), and the packaged-app folder lookup that
// WeCom and Telegram share.
#include "platform/fs.h"
#include "scanner/social/detectors.h"
#include "support/text.h"

#include <algorithm>
#include <utility>

namespace tolvaskern::scanner::social {

// Both the folder name and the pattern are lowercased before the substring test, so the case of
// either does not matter: the pattern "whatsapp" matches a folder called
// "Vendor.WhatsAppDesktop_x1". One matching pattern is enough, and a package that matches two of
// them is still returned once. The full path is returned, in listing order, ready to be joined
// with a subfolder.
std::vector<std::string> find_uwp_package_dirs(std::string_view base, const std::vector<std::string>& patterns)
{
    std::vector<std::string> out;
    for (const auto& package : list_real_child_folders(join(base, "Packages"))) {
        const std::string name = text::to_lower(package.name);
        if (std::ranges::any_of(patterns, [&](const std::string& p) { return name.find(text::to_lower(p)) != std::string::npos; }))
            out.push_back(package.path);
    }
    return out;
}

// The root is whatever folder may hold LINE's data, so the same seven names serve the desktop
// locations and the packaged ones. A new subfolder added here takes effect for all six roots that
// detect_line_targets builds.
void add_line_targets(std::string_view root, std::vector<ScanTarget>& targets)
{
    for (auto [name, category] : {std::pair{"Cache", SocialCategory::TempCache}, std::pair{"cache", SocialCategory::TempCache},
                                  std::pair{"Image", SocialCategory::ImageVideo}, std::pair{"Video", SocialCategory::ImageVideo},
                                  std::pair{"File", SocialCategory::FileTransfer},
                                  std::pair{"Database", SocialCategory::ChatDatabase},
                                  std::pair{"db", SocialCategory::ChatDatabase}})
        push_scan_target(targets, "LINE", join(root, name), category);
}

// IndexedDB and Local Storage are browser-engine storage, yet they are filed as chat databases and
// not with Code Cache and GPUCache. Moving them to TempCache would class stored data with
// throw-away files.
void add_whatsapp_targets(std::string_view root, std::vector<ScanTarget>& targets)
{
    constexpr std::pair<const char*, SocialCategory> kRows[] = {
        {"Cache", SocialCategory::TempCache},       {"cache", SocialCategory::TempCache},
        {"Code Cache", SocialCategory::TempCache},  {"GPUCache", SocialCategory::TempCache},
        {"Service Worker", SocialCategory::TempCache}, {"Media", SocialCategory::ImageVideo},
        {"Images", SocialCategory::ImageVideo},     {"Videos", SocialCategory::ImageVideo},
        {"Stickers", SocialCategory::ImageVideo},   {"Attachments", SocialCategory::FileTransfer},
        {"Documents", SocialCategory::FileTransfer}, {"Databases", SocialCategory::ChatDatabase},
        {"IndexedDB", SocialCategory::ChatDatabase}, {"Local Storage", SocialCategory::ChatDatabase},
    };
    for (const auto& [name, category] : kRows) push_scan_target(targets, "WhatsApp", join(root, name), category);
}

std::vector<ScanTarget> detect_line_targets(SocialScanner& scanner)
{
    std::vector<ScanTarget> targets;
    add_line_targets(join(scanner.app_data, "LINE"), targets);
    add_line_targets(join(scanner.app_data, "LINE Corporation\\LINE"), targets);
    add_line_targets(join(scanner.local_app_data, "LINE"), targets);
    for (const auto& package : find_uwp_package_dirs(scanner.local_app_data, {"linecorp", "line"})) {
        add_line_targets(join(package, "LocalCache"), targets);
        add_line_targets(join(package, "LocalState"), targets);
        // Windows redirects a packaged desktop program's writes to the roaming application data
        // into LocalCache\Roaming inside its package, so the usual LINE folder can turn up again
        // at this place.
        add_line_targets(join(package, "LocalCache\\Roaming\\LINE"), targets);
    }
    return targets;
}

std::vector<ScanTarget> detect_whatsapp_targets(SocialScanner& scanner)
{
    std::vector<ScanTarget> targets;
    add_whatsapp_targets(join(scanner.app_data, "WhatsApp"), targets);
    add_whatsapp_targets(join(scanner.local_app_data, "WhatsApp"), targets);
    // Here the Cache folder itself serves as a root, which adds paths one level deeper, such as
    // WhatsApp\Cache\Media and WhatsApp\Cache\Code Cache.
    add_whatsapp_targets(join(scanner.app_data, "WhatsApp\\Cache"), targets);
    for (const auto& package : find_uwp_package_dirs(scanner.local_app_data, {"whatsapp", "5319275a"})) {
        add_whatsapp_targets(join(package, "LocalCache"), targets);
        add_whatsapp_targets(join(package, "LocalState"), targets);
        add_whatsapp_targets(join(package, "LocalCache\\Roaming\\WhatsApp"), targets);
    }
    return targets;
}

}  // namespace tolvaskern::scanner::social
