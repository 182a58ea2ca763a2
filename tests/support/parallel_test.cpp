#include "support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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
    for (auto c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{1000, 1, 0}, Case{1000, 64, 0}, Case{1000, 64, 2}, Case{7, 64, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.grain << "/" << c.max_threads);
        std::vector<std::atomic<int>> seen(c.count);
        parallel::for_each_range(
            c.count, c.grain,
            [&](std::size_t begin, std::size_t end) {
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
