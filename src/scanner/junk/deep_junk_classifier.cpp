/*
 * Sorts a file path into a cleanup category by the folder sequences it contains, or into none. A
 * cheap test for anchor strings turns most paths away first; the rest are copied into the caller's
 * buffer, folded to lower case with backslashes, and walked once to record as bits which known
 * fragments occur. The rules then read those bits in a fixed order, and the first that fits
 * decides. The lookup tables are built at compile time from the fragment lists, so a new fragment
 * must be covered by an anchor and its list must be indexed.
 */
#include "scanner/junk/deep_junk_classifier.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tolvaskern::scanner {
namespace {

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

// Fragments in these lists are written in lower case with a backslash at both ends, since they are
// compared byte by byte with folded text. The closing backslash keeps "\windows\temp\" from
// matching a folder named "temperature". Some entries here lie inside kExcluded folders, such as
// d3d_cache under system32, so this list is tested before that one.
constexpr std::string_view kShaderCache[] = {
    "\\windows\\system32\\d3d_cache\\", "\\appdata\\local\\d3dscache\\", "\\appdata\\local\\amd\\dxcache\\",
    "\\appdata\\local\\nvidia\\dxcache\\", "\\appdata\\local\\nvidia\\glcache\\", "\\appdata\\local\\nvidia\\dxc\\",
    "\\appdata\\local\\nvidia\\computecache\\", "\\appdata\\local\\intel\\shadercache\\",
};
constexpr std::string_view kDefenderCache[] = {
    "\\programdata\\microsoft\\windows defender\\localcopy\\",
    "\\programdata\\microsoft\\windows defender\\support\\",
    "\\programdata\\microsoft\\windows defender\\scans\\history\\service\\",
};
constexpr std::string_view kOldWindows[] = {"\\windows.old\\", "\\$windows.~bt\\", "\\$windows.~ws\\"};
// A match here vetoes the later rules, even where a cache name follows:
// "\ebwebview\default\cache\" yields no category. The shader, Defender and old-Windows lists are
// consulted earlier and so escape the veto.
constexpr std::string_view kExcluded[] = {
    "\\$recycle.bin\\", "\\system volume information\\", "\\program files\\", "\\program files (x86)\\",
    "\\users\\default\\", "\\windows\\system32\\", "\\windows\\syswow64\\", "\\windows\\winsxs\\",
    "\\windows\\assembly\\", "\\windows\\servicing\\", "\\programdata\\microsoft\\windows defender\\",
    "\\appdata\\local\\packages\\", "\\ebwebview\\default\\", "\\local storage\\", "\\indexeddb\\",
    "\\session storage\\", "\\databases\\", "\\file system\\",
};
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
// Bare names without separators, because is_app_cache_path() compares them with whole path
// components: "cache" matches a folder of that name but not "mycache".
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

constexpr std::string_view kAppDataPackages[] = {"\\appdata\\local\\packages\\"};
constexpr std::string_view kExplorerFolder[] = {"\\appdata\\local\\microsoft\\windows\\explorer\\"};
constexpr std::string_view kWindowsLogs[] = {"\\windows\\logs\\"};
constexpr std::string_view kCbsLogs[] = {"\\windows\\logs\\cbs\\"};
constexpr std::string_view kTempFolders[] = {"\\appdata\\local\\temp\\", "\\windows\\temp\\", "\\windows\\systemtemp\\"};
constexpr std::string_view kDeliveryOptimization[] = {
    "\\windows\\softwaredistribution\\deliveryoptimization\\",
    "\\windows\\serviceprofiles\\networkservice\\appdata\\local\\microsoft\\windows\\deliveryoptimization\\",
};
constexpr std::string_view kInetCache[] = {"\\appdata\\local\\microsoft\\windows\\inetcache\\"};
constexpr std::string_view kSystemCache[] = {
    "\\windows\\prefetch\\", "\\appdata\\local\\microsoft\\windows\\caches\\", "\\windows\\performance\\winsat\\",
    "\\programdata\\nvidia corporation\\nv_cache\\",
};
constexpr std::string_view kUpdateDownload[] = {"\\windows\\softwaredistribution\\download\\"};
constexpr std::string_view kErrorReports[] = {
    "\\windows\\minidump\\", "\\appdata\\local\\microsoft\\windows\\wer\\", "\\programdata\\microsoft\\windows\\wer\\",
};
constexpr std::string_view kLiveKernelReports[] = {"\\windows\\livekernelreports\\"};
constexpr std::string_view kSetupLogs[] = {"\\windows\\panther\\", "\\programdata\\usoshared\\logs\\"};
constexpr std::string_view kInstallerTemp[] = {
    "\\appdata\\local\\downloaded installations\\", "\\windows\\installer\\$patchcache$\\",
    "\\programdata\\nvidia\\downloader\\",
};
constexpr std::string_view kWebCache[] = {"\\appdata\\local\\microsoft\\windows\\webcache\\"};
constexpr std::string_view kFontCache[] = {"\\windows\\serviceprofiles\\localservice\\appdata\\local\\fontcache\\"};
constexpr std::string_view kClipboard[] = {"\\appdata\\local\\microsoft\\windows\\clipboard\\"};

// The one-byte form of fold_in_place(). Both must give the same result, because has_anchor()
// decides with this one whether a path reaches the rules that work on the other's output.
constexpr char fold(char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '/' ? '\\' : c;
}

// For each byte that can follow an anchor's leading backslash, the anchors starting with it.
struct AnchorIndex {
    std::array<std::array<std::uint8_t, kAnchors.size()>, 256> lists{};
    std::array<std::uint8_t, 256> counts{};
};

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

// fold() over a whole buffer, eight bytes per step: ASCII capitals gain 0x20 and "/" becomes
// "\\"; bytes of 0x80 and above stay as they are.
void fold_in_place(std::string& text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    char* data = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // memcpy reads and writes the word without requiring the buffer to be aligned.
        std::memcpy(&w, data + i, 8);
        const std::uint64_t low = w & kLow7;
        // High bit of a byte: at least 'A', above 'Z' (no carries: every byte stays below 0x100).
        const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
        const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
        // "~w" drops bytes of 0x80 and above: 0xC1 without its high bit looks like 'A' and would
        // otherwise be altered in the middle of a UTF-8 character.
        const std::uint64_t capitals = from_a & ~past_z & ~w & kHigh;
        w |= capitals >> 2;  // 0x80 >> 2 == 0x20
        // A byte that held "/" becomes zero here, which the next line can detect for the eight
        // bytes at once.
        const std::uint64_t x = w ^ (kOnes * '/');
        const std::uint64_t slashes = ~(((x & kLow7) + kLow7) | x | kLow7);  // high bit where x's byte is 0
        // The shift turns each 0x80 mark into 1, and the multiplication places 0x73 there: 0x2F ^
        // 0x73 is 0x5C, the backslash.
        w ^= (slashes >> 7) * ('/' ^ '\\');
        std::memcpy(data + i, &w, 8);
    }
    // The up to seven bytes left over go through the one-byte form.
    for (; i < n; ++i) data[i] = fold(data[i]);
}

