#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvaskern::parallel::detail {

// Workers take chunks from a shared counter until it runs out. Chunks are small enough that a
// slow item does not leave the other workers idle for long (about eight per worker).
void run_ranges(std::size_t count, std::size_t grain, std::size_t max_threads, RangeBody body, void* context)
{
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    std::size_t workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    if (max_threads != 0) workers = std::min(workers, max_threads);
    workers = std::min(workers, (count + grain - 1) / grain);
    const std::size_t chunk = std::max(grain, count / (workers * 8));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            std::size_t begin = next.fetch_add(chunk);
            if (begin >= count) return;
            try {
                body(context, begin, std::min(count, begin + chunk));
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
        work();  // the calling thread works too
    }
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace tolvaskern::parallel::detail
