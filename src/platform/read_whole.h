// The whole content of a file opened for reading, on every system.
#pragma once
#include "platform/fs.h"

#include <expected>
#include <string>

namespace tolvaskern::platform {

//! Reads `file` from its start to its end, also past the size it had when it was opened.
std::expected<std::string, Win32Error> read_whole(ReadFile& file);

}  // namespace tolvaskern::platform
