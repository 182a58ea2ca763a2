#include "platform/clock.h"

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
};

Installed& installed()
{
    static Installed i;
    return i;
}

}  // namespace

std::shared_ptr<const Clock> current_clock()
{
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    return i.clock;
}

void install_clock(std::shared_ptr<const Clock> clock)
{
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.clock = clock ? std::move(clock) : std::make_shared<RealClock>();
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
    auto length = std::strftime(buffer, sizeof buffer, pattern, &broken_down);
    return std::string(buffer, length);
}

}  // namespace

std::string format_local_time(std::chrono::system_clock::time_point moment, const char* pattern)
{
    std::time_t seconds = whole_seconds(moment);
    return format_tm(local_time::local(seconds), pattern);  // reads TZ afresh: tests change it
}

std::string format_utc_time(std::chrono::system_clock::time_point moment, const char* pattern)
{
    std::time_t seconds = whole_seconds(moment);
    return format_tm(local_time::utc(seconds), pattern);
}

}  // namespace tolvaskern::platform
