// Actions handed to Windows: hibernation off and on through powercfg.exe (verified before the
// answer), a rebuild of the Windows Search catalog, and the virtual memory settings dialog.
#pragma once
#include "system_slim/records.h"

#include <expected>
#include <string>

namespace tolvaskern::system_slim {

//! disable_hibernation (enable false) and enable_hibernation (enable true).
std::expected<std::string, std::string> run_hibernation_toggle(const host::App& app, bool enable);
//! Up to the configured number of checks that hibernation is off and its file gone.
bool wait_hibernation_released();

//! Asks Windows Search to rebuild "SystemIndex"; refused while it recovers or crawls fully.
std::expected<std::string, std::string> rebuild_search_index();

//! Starts SystemPropertiesAdvanced.exe without waiting for it.
std::expected<void, std::string> open_virtual_memory_settings();

}  // namespace tolvaskern::system_slim
