/*
 * Serves wall-clock and steady time to callers and turns wall-clock moments into strftime text.
 * Both time functions read the system's clocks directly until a flag says another clock was
 * installed; then they fetch that clock under a mutex and ask it. The formatters floor a moment to
 * whole seconds, break it down as local time or UTC and pass it to strftime, with the local one
 * filling in `%z` first.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "support/local_time.h"

namespace tolvaskern::platform {
namespace {

class RealClock final : public Clock {
public:
    std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const Clock> clock = std::make_shared<RealClock>();
    std::atomic<bool> replaced{false};  //!< another clock than the real one is installed
};

Installed& installed()
{
    // Built on first use, which C++ makes thread-safe, so other static initialisers may already
    // ask for the time.
    static Installed i;
    return i;
}

}  // namespace

std::shared_ptr<const Clock> current_clock()
{
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    // The returned copy shares ownership, so a clock replaced meanwhile lives until its last
    // caller is done.
    return i.clock;
}

void install_clock(std::shared_ptr<const Clock> clock)
{
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    // Must precede the next line, which moves from `clock`.
    i.replaced.store(clock != nullptr, std::memory_order_release);
    i.clock = clock ? std::move(clock) : std::make_shared<RealClock>();
}

std::chrono::system_clock::time_point system_now()
{
    if (!installed().replaced.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
    return current_clock()->system_now();
}

std::chrono::steady_clock::time_point steady_now()
{
    if (!installed().replaced.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
    return current_clock()->steady_now();
}

namespace {

std::time_t whole_seconds(std::chrono::system_clock::time_point moment)
{
    // Floor, so a moment just before 1970 does not round up into it.
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count());
}

std::string format_tm(const std::tm& broken_down, const char* pattern)
{
    char buffer[128];
    // strftime returns 0 when the text and its terminator exceed 128 bytes, which gives an empty
    // string.
    auto length = std::strftime(buffer, sizeof buffer, pattern, &broken_down);
    return std::string(buffer, length);
}

// "+hhmm" of the local zone at `seconds`, from the local and UTC calendar forms. strftime's %z
// cannot be trusted for it: the Windows C runtime answers the zone's name there.
std::string utc_offset(std::time_t seconds)
{
    const auto minutes_of = [](const std::tm& t) {
        // Counts the full years before this one, so the difference holds across New Year: local 1
        // January 01:00 against UTC 31 December 23:00 gives 120 minutes.
        const long long year = t.tm_year + 1900LL - 1;
        const long long days = year * 365 + year / 4 - year / 100 + year / 400 + t.tm_yday;
        return (days * 24 + t.tm_hour) * 60 + t.tm_min;
    };
    long long offset = minutes_of(local_time::local(seconds)) - minutes_of(local_time::utc(seconds));
    std::string text(1, offset < 0 ? '-' : '+');
    // The sign is already written; the digits need a non-negative value: -210 becomes "-0330".
    if (offset < 0) offset = -offset;
    const long long hours = offset / 60, minutes = offset % 60;
    text += static_cast<char>('0' + hours / 10);
    text += static_cast<char>('0' + hours % 10);
    text += static_cast<char>('0' + minutes / 10);
    text += static_cast<char>('0' + minutes % 10);
    return text;
}

}  // namespace

std::string format_local_time(std::chrono::system_clock::time_point moment, const char* pattern)
{
    std::time_t seconds = whole_seconds(moment);
    std::string wanted;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 'z') {
            wanted += utc_offset(seconds);
            ++p;
        } else if (p[0] == '%' && p[1]) {
            // Copying both characters keeps "%%z" a literal percent sign and z.
            wanted.append(p, 2);
            ++p;
        } else {
            wanted += *p;
        }
    }
    return format_tm(local_time::local(seconds), wanted.c_str());  // reads TZ afresh: tests change it
}

std::string format_utc_time(std::chrono::system_clock::time_point moment, const char* pattern)
{
    std::time_t seconds = whole_seconds(moment);
    return format_tm(local_time::utc(seconds), pattern);
}

}  // namespace tolvaskern::platform
