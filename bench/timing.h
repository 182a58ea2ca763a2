// Wall-clock timing shared by the benchmarks that compare us with outside tools.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>

namespace tolvaskern::bench {

//! The best of `runs` wall-clock times of work, in seconds: the least disturbed run.
inline double seconds_of(const std::function<void()>& work, int runs = 3)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace tolvaskern::bench
