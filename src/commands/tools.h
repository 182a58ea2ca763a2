// Launchers of Windows tools: Explorer, disk clean-up, the startup page, storage settings,
// opening a file for the user, and the shell's association refresh.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::commands {

//! Opens a folder in Explorer, or shows a file (or a missing path) selected in its folder.
//! The error is "无法打开文件夹: {}".
std::expected<void, std::string> open_in_explorer(std::string_view path);
//! Opens a file with its default application, without a command interpreter in between.
std::expected<void, std::string> open_file(std::string_view path);

}  // namespace tolvaskern::commands
