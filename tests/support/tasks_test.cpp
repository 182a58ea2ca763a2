/*
 * Exercises blocking work, whose value or failure text comes back to the waiter, and spawned work,
 * which has no handle here and whose exception is looked for in the log. Promises and a latch fix
 * the order of events, so the outcome doesn't hang on how fast threads start.
 */
#include "support/tasks.h"

#include "support/log.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>

using namespace tolvaskern;
using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkAnswersItsValueOrTheFailureText)
{
    EXPECT_EQ(tasks::run_blocking([] { return 42; }), 42);

    auto failed = tasks::run_blocking([]() -> int { throw std::runtime_error("磁盘读取中断"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "磁盘读取中断");

    // A thrown int carries no what() text, so a fixed text is expected.
    auto odd = tasks::run_blocking([]() -> int { throw 7; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "unknown exception");

    // A body's own error stays inside the value, distinct from a failed task.
    auto body_error = tasks::run_blocking([]() -> std::expected<int, std::string> { return std::unexpected("无效"); });
    ASSERT_TRUE(body_error);
    EXPECT_EQ(body_error->error(), "无效");

    EXPECT_TRUE(tasks::run_blocking([] {}));
}

TEST(Runtime, TimedWaitReturnsNothingWhileWorkRunsThenTheOutcome)
{
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto task = tasks::start_blocking([gate] {
        gate.wait();
        return std::string("done");
    });
    // The gate is still closed, so the empty answer means the wait timed out.
    EXPECT_FALSE(task.wait_for(1ms).has_value());
    release.set_value();
    auto outcome = task.wait_for(60s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(**outcome, "done");
}

TEST(Runtime, BlockingPoolGrowsSoWorkWaitingOnOtherWorkCompletes)
{
    // More simultaneous blockers than cores: each waits until all have started.
    constexpr int kCount = 64;
    // The latch opens only at the 64th arrival, so a pool capped below that would leave its tasks
    // blocked and the waits below would never return.
    std::latch all_started(kCount);
    std::vector<tasks::BlockingTask<int>> running;
    for (int i = 0; i < kCount; ++i)
        running.push_back(tasks::start_blocking([&all_started, i] {
            all_started.arrive_and_wait();
            return i;
        }));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(running[i].wait(), i);
}

TEST(Runtime, SpawnedTaskThatThrowsIsLoggedAndTheThreadLivesOn)
{
    log::set_filter("");
    log::Capture capture;
    std::promise<void> after;
    tasks::spawn([] { throw std::runtime_error("boom"); });
    for (std::size_t i = 0; i < tasks::fixed_pool_size(); ++i) tasks::spawn([] {});
    tasks::spawn([&after] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(60s), std::future_status::ready);
    // The throwing task ran before the last one on some worker; its record is there.
    for (int i = 0; i < 600 && !capture.contains("boom"); ++i) std::this_thread::sleep_for(10ms);
    // The last task can finish while another worker is still logging the throw, hence the polling
    // above, 600 times 10 ms at most.
    EXPECT_TRUE(capture.contains("boom"));
}
