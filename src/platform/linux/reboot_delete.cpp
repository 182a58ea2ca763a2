#include "platform/reboot_delete.h"

#include "platform/drive_map.h"

#include <cerrno>
#include <sys/stat.h>  // for lstat: the path itself must exist, a link counts

namespace tolvaskern::platform {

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
