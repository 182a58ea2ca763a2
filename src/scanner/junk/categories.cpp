/*
 * Describes the cleanup categories and turns each into the paths to scan and the file names that
 * count there. A category yields path templates; these are resolved against environment variables,
 * the machine's known folders or the system drive, expanded if they hold wildcards, and dropped if
 * nothing exists there. Paths that come from an environment variable must also pass a check
 * against the protected table, because whoever started the process can have set the variable. One
 * table in enum order holds the texts and risk levels. The file name patterns have a matcher of
 * their own.
 */
#include "scanner/junk/categories.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/user_folders.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::scanner {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::categories";

struct CategoryRow {
    std::string_view member;
    std::string_view display_name;
    std::string_view description;
    std::uint8_t risk_level;
};

// Indexed by the member's value.
constexpr CategoryRow kRows[kCategoryCount] = {
    {"WindowsTemp", "Windows临时文件", "系统和应用程序产生的临时文件，可安全删除", 1},
    {"SystemCache", "系统缓存", "Windows系统预读取和分发缓存文件", 3},
    {"BrowserCache", "浏览器缓存",
     "浏览器保存的网页资源缓存（不含 Cookie 和登录状态），删除后网页首次访问较慢", 2},
    {"RecycleBin", "回收站", "已删除但未彻底清除的文件", 3},
    {"WindowsUpdate", "Windows更新缓存", "Windows更新下载的安装包缓存", 2},
    {"DeliveryOptimization", "传递优化文件", "Windows 传递优化下载和分发过程中产生的可重建缓存", 2},
    {"WindowsDefenderCache", "Microsoft Defender 防病毒",
     "Microsoft Defender 生成的非关键日志和临时文件，删除后会自动重建", 2},
    {"ThumbnailCache", "缩略图缓存", "文件夹中图片和视频的缩略图缓存", 1},
    {"LogFiles", "日志文件", "系统和应用程序的日志记录文件", 2},
    {"MemoryDump", "内存转储文件", "系统崩溃时产生的内存转储文件", 3},
    {"OldWindowsInstallation", "旧版Windows安装", "系统升级后保留的旧版Windows文件", 3},
    {"AppCache", "应用程序缓存", "各类应用程序产生的缓存文件", 3},
    {"ThirdPartyAppCache", "第三方应用缓存",
     "Discord、Teams、网易云音乐等第三方应用的可重建缓存，删除后应用会自动重新生成", 2},
    {"FontCache", "字体缓存", "Windows字体渲染缓存，删除后会自动重建", 1},
    {"WindowsErrorReports", "Windows错误报告", "系统和应用崩溃时生成的错误报告文件", 2},
    {"InstallerTemp", "安装程序临时文件", "软件安装过程中产生的临时文件", 2},
    {"ClipboardCache", "剪贴板缓存", "剪贴板历史记录缓存文件", 1},
    {"ShaderCache", "DirectX Shader 缓存", "GPU 着色器编译缓存，删除后游戏和应用首次运行时会重新生成", 1},
};

// No range check: the value must be one of the enum's members, and the rows must stand in the
// enum's order.
const CategoryRow& row(CleanupCategory category) { return kRows[static_cast<std::size_t>(category)]; }

using Kind = ScanPathTemplate::Kind;

ScanPathTemplate env(std::string_view variable, std::string_view subpath)
{
    return {Kind::Env, std::string(variable), std::string(subpath)};
}
ScanPathTemplate env(std::string_view variable) { return {Kind::Env, std::string(variable), std::nullopt}; }
// The subpath may hold wildcards, so this kind can yield several paths, each judged on its own.
ScanPathTemplate glob(std::string_view variable, std::string_view subpath)
{
    return {Kind::EnvGlob, std::string(variable), std::string(subpath)};
}
// The source text is not read for this kind; `single_path` asks the machine for the drive of the
// Windows folder.
ScanPathTemplate system_drive(std::string_view subpath)
{
    return {Kind::SystemDrive, "Windows", std::string(subpath)};
}
// Names a known folder that the system is asked for, so no environment variable is involved and
// the result is not judged.
ScanPathTemplate machine(std::string_view folder, std::string_view subpath)
{
    return {Kind::Machine, std::string(folder), std::string(subpath)};
}

// `make` takes two texts, which also selects the two-argument `env` among its overloads. One root
// serves a whole list, in the order given.
void add_all(std::vector<ScanPathTemplate>& out, ScanPathTemplate (*make)(std::string_view, std::string_view),
             std::string_view variable, std::initializer_list<std::string_view> subpaths)
{
    for (auto subpath : subpaths) out.push_back(make(variable, subpath));
}

