// Facts about the running process as Windows reports them: its id and its current folder.
#pragma once
#include "support/os_error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

//! GetCurrentProcessId.
std::uint32_t current_process_id();
//! Whether a process with this id runs now (one we may not open counts as running): staging
//! files named after a process that no longer runs can go.
bool process_is_running(std::uint32_t process_id);
//! GetCurrentDirectory: the profile's "current_dir" when set, else the host's working folder
//! through the drive map; 3 when it has no Windows form.
std::expected<std::string, Win32Error> current_directory();

//! Replaces the process with the executable `program` in the running executable's own folder,
//! with the same arguments. Returns only when there is none or it cannot start.
void exec_sibling_program(std::string_view program, char** argv);

}  // namespace tolvaskern::platform
