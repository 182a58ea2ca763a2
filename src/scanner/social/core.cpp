/*
 * Finds the folders of nine chat apps, walks them and sums their files by category, and supplies
 * the path and registry helpers the detectors use. The constructor resolves the user's folders and
 * drive roots, and scan() passes the scanner to each detector in turn. The targets that come back
 * are sorted deepest first and walked one by one; a file joins its category's summary only if
 * AcceptedFiles has not met its path before. Two kinds of path equality are in use:
 * normalize_path_key ignores case, while the component helpers compare names exactly.
 */
#include "scanner/social/core.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "scanner/social/classifier.h"
#include "scanner/social/detectors.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <functional>
#include <utility>

namespace tolvaskern::scanner::social {
namespace {

constexpr const char* kLogTarget = "tolvaskern_lib::scanner::social_scanner::core";

std::string env_or(std::string_view name, std::string fallback)
{
    auto value = platform::get_env(name);
    return value ? *value : std::move(fallback);
}

//! A path as its parsed parts: what component-wise comparisons look at.
struct PathParts {
    platform::PathPrefix prefix;
    std::string prefix_identity;  //!< drive letter upper-cased, or the prefix as written
    bool has_root;
    std::vector<std::string> components;
};

PathParts parts_of(std::string_view path)
{
    auto parsed = platform::parse_path(path);
    // Moves the components out of `parsed`; the lines below read only its drive and prefix text,
    // which the move leaves intact.
    PathParts out{parsed.prefix, {}, parsed.has_root, std::move(parsed.components)};
    if (parsed.drive) out.prefix_identity = std::string(1, *parsed.drive);
    else out.prefix_identity = parsed.prefix_text;
    return out;
}

// The root flag takes part so that the drive-relative C:foo and the absolute C:\foo never count as
// the same place.
bool same_start(const PathParts& a, const PathParts& b)
{
    return a.prefix == b.prefix && a.prefix_identity == b.prefix_identity && a.has_root == b.has_root;
}

//! One text per path that is equal exactly when same_path() holds: the map key of the cache.
std::string path_identity(std::string_view path)
{
    auto parts = parts_of(path);
    std::string out = fmt::format("{}|{}|{}", static_cast<int>(parts.prefix), parts.prefix_identity, parts.has_root);
    for (const auto& c : parts.components) {
        // A NUL cannot occur in a Windows file name, so the components ["a", "bc"] and ["ab", "c"]
        // give different texts.
        out += '\0';
        out += c;
    }
    return out;
}

//! A 64-bit hash of normalize_path_key(path), made without building the key for an ASCII path.
std::uint64_t path_key_hash(std::string_view path)
{
    // The 64-bit FNV-1a constants: each byte is xored in first, then the hash is multiplied by the
    // prime.
    constexpr std::uint64_t kPrime = 1099511628211ULL;
    std::uint64_t hash = 14695981039346656037ULL;
    // Only ASCII can be lower-cased byte by byte, so any other path goes through the real key.
    // Both branches must hash the same bytes as normalize_path_key gives: if one rule changes
    // alone, equal files get different hashes and are counted twice.
    if (!std::ranges::all_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : normalize_path_key(path)) hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
        return hash;
    }
    // Mirrors the key's trimming and mapping without allocating: "C:/Temp/" and "c:\temp" both
    // hash as "c:\temp". Both separators are tested here because "/" is mapped only in the loop
    // below.
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
    for (char c : path.substr(0, end)) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '/') c = '\\';
        hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
    }
    return hash;
}

//! The files a scan has accepted, by the hash of their normalize_path_key: keys are compared
//! only when hashes meet, so a file costs one hash and no key of its own.
class AcceptedFiles {
public:
    //! Where an accepted file is kept: its category's summary and its index there.
    struct Ref {
        std::uint32_t index;  // far more files than memory holds
        SocialCategory category;
    };
    using PathOf = std::function<const std::string&(Ref)>;
    // `path_of` is called during a probe to fetch the path of an earlier file, so whatever a Ref
    // points to must stay in place for as long as files are being accepted.
    explicit AcceptedFiles(PathOf path_of) : path_of_(std::move(path_of)) {}

    //! Room for `more` files without the table growing.
    void reserve(std::size_t more)
    {
        while (2 * (size_ + more) > slots_.size()) grow();
    }

