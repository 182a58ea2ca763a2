// Children a test starts itself (fork, posix_spawn) or through platform::start_process: ended
// and reaped when the guard goes, so a failed ASSERT that returns early leaves none running.
#pragma once
#include "platform/process.h"

#include <optional>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#endif

namespace tolvaskern::test_support {

#ifndef _WIN32
//! Process ids of children: each killed (SIGKILL) and reaped at the end of the scope unless the
//! test reaped it first through `wait`.
class ChildGuard {
public:
    ChildGuard() = default;
    explicit ChildGuard(pid_t pid) { add(pid); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard()
    {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) reap(pid);
    }

    void add(pid_t pid)
    {
        if (pid > 0) pids_.push_back(pid);
    }

    //! Waits for `pid` to end and answers its wait status; the guard lets it go.
    int wait(pid_t pid)
    {
        std::erase(pids_, pid);
        return reap(pid);
    }

private:
    static int reap(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    std::vector<pid_t> pids_;
};
#endif

//! A started platform::ChildProcess that is ended (with what it started) and waited for at the
//! end of the scope unless it has ended by then. Used as the child itself: `guarded->wait()`.
class GuardedChild {
public:
    explicit GuardedChild(platform::ChildProcess child) : child_(std::move(child)) {}
    GuardedChild(const GuardedChild&) = delete;
    GuardedChild& operator=(const GuardedChild&) = delete;
    ~GuardedChild()
    {
        if (child_.try_wait().value_or(std::optional<std::uint32_t>(0u))) return;
        (void)child_.kill();
        (void)child_.wait();
    }
    platform::ChildProcess* operator->() { return &child_; }
    platform::ChildProcess& operator*() { return child_; }

private:
    platform::ChildProcess child_;
};

}  // namespace tolvaskern::test_support
