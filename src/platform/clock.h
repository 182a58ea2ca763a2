// The clock the back end reads: system time for stamps and expiry, steady time for durations
// and throttles. Tests install a ManualClock to move time by hand.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tolvaskern::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point system_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

//! The clock in use (the real one unless a test installed another).
std::shared_ptr<const Clock> current_clock();
//! Replaces the clock; nullptr puts the real clock back.
void install_clock(std::shared_ptr<const Clock> clock);

//! The installed clock's times; while none is installed, a plain read of the system's clocks
//! (no lock: hot loops read them per item).
std::chrono::system_clock::time_point system_now();
std::chrono::steady_clock::time_point steady_now();

//! A moment as strftime text in the process's local time zone (TZ), or in UTC. Whole seconds:
//! callers that need fractions append them.
std::string format_local_time(std::chrono::system_clock::time_point moment, const char* pattern);
std::string format_utc_time(std::chrono::system_clock::time_point moment, const char* pattern);

//! A clock that moves only when told; safe to advance from one thread while others read.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{} +
                                                                       std::chrono::hours(24 * 365 * 50))
        : system_base_(start) {}
    std::chrono::system_clock::time_point system_now() const override
    {
        return system_base_ + std::chrono::nanoseconds(offset_ns_.load());
    }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        return std::chrono::steady_clock::time_point{} + std::chrono::nanoseconds(offset_ns_.load());
    }
    void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

private:
    std::chrono::system_clock::time_point system_base_;
    std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace tolvaskern::platform
