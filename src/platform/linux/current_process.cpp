/*
 * Answers questions about running processes in Windows terms and can replace this process with a
 * program from its own folder.
 */
#include "platform/current_process.h"

#include "platform/drive_map.h"
#include "platform/machine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <signal.h>  // for kill(pid, 0): does the process exist
#include <unistd.h>

namespace tolvaskern::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_running(std::uint32_t process_id)
{
    // To kill(), 0 and negative ids mean process groups; an id above INT_MAX would turn negative
    // as a pid_t.
    if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT_MAX)) return false;
    // EPERM still proves the process exists: it merely belongs to another user.
    return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

std::expected<std::string, Win32Error> current_directory()
{
    // A configured folder is returned as written, without being mapped through the drives.
    if (auto configured = profile_text("current_dir")) return *configured;
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return std::unexpected(win32_from_errno(errno));
    auto windows = to_windows_path(buffer);
    if (!windows) return std::unexpected(win32::kPathNotFound);
    return *windows;
}

// Returns only when the program could not be started.
void exec_sibling_program(std::string_view program, char** argv)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return;
    const std::string path = (self.parent_path() / program).string();
    if (::access(path.c_str(), X_OK) != 0) return;
    // execv() discards the stdio buffers with the old image, so pending output must go out first.
    std::fflush(stdout);
    ::execv(path.c_str(), argv);
}

}  // namespace tolvaskern::platform
