// A process other than this one that runs now, for tests of what a running process's files keep.
#pragma once
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace tolvaskern::test_support {

//! Some other process that runs now (0 when none is found). No process id is the same on every
//! Windows (Wine has no System process 4), so there it is looked up; on Linux it is init.
inline std::uint32_t another_running_process()
{
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::uint32_t found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID != 0 && entry.th32ProcessID != GetCurrentProcessId()) found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
#else
    return 1;
#endif
}

//! A process id above any in use.
inline constexpr std::uint32_t kProcessThatNoLongerRuns = 2000000000;

}  // namespace tolvaskern::test_support
