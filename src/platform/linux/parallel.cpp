/*
 * Splits an index range into chunks and hands each one to a caller-supplied callback through
 * oneTBB, in the current arena or in a temporary one capped at a requested thread count.
 */
#include "support/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tolvaskern::parallel {

std::size_t core_count()
{
    // oneTBB sizes its own pool by the process's affinity mask.
    const int cores = tbb::info::default_concurrency();
    return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

namespace detail {

void run_ranges(std::size_t count, std::size_t grain, std::size_t max_threads, RangeBody body, void* context)
{
    auto run = [&] {
        // A blocked_range needs a grain of at least 1, so 0 becomes 1.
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

}  // namespace detail
}  // namespace tolvaskern::parallel