// Profiles beyond the default one have names not known in advance, hence the wildcards: "Profile
// *" for Chrome and Edge, "*" for Firefox. Only cache subfolders are listed; a profile's own
// folder also holds settings and logins.
std::vector<ScanPathTemplate> browser_cache_paths()
{
    std::vector<ScanPathTemplate> out;
    out.push_back(env("LOCALAPPDATA", "Microsoft\\Windows\\INetCache"));
    add_all(out, glob, "LOCALAPPDATA",
            {"Google\\Chrome\\User Data\\Default\\Cache", "Google\\Chrome\\User Data\\Default\\Code Cache",
             "Google\\Chrome\\User Data\\Default\\GPUCache", "Google\\Chrome\\User Data\\Profile *\\Cache",
             "Google\\Chrome\\User Data\\Profile *\\Code Cache", "Google\\Chrome\\User Data\\ShaderCache",
             "Microsoft\\Edge\\User Data\\Default\\Cache", "Microsoft\\Edge\\User Data\\Default\\Code Cache",
             "Microsoft\\Edge\\User Data\\Default\\GPUCache", "Microsoft\\Edge\\User Data\\Profile *\\Cache",
             "Microsoft\\Edge\\User Data\\Profile *\\Code Cache", "Microsoft\\Edge\\User Data\\ShaderCache",
             "Mozilla\\Firefox\\Profiles\\*\\cache2"});
    out.push_back(glob("APPDATA", "Mozilla\\Firefox\\Profiles\\*\\cache2"));
    add_all(out, env, "LOCALAPPDATA",
            {"BraveSoftware\\Brave-Browser\\User Data\\Default\\Cache",
             "BraveSoftware\\Brave-Browser\\User Data\\Default\\Code Cache"});
    out.push_back(env("APPDATA", "Opera Software\\Opera Stable\\Cache"));
    add_all(out, glob, "LOCALAPPDATA",
            {"Tencent\\QQBrowser\\User Data\\Default\\Cache", "Tencent\\QQBrowser\\User Data\\Default\\Code Cache",
             "360Chrome\\Chrome\\User Data\\Default\\Cache", "360Chrome\\Chrome\\User Data\\Default\\Code Cache",
             "360se6\\User Data\\Default\\Cache", "UCBrowser\\User Data\\Default\\Cache",
             "Vivaldi\\User Data\\Default\\Cache", "YandexBrowser\\User Data\\Default\\Cache",
             "CentBrowser\\User Data\\Default\\Cache"});
    return out;
}

std::vector<ScanPathTemplate> recycle_bin_paths()
{
    std::vector<ScanPathTemplate> out;
    // Drives are probed at each call, so one attached since the last call is included; letters
    // whose root is not a folder are left out.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (platform::is_folder(fmt::format("{}:\\", letter)))
            out.push_back({Kind::Absolute, fmt::format("{}:\\$Recycle.Bin", letter), std::nullopt});
    }
    return out;
}

std::vector<ScanPathTemplate> third_party_paths()
{
    std::vector<ScanPathTemplate> out;
    add_all(out, glob, "APPDATA",
            {"discord\\Cache", "discord\\Code Cache", "discord\\GPUCache", "discord\\ShaderCache", "Slack\\Cache",
             "Microsoft\\Teams\\Cache", "Microsoft\\Teams\\GPUCache"});
    add_all(out, glob, "LOCALAPPDATA",
            {"Steam\\htmlcache", "EpicGamesLauncher\\Saved\\webcache", "Netease\\CloudMusic\\Cache"});
    out.push_back(glob("APPDATA", "Tencent\\QQMusic\\Cache"));
    return out;
}

