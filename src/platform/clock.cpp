#include "platform/clock.h"

#include <mutex>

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

}  // namespace tolvaskern::platform
