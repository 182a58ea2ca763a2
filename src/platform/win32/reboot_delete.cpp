// Delete-on-reboot through MoveFileEx, which records the request where Windows looks for it.
#include "platform/reboot_delete.h"

#include "platform/win32/file_api.h"

namespace tolvaskern::platform {

std::expected<void, Win32Error> schedule_delete_on_reboot(std::string_view windows_path)
{
    using namespace win32_detail;
    const std::wstring path = long_path(windows_path);
    // The path itself must exist; a link counts, whatever it points at.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const Win32Error error = last_error();
        return std::unexpected(error == win32::kAccessDenied ? win32::kAccessDenied : win32::kFileNotFound);
    }
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return std::unexpected(last_error());
    return {};
}

}  // namespace tolvaskern::platform
