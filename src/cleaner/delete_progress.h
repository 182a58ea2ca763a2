// Progress of an enhanced delete run as the junk cleaner's view receives it: the event
// "junk-clean:delete-progress", "preparing" once, then throttled "cleaning" reports.
#pragma once
#include "cleaner/enhanced_delete.h"
#include "support/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tolvaskern::cleaner {

inline constexpr const char* kDeleteProgressEvent = "junk-clean:delete-progress";

struct DeleteProgress {
    std::string phase;  //!< "preparing" or "cleaning"
    std::uint64_t processed_count = 0;
    std::uint64_t total_count = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    std::uint64_t reboot_pending_count = 0;
    std::uint64_t freed_physical_size = 0;
    std::uint64_t elapsed_ms = 0;
};
json to_json(const DeleteProgress& progress);

//! Delivers one event; a failure is logged and otherwise ignored.
using ProgressEmitter = std::function<std::expected<void, std::string>(const std::string& event, const json& payload)>;

void emit_delete_progress(const ProgressEmitter& emit, const DeleteProgress& progress);
void emit_delete_preparing(const ProgressEmitter& emit, std::uint64_t total);

//! The observer of one run: an opening "cleaning" report at 0, then a report for the first path,
//! every 500th after it, the last, and the first after 500 ms without one. Other reports cost
//! one clock reading.
DeleteObserver delete_progress_observer(ProgressEmitter emit);

}  // namespace tolvaskern::cleaner
