// The Windows pool's threads outlive every call and are never joined: a program that used them
// must still exit promptly, under Wine as on Windows.
#include "support/parallel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

namespace tolvaskern {
namespace {

TEST(Win32ParallelPool, AProgramThatUsedThePoolExitsPromptly)
{
    std::atomic<int> visits{0};
    parallel::for_each_index(100, [&](std::size_t) { visits++; });  // this process's pool runs too
    ASSERT_EQ(visits.load(), 100);

    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The child runs a few pool calls and returns from main with the pool's threads idle.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Parallel.ManySmallCallsReuseAFixedSetOfThreads";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup, &child);
    const DWORD start_error = started ? 0 : GetLastError();  // before CloseHandle can change it
    CloseHandle(nul);
    ASSERT_TRUE(started) << "error " << start_error;
    DWORD waited = WaitForSingleObject(child.hProcess, 60'000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child still runs a minute later";
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace tolvaskern
