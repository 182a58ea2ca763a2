/*
 * Judges folder and file names by their text alone, without touching the disk. Simple yes-or-no
 * questions go to a regular expression or a fixed word table. The two lookups that name a program
 * share one path: name_tokens cuts the name into words, these are tried in order against the map
 * the caller passes in, and longest_contained_key is the fallback. Known folders work in two
 * steps, with known_folder_names building the rules and matches_known_folder applying them. The
 * compiled patterns and the emulator table are built on first use and only read afterwards; no
 * other state survives a call.
 */
#include "scanner/leftovers/leftovers_rules.h"

#include "support/text.h"
#include "support/unicode_data.h"

// Has to stand before the include: pcre2.h uses it to map the generic pcre2_ names to the 8-bit
// library, which reads UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace tolvaskern::scanner::leftovers {
namespace {

// A pattern compiled once; \d and the classes follow Unicode.
class Pattern {
public:
    // The patterns are function-local statics, so a malformed one throws from the first call of
    // the function that holds it, not at program start.
    explicit Pattern(const char* source)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
        if (!code_) throw std::logic_error("bad leftover pattern");
    }
    ~Pattern() { pcre2_code_free(code_); }
    // The object owns code_, and a copy would free the same compiled pattern twice.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool search(std::string_view text) const
    {
        // Match data is written during a match, so each call makes its own. That keeps search
        // const and lets threads share one Pattern.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
        // Negative codes cover both "no match" and errors, so a name that is not valid UTF-8
        // answers false instead of throwing.
        return rc >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

// Compares whole values byte for byte: "cache" in a table does not cover "cache2" or "Cache". A
// declared size larger than the list would leave empty entries, and an empty name would then be
// found.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value)
{
    return std::find(table.begin(), table.end(), value) != table.end();
}

constexpr std::array<std::string_view, 57> kStopWords = {
    "app", "apps", "application", "applications", "desktop", "client", "service", "services", "updater", "update",
    "updates", "setup", "installer", "install", "uninstall", "helper", "launcher", "runtime", "editor", "viewer",
    "player", "manager", "studio", "suite", "tools", "tool", "utils", "utility", "common", "shared", "system",
    "program", "programs", "files", "folder", "cache", "data", "config", "settings", "user", "current", "version",
    "bin", "lib", "node", "electron", "chromium", "portable", "windows", "x64", "x86", "win32", "win64", "preview",
    "beta", "alpha", "nightly"};

struct Emulator {
    std::string_view display;
    std::vector<std::string_view> words;
};
// The first row with a matching word wins, so row order matters once words of two rows share a
// beginning.
const std::vector<Emulator>& emulators()
{
    static const std::vector<Emulator> table = {
        {"雷电模拟器", {"ldplayer", "leidian", "dnplayer", "changzhi"}},
        {"蓝叠模拟器", {"bluestacks", "bluestacks_nxt", "bstk"}},
        {"夜神模拟器", {"nox", "noxplayer", "bignox", "yeshen"}},
        {"MuMu模拟器", {"mumu", "nemu", "mumuemulator", "nemubox"}},
        {"MEmu模拟器", {"memu", "microvirt", "xyaz"}},
        {"MSI App Player", {"msi app player", "msiappplayer"}},
        {"腾讯手游助手", {"txgameassistant", "gameloop", "tgp", "androidemulator"}},
    };
    return table;
}

constexpr std::array<std::string_view, 21> kGenericNames = {
    "cache", "icons", "log", "tmp", "logs", "temp", "data", "caches", "config", "backup", "update",
    "preferences", "diagnostics", "settings", "crash reports", "crashdumps", "thumbnails", "backups", "updates",
    "telemetry", "downloads"};

constexpr std::array<std::string_view, 22> kSharedVendors = {
    "adobe", "apple", "intel", "razer", "google", "nvidia", "lenovo", "microsoft", "amd", "msi",
    "nvidia corporation", "hp", "dell", "asus", "realtek", "corsair", "mozilla", "qualcomm", "broadcom",
    "gigabyte", "logitech", "steelseries"};

constexpr std::array<std::string_view, 4> kExecutableExtensions = {"exe", "dll", "sys", "msi"};
constexpr std::array<std::string_view, 4> kVirtualDiskExtensions = {".vdi", ".vhd", ".vmdk", ".vhdx"};

constexpr std::array<std::string_view, 19> kNeverDescend = {
    "tmp", "log", "obj", "temp", "logs", ".git", "dist", "cache", "build", "caches", "gpucache", "crashpad",
    "code cache", "crashdumps", "shadercache", "__pycache__", "node_modules", "site-packages", "graphitedawncache"};
constexpr std::array<std::string_view, 13> kAlwaysDescend = {
    "wsl", "data", "disk", "disks", "distro", "vmware", "docker", "distros", "vm-data", "machines", "localstate",
    "virtualbox vms", "virtual machines"};

// Only ASCII digits count, so a run of other Unicode digits stays a token. An empty run would
// answer true, but name_tokens drops short runs first.
bool all_ascii_digits(std::string_view run)
{
    return std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The substring fallback: the longest key of at least 5 bytes inside the name; ties go to
// the key met last.
template <typename Map>
typename Map::const_iterator longest_contained_key(const Map& map, std::string_view name)
{
    // Stays at end() when no key qualifies, which callers test for. With the keys "notes" and
    // "notespro", the name "mynotesprodata" gives "notespro". A four-byte key can match as a whole
    // token but not here, where short keys would turn up inside unrelated words.
    auto best = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first.size() < 5 || name.find(it->first) == std::string_view::npos) continue;
        if (best == map.end() || it->first.size() >= best->first.size()) best = it;
    }
    return best;
}

}  // namespace

