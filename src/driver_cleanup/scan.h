// The scan the driver view shows and the deletion repeats: listing, device matching,
// classification and counts, with the process's elevation.
#pragma once
#include "driver_cleanup/package_status.h"
#include "support/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tolvaskern::driver_cleanup {

struct DriverScanResult {
    bool is_admin = false;
    std::vector<DriverPackage> packages;  //!< the tool's order, nothing filtered
    std::uint64_t total_count = 0;
    std::uint64_t candidate_count = 0;        //!< actionable packages
    std::uint64_t high_confidence_count = 0;  //!< status "old_confirmed"
    bool device_match_data_available = false;  //!< false: nothing could be confirmed as outranked
};
json to_json(const DriverScanResult& result);

//! Lists, matches and classifies; fails only with the listing's sentence. Takes no lock.
std::expected<DriverScanResult, std::string> scan_driver_packages();

}  // namespace tolvaskern::driver_cleanup
