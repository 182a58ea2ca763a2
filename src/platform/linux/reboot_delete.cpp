#include "platform/reboot_delete.h"

#include "platform/drive_map.h"
#include "platform/linux/fs_host.h"

#include <cerrno>
#include <sys/stat.h>  // for lstat: the path itself must exist, a link counts

namespace tolvaskern::platform {

std::optional<std::string> reboot_path_open_to_others(std::string_view windows_path)
{
    auto host = to_host_path(windows_path);
    if (!host) return "the path is on no drive of this machine";
    // Every folder from the host's root down to the one holding the entry, none followed.
    std::string way = "/";
    std::size_t start = 1;
    for (;;) {
        struct stat info {};
        if (::lstat(way.c_str(), &info) != 0) return way + " cannot be looked at";
        if (S_ISLNK(info.st_mode)) return way + " is a link";
        if (!S_ISDIR(info.st_mode)) return way + " is not a folder";
        if (auto why = detail::open_to_others(info)) return way + ": " + *why;
        const auto end = host->find('/', start);
        if (end == std::string::npos) return std::nullopt;  // `way` holds the entry
        way = host->substr(0, end);
        start = end + 1;
    }
}

std::expected<void, Win32Error> schedule_delete_on_reboot(std::string_view windows_path)
{
    auto host = to_host_path(windows_path);
    if (!host) return std::unexpected(host.error());
    struct stat info {};
    if (::lstat(host->c_str(), &info) != 0)
        return std::unexpected(errno == EACCES ? win32::kAccessDenied : win32::kFileNotFound);
    auto store = machine_registry();
    if (!store) return std::unexpected(store.error());
    return append_pending_delete(**store, windows_path);
}

}  // namespace tolvaskern::platform