bool is_reverse_domain_name(std::string_view name)
{
    // Needs at least three labels: "com.example.app" matches, "com.example" does not, and neither
    // does a label with a hyphen or a leading digit.
    static const Pattern pattern(R"(^[a-z][a-z0-9]*(\.[a-z][a-z0-9]*){2,}$)");
    return pattern.search(name);
}
bool is_version_name(std::string_view name)
{
    static const Pattern pattern(R"(^v?\d+(\.\d+){1,3}$)");
    return pattern.search(name);
}
bool is_updater_name(std::string_view name)
{
    // The word must stand alone between separators or the ends of the name, except that a trailing
    // "updater" may be glued on: "app-update" and "myupdater" match, "myupdate" and "updates" do
    // not.
    static const Pattern pattern(R"((^|[-_. ])(updater|update)([-_. ]|$)|updater$)");
    return pattern.search(name);
}
bool is_cache_name(std::string_view name)
{
    // The $ binds only to its own alternative: "cache" or "crashpad" counts anywhere in the name,
    // while log, logs, temp and tmp count only at its end. So "gpucache2" and "applog" match, but
    // "temp_old" does not.
    static const Pattern pattern(R"(cache|caches|crashpad|crashrpt|crashdumps|crashreports|logs?$|temp$|tmp$)");
    return pattern.search(name);
}

bool is_stop_word(std::string_view word) { return contains(kStopWords, word); }

// Tokens keep the order of the name, and repeats stay in. "acme-notes 2024" gives "acme" and
// "notes"; "2024" is dropped as all digits.
std::vector<std::string> name_tokens(std::string_view text)
{
    std::vector<std::string> tokens;
    auto flush = [&](std::size_t begin, std::size_t end) {
        // Length is in bytes, not characters: "abc" is dropped, while two Chinese characters, six
        // bytes in UTF-8, pass.
        if (end - begin <= 3) return;
        std::string_view run = text.substr(begin, end - begin);
        if (is_stop_word(run) || all_ascii_digits(run)) return;
        tokens.emplace_back(run);
    };
    std::size_t run_start = 0;
    bool in_run = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // next_scalar moves i past the character, so its first byte is remembered here; a run that
        // ends at a separator must stop before it.
        std::size_t start = i;
        auto c = text::next_scalar(text, i);
        // A position that yields no character ends the run just as a separator does.
        bool alnum = c && unicode_data::is_alphanumeric(*c);
        if (alnum && !in_run) {
            run_start = start;
            in_run = true;
        } else if (!alnum && in_run) {
            flush(run_start, start);
            in_run = false;
        }
    }
    // A run reaching the end of the text has no separator after it to flush it.
    if (in_run) flush(run_start, text.size());
    return tokens;
}

// The index holds positions in apps, so both must come from the same build; a position out of
// range makes at() throw. When several apps share a token, the first listed gives the name.
std::optional<std::string> match_installed_app(const TokenIndex& index, const std::vector<InstalledApp>& apps,
                                               std::string_view name)
{
    if (index.empty()) return std::nullopt;
    // The first token of the name found in the index wins, even if a later one is longer or more
    // specific.
    for (const auto& token : name_tokens(name)) {
        auto it = index.find(token);
        if (it != index.end() && !it->second.empty()) return apps.at(it->second.front()).display_name;
    }
    // Reached when no whole word matched: "acmenotesdata" is a single unknown token, yet it
    // contains the key "notes". If the longest key lists no app, the answer is nothing, and
    // shorter keys are not tried.
    auto best = longest_contained_key(index, name);
    if (best == index.end() || best->second.empty()) return std::nullopt;
    return apps.at(best->second.front()).display_name;
}

// Same two steps as match_installed_app, but the map holds the display name itself, so there is no
// app list to index.
std::optional<std::string> match_history_app(const HistoryTokens& tokens, std::string_view name)
{
    if (tokens.empty()) return std::nullopt;
    for (const auto& token : name_tokens(name))
        if (auto it = tokens.find(token); it != tokens.end()) return it->second;
    auto best = longest_contained_key(tokens, name);
    if (best == tokens.end()) return std::nullopt;
    return best->second;
}

// A prefix test, so "nox" already admits "noxplayer" and any other name that starts that way. The
// returned view points at a string literal and stays valid after the call.
std::optional<std::string_view> match_emulator(std::string_view name)
{
    for (const auto& row : emulators())
        for (auto word : row.words)
            if (name.starts_with(word)) return row.display;
    return std::nullopt;
}

