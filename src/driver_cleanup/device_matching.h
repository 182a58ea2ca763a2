// Which driver each device runs and which drivers it ranked lower, read from the driver-store
// tool's device report ("/enum-devices /drivers"); the evidence for "old_confirmed".
#pragma once
#include "platform/fs.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

//! One device of the report.
struct DeviceDriverMatch {
    std::string best_driver;                     //!< the installed (best-ranked) driver; empty when none named
    std::vector<std::string> outranked_drivers;  //!< in report order, repeats kept
};

//! Runs the device report and reads it; the report file is deleted whatever happened.
std::expected<std::vector<DeviceDriverMatch>, std::string> match_devices_to_packages();

//! Reads a device report from an open file or from memory.
std::expected<std::vector<DeviceDriverMatch>, std::string> read_device_report(platform::ReadFile& file);
std::expected<std::vector<DeviceDriverMatch>, std::string> read_device_report(std::string_view document);

}  // namespace tolvaskern::driver_cleanup