// Folds each path byte as it compares, so the original stays untouched and no buffer is needed.
// `at` must not exceed the path's length, or the subtraction would wrap.
bool anchor_at(std::string_view path, std::size_t at, std::string_view anchor)
{
    if (path.size() - at < anchor.size()) return false;
    for (std::size_t j = 0; j < anchor.size(); ++j)
        if (fold(path[at + j]) != anchor[j]) return false;
    return true;
}

bool has_anchor(std::string_view path)
{
    // Nearly every path separates with backslashes alone: then memchr finds each separator.
    const bool any_slash = std::memchr(path.data(), '/', path.size()) != nullptr;
    // The last byte cannot start an anchor: one always follows the backslash.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!any_slash) {
            // The search length leaves out the last byte, so a separator found here is followed by
            // a byte that can be read as the anchor's first letter.
            const void* separator = std::memchr(path.data() + i, '\\', path.size() - 1 - i);
            if (!separator) return false;
            i = static_cast<std::size_t>(static_cast<const char*>(separator) - path.data());
        } else if (path[i] != '\\' && path[i] != '/') {
            continue;
        }
        const auto next = static_cast<unsigned char>(fold(path[i + 1]));
        const auto count = kAnchorIndex.counts[next];
        for (std::uint8_t k = 0; k < count; ++k)
            if (anchor_at(path, i, kAnchors[kAnchorIndex.lists[next][k]])) return true;
    }
    return false;
}

