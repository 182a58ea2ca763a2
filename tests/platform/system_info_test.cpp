/*
 * Checks that machine facts come from the real system until a profile pins them, and that time can
 * be replaced by a manual clock. Both rely on process-wide state: a FixtureMachine or clock that
 * is installed answers the free functions called afterwards.
 */
#include "platform/clock.h"
#include "platform/system_info.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureMachine;

TEST(SystemInfo, ReadsThisMachineUnlessTheProfilePinsIt)
{
    {
        // This machine lives in its own block so that it is gone before the pinned one is
        // installed.
        FixtureMachine m;
        m.install();
        EXPECT_GE(processor_count(), 1u);
        auto memory = memory_status();
        ASSERT_TRUE(memory);
        EXPECT_GT(memory->total_physical, 0u);
        EXPECT_LE(memory->available_physical, memory->total_physical);
        EXPECT_GT(tick_count_ms(), 0u);
        if (test_support::windows_fixture()) {
            // The real machine's drives: the test program's own path.
            auto exe = current_exe_path();
            ASSERT_TRUE(exe);
            EXPECT_TRUE(exe->ends_with("\\tolvaskern_tests.exe")) << *exe;
        } else {
            EXPECT_EQ(current_exe_path().error(), win32::kPathNotFound);  // the test binary is off the fixture's drives
        }
    }
    FixtureMachine m;
    m.set("system_info", json{{"processors", 12}, {"total_memory", 1000}, {"available_memory", 250}})
        .set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
    m.install();
    EXPECT_EQ(processor_count(), 12u);
    EXPECT_EQ(memory_status()->available_physical, 250u);
    // The load is derived, not set: 1000 - 250 = 750 in use, which is 75 percent of 1000.
    EXPECT_EQ(memory_status()->memory_load, 75u);
    EXPECT_EQ(current_exe_path(), "D:\\Apps\\tolvaskern\\tolvaskern.exe");
}

TEST(Clock, ManualClockMovesOnlyWhenAdvanced)
{
    auto manual = std::make_shared<ManualClock>();
    install_clock(manual);
    auto system_before = system_now();
    auto steady_before = steady_now();
    EXPECT_EQ(system_now(), system_before);
    manual->advance(std::chrono::minutes(5));
    EXPECT_EQ(system_now() - system_before, std::chrono::minutes(5));
    EXPECT_EQ(steady_now() - steady_before, std::chrono::minutes(5));
    // A null clock brings the real one back. Without this, later tests would run on a clock that
    // stands still.
    install_clock(nullptr);
    EXPECT_GT(system_now(), system_before);  // the real clock is back (the manual one starts in 2020)
}
