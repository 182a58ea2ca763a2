// Shared pieces of the deep junk scan tests: an application handle that records the progress
// events (and can act on one, e.g. to cancel at a chosen stage) and a guard for the scan's
// process-wide values.
#pragma once
#include "host/app.h"
#include "scanner/junk/deep_junk.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvaskern::test_support {

class DeepEventLog {
public:
    DeepEventLog()
    {
        app.add_sink([this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            std::function<void(const json&)> hook;
            {
                std::lock_guard lock(mutex_);
                if (event != scanner::kDeepJunkProgressEvent) return {};
                events_.push_back(payload);
                hook = on_event;
            }
            if (hook) hook(payload);
            return {};
        });
    }
    //! Stages sent for one drive letter text ("D:"), or for the whole scan (""), in order.
    std::vector<std::string> stages(const std::string& drive) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e["drive_letter"] == drive) out.push_back(e["stage"].get<std::string>());
        return out;
    }
    std::vector<json> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    host::App app;
    //! Called after each progress event is recorded (from the sending thread).
    std::function<void(const json&)> on_event;

private:
    mutable std::mutex mutex_;
    std::vector<json> events_;
};

//! Cancels the running scan when an event of `stage` (for `drive`, any drive when empty) arrives.
inline std::function<void(const json&)> cancel_at(std::string stage, std::string drive = "")
{
    return [stage, drive](const json& e) {
        if (e["stage"] == stage && (drive.empty() || e["drive_letter"] == drive))
            scanner::DEEP_JUNK_SCAN_CANCELLED.store(true);
    };
}

//! Puts the deep scan's process-wide values back to their start values, before and after a test.
struct DeepFlagsReset {
    DeepFlagsReset() { reset(); }
    ~DeepFlagsReset() { reset(); }
    static void reset()
    {
        scanner::DEEP_JUNK_SCAN_CANCELLED.store(false);
        scanner::DEEP_SCAN_MAX_DEPTH.store(16);
        scanner::detail::deep_thread_start_hook = nullptr;
    }
};

}  // namespace tolvaskern::test_support
