// Facts about the running process as Windows reports them: its id and its current folder.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>

namespace tolvaskern::platform {

//! GetCurrentProcessId.
std::uint32_t current_process_id();
//! GetCurrentDirectory: the profile's "current_dir" when set, else the host's working folder
//! through the drive map; 3 when it has no Windows form.
std::expected<std::string, Win32Error> current_directory();

}  // namespace tolvaskern::platform
