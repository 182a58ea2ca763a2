// Handing a folder, a file, a link or a settings page to explorer.exe: the one place its command
// line is written.
//
// Explorer does not read its command line by the C runtime's rules. A comma separates its switches
// ("/select,", "/root,") from each other and from the objects they name, a double quote groups and
// is never escaped, a backslash is an ordinary character. Unquoted, "https://x/,C:\a.exe" is two
// objects, and the second one is opened. So every target goes in double quotes, and a target that
// even quoted would be read as something else (one holding a double quote, which would end the
// group, or one starting with "/", a switch) is refused rather than changed.
#pragma once
#include "support/os_error.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern {
namespace win32 {
//! ERROR_BAD_ARGUMENTS: what a target explorer.exe would misread is refused with.
inline constexpr Win32Error kBadArguments = 160;
}  // namespace win32

namespace platform {

//! What explorer.exe is asked to do with its target.
enum class ExplorerView {
    Open,    //!< open the object: a folder, a file, a link, "shell:..." or "ms-settings:..."
    Select,  //!< show the folder the object is in, with the object selected ("/select,")
};

//! The command line explorer.exe gets after its own name: `"<target>"`, or `/select,"<target>"`.
//! 160 for a target it would read as more than one object or as a switch: one that holds a double
//! quote or a NUL, or starts with "/".
std::expected<std::string, Win32Error> explorer_command_line(ExplorerView view, std::string_view target);

//! Starts explorer.exe (found as process.h finds tools) with that command line as it is, without
//! creation flags and without waiting for it. A refused target starts nothing and is logged.
std::expected<void, Win32Error> launch_explorer(ExplorerView view, std::string_view target);

//! The sentence for a failure to show something: a target explorer.exe would misread is said to be
//! refused, any other code as describe_os_error() words it.
std::string describe_show_failure(Win32Error code);

}  // namespace platform
}  // namespace tolvaskern