    //! Asks for the slot a file of `hash` starts at ahead of its turn: the table is far larger
    //! than the caches, and a probe that waits for memory costs more than the hash.
    void prefetch(std::uint64_t hash) const
    {
        // The mask replaces a modulo and works because the table size is a power of two: it starts
        // at 1024 and doubles. Before the first growth there is no slot to ask for.
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    //! False when an accepted file has the same key; otherwise remembers `ref` as the file's.
    //! `hash` is path_key_hash(path).
    bool accept(const std::string& path, std::uint64_t hash, Ref ref)
    {
        // Keeps the table at most half full, so the probe below always meets an unused slot and
        // ends. With 512 files in 1024 slots, the next one gives 2 * 513 = 1026 and doubles the
        // table. Growth has to come before the slot is computed, since the mask depends on the
        // size.
        if (2 * (size_ + 1) > slots_.size()) grow();
        std::size_t slot = hash & (slots_.size() - 1);
        // Linear probing with wrap-around. Entries are never removed, so the first unused slot
        // proves that the key is absent.
        for (; slots_[slot].used; slot = (slot + 1) & (slots_.size() - 1)) {
            const auto& entry = slots_[slot];
            // The two keys are built only when all 64 bits of the hash agree; the comparison then
            // tells a true duplicate from a collision.
            if (entry.hash == hash && normalize_path_key(path_of_(entry.ref())) == normalize_path_key(path)) return false;
        }
        // The category is narrowed to one byte to fit the slot, so its enumerator values must stay
        // within 0 to 255.
        slots_[slot] = {hash, ref.index, static_cast<std::uint8_t>(ref.category), true};
        ++size_;
        return true;
    }

private:
    // Sixteen bytes: a hash table of a few hundred thousand files still misses the cache on
    // every probe, so the slot is kept small.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t index = 0;
        std::uint8_t category = 0;
        bool used = false;

        Ref ref() const { return {index, static_cast<SocialCategory>(category)}; }
    };
    // The fields take 8 + 4 + 1 + 1 bytes and alignment pads them to 16; a wider field would break
    // this.
    static_assert(sizeof(Slot) == 16);
    void grow()
    {
        // An empty table becomes 1024 slots, any other doubles. The old slots are held in `old`
        // while their entries move over.
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(1024, 2 * slots_.size())));
        for (const auto& entry : old) {
            if (!entry.used) continue;
            // Entries are known to be distinct, so they are placed by their stored hash alone and
            // no path is looked up. Each position must be recomputed because the larger mask uses
            // one more bit.
            std::size_t slot = entry.hash & (slots_.size() - 1);
            while (slots_[slot].used) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = entry;
        }
    }

    PathOf path_of_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace

// ---- path and registry helpers -------------------------------------------------------------

std::string join(std::string_view base, std::string_view child)
{
    std::string out(base);
    // An empty base gets no separator, so the result is then just `child` and not a rooted path.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += child;
    return out;
}

bool same_path(std::string_view a, std::string_view b)
{
    auto pa = parts_of(a);
    auto pb = parts_of(b);
    return same_start(pa, pb) && pa.components == pb.components;
}

bool path_less(std::string_view a, std::string_view b)
{
    auto pa = parts_of(a);
    auto pb = parts_of(b);
    // The tuples hold references into `pa` and `pb`, which therefore have to be named variables
    // that outlive the comparison.
    auto ka = std::tie(pa.prefix, pa.prefix_identity, pa.has_root);
    auto kb = std::tie(pb.prefix, pb.prefix_identity, pb.has_root);
    if (ka != kb) return ka < kb;
    return pa.components < pb.components;
}

bool is_at_or_below(std::string_view path, std::string_view root)
{
    auto pp = parts_of(path);
    auto pr = parts_of(root);
    // The size check also protects std::equal, which takes no end for its second range. Whole
    // components are compared, so C:\Users2 is not below C:\Users.
    if (!same_start(pp, pr) || pr.components.size() > pp.components.size()) return false;
    return std::equal(pr.components.begin(), pr.components.end(), pp.components.begin());
}

std::size_t component_count(std::string_view path)
{
    auto parts = parts_of(path);
    // C:\Users\me counts as 4: two names, the drive and the root. scan() sorts its targets by this
    // number.
    return parts.components.size() + (parts.prefix != platform::PathPrefix::None ? 1 : 0) + (parts.has_root ? 1 : 0);
}

std::optional<std::string> parent_of(std::string_view path) { return platform::path_parent(path); }