// Every fragment the rules test, each list a run of ids. A fragment starts with a separator and
// a whole first component, so it can only begin where the path has that component as a folder:
// the fragments are indexed by a cheap key of their first component, and a path looks each of
// its folders up once instead of testing a hundred fragments at every separator.
constexpr std::span<const std::string_view> kFragmentLists[] = {
    kShaderCache, kDefenderCache, kOldWindows, kExcluded, kBrowserProfileRoots, kBrowserCache, kThirdPartyRoots,
    kThirdPartyCache, kAppDataPackages, kExplorerFolder, kWindowsLogs, kCbsLogs, kTempFolders,
    kDeliveryOptimization, kInetCache, kSystemCache, kUpdateDownload, kErrorReports, kLiveKernelReports,
    kSetupLogs, kInstallerTemp, kWebCache, kFontCache, kClipboard,
};

// The total fixes the size of the index arrays and also serves as the "not indexed" answer of
// first_id_of().
constexpr std::size_t kFragmentCount = [] {
    std::size_t n = 0;
    for (auto list : kFragmentLists) n += list.size();
    return n;
}();
// The limit comes from the two 64-bit words in FoldedPath::found. The lists add up to 104
// fragments at present.
static_assert(kFragmentCount <= 128, "the match set holds 128 fragments");

constexpr std::size_t kSlots = 512;

// Mixes the length, the first two bytes and the last: "windows" gives 917 + 3689 + 735 + 115 =
// 5456, which is 336 modulo 512. Different names may share a key; that costs an extra comparison
// but no wrong match, since match() compares the full text.
constexpr std::size_t component_key(std::string_view component)
{
    const auto n = component.size();
    const auto c0 = n > 0 ? static_cast<unsigned char>(component[0]) : 0u;
    const auto c1 = n > 1 ? static_cast<unsigned char>(component[1]) : 0u;
    const auto last = n > 0 ? static_cast<unsigned char>(component[n - 1]) : 0u;
    return (n * 131 + c0 * 31 + c1 * 7 + last) % kSlots;
}

// The factor makes the order count: "windows" (336) then "temp" (331) gives 475, while the reverse
// gives 295.
constexpr std::size_t pair_key(std::size_t first, std::size_t second) { return (first * 37 + second) % kSlots; }

// Fragment ids by the key of their first component (fragments of one component) or of their
// first two (the rest), slot after slot: a folder named "windows" or "appdata" starts dozens of
// fragments, the pair of folders only a few.
struct FragmentIndex {
    std::array<std::uint16_t, kSlots + 1> single_begin{};
    std::array<std::uint16_t, kSlots + 1> pair_begin{};
    std::array<std::uint8_t, kFragmentCount> single_ids{};
    std::array<std::uint8_t, kFragmentCount> pair_ids{};
    std::array<std::string_view, kFragmentCount> texts{};
};

