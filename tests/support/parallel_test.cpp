/*
 * Runs the parallel loops with bodies that record their visits in atomics or under a mutex, then
 * checks the totals once the call returns. The checks rely on the loops being synchronous, because
 * the bodies capture locals by reference and those locals are read right after the call. Together
 * the tests cover the index range, the thread limit, nested and concurrent calls, exceptions and
 * the reuse of threads.
 */
#include "support/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tolvaskern;

TEST(Parallel, VisitsEveryIndexOnceWhateverTheCountGrainAndThreadLimit)
{
    struct Case {
        std::size_t count, grain, max_threads;
    };
    // A count of 0 must not call the body at all, since an empty range fails the ASSERT_LT below;
    // 7 with grain 64 covers a grain larger than the count.
    for (auto c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{1000, 1, 0}, Case{1000, 64, 0}, Case{1000, 64, 2}, Case{7, 64, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.grain << "/" << c.max_threads);
        std::vector<std::atomic<int>> seen(c.count);
        parallel::for_each_range(
            c.count, c.grain,
            [&](std::size_t begin, std::size_t end) {
                // A failed assertion leaves only this lambda, which is enough to keep a reversed
                // range from running past the end of seen.
                ASSERT_LT(begin, end);
                for (std::size_t i = begin; i != end; ++i) seen[i]++;
            },
            c.max_threads);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    }
}

TEST(Parallel, AThreadLimitOfOneKeepsTheWorkOnOneThread)
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel::for_each_index(
        200, [&](std::size_t) {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        },
        1);
    EXPECT_EQ(threads.size(), 1u);
}

TEST(Parallel, AnExceptionFromABodyReachesTheCaller)
{
    EXPECT_THROW(parallel::for_each_index(100,
                                          [](std::size_t i) {
                                              if (i == 42) throw std::runtime_error("boom");
                                          }),
                 std::runtime_error);
}

TEST(Parallel, ACallFromInsideABodyRunsToTheEnd)
{
    std::atomic<int> visits{0};
    // 16 outer bodies make 100 inner visits each, 1600 in all; an inner call that waited for
    // workers held by outer bodies would hang here.
    parallel::for_each_index(16, [&](std::size_t) {
        parallel::for_each_index(100, [&](std::size_t) { visits++; });
    });
    EXPECT_EQ(visits.load(), 1600);
}

TEST(Parallel, AnExceptionWhileOtherRangesRunReturnsOnlyAfterTheyEndAndLeavesTheWorkersUsable)
{
    std::atomic<int> running{0};
    try {
        parallel::for_each_index(64, [&](std::size_t i) {
            running++;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Lowered before the throw, so the throwing body doesn't count itself as still
            // running.
            running--;
            if (i == 3) throw std::runtime_error("range 3");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "range 3");
    }
    EXPECT_EQ(running.load(), 0);  // no body outlives the call

    std::atomic<int> visits{0};
    parallel::for_each_index(1000, [&](std::size_t) { visits++; });
    EXPECT_EQ(visits.load(), 1000);
}

TEST(Parallel, ManySmallCallsReuseAFixedSetOfThreads)
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (int call = 0; call < 300; ++call) {
        parallel::for_each_index(64, [&](std::size_t) {
            std::this_thread::yield();
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
    }
    EXPECT_LE(threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Parallel, CallsFromSeveralThreadsAtOnceEachCoverTheirOwnRange)
{
    constexpr std::size_t count = 5000;
    std::vector<std::uint64_t> sums(4);
    {
        // Leaving this scope joins the callers before sums is read; each caller writes its own
        // element, so no lock is needed.
        std::vector<std::jthread> callers;
        for (std::size_t caller = 0; caller < sums.size(); ++caller) {
            callers.emplace_back([&sums, caller] {
                for (int call = 0; call < 20; ++call) {
                    std::atomic<std::uint64_t> sum{0};
                    parallel::for_each_range(count, 16, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i != end; ++i) sum += i;
                    });
                    sums[caller] += sum.load();
                }
            });
        }
    }
    // One pass over 0 to 4999 sums to 12497500, so 20 passes give 249950000.
    for (auto sum : sums) EXPECT_EQ(sum, 20 * (count * (count - 1) / 2));
}
