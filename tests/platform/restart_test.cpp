#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kReportVariable = "TOLVASKERN_TEST_RESTART_REPORT";

std::string read_all(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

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

}  // namespace
