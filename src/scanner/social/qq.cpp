// Classic QQ: "Tencent Files" with one folder per account, found through the registry, the
// Documents folders, the folders beside QQ installations and a bounded search of every drive.
#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/social/detectors.h"
#include "support/log.h"
#include "support/text.h"

#include <algorithm>
#include <array>

namespace tolvaskern::scanner::social {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::qq";
constexpr const char* kApp = "QQ";
constexpr const char* kQqKey = "Software\\Tencent\\QQ";

// PersonalFolder wins when it names something that exists. Otherwise the folder beside the
// installation is tried: Install = D:\Apps\QQ leads to D:\Apps\Tencent Files. With neither on disk
// the result is empty, and detect_qq_targets goes on with its other sources.
std::optional<std::string> registry_root()
{
    if (!user_key_exists(kQqKey)) return std::nullopt;
    auto personal = read_user_string(kQqKey, "PersonalFolder");
    if (personal && !personal->empty() && exists(*personal)) return *personal;
    if (auto install = read_user_string(kQqKey, "Install")) {
        if (auto parent = parent_of(*install)) {
            auto root = join(*parent, "Tencent Files");
            if (exists(root)) return root;
        }
    }
    return std::nullopt;
}

//! Install folders from the registry values and the drive search, each preceded by its parent.
std::vector<std::string> install_folders(const SocialScanner& scanner)
{
    std::vector<std::string> out;
    auto add = [&](const std::string& folder) {
        if (auto parent = parent_of(folder)) out.push_back(*parent);
        out.push_back(folder);
    };
    if (user_key_exists(kQqKey)) {
        for (auto value : {"Install", "InstallPath", "InstallDir"}) {
            auto read = read_user_string(kQqKey, value);
            if (!read) continue;
            // The value is trimmed before the folder test because a path still wrapped in quotes
            // would not be found on disk. All three values are read, so differing ones each add
            // their folder.
            auto folder = trim_install_value(*read);
            if (!folder.empty() && folder_exists(folder)) add(folder);
        }
    }
    for (const auto& folder : find_qq_install_dir(scanner.drive_roots)) add(folder);
    return out;
}

// "data" is a common folder name, so being next to an installation is not proof enough. The folder
// must hold nt_qq or at least one child that looks like an account; without this check unrelated
// program data would become a scan root.
bool qualifies_as_side_data(const std::string& candidate)
{
    if (!folder_exists(candidate)) return false;
    if (folder_exists(join(candidate, "nt_qq"))) return true;
    for (const auto& child : list_real_child_folders(candidate))
        if (is_qq_account_dir(child.path)) return true;
    return false;
}

void search_drives(SocialScanner& scanner, std::vector<std::string>& roots)
{
    std::vector<std::string> found;
    for (const auto& drive : scanner.drive_roots) {
        // The empty name stands for the drive root. The other names are also children of that
        // root, but listing them separately starts the bounded search one level lower, for example
        // at D:\Data\Backup instead of D:\Data.
        for (std::string_view base_name : {"", "Users", "Documents", "Data", "software", "Programs", "downloads"}) {
            const bool drive_level = base_name.empty();
            std::string base = drive_level ? drive : join(drive, base_name);
            if (!folder_exists(base)) continue;
            for (const auto& child : scanner.list_child_dirs(base)) {
                // System folders are skipped just at the top of a drive; the children of Users,
                // Documents and the rest are not tested against that list.
                if (drive_level && is_excluded_system_dir(child)) continue;
                // Names are compared in lowercase, so "TENCENT FILES" matches too. A child that
                // matches is taken as it is and not searched for a second one inside.
                if (text::to_lower(text::lossy_utf8(platform::path_file_name(child))) == "tencent files") {
                    LOG_INFO(kLogTarget, "全盘搜索发现QQ目录: {}", child);
                    found.push_back(child);
                } else if (auto hit = find_dir_bounded(scanner, child, "Tencent Files")) {
                    LOG_INFO(kLogTarget, "全盘搜索发现QQ目录: {}", *hit);
                    // The string is moved out of the search result, so the log line that reads it
                    // has to come first.
                    found.push_back(std::move(*hit));
                }
            }
        }
    }
    for (const auto& folder : found) push_unique_dir(roots, folder);
}

}  // namespace

