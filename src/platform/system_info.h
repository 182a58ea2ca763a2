// Machine facts the system information queries give on Windows: processors, physical memory,
// the tick count and the running executable's path. A profile may pin the first two
// ("system_info": {"processors": 8, "total_memory": ..., "available_memory": ...}) and the
// executable's Windows path ("exe_path").
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>

namespace tolvaskern::platform {

//! Logical processors (GetSystemInfo's dwNumberOfProcessors); at least 1.
std::uint32_t processor_count();

struct MemoryStatus {
    std::uint64_t total_physical = 0;      //!< bytes installed
    std::uint64_t available_physical = 0;  //!< bytes available without swapping
    std::uint32_t memory_load = 0;         //!< percent in use, 0..100
};
//! GlobalMemoryStatusEx.
std::expected<MemoryStatus, Win32Error> memory_status();

//! Milliseconds since the system started (GetTickCount64).
std::uint64_t tick_count_ms();

//! The running executable as a Windows path: the profile's "exe_path", else the host
//! executable through the drive map; 3 when it lies outside every drive.
std::expected<std::string, Win32Error> current_exe_path();

}  // namespace tolvaskern::platform