std::string trim_whitespace(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kSpace);
    // Text made up of white space alone, or empty text, gives an empty string; past this point
    // `last` is always a valid position.
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

bool equals_ascii_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

std::vector<AccountFolder> list_real_child_folders(std::string_view dir)
{
    std::vector<AccountFolder> out;
    auto listing = platform::list_folder(dir);
    if (!listing) return out;
    for (auto& entry : *listing) {
        if (entry.kind != platform::EntryKind::Folder) continue;  // links and junctions are passed over
        // The name is made valid UTF-8 for its reader, but the path is joined from the name as
        // listed, so that it still leads to the folder.
        out.push_back({text::lossy_utf8(entry.name), join(dir, entry.name)});
    }
    return out;
}

bool folder_exists(std::string_view path) { return platform::is_folder(path); }
bool exists(std::string_view path) { return platform::path_exists(path); }

// Failure to open the key and failure to read the value both come back as the described OS error,
// so the caller cannot tell them apart by type.
std::expected<std::string, std::string> read_user_string(std::string_view key, std::string_view value)
{
    auto opened = platform::open_key(platform::Hive::CurrentUser, key, platform::access::kKeyRead);
    if (!opened) return std::unexpected(describe_os_error(opened.error()));
    auto read = opened->read_string(value);
    if (!read) return std::unexpected(describe_os_error(read.error()));
    return *read;
}

std::vector<std::string> user_subkeys(std::string_view key)
{
    auto opened = platform::open_key(platform::Hive::CurrentUser, key, platform::access::kKeyRead);
    if (!opened) return {};
    auto names = opened->enum_subkeys();
    // A key that opens but cannot be enumerated gives an empty list too.
    return names ? *names : std::vector<std::string>{};
}

bool user_key_exists(std::string_view key)
{
    return platform::open_key(platform::Hive::CurrentUser, key, platform::access::kKeyRead).has_value();
}

// ---- targets -------------------------------------------------------------------------------

std::string normalize_path_key(std::string_view path)
{
    // Any change to these steps must be repeated in the ASCII branch of path_key_hash. A drive
    // root loses its separator here, "C:\" becoming "c:", so the key is for comparison and not for
    // opening.
    std::string key = text::to_lower(text::lossy_utf8(path));
    std::ranges::replace(key, '/', '\\');
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

void push_scan_target(std::vector<ScanTarget>& targets, std::string_view app_name, std::string_view path,
                      SocialCategory category_hint)
{
    if (!folder_exists(path)) return;
    auto key = normalize_path_key(path);
    // App and hint belong to the comparison, so one folder may stand in the list under two hints.
    // Files reached through both are counted once, by AcceptedFiles in scan().
    bool repeated = std::ranges::any_of(targets, [&](const ScanTarget& t) {
        return t.app_name == app_name && t.category_hint == category_hint && normalize_path_key(t.path) == key;
    });
    if (!repeated) targets.push_back({std::string(app_name), std::string(path), category_hint});
}

void push_unique_dir(std::vector<std::string>& dirs, std::string_view path)
{
    if (!folder_exists(path)) return;
    auto key = normalize_path_key(path);
    // The first spelling of a folder is the one kept; later ones that differ only in case or
    // separators are dropped.
    if (std::ranges::any_of(dirs, [&](const std::string& d) { return normalize_path_key(d) == key; })) return;
    dirs.emplace_back(path);
}

// ---- scanner -------------------------------------------------------------------------------

SocialScanner::SocialScanner()
{
    // Must be resolved first, because the fallbacks of the folders below are built from it.
    user_profile = env_or("USERPROFILE", "C:\\Users\\Default");
    local_app_data = env_or("LOCALAPPDATA", user_profile + "\\AppData\\Local");
    app_data = env_or("APPDATA", user_profile + "\\AppData\\Roaming");
    auto known = platform::known_folder_path(platform::KnownFolder::Documents);
    documents = known ? text::lossy_utf8(*known) : user_profile + "\\Documents";
    profile_documents = user_profile + "\\Documents";
    // Starts at C, so A: and B: are never probed. A letter whose root gives no metadata is left
    // out.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string root = fmt::format("{}:\\", letter);
        if (platform::file_metadata(root, platform::FollowLinks::Yes)) drive_roots.push_back(std::move(root));
    }

    LOG_INFO(kLogTarget, "SocialScanner 初始化:");
    LOG_INFO(kLogTarget, "  用户目录: {}", user_profile);
    LOG_INFO(kLogTarget, "  文档目录: {}", documents);
    LOG_INFO(kLogTarget, "  LocalAppData: {}", local_app_data);
    if (log::enabled(log::Level::Info, kLogTarget)) {
        std::string roots;
        for (const auto& root : drive_roots) {
            if (!roots.empty()) roots += ", ";
            std::string quoted;
            for (char c : root) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
            roots += "\"" + quoted + "\"";
        }
        LOG_INFO(kLogTarget, "  可用盘符: [{}]", roots);
    }
}