// Whitespace goes first, then the quotes at both ends, so a value of "D:\QQ" with quotes and a
// trailing blank becomes D:\QQ. Quotes inside the text stay. A value of nothing but blanks or
// quotes gives an empty string, which callers must test for before using it as a path.
std::string trim_install_value(std::string_view value)
{
    std::string out = trim_whitespace(value);
    std::size_t first = out.find_first_not_of('"');
    if (first == std::string::npos) return {};
    std::size_t last = out.find_last_not_of('"');
    return out.substr(first, last - first + 1);
}

// Any one of the six folders is enough. nt_qq is in this list but not in the similar one in
// detect_qq_targets, where a data root is judged and not a child of it.
bool is_qq_account_dir(std::string_view dir)
{
    return std::ranges::any_of(std::array{"Msg", "Msg2", "FileRecv", "Image", "Database", "nt_qq"},
                               [&](const char* name) { return folder_exists(join(dir, name)); });
}

// A folder name containing "qq" is accepted without looking for a program, so "QQNT" passes at
// once, while a folder called "Bin" needs one of the four executables in it. A name that is not
// valid UTF-8 skips the name test and is judged by the files alone.
bool is_qq_install_dir(std::string_view dir)
{
    const std::string last = platform::path_file_name(dir);
    if (!last.empty() && text::is_valid_utf8(last) && text::to_lower(last).find("qq") != std::string::npos) return true;
    return std::ranges::any_of(std::array{"QQ.exe", "QQScLauncher.exe", "QQUninst.exe", "PCQQ2021.exe"},
                               [&](const char* name) { return platform::is_regular_file(join(dir, name)); });
}

// Each base folder is tested itself and then its direct children, nothing deeper. That is why the
// Tencent folders are listed next to their parents: Program Files\Tencent\QQ would be out of reach
// from Program Files.
std::vector<std::string> find_qq_install_dir(const std::vector<std::string>& drive_roots)
{
    std::vector<std::string> out;
    for (const auto& drive : drive_roots) {
        for (auto prefix : {"Program Files\\Tencent", "Program Files (x86)\\Tencent", "Program Files",
                            "Program Files (x86)", "software", "Programs"}) {
            auto base = join(drive, prefix);
            if (!folder_exists(base)) continue;
            if (is_qq_install_dir(base)) out.push_back(base);
            for (const auto& child : list_real_child_folders(base))
                if (is_qq_install_dir(child.path)) out.push_back(child.path);
        }
    }
    if (out.size() > 1) {
        // std::ranges::unique drops equal neighbours and nothing else, so the list must be sorted
        // first. The stable sort lets the spelling found first survive among paths that count as
        // the same.
        std::ranges::stable_sort(out, [](const std::string& a, const std::string& b) { return path_less(a, b); });
        auto tail = std::ranges::unique(out, [](const std::string& a, const std::string& b) { return same_path(a, b); });
        out.erase(tail.begin(), tail.end());
    }
    return out;
}

void add_qq_account_targets(std::string_view a, std::vector<ScanTarget>& targets)
{
    for (auto name : {"Msg", "Msg2", "Database", "History", "MsgDb"})
        push_scan_target(targets, kApp, join(a, name), SocialCategory::ChatDatabase);
    for (auto name : {"Image", "Video", "Audio", "Ptt", "QQImage"})
        push_scan_target(targets, kApp, join(a, name), SocialCategory::ImageVideo);
    for (auto name : {"FileRecv", "File", "MsgAttach"})
        push_scan_target(targets, kApp, join(a, name), SocialCategory::FileTransfer);
    for (auto name : {"Cache", "Temp", "Thumb", "Log", "Logs"})
        push_scan_target(targets, kApp, join(a, name), SocialCategory::TempCache);
    const auto nt_qq = join(a, "nt_qq");
    if (folder_exists(nt_qq)) {
        LOG_INFO(kLogTarget, "  QQ账号内 NTQQ 数据: {}", nt_qq);
        // Targets added through this call carry the application name NTQQ, although the folder
        // lies inside a QQ account.
        add_ntqq_targets(nt_qq, targets);
    }
}

