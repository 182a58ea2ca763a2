// How sure the program is that a listed package is old: the status of each package from the
// device ranking, the running devices the listing counted and the versions of its family.
#pragma once
#include "driver_cleanup/device_matching.h"
#include "driver_cleanup/enumeration.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvaskern::driver_cleanup {

//! One package of the driver store as the scan answers it (keys in wire order).
struct DriverPackage {
    std::string published_name;
    std::string original_name;
    std::string provider_name;
    std::string class_name;
    std::string driver_version;
    std::string family_id;
    std::string signer_name;
    std::string driver_store_path;  //!< empty when the listing gave no package id
    std::uint64_t device_count = 0;
    std::uint64_t active_device_count = 0;
    std::uint64_t installed_device_count = 0;  //!< devices whose best-ranked driver it is
    std::uint64_t outranked_device_count = 0;  //!< entries that rank it lower on a device
    std::uint64_t file_count = 0;
    std::uint64_t total_size = 0;
    std::string status;  //!< old_confirmed, in_use, unknown, recommended, no_newer_version
    bool actionable = false;  //!< false only for in_use
    std::string reason;
};
json to_json(const DriverPackage& package);

using DriverVersion = std::vector<std::uint64_t>;
using CountMap = std::unordered_map<std::string, std::uint64_t>;
using FamilyVersions = std::unordered_map<std::string, std::vector<DriverVersion>>;

//! "oem", one or more ASCII digits, ".inf", after trimming and lowering ASCII letters.
bool is_oem_inf_name(std::string_view name);
//! The dot-separated numbers of the text's last word; none when that word is not such a version.
std::optional<DriverVersion> parse_driver_version(std::string_view text);
//! Part by part, the shorter padded with zeros: negative, zero or positive.
int compare_driver_versions(const DriverVersion& a, const DriverVersion& b);

//! <SystemRoot>\System32\DriverStore\FileRepository\<id>; empty for an empty id.
std::string driver_store_path_for(std::string_view driver_package_id);
//! Bytes of the regular files below the path (links not followed); 0 when nothing can be read.
std::uint64_t driver_store_folder_size(std::string_view path);

//! Devices per best-ranked driver and entries per outranked driver, keyed by lowered OEM names.
void count_device_drivers(const std::vector<DeviceDriverMatch>& devices, CountMap& best_ranked, CountMap& outranked);
//! Versions of each family (lowered id) in listing order.
FamilyVersions collect_family_versions(const std::vector<EnumeratedDriverPackage>& packages);

//! One DriverPackage per listed package, in the same order. Never fails.
std::vector<DriverPackage> classify_driver_packages(const std::vector<EnumeratedDriverPackage>& packages,
                                                    const FamilyVersions& family_versions,
                                                    const CountMap& best_ranked_counts, const CountMap& outranked_counts);

}  // namespace tolvaskern::driver_cleanup
