// System information from the Windows calls the facility is named after.
#include "platform/system_info.h"

#include <windows.h>

#include "support/text.h"

namespace tolvaskern::platform {

std::uint32_t processor_count()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::expected<MemoryStatus, Win32Error> memory_status()
{
    MEMORYSTATUSEX raw{};
    raw.dwLength = sizeof raw;
    if (!GlobalMemoryStatusEx(&raw)) return std::unexpected(static_cast<Win32Error>(GetLastError()));
    MemoryStatus status;
    status.total_physical = raw.ullTotalPhys;
    status.available_physical = raw.ullAvailPhys;
    status.memory_load = raw.dwMemoryLoad;
    return status;
}

std::uint64_t tick_count_ms()
{
    return GetTickCount64();
}

std::expected<std::string, Win32Error> current_exe_path()
{
    // Long paths: grow the buffer until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(static_cast<Win32Error>(GetLastError()));
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

}  // namespace tolvaskern::platform
