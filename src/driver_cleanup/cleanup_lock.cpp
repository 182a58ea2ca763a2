/*
 * Serialises driver-store work on one process-wide mutex and keeps a sticky flag that makes later
 * calls fail once a call has thrown.
 */
#include "driver_cleanup/cleanup_lock.h"

#include <atomic>
#include <mutex>

namespace tolvaskern::driver_cleanup {

namespace {

std::mutex& cleanup_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<bool> poisoned{false};

}  // namespace

std::expected<void, std::string> with_driver_cleanup_lock(const std::function<std::expected<void, std::string>()>& work)
{
    // The mutex is not recursive: `work` must not take this lock again on its thread.
    std::lock_guard lock(cleanup_mutex());
    if (poisoned.load()) return std::unexpected(kPoisonedLockSentence);
    try {
        return work();
    } catch (...) {
        poisoned.store(true);
        throw;
    }
}

void reset_driver_cleanup_lock_for_tests()
{
    poisoned.store(false);
}

}  // namespace tolvaskern::driver_cleanup