std::vector<std::string> SocialScanner::list_child_dirs(std::string_view dir)
{
    // The key compares names exactly, so two spellings that differ in case are listed and cached
    // separately.
    const std::string key = path_identity(dir);
    {
        std::lock_guard lock(cache_mutex_);
        // Returns a copy made while the lock is still held, so no caller keeps a reference into
        // the shared map.
        if (auto found = child_dir_cache_.find(key); found != child_dir_cache_.end()) return found->second;
    }
    // Listed without the lock: a slow folder must not hold up other searches.
    std::vector<std::string> children;
    // A folder that cannot be listed leaves `children` empty, and that answer is cached like any
    // other, so it is not tried again by this scanner.
    if (auto listing = platform::list_folder(dir)) {
        for (const auto& entry : *listing) {
            std::string path = join(dir, entry.name);
            // A link may point to a file, so it counts only after is_folder has looked at its
            // path.
            bool folder = entry.kind == platform::EntryKind::Folder ||
                          (entry.kind == platform::EntryKind::Link && platform::is_folder(path));
            if (folder) children.push_back(std::move(path));
        }
    }
    std::lock_guard lock(cache_mutex_);
    // Two threads that miss on the same folder both list it and the later result replaces the
    // earlier, so this count can exceed the number of cached folders.
    ++child_listings_;
    child_dir_cache_[key] = children;
    return children;
}

std::uint64_t SocialScanner::child_listings() const
{
    std::lock_guard lock(cache_mutex_);
    return child_listings_;
}

std::size_t SocialScanner::cached_folders() const
{
    std::lock_guard lock(cache_mutex_);
    return child_dir_cache_.size();
}

