// Elevation, relaunch as administrator and system information: the command bodies other
// code and tests reach directly.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::commands {

struct SystemInfo {
    std::string os_name = "Microsoft Windows";
    std::string os_version = "Windows";
    std::string os_arch = "x64 (64位)";
    std::string computer_name;
    std::string user_name;
    std::string cpu_info;
    std::uint32_t cpu_cores = 0;
    std::uint64_t total_memory = 0;
    std::uint64_t available_memory = 0;
    std::uint64_t uptime_seconds = 0;
};
json to_json(const SystemInfo& info);

//! "Windows 10 Pro" with build 22631 reads "Windows 11 Pro 23H2 (Build 22631.4317)".
std::string format_os_version(std::string_view product, std::string_view display_version,
                              std::string_view current_build, std::uint32_t ubr);
SystemInfo collect_system_info();

//! true: an elevated copy was started and this process ends about 300 ms later.
std::expected<bool, std::string> relaunch_as_admin();
//! How the process ends after a relaunch; tests replace it so the test binary survives.
void set_exit_handler(std::function<void(int)> handler);

}  // namespace tolvaskern::commands
