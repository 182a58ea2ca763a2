#include "platform/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include "platform/win32/win_text.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr const char* kReportVariable = "TOLVASKERN_TEST_RESTART_REPORT";

std::string read_all(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32

// Set in the copy that restarts itself; the restarted copy no longer has it.
constexpr const wchar_t* kStageVariable = L"TOLVASKERN_TEST_RESTART_STAGE";

std::string started_as()
{
    wchar_t module[32768];
    const DWORD length = GetModuleFileNameW(nullptr, module, 32768);
    return tolvaskern::platform::win::narrow(std::wstring(module, length)) + '\n' +
           tolvaskern::platform::win::narrow(GetCommandLineW());
}

TEST(RestartCurrentProcess, RunsTheSameExecutableAgainWithTheSameArguments)
{
    // A copy of this program, started as this one was, restarts itself; the restarted copy runs
    // this test again and only reports how it was started.
    if (const char* report = std::getenv(kReportVariable)) {
        if (GetEnvironmentVariableW(kStageVariable, nullptr, 0) > 0) {
            SetEnvironmentVariableW(kStageVariable, nullptr);
            auto error = tolvaskern::platform::restart_current_process();
            std::_Exit(100 + static_cast<int>(error % 100));
        }
        std::ofstream(std::string(report) + ".tmp", std::ios::binary) << started_as();
        std::rename((std::string(report) + ".tmp").c_str(), report);
        std::_Exit(0);
    }
    const std::string report = testing::TempDir() + "restart-report-" + std::to_string(GetCurrentProcessId());
    wchar_t module[32768];
    const DWORD length = GetModuleFileNameW(nullptr, module, 32768);
    ASSERT_GT(length, 0u);
    std::wstring command_line = GetCommandLineW();
    SetEnvironmentVariableW(tolvaskern::platform::win::wide(kReportVariable).c_str(),
                            tolvaskern::platform::win::wide(report).c_str());
    SetEnvironmentVariableW(kStageVariable, L"restart");
    SetEnvironmentVariableW(L"GTEST_FILTER", L"RestartCurrentProcess.*");  // when started without a filter
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE quiet = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = quiet;
    startup.hStdOutput = quiet;
    startup.hStdError = quiet;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(module, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    const DWORD start_error = started ? 0 : GetLastError();  // before the calls below can change it
    SetEnvironmentVariableW(tolvaskern::platform::win::wide(kReportVariable).c_str(), nullptr);
    SetEnvironmentVariableW(kStageVariable, nullptr);
    SetEnvironmentVariableW(L"GTEST_FILTER", nullptr);
    CloseHandle(quiet);
    ASSERT_TRUE(started) << "error " << start_error;
    CloseHandle(info.hThread);
    // The copy ends once it has started its successor.
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);
    for (int attempt = 0; attempt < 600 && !std::filesystem::exists(report); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_all(report), started_as());
    std::filesystem::remove(report);
}

#else

// What a process was started as: its executable and its whole command line.
std::string started_as()
{
    return std::filesystem::read_symlink("/proc/self/exe").string() + '\n' + read_all("/proc/self/cmdline");
}

TEST(RestartCurrentProcess, RunsTheSameExecutableAgainWithTheSameArguments)
{
    // The restarted copy runs this test again and only reports how it was started.
    if (const char* report = std::getenv(kReportVariable)) {
        std::ofstream(report, std::ios::binary) << started_as();
        std::_Exit(0);
    }
    const std::string report = testing::TempDir() + "restart-report-" + std::to_string(::getpid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kReportVariable, report.c_str(), 1);
        ::setenv("GTEST_FILTER", "RestartCurrentProcess.*", 1);  // when started without a filter
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        auto error = tolvaskern::platform::restart_current_process();
        std::_Exit(100 + static_cast<int>(error % 100));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(report), started_as());
    std::filesystem::remove(report);
}

#endif

}  // namespace
