// The component-store items, their caches (600 s in memory, a day on disk), the background
// analysis that refreshes them, and the module's status command.
#pragma once
#include "system_slim/records.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvaskern::system_slim {

//! A component store clean-up runs; set and cleared only by the clean-up, read here.
extern std::atomic<bool> WINSXS_CLEANUP_RUNNING;
extern std::atomic<bool> WINSXS_ANALYSIS_RUNNING;
extern std::atomic<std::uint64_t> WINSXS_ANALYSIS_GENERATION;
extern std::atomic<std::uint64_t> WINSXS_LAST_ANALYSIS_START;

//! The five items; starts at most one background analysis and never waits for one.
SystemSlimStatus get_system_slim_status(const host::App& app, bool force_refresh);

std::vector<SlimItem> build_winsxs_items(const host::App& app, bool is_admin, bool force_refresh);
//! True when an analysis runs after the call (started now or already), false while a clean-up runs.
bool spawn_winsxs_analysis(const host::App& app);
void winsxs_analysis_task(const host::App& app, std::uint64_t generation);
std::vector<SlimItem> winsxs_items_from_analysis(const WinsxsAnalyzeResult& result, bool in_progress,
                                                 bool cleanup_running, const std::optional<std::string>& error);

std::optional<WinsxsAnalyzeResult> load_winsxs_disk_cache();
void save_winsxs_disk_cache(const WinsxsAnalyzeResult& result);
void remove_winsxs_disk_cache();
void record_last_cleanup_time(std::uint64_t unix_seconds);

//! Unix seconds of the replaceable clock; 0 before 1970.
std::uint64_t unix_seconds_now();
//! Forgets the in-memory result and every flag (tests start each case from a fresh process state).
void reset_component_store_state();

}  // namespace tolvaskern::system_slim
