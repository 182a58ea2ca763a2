// System information from the Windows calls the facility is named after. A machine profile may
// pin the figures ("system_info") and the executable's path ("exe_path") for tests.
#include "platform/system_info.h"

#include "platform/machine.h"

#include <windows.h>

#include "support/text.h"

namespace tolvaskern::platform {
namespace {

// Reports the processor count, memory, tick count and executable path, with values from the
// machine profile taking precedence over Windows where a lookup exists. The processor and memory
// queries share this helper, the path uses a text lookup of its own, and the tick count always
// comes from the system.
std::optional<std::uint64_t> pinned(const char* field) { return profile_figure("system_info", field); }

}  // namespace

std::uint32_t processor_count()
{
    // A pinned zero is ignored and the system is asked instead.
    if (auto value = pinned("processors"); value && *value > 0) return static_cast<std::uint32_t>(*value);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::expected<MemoryStatus, Win32Error> memory_status()
{
    MEMORYSTATUSEX raw{};
    // GlobalMemoryStatusEx fails unless the size is set beforehand.
    raw.dwLength = sizeof raw;
    if (!GlobalMemoryStatusEx(&raw)) return std::unexpected(static_cast<Win32Error>(GetLastError()));
    MemoryStatus status;
    status.total_physical = raw.ullTotalPhys;
    status.available_physical = raw.ullAvailPhys;
    status.memory_load = raw.dwMemoryLoad;
    auto total = pinned("total_memory");
    auto available = pinned("available_memory");
    // Either figure may be pinned alone; the other keeps its real value, and the load is
    // recomputed to match.
    if (total || available) {
        if (total) status.total_physical = *total;
        if (available) status.available_physical = *available;
        // Keeps the unsigned subtraction below from wrapping. With 8000 total and 2000 available,
        // the load is 100 - 25 = 75.
        if (status.available_physical > status.total_physical) status.available_physical = status.total_physical;
        status.memory_load = status.total_physical == 0
                                 ? 0
                                 : static_cast<std::uint32_t>(
                                       100 - status.available_physical * 100 / status.total_physical);
    }
    return status;
}

std::uint64_t tick_count_ms()
{
    return GetTickCount64();
}

std::expected<std::string, Win32Error> current_exe_path()
{
    if (auto pinned_path = profile_text("exe_path")) return *pinned_path;
    // Long paths: grow the buffer until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(static_cast<Win32Error>(GetLastError()));
        // A truncated name returns the full buffer size, so equality means retry: 260 characters,
        // then 520, and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return text::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

}  // namespace tolvaskern::platform
