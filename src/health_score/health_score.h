// The header's health score out of 100: free space on a drive (40), the hibernation file (30)
// and temporary and prefetch files (30). Quick and local; it never fails.
#pragma once
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::health_score {

struct HealthScore {
    std::uint32_t score = 0;              //!< the sum of the three components, 10 to 100
    std::uint32_t disk_score = 0;         //!< 0 to 40
    std::uint32_t hibernation_score = 0;  //!< 5 to 30
    std::uint32_t junk_score = 0;         //!< 5 to 30
    double disk_free_percent = 0;         //!< 50 when the capacity query failed
    bool has_hibernation = false;
    std::uint64_t hibernation_size = 0;
    std::uint64_t junk_size = 0;          //!< including the flat recycle-bin allowance
};
json to_json(const HealthScore& score);

//! Points for the percentage of a drive's space the caller may still use.
std::uint32_t disk_score_for(double free_percent);
//! Points for a hibernation file of this size.
std::uint32_t hibernation_score_for(std::uint64_t size);
//! Points for this many bytes of temporary files.
std::uint32_t junk_score_for(std::uint64_t junk_size);

//! The score with the disk component measured on the first ASCII letter of `drive_letter`,
//! else the system drive. Hibernation and junk always concern C: and the user's folders.
HealthScore calculate_health_score(std::optional<std::string_view> drive_letter);

}  // namespace tolvaskern::health_score
