#include "cleaner/first_removals.h"

#include "cleaner/guarded_delete.h"
#include "cleaner/rule_paths.h"
#include "platform/drive_map.h"
#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tolvaskern::cleaner {

std::size_t FirstRemovals::minimum_paths = 2048;
std::size_t FirstRemovals::worker_limit = 0;

namespace {

constexpr std::uint32_t kEnd = 0xFFFFFFFF;
// Kept at four: removals in one volume stop scaling beyond a few threads, and a larger pool
// only takes cores from the rest of the program.
constexpr std::size_t kMostWorkers = 4;

enum State : std::uint8_t { kPending, kLeft, kRemoved, kRemovedOutOfScope };

// "C:\a\b" -> "C:\a"; "C:\x" -> "C:\". Nothing when the text has no folder part.
std::optional<std::string_view> folder_of(std::string_view text)
{
    auto cut = text.rfind('\\');
    if (cut == std::string_view::npos || cut < 2) return std::nullopt;
    return text.substr(0, cut == 2 ? 3 : cut);
}

// A last component canonical_path() keeps exactly as written.
bool canonical_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.back() != '.' && name.back() != ' ' && platform::is_valid_windows_name(name);
}

// Folder-by-folder lists of the request's paths, each list in request order.
struct Plan {
    std::vector<std::uint32_t> next;   // the next path of the same folder
    std::vector<std::uint32_t> heads;  // the first path of each folder, in order of appearance
};

// The plan, or nothing when the request is not plain enough to split by folder.
std::optional<Plan> plan_for(const std::vector<std::string>& paths, const std::vector<bool>* skip)
{
    if (paths.size() >= kEnd) return std::nullopt;
    Plan plan;
    plan.next.assign(paths.size(), kEnd);
    std::vector<std::uint32_t> tails;
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::uint32_t> group_of;
    std::string_view raw_folder;
    std::uint32_t current = kEnd;
    for (std::uint32_t i = 0; i < paths.size(); ++i) {
        if (skip && (*skip)[i]) continue;
        const std::string& text = paths[i];
        auto folder = folder_of(text);
        if (!folder || !canonical_name(std::string_view(text).substr(text.rfind('\\') + 1))) return std::nullopt;
        if (current != kEnd && *folder == raw_folder) {
            // Same folder text as the path before, already found canonical: only the name is new.
            plan.next[tails[current]] = i;
            tails[current] = i;
            continue;
        }
        auto canonical = canonical_path(text);
        if (!canonical || *canonical != text) return std::nullopt;
        auto [at, added] = group_of.try_emplace(canonical_key(*folder), static_cast<std::uint32_t>(plan.heads.size()));
        current = at->second;
        raw_folder = *folder;
        if (added) {
            plan.heads.push_back(i);
            tails.push_back(i);
            keys.push_back(at->first);
        } else {
            plan.next[tails[current]] = i;
            tails[current] = i;
        }
    }

    // Every folder of the plan and each folder above it; a path that is one of them would be
    // removed while a worker still removes entries below it.
    std::unordered_set<std::string> above;
    for (const auto& key : keys)
        for (std::string_view k = key;;) {
            if (!above.emplace(k).second) break;  // so is everything above it
            auto up = folder_of(k);
            if (!up || up->size() == k.size()) break;
            k = *up;
        }
    std::vector<bool> holds_plan_folders(keys.size());
    for (const auto& folder : above)
        if (auto up = folder_of(folder); up && up->size() != folder.size())
            if (auto at = group_of.find(std::string(*up)); at != group_of.end()) holds_plan_folders[at->second] = true;
    for (std::size_t g = 0; g < keys.size(); ++g) {
        if (!holds_plan_folders[g]) continue;
        for (auto i = plan.heads[g]; i != kEnd; i = plan.next[i])
            if (above.contains(canonical_key(paths[i]))) return std::nullopt;
    }
    return plan;
}

}  // namespace