// A variable's value as text; values that are not UTF-8 count as absent.
std::optional<std::string> read_variable(std::string_view name)
{
    auto value = platform::get_env(name);
    if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// The table the user's folders are judged on: the caller's, else this machine's, made once
// on first need.
class Judge {
public:
    // `given` is not owned and must outlive the judge; null makes the judge build its own table.
    explicit Judge(const cleaner::ProtectedTable* given) : given_(given) {}
    const cleaner::ProtectedTable& table()
    {
        if (given_) return *given_;
        // Built at the first question, so a template without an environment variable never pays
        // for it.
        if (!made_) made_ = cleaner::ProtectedTable::for_this_machine();
        return *made_;
    }
    // The folder a user's variable leads to, when it may be scanned as temporary or cache.
    std::optional<std::string> accept(const ScanPathTemplate& path_template, std::string_view path)
    {
        // On acceptance the path returned is the one the check hands back, not necessarily the
        // text passed in.
        auto judged = cleaner::judge_user_folder(table(), path);
        if (judged) return std::move(*judged);
        LOG_DEBUG(kLogTarget, "环境变量 {} 指向的文件夹不是临时或缓存文件夹（{}），跳过: {}", path_template.source,
                  cleaner::temporary_refusal_text(judged.error()), path);
        return std::nullopt;
    }

private:
    const cleaner::ProtectedTable* given_;
    std::optional<cleaner::ProtectedTable> made_;
};

std::optional<std::string> machine_folder(std::string_view name)
{
    auto folder = platform::known_folder_from_name(name);
    if (!folder) return std::nullopt;
    auto path = platform::known_folder_path(*folder);
    return path ? std::optional(std::move(*path)) : std::nullopt;
}

std::optional<std::string> single_path(const ScanPathTemplate& path_template, Judge& judge)
{
    switch (path_template.kind) {
    case Kind::Absolute: return path_template.source;
    case Kind::Env: {
        auto value = read_variable(path_template.source);
        if (!value) return std::nullopt;
        // The subpath is joined before the judgement, which so falls on the folder that would be
        // scanned and not on the variable's bare value.
        auto path = path_template.subpath ? platform::join_path(*value, *path_template.subpath) : *value;
        return judge.accept(path_template, path);
    }
    case Kind::Machine: {
        auto folder = machine_folder(path_template.source);
        if (!folder) return std::nullopt;
        if (!path_template.subpath) return folder;
        return platform::join_path(*folder, *path_template.subpath);
    }
    case Kind::SystemDrive: {
        // The drive Windows is on, as the machine says: SYSTEMDRIVE is the starting process's.
        auto windows = platform::known_folder_path(platform::KnownFolder::Windows);
        // With Windows in "D:\Windows" the drive is "D:", the root "D:\" and a result
        // "D:\Windows.old". If the lookup fails or its second character is no colon, "C:" is used.
        const std::string drive = windows && windows->size() >= 2 && (*windows)[1] == ':' ? windows->substr(0, 2) : "C:";
        auto root = fmt::format("{}\\", drive);
        if (!path_template.subpath) return root;
        return root + *path_template.subpath;
    }
    // These can give many paths and are expanded by `expand_glob`; here they resolve to nothing.
    case Kind::EnvGlob:
    case Kind::MachineGlob: break;
    }
    return std::nullopt;
}

std::vector<std::string> expand_glob(const ScanPathTemplate& path_template, Judge& judge)
{
    if (!path_template.subpath) return {};
    const bool from_user = path_template.kind == Kind::EnvGlob;
    auto value = from_user ? read_variable(path_template.source) : machine_folder(path_template.source);
    if (!value) {
        LOG_DEBUG(kLogTarget, "环境变量不存在，跳过 Glob 展开: {}", path_template.source);
        return {};
    }
    // A bare drive ("C:") gets the separator too, so the pattern starts at that drive's root.
    std::string pattern = *value;
    if (!pattern.ends_with('\\') && !pattern.ends_with('/')) pattern += '\\';
    pattern += *path_template.subpath;

    auto matches = platform::expand_path_pattern(pattern);
    if (!matches) {
        LOG_DEBUG(kLogTarget, "Glob 模式无效，跳过: {} ({})", pattern, matches.error());
        LOG_DEBUG(kLogTarget, "Glob 展开 '{}' 得到 {} 个路径", pattern, 0);
        return {};
    }
    std::vector<std::string> kept;
    for (auto& match : *matches) {
        // A match can hold no path, or lead to something gone or unreadable by now; either is
        // dropped while the others stay.
        if (!match || !platform::file_metadata(*match, platform::FollowLinks::Yes)) continue;
        // Only the verdict counts here; the path kept is the one the expansion gave.
        if (from_user && !judge.accept(path_template, *match)) continue;
        kept.push_back(std::move(*match));
    }
    LOG_DEBUG(kLogTarget, "Glob 展开 '{}' 得到 {} 个路径", pattern, kept.size());
    return kept;
}

}  // namespace

const std::array<CleanupCategory, kCategoryCount>& all_categories()
{
    // Built once on first use; the cast needs the enum's values to run from 0 without gaps.
    static const auto categories = [] {
        std::array<CleanupCategory, kCategoryCount> out{};
        for (std::size_t i = 0; i < kCategoryCount; ++i) out[i] = static_cast<CleanupCategory>(i);
        return out;
    }();
    return categories;
}

