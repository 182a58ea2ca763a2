// Telegram Desktop: the "tdata" folder of each install location (the default folder, the
// tg:// protocol handler and the uninstall entries) and the packaged edition.
#include "platform/fs.h"
#include "scanner/social/detectors.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>

namespace tolvaskern::scanner::social {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::telegram";
constexpr const char* kApp = "Telegram";

//! The executable of a command line: the quoted part, else the first word.
std::optional<std::string> command_executable(std::string_view command)
{
    // A quoted path may contain blanks, so it is cut at the closing quote: "C:\My
    // Apps\Telegram.exe" -- "%1" gives C:\My Apps\Telegram.exe. If the closing quote is missing,
    // the whole rest is taken.
    if (command.starts_with('"')) {
        auto rest = command.substr(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    std::string trimmed = trim_whitespace(command);
    if (trimmed.empty()) return std::nullopt;
    return trimmed.substr(0, trimmed.find_first_of(" \t\r\n\v\f"));
}

// Gathers install folders from the protocol handler's program and from the uninstall entries. Both
// often name the same folder, hence the sorting and removal of repeats at the end.
std::vector<std::string> registry_roots()
{
    std::vector<std::string> found;
    if (auto command = read_user_string("Software\\Classes\\tg\\shell\\open\\command", "")) {
        if (auto exe = command_executable(*command))
            if (auto parent = parent_of(*exe)) found.push_back(*parent);
    }
    constexpr std::string_view kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    for (const auto& name : user_subkeys(kUninstall)) {
        const auto key = join(kUninstall, name);
        if (!user_key_exists(key)) continue;
        auto display = read_user_string(key, "DisplayName");
        // An entry without a DisplayName is treated as having an empty one, which cannot contain
        // "telegram", so it is skipped.
        if (text::to_lower(display ? *display : std::string()).find("telegram") == std::string::npos) continue;
        auto location = read_user_string(key, "InstallLocation");
        if (!location || location->empty()) continue;
        std::string path = *location;
        while (!path.empty() && path.back() == '\\') path.pop_back();
        found.push_back(std::move(path));
    }
    std::ranges::stable_sort(found, [](const std::string& a, const std::string& b) { return path_less(a, b); });
    auto tail = std::ranges::unique(found, [](const std::string& a, const std::string& b) { return same_path(a, b); });
    found.erase(tail.begin(), tail.end());
    return found;
}

// A folder called tdata is not proof by itself; at least one entry must have a fitting name.
// Whether the entry is a file or a folder is not checked. A folder that cannot be listed counts as
// no data.
bool is_telegram_data(const std::string& tdata)
{
    auto listing = platform::list_folder(tdata);
    if (!listing) return false;
    return std::ranges::any_of(*listing, [](const platform::FolderEntry& entry) {
        std::string name = text::to_lower(text::lossy_utf8(entry.name));
        return name.ends_with(".db") || name.find("cache") != std::string::npos || name == "key_datas" ||
               name == "user_data";
    });
}

}  // namespace

std::vector<ScanTarget> detect_telegram_targets(SocialScanner& scanner)
{
    // The default folder goes in first, and registry folders equal to it are dropped. Whether a
    // root exists is tested later, in the loop.
    std::vector<std::string> roots = {join(scanner.app_data, "Telegram Desktop")};
    for (auto& root : registry_roots())
        if (std::ranges::none_of(roots, [&](const std::string& r) { return same_path(r, root); }))
            roots.push_back(std::move(root));

    std::vector<ScanTarget> targets;
    for (const auto& root : roots) {
        if (!exists(root)) continue;
        LOG_INFO(kLogTarget, "发现Telegram目录: {}", root);
        const auto tdata = join(root, "tdata");
        if (!exists(tdata) || !is_telegram_data(tdata)) continue;
        // Appended as they are: the tdata folder itself is the chat database.
        targets.push_back({kApp, tdata, SocialCategory::ChatDatabase});
        // user_data lies inside the tdata folder just added, so the two targets overlap: one
        // covers it as chat database, the other as cache.
        if (auto user_data = join(tdata, "user_data"); exists(user_data))
            targets.push_back({kApp, user_data, SocialCategory::TempCache});
    }
    for (const auto& package : find_uwp_package_dirs(scanner.local_app_data, {"telegramdesktop", "telegram"})) {
        // The packaged edition can keep these folders directly in LocalCache or in the redirected
        // roaming folder, so each name is tried under both, six paths per package.
        for (auto base : {join(package, "LocalCache"), join(package, "LocalCache\\Roaming\\Telegram Desktop")})
            for (auto name : {"Cache", "Temp", "Code Cache"})
                push_scan_target(targets, kApp, join(base, name), SocialCategory::TempCache);
        // Unlike the desktop folders above, this tdata is passed on without is_telegram_data
        // looking at its contents.
        push_scan_target(targets, kApp, join(package, "LocalState\\tdata"), SocialCategory::ChatDatabase);
    }
    return targets;
}

}  // namespace tolvaskern::scanner::social