constexpr FragmentIndex build_fragment_index()
{
    FragmentIndex index;
    std::array<std::size_t, kFragmentCount> keys{};
    std::array<bool, kFragmentCount> paired{};
    std::size_t id = 0;
    for (auto list : kFragmentLists)
        for (auto fragment : list) {
            // The search starts at 1 to skip the leading backslash. In "\windows\temp\" the
            // separators after the components are at 8 and 13, so the pair is the key; "\cache\"
            // has no second one and is filed under its single key. Longer fragments also use their
            // first two components, and match() checks the remainder.
            const auto first_end = fragment.find('\\', 1);
            const auto first = component_key(fragment.substr(1, first_end - 1));
            const auto second_end = fragment.find('\\', first_end + 1);
            paired[id] = second_end != std::string_view::npos;
            keys[id] = paired[id] ? pair_key(first, component_key(fragment.substr(first_end + 1, second_end - first_end - 1)))
                                  : first;
            index.texts[id++] = fragment;
        }
    // A counting sort: the number of ids per slot is stored one place higher, and the running sum
    // then turns it into start positions. `filled` counts how many ids a slot has already
    // received.
    auto fill = [&](bool pairs, std::array<std::uint16_t, kSlots + 1>& begin, std::array<std::uint8_t, kFragmentCount>& ids) {
        std::array<std::uint16_t, kSlots + 1> counts{};
        for (std::size_t i = 0; i < kFragmentCount; ++i)
            if (paired[i] == pairs) ++counts[keys[i] + 1];
        for (std::size_t s = 0; s < kSlots; ++s) begin[s + 1] = static_cast<std::uint16_t>(begin[s] + counts[s + 1]);
        std::array<std::uint16_t, kSlots> filled{};
        for (std::size_t i = 0; i < kFragmentCount; ++i)
            if (paired[i] == pairs) ids[begin[keys[i]] + filled[keys[i]]++] = static_cast<std::uint8_t>(i);
    };
    fill(false, index.single_begin, index.single_ids);
    fill(true, index.pair_begin, index.pair_ids);
    return index;
}

constexpr FragmentIndex kFragmentIndex = build_fragment_index();

// Lists are told apart by their address, not their contents, so the caller must pass the very
// array named in kFragmentLists. The ids of a list are consecutive, which lets contains_any() add
// an offset to this start.
constexpr std::size_t first_id_of(std::span<const std::string_view> wanted)
{
    std::size_t id = 0;
    for (auto list : kFragmentLists) {
        if (list.data() == wanted.data()) return id;
        id += list.size();
    }
    return kFragmentCount;
}

// The folded path and which of the fragments it contains, found in one pass over its folders.
struct FoldedPath {
    explicit FoldedPath(std::string_view folded) : text(folded)
    {
        auto at = folded.find('\\');
        if (at == std::string_view::npos) return;
        auto next = folded.find('\\', at + 1);
        if (next == std::string_view::npos) return;
        auto key = component_key(folded.substr(at + 1, next - at - 1));
        // `at` starts a folder (a component followed by a separator) ending at `next`.
        while (true) {
            // In "c:\windows\temp\a.tmp" the first folder runs from 2 to 10 and is looked up
            // alone; with the separator at 15 the pair (key 475) is looked up and finds
            // "\windows\temp\". Both lookups compare from `at`, where the fragment's leading
            // backslash would be.
            match(at, kFragmentIndex.single_begin[key], kFragmentIndex.single_begin[key + 1], kFragmentIndex.single_ids);
            const auto after = folded.find('\\', next + 1);
            if (after == std::string_view::npos) break;  // the last component is no folder
            const auto next_key = component_key(folded.substr(next + 1, after - next - 1));
            const auto pair = pair_key(key, next_key);
            match(at, kFragmentIndex.pair_begin[pair], kFragmentIndex.pair_begin[pair + 1], kFragmentIndex.pair_ids);
            // The second folder of this pair becomes the first of the next, and its key is carried
            // over instead of being computed again.
            at = next;
            next = after;
            key = next_key;
        }
    }
    void match(std::size_t at, std::size_t begin, std::size_t end, const std::array<std::uint8_t, kFragmentCount>& ids)
    {
        for (auto k = begin; k < end; ++k) {
            const auto id = ids[k];
            const auto fragment = kFragmentIndex.texts[id];
            // The length test comes first so that memcmp does not read past the end of the path.
            // The full comparison also settles key collisions and the components beyond the
            // second.
            if (text.size() - at >= fragment.size() && std::memcmp(text.data() + at, fragment.data(), fragment.size()) == 0)
                found[id / 64] |= std::uint64_t{1} << (id % 64);
        }
    }
    bool has(std::size_t id) const { return (found[id / 64] >> (id % 64)) & 1; }
    std::string_view text;
    std::array<std::uint64_t, 2> found{};
};