SocialScanResult SocialScanner::scan()
{
    const auto scan_start = deep_now();
    std::vector<ScanTarget> targets;
    std::vector<std::string> detected_apps;

    struct Detector {
        std::vector<ScanTarget> (*detect)(SocialScanner&);
        const char* app_name;
    };
    // The order matters beyond the log: it sets the order of detected_apps and, as the later sort
    // is stable, which of two equally deep targets is walked first.
    const Detector detectors[] = {
        {detect_wechat_targets, "微信"},    {detect_qq_targets, "QQ"},         {detect_ntqq_targets, "NTQQ"},
        {detect_dingtalk_targets, "钉钉"},  {detect_feishu_targets, "飞书"},   {detect_wxwork_targets, "企业微信"},
        {detect_telegram_targets, "Telegram"}, {detect_line_targets, "LINE"}, {detect_whatsapp_targets, "WhatsApp"},
    };
    for (const auto& detector : detectors) {
        auto found = detector.detect(*this);
        if (found.empty()) continue;
        // QQ data roots may already have yielded NTQQ targets; the name is listed once.
        bool listed = std::ranges::find(detected_apps, detector.app_name) != detected_apps.end();
        if (!(listed && std::string_view(detector.app_name) == "NTQQ")) detected_apps.emplace_back(detector.app_name);
        targets.insert(targets.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    LOG_INFO(kLogTarget, "共检测到 {} 个社交软件，{} 个扫描路径", detected_apps.size(), targets.size());
    const std::uint64_t detect_ms = elapsed_ms_since(scan_start);
    const auto categorize_start = deep_now();

    // Every category gets a summary up front, so the at() calls below find theirs and categories
    // without files still appear in the result.
    std::unordered_map<SocialCategory, SocialCategorySummary> table;
    for (auto category : kSocialCategories) table.emplace(category, empty_summary(category));

    // Deepest first: a specific folder's files take its hint before a wider target reaches them.
    std::ranges::stable_sort(targets, std::greater<>{}, [](const ScanTarget& t) { return component_count(t.path); });

    // A Ref holds an index and not a pointer because the file lists may reallocate as they grow.
    // The lookup reads `table`, so `seen` must not be asked again once the summaries are moved
    // into the result.
    AcceptedFiles seen([&](AcceptedFiles::Ref ref) -> const std::string& {
        return table.at(ref.category).files[ref.index].path;
    });
    std::vector<std::string> walked;
    std::vector<SlowPath> slow;
    for (const auto& target : targets) {
        // Detection and walking are separate phases, so a target may be gone by now; it is then
        // skipped without a slow-path entry.
        if (!platform::file_metadata(target.path, platform::FollowLinks::Yes)) continue;
        const auto started = deep_now();
        // Targets already walked are passed as skip roots, so a wider one does not list them
        // again. C:\a\b\Image has 5 components and goes before C:\a with 3, which then leaves the
        // Image folder out.
        auto [items, directories] = collect_social_files(target.path, target.app_name, target.category_hint, 0, walked);
        // Room for the target's files at once: the lists of a large scan would otherwise be
        // copied every time they double.
        std::array<std::size_t, kSocialCategories.size()> incoming{};
        // The enumerator value is the array index, so the values must run from 0 without gaps.
        for (const auto& item : items) ++incoming[static_cast<std::size_t>(item.category)];
        for (auto category : kSocialCategories) {
            auto& files = table.at(category).files;
            const auto needed = files.size() + incoming[static_cast<std::size_t>(category)];
            // At least doubling keeps many small targets from each forcing a copy. With capacity
            // 100, 90 files and 20 incoming, 110 are needed and 200 are reserved.
            if (needed > files.capacity()) files.reserve(std::max(needed, 2 * files.capacity()));
        }
        // All hashes are computed beforehand so that the loop can prefetch the slot of a file 16
        // places ahead.
        std::vector<std::uint64_t> hashes(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) hashes[i] = path_key_hash(items[i].path);
        // Has to precede the loop: growth in the middle of it would move the slots and waste the
        // prefetches already made.
        seen.reserve(items.size());
        constexpr std::size_t kAhead = 16;
        std::uint64_t accepted = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i + kAhead < items.size()) seen.prefetch(hashes[i + kAhead]);
            auto& item = items[i];
            auto& summary = table.at(item.category);
            // The current list size is the index the file will have after push_back below, so
            // nothing may be added to this list between accept() and that call.
            const AcceptedFiles::Ref ref{static_cast<std::uint32_t>(summary.files.size()), item.category};
            // A repeated file is dropped before any counter changes, so it enters neither the
            // counts nor the sizes.
            if (!seen.accept(item.path, hashes[i], ref)) continue;
            ++summary.file_count;
            summary.total_size += item.size;
            if (item.deletable) {
                ++summary.deletable_count;
                summary.deletable_size += item.size;
            }
            // The move comes last because accept() and the sums above still read the item.
            summary.files.push_back(std::move(item));
            ++accepted;
        }
        slow.push_back({text::lossy_utf8(target.path), target.app_name, elapsed_ms_since(started), accepted, directories});
        // `accepted` leaves out duplicates, so a slow target may report few files although its
        // walk found many.
        walked.push_back(target.path);
    }
    // Longest first, with ties in walk order; only the top five are kept.
    std::ranges::stable_sort(slow, std::greater<>{}, &SlowPath::duration_ms);
    if (slow.size() > 5) slow.resize(5);

    SocialScanResult result;
    for (auto category : kSocialCategories) result.categories.push_back(std::move(table.at(category)));
    std::ranges::stable_sort(result.categories, [](const SocialCategorySummary& a, const SocialCategorySummary& b) {
        return compare_category_ids(a.id, b.id);
    });
    const std::uint64_t categorize_ms = elapsed_ms_since(categorize_start);
    for (const auto& summary : result.categories) {
        // Each accepted file sits in exactly one category, so adding up the categories counts none
        // twice.
        result.total_files += summary.file_count;
        result.total_size += summary.total_size;
        result.deletable_files += summary.deletable_count;
        result.deletable_size += summary.deletable_size;
    }
    result.detected_apps = std::move(detected_apps);
    // The total is read last and also spans the summing above, so it can exceed detect plus
    // categorize.
    result.phase_durations = {{"detect", detect_ms}, {"categorize", categorize_ms}, {"total", elapsed_ms_since(scan_start)}};
    result.slow_paths = std::move(slow);
    return result;
}

}  // namespace tolvaskern::scanner::social
