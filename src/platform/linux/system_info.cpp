/*
 * Answers how many processors and how much memory the machine has, how long it has been up and
 * where the running executable lies. Values pinned in the machine profile come before what the
 * kernel reports, except for the tick count, which is read straight from the clock. Each function
 * works alone and keeps nothing between calls.
 */
#include "platform/system_info.h"

#include "platform/drive_map.h"
#include "platform/machine.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace tolvaskern::platform {
namespace {

std::optional<std::uint64_t> pinned(const char* field) { return profile_figure("system_info", field); }

// A "Name:   123 kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfo_field(const char* text, const char* name)
{
    const char* at = std::strstr(text, name);
    if (!at) return std::nullopt;
    unsigned long long kib = 0;
    // The format skips the blanks after the name, so "MemTotal:   2 kB" reads 2 and returns 2048;
    // a missing name or number gives no value.
    if (std::sscanf(at + std::strlen(name), " %llu", &kib) != 1) return std::nullopt;
    return static_cast<std::uint64_t>(kib) * 1024;
}

}  // namespace

std::uint32_t processor_count()
{
    // A pinned zero is ignored, so callers can divide by the result.
    if (auto value = pinned("processors"); value && *value > 0) return static_cast<std::uint32_t>(*value);
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

std::expected<MemoryStatus, Win32Error> memory_status()
{
    MemoryStatus status;
    auto total = pinned("total_memory");
    auto available = pinned("available_memory");
    if (!total || !available) {
        std::FILE* f = std::fopen("/proc/meminfo", "r");
        if (!f) return std::unexpected(win32::kNotSupported);
        char text[8192];
        std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        if (!total) total = meminfo_field(text, "MemTotal:");
        if (!available) available = meminfo_field(text, "MemAvailable:");
        if (!available) available = meminfo_field(text, "MemFree:");  // kernels before 3.14
    }
    if (!total || !available) return std::unexpected(win32::kNotSupported);
    status.total_physical = *total;
    // Pinned and measured figures can be mixed, so available is capped at total; otherwise the
    // unsigned subtraction below could wrap. With 16 GiB in total and 4 available the load is 100
    // - 25 = 75.
    status.available_physical = std::min(*available, *total);
    status.memory_load = status.total_physical
                             ? static_cast<std::uint32_t>(100 - status.available_physical * 100 / status.total_physical)
                             : 0;
    return status;
}

std::uint64_t tick_count_ms()
{
    struct timespec ts {};
    // CLOCK_BOOTTIME keeps counting through suspend, as the tick count does.
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::expected<std::string, Win32Error> current_exe_path()
{
    if (auto pinned_path = profile_text("exe_path")) return *pinned_path;
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::unexpected(win32::kFileNotFound);
    auto windows = to_windows_path(std::string(buffer, static_cast<std::size_t>(n)));
    if (!windows) return std::unexpected(win32::kPathNotFound);
    return *windows;
}

}  // namespace tolvaskern::platform
