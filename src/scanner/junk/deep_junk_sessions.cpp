// Finished deep scans, held in memory for an hour so the interface can page through them and the
// deep delete can resolve a selection against exactly what was shown. Nothing goes to disk.
#include "scanner/junk/deep_junk.h"

#include "platform/clock.h"
#include "support/text.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace tolvaskern::scanner {
namespace {

constexpr auto kSessionLifetime = std::chrono::seconds(3600);
// Counts the sessions left before a new one is inserted, so the map holds at most four afterwards.
constexpr std::size_t kOlderSessionsKept = 3;
constexpr const char* kStoreFailed = "深度扫描会话锁异常，请重试";
constexpr const char* kExpired = "深度扫描结果已过期，请重新扫描";

struct DeepScanSession {
    DeepJunkScanResult result;
    // Steady time, so changing the system clock neither prolongs nor shortens a session's life.
    std::chrono::steady_clock::time_point created_at;
};

// One mutex over the map. An operation that fails unexpectedly while holding it leaves the
// failure mark, and every later operation refuses to trust the store.
struct SessionStore {
    std::mutex mutex;
    bool failed = false;
    std::unordered_map<std::string, DeepScanSession> sessions;
};

SessionStore& store()
{
    static SessionStore instance;
    return instance;
}

// Separates the ids of scans stored within the same second, and is never set back while the
// process runs.
std::atomic<std::uint64_t> DEEP_SCAN_COUNTER{0};

bool expired(const DeepScanSession& session, std::chrono::steady_clock::time_point now)
{
    // A session aged exactly 3600 seconds already counts as expired.
    return now - session.created_at >= kSessionLifetime;
}

// Runs `work` under the store's lock; a throw inside it sets the failure mark.
template <typename T, typename Work>
std::expected<T, std::string> with_store(Work work)
{
    auto& s = store();
    // Declared outside the try block, so the lock is still held when the catch handler sets the
    // failure mark.
    std::lock_guard lock(s.mutex);
    if (s.failed) return std::unexpected(std::string(kStoreFailed));
    try {
        // An error that the work returns, such as an expired scan, passes through as an ordinary
        // refusal and leaves the store usable; only a throw marks it failed.
        return work(s.sessions);
    } catch (...) {
        s.failed = true;
        return std::unexpected(std::string(kStoreFailed));
    }
}

// Returns null for an unknown id and an expired one alike. The pointer leads into the map, so it
// may be used only inside the with_store callback that obtained it. Expired entries are merely
// ignored here; they are erased when the next scan is stored.
const DeepScanSession* live_session(const std::unordered_map<std::string, DeepScanSession>& sessions,
                                    std::string_view scan_id)
{
    const auto found = sessions.find(std::string(scan_id));
    if (found == sessions.end() || expired(found->second, platform::steady_now())) return nullptr;
    return &found->second;
}

}  // namespace

// Copies one window of a category's files while keeping the totals of the whole category. With 250
// files and a file_count of 250, offset 200 and limit 100 give start 200 and end 250, so 50 files
// and has_more false; offset 100 gives end 200 and has_more true. An offset past the end gives an
// empty page.
JunkCategory page_category_files(const JunkCategory& category, std::uint64_t offset, std::uint64_t limit)
{
    const std::uint64_t n = category.files.size();
    const std::uint64_t start = std::min(offset, n);
    // Saturates instead of adding, because start + limit could wrap round to a value below start
    // and make the iterator range invalid.
    const std::uint64_t end_unbounded =
        limit > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max()
                                                                  : start + limit;
    const std::uint64_t end = std::min(end_unbounded, n);
    JunkCategory page;
    page.category = category.category;
    page.display_name = category.display_name;
    page.description = category.description;
    page.risk_level = category.risk_level;
    page.system_managed = category.system_managed;
    page.files.assign(category.files.begin() + static_cast<std::ptrdiff_t>(start),
                      category.files.begin() + static_cast<std::ptrdiff_t>(end));
    page.total_size = category.total_size;
    page.file_count = category.file_count;
    page.has_more = end < category.file_count;
    return page;
}

