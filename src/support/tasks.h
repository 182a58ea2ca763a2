// The task runtime: a fixed pool for asynchronous command tasks and an elastic pool for
// blocking work. No exception leaves a worker thread: a throwing task becomes a value.
#pragma once
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvaskern::tasks {

//! Runs fn on the fixed pool and forgets it. An exception inside it is logged at error level.
//! The pool is larger than the core count because command tasks block while they await
//! their blocking work; a few long scans must not starve short commands.
void spawn(std::function<void()> fn);

//! Number of threads in the fixed pool.
std::size_t fixed_pool_size();

namespace detail {
//! Runs fn on the elastic pool: an idle thread takes it, or a new thread is started.
void submit_blocking(std::function<void()> fn);
//! The text of the exception being handled (what() or a fixed phrase).
std::string current_exception_text();

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<T, std::string>> outcome;
};
}  // namespace detail

//! The result of blocking work. The error side is the "task failed" outcome: the work threw,
//! and the text is what it threw. A body's own error stays inside T.
template <typename T>
class BlockingTask {
public:
    explicit BlockingTask(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    //! Waits for the outcome and takes it; call once.
    std::expected<T, std::string> wait()
    {
        std::unique_lock lock(shared_->mutex);
        shared_->done.wait(lock, [&] { return shared_->outcome.has_value(); });
        return std::move(*shared_->outcome);
    }

    //! Waits at most `timeout`; nullopt when the work is still running (it keeps running).
    template <typename Rep, typename Period>
    std::optional<std::expected<T, std::string>> wait_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->done.wait_for(lock, timeout, [&] { return shared_->outcome.has_value(); }))
            return std::nullopt;
        return std::move(*shared_->outcome);
    }

private:
    std::shared_ptr<detail::Shared<T>> shared_;
};

//! Starts fn on the elastic blocking pool. A void fn gives BlockingTask<std::monostate>.
template <typename Fn>
auto start_blocking(Fn fn)
{
    using Result = std::invoke_result_t<Fn&>;
    using T = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    auto shared = std::make_shared<detail::Shared<T>>();
    detail::submit_blocking([shared, fn = std::move(fn)]() mutable {
        std::expected<T, std::string> outcome = std::unexpected(std::string());
        try {
            if constexpr (std::is_void_v<Result>) {
                fn();
                outcome = T{};
            } else {
                outcome = fn();
            }
        } catch (...) {
            outcome = std::unexpected(detail::current_exception_text());
        }
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
        shared->done.notify_all();
    });
    return BlockingTask<T>(std::move(shared));
}

//! Runs fn on the elastic blocking pool and waits for it: its value, or the "task failed"
//! outcome carrying the text of what it threw.
template <typename Fn>
auto run_blocking(Fn fn)
{
    return start_blocking(std::move(fn)).wait();
}

}  // namespace tolvaskern::tasks
