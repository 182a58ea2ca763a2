/*
 * Exercises the system commands against a FixtureMachine, which supplies the registry,
 * environment, elevation state and relaunch result that they read. Some tests call the commands
 * functions directly to check plain values, while others go through call_command and check the
 * JSON answer. The relaunch tests also replace the hooks through which the process exits, so a
 * successful relaunch can be observed without ending the test run. Those hooks outlive a single
 * call, which is why the fixture resets them after each test.
 */
#include "commands/command_call.h"
#include "commands/system.h"
#include "platform/registry.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

TEST(SystemInfo, OsVersionNamesWindows11ByItsBuild)
{
    struct Case { std::string_view product, display, build; std::uint32_t ubr; std::string_view text; };
    // The build number decides the name, not the product text: 19045 stays Windows 10, while 22000
    // and 22631 turn "Windows 10 Pro" into "Windows 11 Pro". A leading plus is accepted. A build
    // that is not wholly a number ("22x") or is too large for 32 bits (99999999999) keeps the
    // product name and is printed as it stands. An empty display version leaves no double space,
    // and an empty product drops everything but "Windows".
    const Case cases[] = {
        {"Windows 10 Pro", "23H2", "22631", 4317, "Windows 11 Pro 23H2 (Build 22631.4317)"},
        {"Windows 10 Pro", "22H2", "19045", 1, "Windows 10 Pro 22H2 (Build 19045.1)"},
        {"Windows 10 Pro", "", "17763", 1, "Windows 10 Pro (Build 17763.1)"},
        {"Windows 10 Pro", "", "+22000", 0, "Windows 11 Pro (Build +22000.0)"},
        {"Windows 10 Pro", "", "22x", 0, "Windows 10 Pro (Build 22x.0)"},
        {"Windows 10 Pro", "", "99999999999", 0, "Windows 10 Pro (Build 99999999999.0)"},
        {"", "23H2", "22631", 1, "Windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(commands::format_os_version(c.product, c.display, c.build, c.ubr), c.text);
    }
}

TEST(SystemInfo, CollectsRegistryEnvironmentAndMachineFacts)
{
    FixtureMachine m;
    m.elevated(true).set("system_info", {{"processors", 8}, {"total_memory", 17179869184ull}, {"available_memory", 4294967296ull}});
    m.install();
    auto version = platform::create_key(platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                        platform::access::kKeyAllAccess);
    ASSERT_TRUE(version);
    version->set_string("ProductName", "Windows 10 Pro");
    version->set_string("DisplayVersion", "23H2");
    version->set_string("CurrentBuild", "22631");
    version->set_dword("UBR", 4317);
    auto cpu = platform::create_key(platform::Hive::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                    platform::access::kKeyAllAccess);
    ASSERT_TRUE(cpu);
    // The padding on both sides must be gone from cpu_info below.
    cpu->set_string("ProcessorNameString", "  Example CPU @ 3.00GHz  ");

    auto answer = call_command("get_system_info");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["os_name"], "Microsoft Windows");
    EXPECT_EQ(answer.value["os_version"], "Windows 11 Pro 23H2 (Build 22631.4317)");
    EXPECT_EQ(answer.value["os_arch"], "x64 (64位)");
    EXPECT_EQ(answer.value["computer_name"], "TESTPC");
    EXPECT_EQ(answer.value["user_name"], "tester");
    EXPECT_EQ(answer.value["cpu_info"], "Example CPU @ 3.00GHz");
    EXPECT_EQ(answer.value["cpu_cores"], 8);
    EXPECT_EQ(answer.value["total_memory"], 17179869184ull);
    // Pins the key order of the answer: uptime_seconds has to be the tenth key, so adding or
    // moving a field before it fails here.
    EXPECT_EQ(std::next(answer.value.begin(), 9).key(), "uptime_seconds");
}

TEST(SystemInfo, FallsBackWhenTheRegistryIsSilent)
{
    FixtureMachine m;
    // No registry key is created in this test, so the processor name has to come from the
    // environment, and the computer name, unset here, ends as the placeholder text.
    m.env("PROCESSOR_IDENTIFIER", "Intel64 Family 6").unset_env("COMPUTERNAME");
    m.install();
    auto info = commands::collect_system_info();
    EXPECT_EQ(info.os_version, "Windows");
    EXPECT_EQ(info.cpu_info, "Intel64 Family 6");
    EXPECT_EQ(info.computer_name, "未知");
}

TEST(Elevation, CheckAnswersTheTokensElevation)
{
    for (bool elevated : {true, false}) {
        FixtureMachine m;
        m.elevated(elevated).install();
        // An argument the command does not know must not make the call fail.
        auto answer = call_command("check_admin_privilege", {{"unrelated", 1}});
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, elevated);
    }
}

class RelaunchTest : public ::testing::Test {
protected:
    // The hooks hold lambdas that capture locals of the test body by reference, so they must not
    // survive it.
    void TearDown() override { commands::set_exit_hooks({}); }
    // The result stands for what ShellExecute returns, where values above 32 mean the start
    // succeeded: 42 is a started copy, 5 is access denied and 2 is a failure.
    void install(bool elevated, int result)
    {
        m.elevated(elevated).set("exe_path", "C:\\Apps\\tolvaskern.exe").set("relaunch_result", result);
        m.install();
        m.write_file("C:\\Apps\\tolvaskern.exe", "MZ");
    }
    FixtureMachine m;
};

TEST_F(RelaunchTest, ElevatedOrRefusedAnswersFalseAndFailuresAnswerTheCode)
{
    // The result 42 would count as a started copy, so the answer false shows that elevation is
    // decided first.
    install(true, 42);
    EXPECT_EQ(call_command("relaunch_as_admin").value, false);
    install(false, 5);
    EXPECT_EQ(call_command("relaunch_as_admin").value, false);
    install(false, 2);
    auto failed = call_command("relaunch_as_admin");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "请求管理员权限失败（ShellExecute 返回 2）");
}

TEST_F(RelaunchTest, StartedCopyEndsThisProcessAfterTheAnswer)
{
    install(false, 42);
    std::promise<int> exited;
    // The empty first hook leaves the way the exit is scheduled at its default; only the exit
    // itself is captured. Waiting on the future has no time limit, so an exit that never comes
    // shows up as a hang here.
    commands::set_exit_hooks({{}, [&](int code) { exited.set_value(code); }});
    auto answer = call_command("relaunch_as_admin");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, true);
    EXPECT_EQ(exited.get_future().get(), 0);
}

TEST_F(RelaunchTest, WithoutAnExitThreadItStillExitsRatherThanKeepTwoInstances)
{
    install(false, 42);
    std::atomic<int> exit_code = -1;
    // The first hook throws as std::thread does when no thread can be started. The exit must then
    // run within the call itself; starting from -1 keeps an exit with code 0 distinguishable from
    // none.
    commands::set_exit_hooks({[](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
                              [&](int code) { exit_code = code; }});
    auto started = commands::relaunch_as_admin();
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
    EXPECT_EQ(exit_code.load(), 0);  // already done when the call returns
}
