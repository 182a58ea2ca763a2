/*
 * Builds one snapshot of the driver store by running the listing, device matching, family grouping
 * and classification in that order, each step feeding the next. The counts are taken from the
 * classified packages, and to_json turns the finished result into the object that is handed on.
 * Only a failed listing stops the scan; failed device matching just leaves it with less evidence.
 */
#include "driver_cleanup/scan.h"

#include "driver_cleanup/pnputil.h"
#include "platform/security.h"
#include "support/log.h"

namespace tolvaskern::driver_cleanup {

json to_json(const DriverScanResult& result)
{
    json out = json::object();
    out["is_admin"] = result.is_admin;
    json packages = json::array();
    for (const auto& package : result.packages) packages.push_back(to_json(package));
    out["packages"] = std::move(packages);
    out["total_count"] = result.total_count;
    out["candidate_count"] = result.candidate_count;
    out["high_confidence_count"] = result.high_confidence_count;
    out["device_match_data_available"] = result.device_match_data_available;
    return out;
}

std::expected<DriverScanResult, std::string> scan_driver_packages()
{
    auto listed = enumerate_driver_packages();
    if (!listed) return std::unexpected(listed.error());

    DriverScanResult result;
    // Stays empty when matching fails, so both count maps are then built from no devices while
    // classification still runs.
    std::vector<DeviceDriverMatch> devices;
    if (auto matched = match_devices_to_packages()) {
        devices = std::move(*matched);
        result.device_match_data_available = true;
    } else {
        LOG_WARN(kLogTarget, "读取设备驱动匹配关系失败，将使用保守基础判定: {}", matched.error());
    }

    CountMap best_ranked, outranked;
    count_device_drivers(devices, best_ranked, outranked);
    const auto families = collect_family_versions(*listed);
    result.packages = classify_driver_packages(*listed, families, best_ranked, outranked);

    result.total_count = result.packages.size();
    // Counted after classification, because actionable and status are read from the classified
    // packages. One package can raise both counts.
    for (const auto& package : result.packages) {
        result.candidate_count += package.actionable ? 1 : 0;
        result.high_confidence_count += package.status == "old_confirmed" ? 1 : 0;
    }
    result.is_admin = platform::is_process_elevated();
    return result;
}

}  // namespace tolvaskern::driver_cleanup
