#include "support/parallel.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolvaskern::parallel::detail {
namespace {

// One run_ranges call. It lives on the caller's stack; pool threads join it while it has work
// and free seats, and the caller returns only after every one that joined has left.
struct Job {
    std::size_t count = 0;
    std::size_t chunk = 1;
    RangeBody body = nullptr;
    void* context = nullptr;
    std::size_t seats = 0;   // pool threads allowed besides the caller
    std::size_t joined = 0;  // pool threads inside; guarded by the pool's mutex
    std::condition_variable left;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr first_error;

    bool has_work() const { return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count; }

    // Takes chunks from the shared counter until it runs out. Chunks are small enough that a
    // slow item does not leave the other threads idle for long (about eight per thread).
    void work()
    {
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
    }
};

// Threads started once, on first use, one fewer than the cores since each caller works too.
// They wait blocked for jobs. The pool is never destroyed: its threads are detached and end
// with the process, so nothing at exit waits on them.
class Pool {
public:
    static Pool& instance()
    {
        static Pool* pool = new Pool;
        return *pool;
    }

    void run(Job& job)
    {
        if (job.seats != 0 && threads_ != 0) {
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(&job);
            }
            ready_.notify_all();
        }
        job.work();
        if (job.seats != 0 && threads_ != 0) {
            std::unique_lock lock(mutex_);
            std::erase(jobs_, &job);  // no thread joins it from here on
            job.left.wait(lock, [&] { return job.joined == 0; });
        }
    }

private:
    Pool()
    {
        const std::size_t wanted = std::max<std::size_t>(std::thread::hardware_concurrency(), 1) - 1;
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (const std::system_error&) {
                break;  // fewer threads; callers still do all the work themselves if need be
            }
            ++threads_;
        }
    }

    Job* pick()
    {
        for (Job* job : jobs_)
            if (job->joined < job->seats && job->has_work()) return job;
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            ready_.wait(lock, [&] { return (job = pick()) != nullptr; });
            ++job->joined;
            lock.unlock();
            job->work();
            lock.lock();
            // Notified under the lock: the caller cannot return and free the job before.
            if (--job->joined == 0) job->left.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job*> jobs_;
    std::size_t threads_ = 0;
};

}  // namespace

// A call from inside a body (a nested call) is a job like any other: its caller works on it and
// idle pool threads may help, so it never waits on a thread that is waiting on it.
void run_ranges(std::size_t count, std::size_t grain, std::size_t max_threads, RangeBody body, void* context)
{
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    std::size_t workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    if (max_threads != 0) workers = std::min(workers, max_threads);
    workers = std::min(workers, (count + grain - 1) / grain);

    Job job;
    job.count = count;
    job.chunk = std::max(grain, count / (workers * 8));
    job.body = body;
    job.context = context;
    job.seats = workers - 1;
    if (job.seats == 0) {
        job.work();
    } else {
        Pool::instance().run(job);
    }
    if (job.first_error) std::rethrow_exception(job.first_error);
}

}  // namespace tolvaskern::parallel::detail

namespace tolvaskern::parallel {

std::size_t core_count()
{
    // The processors the process's affinity mask allows (those of its processor group).
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace tolvaskern::parallel