// Keeps the complete result in the store and returns a copy in which each category is cut to its
// first page. The caller gets the new scan id with it and uses that id for further pages and for
// deletion.
std::expected<DeepJunkScanResult, std::string> store_deep_scan_session(DeepJunkScanResult result)
{
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::system_now().time_since_epoch()).count();
    const std::uint64_t counter = DEEP_SCAN_COUNTER.fetch_add(1);
    // The id is set before the answer is copied, so both carry the same one. A clock before 1970
    // is written as 0, which keeps a minus sign out of the id.
    result.scan_id = fmt::format("deep-{}-{}", seconds < 0 ? 0 : seconds, counter);

    // Must be filled before the callback below moves the result into the map.
    DeepJunkScanResult answer;
    answer.scan_mode = result.scan_mode;
    answer.scan_id = result.scan_id;
    for (const auto& category : result.categories)
        answer.categories.push_back(page_category_files(category, 0, kDeepScanFirstPage));
    answer.total_size = result.total_size;
    answer.total_file_count = result.total_file_count;
    answer.scan_duration_ms = result.scan_duration_ms;
    answer.scan_timestamp = result.scan_timestamp;
    answer.drives = result.drives;
    answer.outer_stages = result.outer_stages;
    answer.emit_wait_ms = result.emit_wait_ms;

    auto stored = with_store<std::monostate>([&](auto& sessions) -> std::expected<std::monostate, std::string> {
        const auto now = platform::steady_now();
        // Expired sessions go first, so they do not take up places that live ones could keep.
        std::erase_if(sessions, [&](const auto& item) { return expired(item.second, now); });
        // Evicts the oldest by creation time, not by last use: with four live sessions one is
        // erased, three stay, and the new one makes four again.
        while (sessions.size() > kOlderSessionsKept) {
            auto oldest = sessions.begin();
            for (auto it = sessions.begin(); it != sessions.end(); ++it)
                if (it->second.created_at < oldest->second.created_at) oldest = it;
            sessions.erase(oldest);
        }
        // Copied out first because the order in which function arguments are evaluated is
        // unspecified; reading the id in the same call that moves the result could find it already
        // moved from.
        std::string id = result.scan_id;
        sessions.insert_or_assign(std::move(id), DeepScanSession{std::move(result), platform::steady_now()});
        return std::monostate{};
    });
    // When storing fails the answer is dropped as well, so no caller receives an id that cannot be
    // looked up.
    if (!stored) return std::unexpected(stored.error());
    return answer;
}

std::expected<JunkCategory, std::string> get_deep_junk_category_page(std::string_view scan_id,
                                                                    std::string_view category_name,
                                                                    std::uint64_t offset,
                                                                    std::optional<std::uint64_t> limit)
{
    // An explicit limit of 0 becomes 1, and a larger one is cut to kDeepScanMaxPage; an absent
    // limit means the first-page size.
    const std::uint64_t clamped = std::clamp<std::uint64_t>(limit.value_or(kDeepScanFirstPage), 1, kDeepScanMaxPage);
    return with_store<JunkCategory>([&](auto& sessions) -> std::expected<JunkCategory, std::string> {
        const auto* session = live_session(sessions, scan_id);
        if (!session) return std::unexpected(std::string(kExpired));
        for (const auto& category : session->result.categories)
            if (category.display_name == category_name) return page_category_files(category, offset, clamped);
        return std::unexpected(fmt::format("未知垃圾分类: {}", category_name));
    });
}

std::expected<std::vector<std::string>, std::string> resolve_deep_delete_selection(
    std::string_view scan_id, const std::vector<std::string>& category_names,
    const std::vector<std::string>& excluded_paths)
{
    using Paths = std::vector<std::string>;
    // Yields the paths of the requested categories minus the excluded ones, all or nothing: a
    // single unknown category name refuses the whole selection. An excluded path that matches no
    // file has no effect.
    return with_store<Paths>([&](auto& sessions) -> std::expected<Paths, std::string> {
        const auto* session = live_session(sessions, scan_id);
        if (!session) return std::unexpected(std::string(kExpired));
        // A set, so a name sent twice counts once; otherwise the comparison with matched below
        // would refuse a valid selection.
        const std::unordered_set<std::string> requested(category_names.begin(), category_names.end());
        std::unordered_set<std::string> excluded;
        for (const auto& path : excluded_paths) excluded.insert(text::to_lower(path));
        std::size_t matched = 0;
        Paths paths;
        for (const auto& category : session->result.categories) {
            if (!requested.contains(category.display_name)) continue;
            ++matched;
            // With no exclusions the test stops at empty(), which saves lower-casing every path.
            for (const auto& file : category.files)
                if (excluded.empty() || !excluded.contains(text::to_lower(file.path))) paths.push_back(file.path);
        }
        if (matched != requested.size())
            return std::unexpected(std::string("深度扫描分类已变化，请重新扫描后再清理"));
        return paths;
    });
}

namespace detail {

// Clears the sessions and the failure mark together, making the store usable again. The id counter
// runs on, so later ids do not repeat earlier ones.
void reset_deep_scan_sessions()
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.sessions.clear();
    s.failed = false;
}

// Puts the store in the state a throw inside with_store would leave: the sessions stay in the map,
// but each operation is refused until the reset.
void mark_deep_scan_sessions_failed()
{
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.failed = true;
}

}  // namespace detail
}  // namespace tolvaskern::scanner
