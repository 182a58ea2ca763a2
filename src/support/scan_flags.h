// The process-wide cancel flags of the long scans. A cancel command stores true; the command
// that starts a scan of that kind stores false; the scans only load.
#pragma once
#include <atomic>

namespace tolvaskern::scanner {

inline std::atomic<bool> LARGE_FILE_SCAN_CANCELLED{false};
inline std::atomic<bool> DEEP_JUNK_SCAN_CANCELLED{false};
inline std::atomic<bool> DISK_GROWTH_SCAN_CANCELLED{false};
inline std::atomic<bool> HOTSPOT_SCAN_CANCELLED{false};

}  // namespace tolvaskern::scanner
