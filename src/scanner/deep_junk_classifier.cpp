/*
 * Sorts a path into a cleanup category by looking for fixed folder fragments in it, without
 * touching the disk. classify_junk_path first looks for an anchor in the raw path, then folds a
 * copy into the caller's buffer, indexes its separators in a FoldedPath and runs the rules from
 * top to bottom, where the first match decides. Rules overlap, so their order is part of the
 * result. The string_view predicates at the end run single rules and expect text that is already
 * lower case with backslashes.
 */
#include "scanner/deep_junk_classifier.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

namespace tolvaskern::scanner {
namespace {

using Fragments = std::span<const std::string_view>;

// Every fragment a rule needs contains one of these, so a path without any can match no rule:
// most paths of a drive are rejected here without a byte being written.
constexpr std::array<std::string_view, 28> kAnchors = {
    "\\appdata\\", "\\windows\\", "\\programdata\\", "\\windows.old\\", "\\$windows.~bt\\",
    "\\$windows.~ws\\", "\\google\\", "\\microsoft\\edge\\", "\\bravesoftware\\", "\\mozilla\\firefox\\",
    "\\opera software\\", "\\tencent\\qqbrowser\\", "\\360chrome\\", "\\360se6\\", "\\sogouexplorer\\",
    "\\ucbrowser\\", "\\2345explorer\\", "\\liebao\\", "\\vivaldi\\", "\\yandexbrowser\\",
    "\\centbrowser\\", "\\discord\\", "\\slack\\", "\\microsoft\\teams\\", "\\steam\\",
    "\\epicgameslauncher\\", "\\netease\\cloudmusic\\", "\\tencent\\qqmusic\\",
};

// Tested before the exclusions because the first entry lies inside \windows\system32\, which
// kExcluded refuses as a whole.
constexpr std::string_view kShaderCache[] = {
    "\\windows\\system32\\d3d_cache\\", "\\appdata\\local\\d3dscache\\", "\\appdata\\local\\amd\\dxcache\\",
    "\\appdata\\local\\nvidia\\dxcache\\", "\\appdata\\local\\nvidia\\glcache\\", "\\appdata\\local\\nvidia\\dxc\\",
    "\\appdata\\local\\nvidia\\computecache\\", "\\appdata\\local\\intel\\shadercache\\",
};
// Subfolders of the Defender folder that stay cleanable although kExcluded lists their parent.
constexpr std::string_view kDefenderCache[] = {
    "\\programdata\\microsoft\\windows defender\\localcopy\\",
    "\\programdata\\microsoft\\windows defender\\support\\",
    "\\programdata\\microsoft\\windows defender\\scans\\history\\service\\",
};
constexpr std::string_view kOldWindows[] = {"\\windows.old\\", "\\$windows.~bt\\", "\\$windows.~ws\\"};
constexpr std::string_view kExcluded[] = {
    "\\$recycle.bin\\", "\\system volume information\\", "\\program files\\", "\\program files (x86)\\",
    "\\users\\default\\", "\\windows\\system32\\", "\\windows\\syswow64\\", "\\windows\\winsxs\\",
    "\\windows\\assembly\\", "\\windows\\servicing\\", "\\programdata\\microsoft\\windows defender\\",
    "\\appdata\\local\\packages\\", "\\ebwebview\\default\\", "\\local storage\\", "\\indexeddb\\",
    "\\session storage\\", "\\databases\\", "\\file system\\",
};
// One half of the browser rule; a path also needs a fragment of kBrowserCache. A browser missing
// here can still be caught by is_app_cache_path if its profile lies under AppData.
constexpr std::string_view kBrowserProfileRoots[] = {
    "\\google\\chrome\\user data\\", "\\microsoft\\edge\\user data\\", "\\bravesoftware\\brave-browser\\user data\\",
    "\\mozilla\\firefox\\profiles\\", "\\opera software\\opera stable\\", "\\tencent\\qqbrowser\\",
    "\\360chrome\\chrome\\user data\\", "\\360se6\\user data\\", "\\sogouexplorer\\", "\\ucbrowser\\user data\\",
    "\\2345explorer\\", "\\liebao\\user data\\", "\\vivaldi\\user data\\", "\\yandexbrowser\\user data\\",
    "\\opera software\\opera gx stable\\", "\\centbrowser\\user data\\",
};
constexpr std::string_view kBrowserCache[] = {
    "\\cache\\", "\\code cache\\", "\\gpucache\\", "\\shadercache\\", "\\cache2\\", "\\grshadercache\\",
    "\\graphitedawncache\\", "\\dawngraphitecache\\", "\\dawnwebgpucache\\", "\\service worker\\",
    "\\scriptcache\\", "\\media cache\\", "\\jump list icons\\", "\\startupcache\\", "\\cache-tmp\\",
    "\\crash reports\\",
};
constexpr std::string_view kAppDataRoots[] = {"\\appdata\\local\\", "\\appdata\\locallow\\", "\\appdata\\roaming\\"};
// Bare names without separators, unlike the fragment tables: is_app_cache_path compares them with
// whole path components, so "mycache" is no match for "cache".
constexpr std::string_view kAppCacheDirNames[] = {
    "cache", "caches", "cache2", ".cache", "cache data", "code cache", "gpucache", "shadercache", "d3dscache",
    "crashdumps", "service worker", "media cache", "startupcache", "cache-tmp", "crash reports", "npm-cache",
    "pnpm-cache", "cacheddata", ".pnpm-store",
};
constexpr std::string_view kThirdPartyRoots[] = {
    "\\discord\\", "\\slack\\", "\\microsoft\\teams\\", "\\steam\\", "\\epicgameslauncher\\saved\\",
    "\\netease\\cloudmusic\\", "\\tencent\\qqmusic\\",
};
constexpr std::string_view kThirdPartyCache[] = {
    "\\cache\\", "\\code cache\\", "\\gpucache\\", "\\shadercache\\", "\\htmlcache\\", "\\webcache\\",
};

// Lower-cases ASCII letters and turns / into \. Other bytes pass unchanged, so UTF-8 sequences
// survive and the length stays the same.
constexpr char fold(char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '/' ? '\\' : c;
}

// For each byte that can follow an anchor's leading backslash, the anchors starting with it.
struct AnchorIndex {
    // Each row has room for the whole anchor table, so build_anchor_index cannot overrun it even
    // if all anchors shared one byte.
    std::array<std::array<std::uint8_t, kAnchors.size()>, 256> lists{};
    std::array<std::uint8_t, 256> counts{};
};

// Runs at compile time and groups anchors by the byte after their backslash: '$' gets the indexes
// 4 and 5, 'w' gets 1 and 3. An anchor must therefore have at least two characters.
constexpr AnchorIndex build_anchor_index()
{
    AnchorIndex index;
    for (std::size_t i = 0; i < kAnchors.size(); ++i) {
        const auto first = static_cast<unsigned char>(kAnchors[i][1]);
        index.lists[first][index.counts[first]++] = static_cast<std::uint8_t>(i);
    }
    return index;
}

constexpr AnchorIndex kAnchorIndex = build_anchor_index();

bool anchor_at(std::string_view path, std::size_t at, std::string_view anchor)
{
    // at is below path.size() here, so the subtraction cannot wrap; it also keeps the loop from
    // reading past the end.
    if (path.size() - at < anchor.size()) return false;
    for (std::size_t j = 0; j < anchor.size(); ++j)
        if (fold(path[at + j]) != anchor[j]) return false;
    return true;
}

// Works on the raw path and folds byte by byte, so rejecting a path needs no copy. At each
// separator the next byte picks the few anchors worth comparing: for "C:/Windows/Temp/a" the 'w'
// leads to two of them.
bool has_anchor(std::string_view path)
{
    // The last byte cannot start an anchor: one always follows the backslash.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != '\\' && path[i] != '/') continue;
        const auto next = static_cast<unsigned char>(fold(path[i + 1]));
        const auto count = kAnchorIndex.counts[next];
        for (std::uint8_t k = 0; k < count; ++k)
            if (anchor_at(path, i, kAnchors[kAnchorIndex.lists[next][k]])) return true;
    }
    return false;
}

// The folded path with the positions of its separators, found once: every fragment starts with
// a separator, so a fragment can only begin at one of them. Saves a memchr restart per
// separator for each of the hundred-odd fragment tests a path may meet.
struct FoldedPath {
    // Keeps a view, not a copy: the text must already be folded, and must outlive this object
    // unchanged.
    explicit FoldedPath(std::string_view folded) : text(folded)
    {
        for (std::size_t i = 0; i < folded.size(); ++i) {
            if (folded[i] != '\\') continue;
            // Reached at the 65th separator. The positions and next_bytes are then incomplete, so
            // contains() must check overflow before using either.
            if (count == separators.size()) {
                overflow = true;  // very deep paths: plain substring search
                return;
            }
            separators[count++] = i;
            if (i + 1 < folded.size()) {
                const auto next = static_cast<unsigned char>(folded[i + 1]);
                // One bit per byte value, spread over four words: 'w' is 119, so it sets bit 55 of
                // word 1.
                next_bytes[next / 64] |= std::uint64_t{1} << (next % 64);
            }
        }
    }
    //! Whether some separator is followed by `byte`: a fragment whose second byte is not among
    //! them cannot occur.
    bool has_next_byte(char byte) const
    {
        const auto b = static_cast<unsigned char>(byte);
        return (next_bytes[b / 64] >> (b % 64)) & 1;
    }
    std::string_view text;
    std::array<std::size_t, 64> separators{};
    std::size_t count = 0;
    bool overflow = false;
    std::array<std::uint64_t, 4> next_bytes{};
};

// Fragments must start with a backslash and have at least two characters, since the second one is
// read without a check. A fragment starting otherwise would be found only in the overflow case,
// where the whole text is searched.
bool contains(const FoldedPath& folded, std::string_view fragment)
{
    if (folded.overflow) return folded.text.find(fragment) != std::string_view::npos;
    if (!folded.has_next_byte(fragment[1])) return false;
    const std::size_t size = folded.text.size();
    for (std::size_t k = 0; k < folded.count; ++k) {
        const std::size_t at = folded.separators[k];
        // Passing this test also makes the read at at + 1 and the memcmp stay inside the text.
        if (size - at < fragment.size()) return false;  // later separators leave even less room
        if (folded.text[at + 1] == fragment[1] &&
            std::memcmp(folded.text.data() + at, fragment.data(), fragment.size()) == 0)
            return true;
    }
    return false;
}

bool contains_any(const FoldedPath& folded, Fragments fragments)
{
    for (auto fragment : fragments)
        if (contains(folded, fragment)) return true;
    return false;
}

// Lets a rule list its fragments in place. The span points into the list's temporary array, which
// lives until the call ends, so it must not be kept.
bool contains_any(const FoldedPath& folded, std::initializer_list<std::string_view> fragments)
{
    return contains_any(folded, Fragments(fragments.begin(), fragments.size()));
}

// The last component, trailing separators and "." components ignored; empty for "..", a root
// or nothing at all (the platform's file-name rule, without allocating).
std::string_view file_name_of(std::string_view folded)
{
    // Loops because removing one "\." can uncover another separator: "c:\x\.\" becomes "c:\x\.",
    // then "c:\x", and gives "x".
    for (;;) {
        while (!folded.empty() && folded.back() == '\\') folded.remove_suffix(1);
        if (folded.ends_with("\\.")) {
            folded.remove_suffix(2);
            continue;
        }
        break;
    }
    const auto slash = folded.rfind('\\');
    std::string_view name = slash == std::string_view::npos ? folded : folded.substr(slash + 1);
    if (name == "..") return {};
    return name;
}

bool is_shader_cache_path(const FoldedPath& folded) { return contains_any(folded, kShaderCache); }

// The two exceptions matter to direct callers; classify_junk_path has already returned for those
// paths. Old Windows folders are no exception here: c:\windows.old\windows\system32\x counts as
// excluded.
bool is_deep_scan_excluded_path(const FoldedPath& folded)
{
    return contains_any(folded, kExcluded) && !is_shader_cache_path(folded) && !contains_any(folded, kDefenderCache);
}

bool is_browser_cache_path(const FoldedPath& folded)
{
    return contains_any(folded, kBrowserProfileRoots) && contains_any(folded, kBrowserCache);
}

bool is_app_cache_path(const FoldedPath& folded)
{
    // Repeats an entry of kExcluded because direct callers of this rule do not pass the exclusion
    // test.
    if (contains(folded, "\\appdata\\local\\packages\\")) return false;
    std::size_t start = std::string_view::npos;
    for (auto root : kAppDataRoots) {
        // Needs the position of the root, which contains() does not give. The tables' order
        // decides if a path holds several roots.
        const auto at = folded.text.find(root);
        if (at != std::string_view::npos) {
            start = at + root.size();
            break;
        }
    }
    if (start == std::string_view::npos) return false;
    // Every component but the last (normally the file name) is compared with the names.
    std::string_view rest = folded.text.substr(start);
    // For ...\appdata\roaming\npm-cache\a.bin the rest is "npm-cache\a.bin", and its first
    // component matches. A path ending in \npm-cache without a closing separator does not match,
    // because the last component is never compared.
    for (auto separator = rest.find('\\'); separator != std::string_view::npos; separator = rest.find('\\')) {
        const auto component = rest.substr(0, separator);
        for (auto name : kAppCacheDirNames)
            if (component == name) return true;
        rest.remove_prefix(separator + 1);
    }
    return false;
}

bool is_third_party_app_cache_path(const FoldedPath& folded)
{
    return contains_any(folded, kThirdPartyRoots) && contains_any(folded, kThirdPartyCache);
}

// The folder alone is not enough, since other files live there too: thumbcache_256.db matches,
// while a name outside these patterns does not.
bool is_thumbnail_cache_path(const FoldedPath& folded)
{
    if (!contains(folded, "\\appdata\\local\\microsoft\\windows\\explorer\\")) return false;
    const auto name = file_name_of(folded.text);
    if (name.empty()) return false;
    return name == "iconcache.db" || (name.starts_with("thumbcache_") && name.ends_with(".db")) ||
           (name.starts_with("iconcache_") && name.ends_with(".db"));
}

// The CBS subfolder is left out. The extension is what follows the last dot, so setup.etl matches,
// trace.log.1 does not, and a bare ".log" counts as having no extension.
bool is_windows_log_path(const FoldedPath& folded)
{
    if (!contains(folded, "\\windows\\logs\\") || contains(folded, "\\windows\\logs\\cbs\\")) return false;
    const auto name = file_name_of(folded.text);
    const auto dot = name.rfind('.');
    if (name.empty() || dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    return extension == "log" || extension == "etl" || extension == "evtx";
}

}  // namespace

// These wrappers do not fold their argument and index it anew on each call. The explicit
// FoldedPath selects the overload above; without it the wrapper would call itself.
bool is_shader_cache_path(std::string_view folded) { return is_shader_cache_path(FoldedPath(folded)); }
bool is_deep_scan_excluded_path(std::string_view folded) { return is_deep_scan_excluded_path(FoldedPath(folded)); }
bool is_browser_cache_path(std::string_view folded) { return is_browser_cache_path(FoldedPath(folded)); }
bool is_app_cache_path(std::string_view folded) { return is_app_cache_path(FoldedPath(folded)); }
bool is_third_party_app_cache_path(std::string_view folded) { return is_third_party_app_cache_path(FoldedPath(folded)); }
bool is_thumbnail_cache_path(std::string_view folded) { return is_thumbnail_cache_path(FoldedPath(folded)); }
bool is_windows_log_path(std::string_view folded) { return is_windows_log_path(FoldedPath(folded)); }

// scratch is working memory owned by the caller and is left untouched when no anchor is found. Two
// threads must not share one buffer.
std::optional<CleanupCategory> classify_junk_path(std::string_view path, std::string& scratch)
{
    using enum CleanupCategory;
    if (!has_anchor(path)) return std::nullopt;
    scratch.clear();  // keeps the capacity: a reused buffer allocates nothing
    scratch.append(path);
    for (char& c : scratch) c = fold(c);
    // p views scratch, so the buffer must not change from here on.
    const FoldedPath p(scratch);

    if (is_shader_cache_path(p)) return ShaderCache;
    if (contains_any(p, kDefenderCache)) return WindowsDefenderCache;
    // Has to come before the exclusions: an old installation holds its own \windows\system32\,
    // which would otherwise drop the path.
    if (contains_any(p, kOldWindows)) return OldWindowsInstallation;
    if (is_deep_scan_excluded_path(p)) return std::nullopt;
    // Ahead of the app cache rule, so \appdata\local\temp\cache\x is WindowsTemp and not AppCache.
    if (contains_any(p, {"\\appdata\\local\\temp\\", "\\windows\\temp\\", "\\windows\\systemtemp\\"}))
        return WindowsTemp;
    // The second fragment lies under \appdata\local\, so a "cache" folder inside it would become
    // AppCache if this test came later.
    if (contains_any(p, {"\\windows\\softwaredistribution\\deliveryoptimization\\",
                         "\\windows\\serviceprofiles\\networkservice\\appdata\\local\\microsoft\\windows\\"
                         "deliveryoptimization\\"}))
        return DeliveryOptimization;
    if (contains(p, "\\appdata\\local\\microsoft\\windows\\inetcache\\")) return BrowserCache;
    // "caches" is also in kAppCacheDirNames, so this folder would turn into AppCache after that
    // rule.
    if (contains_any(p, {"\\windows\\prefetch\\", "\\appdata\\local\\microsoft\\windows\\caches\\",
                         "\\windows\\performance\\winsat\\", "\\programdata\\nvidia corporation\\nv_cache\\"}))
        return SystemCache;
    if (is_browser_cache_path(p)) return BrowserCache;
    if (is_app_cache_path(p)) return AppCache;
    // Reached by paths the app rule misses, such as d:\steam\steamapps\shadercache\1\x outside
    // AppData, or an htmlcache folder, whose name that rule does not know.
    if (is_third_party_app_cache_path(p)) return ThirdPartyAppCache;
    if (contains(p, "\\windows\\softwaredistribution\\download\\")) return WindowsUpdate;
    if (is_thumbnail_cache_path(p)) return ThumbnailCache;
    if (contains_any(p, {"\\windows\\minidump\\", "\\appdata\\local\\microsoft\\windows\\wer\\",
                         "\\programdata\\microsoft\\windows\\wer\\"}))
        return WindowsErrorReports;
    // Names a file, so it has to end the path instead of merely occurring in it.
    if (p.text.ends_with("\\windows\\memory.dmp")) return MemoryDump;
    if (contains(p, "\\windows\\livekernelreports\\")) return MemoryDump;
    if (is_windows_log_path(p) || contains_any(p, {"\\windows\\panther\\", "\\programdata\\usoshared\\logs\\"}))
        return LogFiles;
    if (contains_any(p, {"\\appdata\\local\\downloaded installations\\", "\\windows\\installer\\$patchcache$\\",
                         "\\programdata\\nvidia\\downloader\\"}))
        return InstallerTemp;
    // "webcache" is not among kAppCacheDirNames, so this folder gets past the app cache rule and
    // needs its own test.
    if (contains(p, "\\appdata\\local\\microsoft\\windows\\webcache\\")) return AppCache;
    if (contains(p, "\\windows\\serviceprofiles\\localservice\\appdata\\local\\fontcache\\")) return FontCache;
    if (contains(p, "\\appdata\\local\\microsoft\\windows\\clipboard\\")) return ClipboardCache;
    return std::nullopt;
}

}  // namespace tolvaskern::scanner