// The list is a template argument, so its first id is worked out at compile time and a list left
// out of kFragmentLists fails to compile.
template <const auto& list>
bool contains_any(const FoldedPath& folded)
{
    constexpr std::size_t first = first_id_of(list);
    static_assert(first < kFragmentCount, "every list the rules test is indexed");
    for (std::size_t i = 0; i < std::size(list); ++i)
        if (folded.has(first + i)) return true;
    return false;
}

// The last component, trailing separators and "." components ignored; empty for "..", a root
// or nothing at all (the platform's file-name rule, without allocating).
std::string_view file_name_of(std::string_view folded)
{
    // Repeats because removing "\." can expose another separator: "a\b\.\" becomes "a\b\.", then
    // "a\b", and the name is "b".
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

bool is_shader_cache_path(const FoldedPath& folded) { return contains_any<kShaderCache>(folded); }

bool is_deep_scan_excluded_path(const FoldedPath& folded)
{
    // classify_junk_path() has already returned for shader and Defender paths when it gets here;
    // the two exceptions matter to callers that ask this question directly.
    return contains_any<kExcluded>(folded) && !is_shader_cache_path(folded) && !contains_any<kDefenderCache>(folded);
}

bool is_browser_cache_path(const FoldedPath& folded)
{
    // Being inside a profile is not enough: without a cache folder in the path, the profile's
    // other files are left alone. The two fragments are looked for independently of their
    // position.
    return contains_any<kBrowserProfileRoots>(folded) && contains_any<kBrowserCache>(folded);
}

bool is_app_cache_path(const FoldedPath& folded)
{
    if (contains_any<kAppDataPackages>(folded)) return false;
    std::size_t start = std::string_view::npos;
    // Searches the text directly because the position is needed, which the match bits do not keep.
    // The roots are tried in list order, and the first one present sets the starting point.
    for (auto root : kAppDataRoots) {
        const auto at = folded.text.find(root);
        if (at != std::string_view::npos) {
            start = at + root.size();
            break;
        }
    }
    if (start == std::string_view::npos) return false;
    // Every component but the last (normally the file name) is compared with the names.
    std::string_view rest = folded.text.substr(start);
    // For "\appdata\roaming\foo\gpucache\data_0" the remainder is "foo\gpucache\data_0": "foo"
    // fails, "gpucache" matches. A file that is itself named "cache" does not count, as no
    // separator follows it.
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
    return contains_any<kThirdPartyRoots>(folded) && contains_any<kThirdPartyCache>(folded);
}

bool is_thumbnail_cache_path(const FoldedPath& folded)
{
    if (!contains_any<kExplorerFolder>(folded)) return false;
    const auto name = file_name_of(folded.text);
    if (name.empty()) return false;
    // Accepts names such as "thumbcache_256.db" and "iconcache_32.db"; other files in the Explorer
    // folder are not taken.
    return name == "iconcache.db" || (name.starts_with("thumbcache_") && name.ends_with(".db")) ||
           (name.starts_with("iconcache_") && name.ends_with(".db"));
}

bool is_windows_log_path(const FoldedPath& folded)
{
    if (!contains_any<kWindowsLogs>(folded) || contains_any<kCbsLogs>(folded)) return false;
    const auto name = file_name_of(folded.text);
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension, so a file named ".log" is refused, while
    // "setup.log" passes. For "a.log.1" the extension is "1", which is refused too.
    if (name.empty() || dot == std::string_view::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    return extension == "log" || extension == "etl" || extension == "evtx";
}

}  // namespace

// These overloads expect text already folded as in fold_in_place(), and each one walks the path
// anew. classify_junk_path() shares one FoldedPath among its rules instead.
bool is_shader_cache_path(std::string_view folded) { return is_shader_cache_path(FoldedPath(folded)); }
bool is_deep_scan_excluded_path(std::string_view folded) { return is_deep_scan_excluded_path(FoldedPath(folded)); }
bool is_browser_cache_path(std::string_view folded) { return is_browser_cache_path(FoldedPath(folded)); }
bool is_app_cache_path(std::string_view folded) { return is_app_cache_path(FoldedPath(folded)); }
bool is_third_party_app_cache_path(std::string_view folded) { return is_third_party_app_cache_path(FoldedPath(folded)); }
bool is_thumbnail_cache_path(std::string_view folded) { return is_thumbnail_cache_path(FoldedPath(folded)); }
bool is_windows_log_path(std::string_view folded) { return is_windows_log_path(FoldedPath(folded)); }

// `path` must not be a view into `scratch`, which is cleared before the path is copied. The buffer
// is rewritten for each path that has an anchor, so threads classifying at the same time need one
// each.
std::optional<CleanupCategory> classify_junk_path(std::string_view path, std::string& scratch)
{
    using enum CleanupCategory;
    if (!has_anchor(path)) return std::nullopt;
    scratch.clear();  // keeps the capacity: a reused buffer allocates nothing
    scratch.append(path);
    fold_in_place(scratch);
    const FoldedPath p(scratch);

    if (is_shader_cache_path(p)) return ShaderCache;
    if (contains_any<kDefenderCache>(p)) return WindowsDefenderCache;
    // Tested before the exclusions, so that "c:\windows.old\windows\system32\x.dll" is still taken
    // although it contains "\windows\system32\".
    if (contains_any<kOldWindows>(p)) return OldWindowsInstallation;
    if (is_deep_scan_excluded_path(p)) return std::nullopt;
    // Comes before the cache rules, so a "cache" folder inside "\appdata\local\temp\" counts as
    // temporary files.
    if (contains_any<kTempFolders>(p)) return WindowsTemp;
    if (contains_any<kDeliveryOptimization>(p)) return DeliveryOptimization;
    if (contains_any<kInetCache>(p)) return BrowserCache;
    // Must precede the AppCache rule: "caches" is also one of its folder names, and
    // "\appdata\local\microsoft\windows\caches\" would end up there.
    if (contains_any<kSystemCache>(p)) return SystemCache;
    // Browser profiles usually lie under AppData with folders named "cache", which the next rule
    // would claim as AppCache if it ran first.
    if (is_browser_cache_path(p)) return BrowserCache;
    if (is_app_cache_path(p)) return AppCache;
    // Receives what the previous rule leaves: "\appdata\roaming\discord\cache\" is already
    // AppCache, while "\appdata\local\steam\htmlcache\" gets here because "htmlcache" is not among
    // that rule's names.
    if (is_third_party_app_cache_path(p)) return ThirdPartyAppCache;
    if (contains_any<kUpdateDownload>(p)) return WindowsUpdate;
    if (is_thumbnail_cache_path(p)) return ThumbnailCache;
    if (contains_any<kErrorReports>(p)) return WindowsErrorReports;
    // Compared with the end of the text because the match bits cover folders, and this fragment
    // ends in a file name.
    if (p.text.ends_with("\\windows\\memory.dmp")) return MemoryDump;
    if (contains_any<kLiveKernelReports>(p)) return MemoryDump;
    // Files under "\windows\logs\" must have a log extension and lie outside its "cbs" folder; the
    // setup log folders are taken whatever the file's name.
    if (is_windows_log_path(p) || contains_any<kSetupLogs>(p)) return LogFiles;
    if (contains_any<kInstallerTemp>(p)) return InstallerTemp;
    if (contains_any<kWebCache>(p)) return AppCache;
    if (contains_any<kFontCache>(p)) return FontCache;
    if (contains_any<kClipboard>(p)) return ClipboardCache;
    return std::nullopt;
}

}  // namespace tolvaskern::scanner