std::vector<ScanTarget> detect_qq_targets(SocialScanner& scanner)
{
    std::vector<std::string> roots;
    if (auto root = registry_root()) {
        LOG_INFO(kLogTarget, "QQ 注册表路径: {}", *root);
        push_unique_dir(roots, *root);
    }
    push_unique_dir(roots, join(scanner.documents, "Tencent Files"));
    // The two Documents paths are often the same, and then the second candidate is left out.
    if (scanner.documents != scanner.profile_documents)
        push_unique_dir(roots, join(scanner.profile_documents, "Tencent Files"));

    // Installations in the same folder share a parent: D:\Tencent\QQ and D:\Tencent\QQNT both lead
    // to D:\Tencent\data. The same_path test below keeps one entry for it.
    std::vector<std::string> side;
    for (const auto& install : install_folders(scanner)) {
        for (auto name : {"data", "Tencent Files", "data\\Tencent Files"}) {
            auto candidate = join(install, name);
            if (!qualifies_as_side_data(candidate)) continue;
            if (std::ranges::none_of(side, [&](const std::string& s) { return same_path(s, candidate); }))
                side.push_back(candidate);
        }
    }
    for (const auto& folder : side) {
        LOG_INFO(kLogTarget, "QQ 安装目录旁数据目录: {}", folder);
        push_unique_dir(roots, folder);
    }
    search_drives(scanner, roots);

    std::vector<ScanTarget> targets;
    for (const auto& root : roots) {
        LOG_INFO(kLogTarget, "发现QQ目录: {}", root);
        // nt_qq is left out here because a "Tencent Files" root can hold it next to the account
        // folders. Counting it as an account mark would treat the root as one account and miss the
        // folders "12345" and "67890" beside it.
        bool account = std::ranges::any_of(std::array{"Msg", "Msg2", "FileRecv", "Image", "Database"},
                                           [&](const char* name) { return folder_exists(join(root, name)); });
        auto nt_qq = join(root, "nt_qq");
        // A root with nt_qq alone counts as an account when that nt_qq directly holds user data.
        // In either case the root's children are not walked as accounts afterwards.
        if (account || (folder_exists(nt_qq) && is_ntqq_user_dir(nt_qq))) {
            add_qq_account_targets(root, targets);
            continue;
        }
        for (const auto& child : list_real_child_folders(root)) {
            if (equals_ascii_ci(child.name, "global") || equals_ascii_ci(child.name, "all users") ||
                child.name.starts_with('.'))
                continue;
            // Tested before is_qq_account_dir, so the folder goes to the NTQQ code and is not read
            // with the classic layout.
            if (equals_ascii_ci(child.name, "nt_qq")) {
                LOG_INFO(kLogTarget, "  QQ数据根下的 NTQQ 数据: {}", child.path);
                add_ntqq_targets(child.path, targets);
            } else if (is_qq_account_dir(child.path)) {
                LOG_INFO(kLogTarget, "  QQ用户: {}", child.name);
                add_qq_account_targets(child.path, targets);
            }
        }
    }
    // These lie under the roaming application data; the folders of similar name in the NTQQ
    // detector are under the local one.
    for (auto name : {"Temp", "Cache", "Logs"})
        push_scan_target(targets, kApp, join(scanner.app_data, std::string("Tencent\\QQ\\") + name), SocialCategory::TempCache);
    return targets;
}

}  // namespace tolvaskern::scanner::social
