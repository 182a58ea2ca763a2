// The component store clean-up (normal and ResetBase) through dism.exe, one at a time, after
// ending a running analysis; progress as "system-slim:progress".
#pragma once
#include "platform/process.h"
#include "system_slim/records.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace tolvaskern::system_slim {

//! The dism.exe of the current or an abandoned clean-up; 0 = none.
extern std::atomic<std::uint32_t> WINSXS_CLEANUP_PID;

//! Both commands' body: the success sentence or the error sentence.
std::expected<std::string, std::string> run_winsxs_cleanup(const host::App& app, bool reset_base);

//! Claims the single-run guard and ends a running analysis's dism.exe.
std::expected<void, std::string> stop_running_analysis();

//! The first reader's body: drains dism's output, emitting each rising percentage.
std::string pump_cleanup_progress(platform::PipeReader pipe, const host::App& app, Instant start,
                                  const std::string& item_id);

//! Whether tasklist names the process image "dism.exe".
bool is_dism_pid(std::uint32_t pid);
//! taskkill /PID <pid> /T /F, every outcome ignored.
void kill_process_tree(std::uint32_t pid);

}  // namespace tolvaskern::system_slim