struct FirstRemovals::Shared {
    Shared(const std::vector<std::string>& paths, const std::vector<bool>* skip, const ProtectedPlaces& places,
           const ProtectedTable& table, bool ask_scope, Plan plan)
        : paths(paths), skip(skip), places(places), table(table), ask_scope(ask_scope), plan(std::move(plan)),
          states(new std::atomic<std::uint8_t>[paths.size()]), bytes(paths.size())
    {
        for (std::size_t i = 0; i < paths.size(); ++i) states[i].store(kPending, std::memory_order_relaxed);
    }

    const std::vector<std::string>& paths;
    const std::vector<bool>* skip;
    const ProtectedPlaces& places;
    const ProtectedTable& table;
    const bool ask_scope;
    const Plan plan;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states;
    std::vector<std::uint64_t> bytes;
    std::atomic<std::size_t> next_folder{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> workers;  // last: joined before the rest goes

    // The plain removal of path i, as the engines take a clean entry found through its folder.
    bool remove_first(FolderCursor& cursor, std::uint32_t i)
    {
        const FolderEntryForms* entry = cursor.find(paths[i]);
        if (!entry || !entry->clean || entry->name.starts_with("$R")) return false;
        const bool in_scope = !ask_scope || in_cleanup_scope(entry->forms);
        if (!entry->folder->remove_entry(entry->name, entry->state)) return false;
        bytes[i] = entry->state.kind == platform::EntryKind::File ? entry->state.size : 0;
        states[i].store(in_scope ? kRemoved : kRemovedOutOfScope, std::memory_order_release);
        return true;
    }

    void work()
    {
        FolderCursor cursor(places, table);
        for (std::size_t g; (g = next_folder.fetch_add(1)) < plan.heads.size();) {
            bool leave = false;
            for (auto i = plan.heads[g]; i != kEnd; i = plan.next[i]) {
                if (!leave) {
                    if (stop.load(std::memory_order_relaxed)) {
                        leave = true;
                    } else {
                        try {
                            leave = !remove_first(cursor, i);
                        } catch (...) {
                            leave = true;  // the engine takes it and meets the fault itself
                        }
                    }
                }
                if (leave) states[i].store(kLeft, std::memory_order_release);
            }
        }
    }
};

FirstRemovals::FirstRemovals(const std::vector<std::string>& paths, const std::vector<bool>* skip,
                             const ProtectedPlaces& places, const ProtectedTable& table, bool ask_scope)
{
    std::size_t taking = skip ? static_cast<std::size_t>(std::ranges::count(*skip, false)) : paths.size();
    if (taking < std::max<std::size_t>(minimum_paths, 1)) return;
    auto plan = plan_for(paths, skip);
    if (!plan) return;
    std::size_t limit = worker_limit ? worker_limit : std::clamp<std::size_t>(parallel::core_count(), 1, kMostWorkers);
    std::size_t count = std::min(limit, plan->heads.size());
    shared_ = std::make_unique<Shared>(paths, skip, places, table, ask_scope, std::move(*plan));
    try {
        for (std::size_t w = 0; w < count; ++w) shared_->workers.emplace_back([s = shared_.get()] { s->work(); });
    } catch (const std::system_error&) {
        // Those that started share out every folder between them; with none the engine does all.
    }
    if (shared_->workers.empty()) shared_.reset();
}

FirstRemovals::~FirstRemovals()
{
    if (!shared_) return;
    shared_->stop.store(true, std::memory_order_relaxed);
    shared_->workers.clear();
}

FirstRemovals::Outcome FirstRemovals::take(std::size_t i)
{
    if (!shared_ || (shared_->skip && (*shared_->skip)[i])) return {};
    auto& state = shared_->states[i];
    std::uint8_t now = state.load(std::memory_order_acquire);
    // The workers run ahead of the engine's answer, so waiting is rare and short.
    for (unsigned spins = 0; now == kPending; now = state.load(std::memory_order_acquire)) {
        if (++spins < 64) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (now == kLeft) return {};
    return {true, shared_->bytes[i], now == kRemoved};
}

}  // namespace tolvaskern::cleaner