bool is_generic_folder_name(std::string_view name) { return contains(kGenericNames, name); }
bool is_shared_vendor_folder(std::string_view name) { return contains(kSharedVendors, name); }
bool is_executable_extension(std::string_view extension) { return contains(kExecutableExtensions, extension); }
bool is_virtual_disk_extension(std::string_view dot_extension) { return contains(kVirtualDiskExtensions, dot_extension); }
// Both ends must fit: "uninst.exe" and "uninstall.exe" match, "uninstall.log" does not.
bool is_uninstaller_file_name(std::string_view name) { return name.starts_with("uninst") && name.ends_with(".exe"); }

bool should_descend_for_disks(std::string_view name, std::size_t depth)
{
    // Tested before depth, so these folders are skipped even at the top levels.
    if (contains(kNeverDescend, name)) return false;
    // Depths 0 to 2 are open to other names; from 3 on only the second list goes deeper.
    // "projects" is entered at depth 2 but not at 3, "docker" at both.
    if (depth < 3) return true;
    return contains(kAlwaysDescend, name);
}

std::vector<FolderNameRule> known_folder_names()
{
    using enum FolderMatchKind;
    static const char* const kRows[] = {
        // Windows and its components
        "microsoft", "windows", "packages", "windowsapps", "connecteddevicesplatform", "comms", "d3dscache",
        "diagnostics", "publishers", "temp", "temporary internet files",
        // hardware vendors
        "nvidia", "nvidia corporation", "amd", "intel", "realtek", "asus", "msi", "gigabyte", "logitech", "razer",
        "corsair", "steelseries",
        // runtimes, tool chains, package managers
        ".net", "dotnet", "java", "python", "python3", "node", "nodejs", "npm", "yarn", "rustup", "cargo", "go",
        "golang", "vscode", "visual studio", "visual studio", "jetbrains", "git", "github", "docker", "wsl", "tauri",
        "electron", "flutter", "android", "gradle", "maven", "composer", "pip", "conda", "anaconda", "miniconda",
        "virtualenv", "pnpm", "bun", "deno",
        // profile and cache folder names
        "application data", "local settings", "history", "cookies", "cache", "caches", "logs", "crash reports",
        "crashdumps", "npm-cache", "pnpm-cache",
        // browsers
        "google", "chrome", "edge", "firefox", "mozilla", "opera", "opera", "brave", "vivaldi",
        // chat and meetings
        "wechat", "tencent", "qq", "discord", "slack", "zoom", "teams", "skype", "telegram", "telegram desktop",
        "whatsapp",
        // games
        "steam", "epic games", "ubisoft", "origin", "ea", "blizzard", "battle.net", "riot games",
        // creative, office, cloud, media
        "adobe", "autodesk", "office", "onedrive", "dropbox", "icloud", "spotify", "vlc", "potplayer", "7-zip",
        "winrar", "bandizip", "jianyingpro", "jianyingpro", "jianying", "jianying", "capcut", "capcut",
        // dot folders
        ".*",
        // video and creative tools
        "davinci resolve", "blackmagic design", "obs-studio", "obs studio", "figma", "comfyui"};
    // 1-based rows that are not Exact.
    constexpr std::array<std::pair<int, FolderMatchKind>, 7> kKinds = {{
        {28, Prefix}, {39, Prefix}, {77, Prefix}, {112, Prefix}, {114, Prefix}, {116, Prefix}, {117, Wildcard}}};
    // Kinds are tied to rows by position, so inserting or removing a row shifts all later ones and
    // kKinds must be renumbered. Row 28, "python3", is a Prefix and so covers "python311". Names
    // listed twice, such as "opera", have one Exact row and one Prefix row.
    std::vector<FolderNameRule> rules;
    rules.reserve(std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        FolderMatchKind kind = Exact;
        for (auto [row, k] : kKinds)
            if (static_cast<std::size_t>(row) == i + 1) kind = k;
        rules.push_back({kind, kRows[i]});
    }
    return rules;
}

bool matches_known_folder(const std::vector<FolderNameRule>& rules, std::string_view name)
{
    // Only the name is lower-cased; a rule pattern with a capital letter could not match.
    const std::string lower = text::to_lower(name);
    for (const auto& rule : rules) {
        std::string_view pattern = rule.pattern;
        switch (rule.kind) {
        case FolderMatchKind::Exact:
            if (lower == pattern) return true;
            break;
        case FolderMatchKind::Prefix:
            if (lower.starts_with(pattern)) return true;
            break;
        case FolderMatchKind::Wildcard:
            // Not a regular expression: one star at the end means "starts with", one at the start
            // means "ends with". The table's ".*" therefore covers any name beginning with a dot,
            // such as ".vscode". A lone "*" leaves an empty prefix and matches every name, and a
            // star in the middle is compared literally.
            if (pattern.ends_with('*')) {
                if (lower.starts_with(pattern.substr(0, pattern.size() - 1))) return true;
            } else if (pattern.starts_with('*')) {
                if (lower.ends_with(pattern.substr(1))) return true;
            } else if (lower == pattern) {
                return true;
            }
            break;
        }
    }
    return false;
}

}  // namespace tolvaskern::scanner::leftovers
