/*
 * Decides which log records pass a level and target filter, and sends records to standard error or
 * to a test's capture buffer. set_filter parses a spec into a Filter that is not changed after it
 * is published, and enabled() reads the current one without a lock. write() does no filtering
 * itself, so callers ask enabled() first, as the logging macros do. All of this shares one
 * process-wide State, with one mutex for replacing filters and another for the capture.
 */
#include "support/log.h"

#include "support/local_time.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <memory>
#include <optional>

#include <fmt/chrono.h>

namespace tolvaskern::log {
namespace {

struct Directive {
    std::string prefix;  // empty = default level
    Level level;
};

struct Filter {
    Level default_level = Level::Error;
    std::vector<Directive> directives;  // longest prefix first
    Level most = Level::Error;          // the highest level any target passes
};

constinit const Filter kUnset{};  // errors only, until a filter is set

// Records are checked against the filter far more often than it is set (a check per file in
// some loops), so a check reads the current filter through one atomic pointer and takes no
// lock. A filter replaced is kept until exit: one may still be read, and there are few.
struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<const Filter>> filters;
    std::atomic<const Filter*> current{nullptr};
    // Guards capture and capture_depth. The buffer exists exactly while the depth is above zero.
    std::mutex capture_mutex;
    std::vector<Record>* capture = nullptr;
    int capture_depth = 0;
};

// Built on first use, so a record logged during another file's static initialization still finds a
// constructed State.
State& state()
{
    static State s;
    return s;
}

std::optional<Level> parse_level(std::string_view text)
{
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A target matches a prefix at a module boundary: "a::b" matches "a::b" and "a::b::c", not "a::bc".
bool prefix_matches(std::string_view prefix, std::string_view target)
{
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// The source file relative to the project ("src/commands/scan.cpp"), not the build machine's path.
std::string_view source_path(const char* file)
{
    std::string_view path = file ? file : "";
    // The last occurrence of a root wins, so "/home/src/app/src/a.cpp" becomes "src/a.cpp". Roots
    // are tried in order, and a path with none of them is returned whole.
    for (std::string_view root : {"/src/", "/tests/", "/tools/", "/bench/"}) {
        auto at = path.rfind(root);
        if (at != std::string_view::npos) return path.substr(at + 1);
    }
    return path;
}

}  // namespace

// Later bare levels override earlier ones, and an item whose level after "=" is unknown is dropped
// silently. "warn,a::b=debug" gives default Warn, one directive for a::b and most = Debug.
void set_filter(std::string_view spec)
{
    Level default_level = Level::Error;
    std::vector<Directive> directives;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        auto item = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // Level names are tried first, so a target called "info" has to be written with "=".
            if (auto level = parse_level(item)) default_level = *level;
            else directives.push_back({std::string(item), Level::Trace});  // a bare target: everything
            continue;
        }
        if (auto level = parse_level(trim(item.substr(eq + 1))))
            directives.push_back({std::string(trim(item.substr(0, eq))), *level});
    }
    // Longest first lets enabled() stop at its first match, the most specific one. The stable sort
    // keeps spec order among equal lengths, so for a repeated target the first directive wins.
    std::ranges::stable_sort(directives, [](const Directive& a, const Directive& b) {
        return a.prefix.size() > b.prefix.size();
    });
    auto filter = std::make_unique<Filter>();
    filter->most = default_level;
    for (const auto& d : directives)
        if (static_cast<int>(d.level) > static_cast<int>(filter->most)) filter->most = d.level;
    filter->default_level = default_level;
    filter->directives = std::move(directives);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Release pairs with the acquire load in enabled(): a thread that sees the new pointer also
    // sees the finished filter.
    s.current.store(filter.get(), std::memory_order_release);
    s.filters.push_back(std::move(filter));
}

void init_from_env()
{
    const char* spec = std::getenv("TOLVASKERN_LOG");
    set_filter(spec ? spec : "");
}

void init_tool_from_env()
{
    const char* spec = std::getenv("TOLVASKERN_TOOL_LOG");
    // Only an unset variable means off; one that is set but empty gives errors only, as in
    // set_filter.
    set_filter(spec ? spec : "off");
}

bool enabled(Level level, std::string_view target)
{
    // Off is 0 and would otherwise pass the numeric comparison with every limit.
    if (level == Level::Off) return false;
    const Filter* filter = state().current.load(std::memory_order_acquire);
    if (!filter) filter = &kUnset;
    // Rejects a level no target accepts before comparing any prefixes.
    if (static_cast<int>(level) > static_cast<int>(filter->most)) return false;
    // A matching directive replaces the default, whether it raises or lowers it: with
    // "info,a::b=off", a::b is silent even for errors.
    Level limit = filter->default_level;
    for (const auto& d : filter->directives)
        if (prefix_matches(d.prefix, target)) {
            limit = d.level;
            break;
        }
    return static_cast<int>(level) <= static_cast<int>(limit);
}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
    }
    return "OFF";
}

void write(Level level, std::string_view target, const char* file, int line, std::string message)
{
    auto& s = state();
    {
        std::lock_guard lock(s.capture_mutex);
        // While a capture is alive the record goes to its buffer and is not printed. The file is
        // stored as given, without the shortening used for printed lines.
        if (s.capture) {
            s.capture->push_back({level, std::string(target), file ? file : "", line, message});
            return;
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm local = local_time::local(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    auto text = fmt::format("{} {:5} {} ({}:{}) {}\n", stamp, level_name(level), target,
                            source_path(file), line, message);
    // The line is built completely and written in one call, so that records from different threads
    // do not mix in pieces.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Nested captures share the outermost one's buffer, so an inner capture also sees records written
// before it began.
Capture::Capture()
{
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    if (s.capture_depth++ == 0) s.capture = new std::vector<Record>();
}

Capture::~Capture()
{
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    // Only the last capture to end frees the buffer; after that, records are printed again.
    if (--s.capture_depth == 0) {
        delete s.capture;
        s.capture = nullptr;
    }
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<Record> Capture::records() const
{
    auto& s = state();
    std::lock_guard lock(s.capture_mutex);
    return s.capture ? *s.capture : std::vector<Record>{};
}

bool Capture::contains(std::string_view needle) const
{
    for (const auto& r : records())
        if (r.message.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace tolvaskern::log
