// Broken-down calendar time in the process's time zone or in UTC. The C library's zone calls
// differ between systems, so each build supplies its own implementation of this seam.
#pragma once
#include <ctime>

namespace tolvaskern::local_time {

//! The moment in the local time zone, read afresh from TZ (tests change it while running).
std::tm local(std::time_t seconds);
//! The moment in UTC.
std::tm utc(std::time_t seconds);

}  // namespace tolvaskern::local_time
