#include "support/tasks.h"

#include "support/log.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace tolvaskern::tasks {
namespace {

constexpr const char* kTarget = "tolvaskern_lib::runtime";

// Runs one job so that nothing escapes the thread.
void run_guarded(std::function<void()>& job)
{
    try {
        job();
    } catch (...) {
        LOG_ERROR(kTarget, "任务异常退出: {}", detail::current_exception_text());
    }
}

// Fixed-size pool; lives for the whole process (never destroyed, so detached workers
// never see it torn down at exit).
class FixedPool {
public:
    explicit FixedPool(std::size_t size) : size_(size)
    {
        for (std::size_t i = 0; i < size; ++i) std::thread([this] { work(); }).detach();
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    std::size_t size() const { return size_; }

private:
    void work()
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            run_guarded(job);
        }
    }

    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

// Elastic pool: a job goes to an idle thread, or a new thread when none is idle; threads
// idle for longer than kKeepAlive end. Up to kMaxThreads run at once, the rest queue.
class ElasticPool {
public:
    void submit(std::function<void()> job)
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ >= queue_.size() || threads_ >= kMaxThreads) {
            ready_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    static constexpr std::size_t kMaxThreads = 512;
    static constexpr auto kKeepAlive = std::chrono::seconds(10);

    void work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                bool woke = ready_.wait_for(lock, kKeepAlive, [&] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(job);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

FixedPool& fixed_pool()
{
    static auto* pool = new FixedPool(std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency()));
    return *pool;
}

ElasticPool& elastic_pool()
{
    static auto* pool = new ElasticPool();
    return *pool;
}

}  // namespace

void spawn(std::function<void()> fn)
{
    fixed_pool().submit(std::move(fn));
}

std::size_t fixed_pool_size()
{
    return fixed_pool().size();
}

namespace detail {

void submit_blocking(std::function<void()> fn)
{
    elastic_pool().submit(std::move(fn));
}

std::string current_exception_text()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail
}  // namespace tolvaskern::tasks