std::string_view category_member_name(CleanupCategory category) { return row(category).member; }
std::string_view category_display_name(CleanupCategory category) { return row(category).display_name; }
std::string_view category_description(CleanupCategory category) { return row(category).description; }
std::uint8_t category_risk_level(CleanupCategory category) { return row(category).risk_level; }
bool is_system_managed(CleanupCategory category) { return category == CleanupCategory::OldWindowsInstallation; }

std::optional<CleanupCategory> category_from_member_name(std::string_view name)
{
    for (auto category : all_categories())
        if (row(category).member == name) return category;
    return std::nullopt;
}

// The comparison is exact, so changing a display text in the table also changes which names are
// found here.
std::optional<CleanupCategory> category_from_display_name(std::string_view name)
{
    for (auto category : all_categories())
        if (row(category).display_name == name) return category;
    return std::nullopt;
}

// Gives templates, not checked paths; apart from the drive probe for the recycle bin, nothing is
// looked up until they are resolved.
std::vector<ScanPathTemplate> category_scan_paths(CleanupCategory category)
{
    using C = CleanupCategory;
    switch (category) {
    case C::WindowsTemp: return {env("TEMP"), env("TMP"), machine("Windows", "Temp")};
    case C::SystemCache: return {machine("Windows", "Prefetch"), env("LOCALAPPDATA", "Microsoft\\Windows\\Caches")};
    case C::BrowserCache: return browser_cache_paths();
    case C::RecycleBin: return recycle_bin_paths();
    case C::WindowsUpdate: return {machine("Windows", "SoftwareDistribution\\Download")};
    case C::DeliveryOptimization:
        return {machine("Windows", "SoftwareDistribution\\DeliveryOptimization"),
                machine("Windows",
                        "ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache")};
    case C::WindowsDefenderCache:
        return {machine("ProgramData", "Microsoft\\Windows Defender\\LocalCopy"),
                machine("ProgramData", "Microsoft\\Windows Defender\\Support"),
                machine("ProgramData", "Microsoft\\Windows Defender\\Scans\\History\\Service")};
    case C::ThumbnailCache:
        // The first covers the current user, the second the folders under the profiles folder, so
        // the same folder can turn up through both.
        return {env("LOCALAPPDATA", "Microsoft\\Windows\\Explorer"),
                {Kind::MachineGlob, "UserProfiles", "*\\AppData\\Local\\Microsoft\\Windows\\Explorer"}};
    case C::LogFiles: return {machine("Windows", "Logs"), env("LOCALAPPDATA", "CrashDumps")};
    // MEMORY.DMP is a file, not a folder; it gets through because resolving asks just for
    // metadata.
    case C::MemoryDump: return {machine("Windows", "Minidump"), machine("Windows", "MEMORY.DMP")};
    case C::OldWindowsInstallation:
        return {system_drive("Windows.old"), system_drive("$Windows.~BT"), system_drive("$Windows.~WS")};
    case C::AppCache: return {env("LOCALAPPDATA", "Microsoft\\Windows\\WebCache")};
    case C::ThirdPartyAppCache: return third_party_paths();
    case C::FontCache: return {machine("Windows", "ServiceProfiles\\LocalService\\AppData\\Local\\FontCache")};
    case C::WindowsErrorReports:
        return {env("LOCALAPPDATA", "Microsoft\\Windows\\WER"), machine("ProgramData", "Microsoft\\Windows\\WER")};
    case C::InstallerTemp:
        return {machine("Windows", "Installer\\$PatchCache$"), env("LOCALAPPDATA", "Downloaded Installations")};
    case C::ClipboardCache: return {env("LOCALAPPDATA", "Microsoft\\Windows\\Clipboard")};
    case C::ShaderCache:
        return {machine("Windows", "System32\\d3d_cache"), env("LOCALAPPDATA", "D3DSCache"),
                env("LOCALAPPDATA", "AMD\\DxCache"), env("LOCALAPPDATA", "NVIDIA\\DXCache"),
                env("LOCALAPPDATA", "Intel\\ShaderCache")};
    }
    return {};
}

// A category with its own patterns is narrowed to those names; the others take every name. Case
// does not matter, as `matches_name_pattern` lowers both sides.
std::vector<std::string_view> category_glob_patterns(CleanupCategory category)
{
    switch (category) {
    case CleanupCategory::ThumbnailCache: return {"thumbcache_*.db", "iconcache_*.db"};
    case CleanupCategory::LogFiles: return {"*.log", "*.etl", "*.evtx"};
    case CleanupCategory::MemoryDump: return {"*.dmp", "MEMORY.DMP"};
    default: return {"*"};
    }
}

