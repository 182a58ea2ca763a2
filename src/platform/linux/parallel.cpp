#include "support/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tolvaskern::parallel::detail {

void run_ranges(std::size_t count, std::size_t grain, std::size_t max_threads, RangeBody body, void* context)
{
    auto run = [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain == 0 ? 1 : grain),
                          [&](const tbb::blocked_range<std::size_t>& range) { body(context, range.begin(), range.end()); });
    };
    if (max_threads == 0) {
        run();
        return;
    }
    tbb::task_arena arena(static_cast<int>(max_threads));
    arena.execute(run);
}

}  // namespace tolvaskern::parallel::detail
