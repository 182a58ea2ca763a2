// Removing the packages the user ticked: re-checked against a fresh scan, all backed up before
// the first removal, removed one by one by the driver-store tool, verified by a new listing.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

struct DriverDeleteItem {
    std::string published_name;
    bool success = false;           //!< the package is gone, after verification
    bool verified_removed = false;  //!< the verification listing no longer holds it
    std::optional<std::string> error_message;
};
json to_json(const DriverDeleteItem& item);

struct DriverDeleteResult {
    std::string backup_directory;
    std::uint64_t success_count = 0;
    std::uint64_t failed_count = 0;
    bool needs_reboot = false;
    std::vector<DriverDeleteItem> details;  //!< one per distinct accepted name, in request order
};
json to_json(const DriverDeleteResult& result);

//! The tool's text asks for a restart: "restart" or "reboot" in any ASCII case, or "重启".
bool mentions_restart(std::string_view text);

//! The whole deletion under DRIVER_CLEANUP_LOCK. Refusals and backup failures change nothing;
//! from the first removal on every problem lands in its package's detail.
std::expected<DriverDeleteResult, std::string> delete_driver_packages(const std::vector<std::string>& published_names);

}  // namespace tolvaskern::driver_cleanup