// With a null table, each call on a template from a variable that is set builds a table anew, so a
// caller resolving many does better to pass one. Wildcard kinds give no path here.
std::optional<std::string> resolve_scan_path(const ScanPathTemplate& path_template, const cleaner::ProtectedTable* table)
{
    Judge judge(table);
    auto path = single_path(path_template, judge);
    if (!path) return std::nullopt;
    // Links are followed, so a link whose target is gone counts as missing.
    if (!platform::file_metadata(*path, platform::FollowLinks::Yes)) {
        LOG_DEBUG(kLogTarget, "扫描路径不存在，跳过: {}", *path);
        return std::nullopt;
    }
    return path;
}

// Takes every kind: wildcard templates give any number of paths, the others at most one.
std::vector<std::string> expand_scan_paths(const ScanPathTemplate& path_template, const cleaner::ProtectedTable* table)
{
    if (path_template.kind == Kind::EnvGlob || path_template.kind == Kind::MachineGlob) {
        Judge judge(table);
        return expand_glob(path_template, judge);
    }
    auto path = resolve_scan_path(path_template, table);
    if (!path) return {};
    return {std::move(*path)};
}

// Tells which of TEMP and TMP were refused and why; unset variables and accepted folders leave no
// entry. The check is the one their templates go through when resolved.
std::vector<RefusedTempFolder> refused_temp_folders(const cleaner::ProtectedTable& table)
{
    std::vector<RefusedTempFolder> refused;
    std::vector<std::string> keys;
    for (std::string_view name : {"TEMP", "TMP"}) {
        auto value = read_variable(name);
        if (!value) continue;
        auto judged = cleaner::judge_user_folder(table, *value);
        if (judged) continue;
        // TEMP and TMP naming one folder are one refusal, however each spells it.
        auto canonical = cleaner::canonical_path(*value);
        // A path without a canonical form is compared by its raw text.
        auto key = canonical ? cleaner::canonical_key(*canonical) : *value;
        if (auto at = std::find(keys.begin(), keys.end(), key); at != keys.end()) {
            // `keys` and `refused` grow together, so a position in one is the position in the
            // other. If both variables give one key, the result is one entry naming TEMP and TMP,
            // with the path text and reason found for TEMP.
            refused[static_cast<std::size_t>(at - keys.begin())].variables.emplace_back(name);
            continue;
        }
        LOG_WARN(kLogTarget, "环境变量 {} 指向的文件夹 {} {}，不作为临时文件夹扫描", name, *value,
                 cleaner::temporary_refusal_text(judged.error()));
        keys.push_back(std::move(key));
        refused.push_back({{std::string(name)}, *value, std::string(cleaner::temporary_refusal_code(judged.error()))});
    }
    return refused;
}

// The pattern is cut at its stars into pieces that must follow one another in the name; a star may
// stand for nothing, and no other character is special. "thumbcache_*.db" becomes "thumbcache_"
// and ".db"; in "Thumbcache_256.db" they are found at 0 and 14, the second at the end, so the name
// matches.
bool matches_name_pattern(std::string_view file_name, std::string_view pattern)
{
    const std::string name = text::to_lower(file_name);
    const std::string lowered = text::to_lower(pattern);
    if (lowered == "*") return true;

    const bool starts_with_star = lowered.starts_with('*');
    const bool ends_with_star = lowered.ends_with('*');
    // Views into `lowered`, which must stay unchanged while they are used. Stars side by side
    // leave empty pieces, which are skipped.
    std::vector<std::string_view> pieces;
    std::string_view rest = lowered;
    while (!rest.empty()) {
        auto star = rest.find('*');
        auto piece = rest.substr(0, star);
        if (!piece.empty()) pieces.push_back(piece);
        if (star == std::string_view::npos) break;
        rest.remove_prefix(star + 1);
    }

    std::size_t position = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        if (i == 0 && !starts_with_star) {
            // Without a leading star the first piece must open the name; a name shorter than the
            // piece fails here.
            if (name.compare(position, piece.size(), piece) != 0) return false;
            position += piece.size();
        } else {
            auto found = name.find(piece, position);
            if (found == std::string::npos) return false;
            // The search goes on behind the piece just found, so two pieces cannot share
            // characters: "ab*b" does not match "ab".
            position = found + piece.size();
        }
        // The search takes the leftmost hit, so the end is tested apart: in "a.log.log" the piece
        // of "*.log" is found at 1, yet the name also ends with it and matches.
        if (i + 1 == pieces.size() && !ends_with_star && !std::string_view(name).ends_with(piece)) return false;
    }
    return true;
}

}  // namespace tolvaskern::scanner
