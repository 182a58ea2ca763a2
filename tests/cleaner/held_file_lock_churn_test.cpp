// A file another process holds is never deleted while other processes take and drop locks:
// the system's lock list changes under any reading of it (Linux only: flock stands in for a
// file opened without delete sharing).
#include "cleaner/enhanced_delete.h"
#include "platform/fs.h"
#include "support/child_guard.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tolvaskern::cleaner {
namespace {

using test_support::ChildGuard;
using test_support::FixtureMachine;
using Kind = DeleteFailureReason::Kind;

// Only calls safe after fork() in a threaded program below: the paths are made before it.

//! Another process holds `path` with an exclusive flock until it is killed; returns once it does.
void hold_in_another_process(ChildGuard& children, const std::string& path)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        if (::write(ready[1], &held, 1) != 1 || !held) ::_exit(1);
        for (;;) ::pause();
    }
    children.add(pid);
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 1) << "the holder could not lock " << path;
}

//! `processes` processes that lock and unlock `files` files each, over and over: the lock list
//! grows past one read of it and its entries keep moving.
void churn_locks(ChildGuard& children, const std::string& folder, int processes, int files)
{
    for (int p = 0; p < processes; ++p) {
        std::vector<std::string> paths;
        for (int f = 0; f < files; ++f) {
            paths.push_back(folder + "/churn-" + std::to_string(p) + "-" + std::to_string(f));
            std::ofstream(paths.back()) << "x";
        }
        std::vector<int> fds(paths.size(), -1);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never left spinning by a test binary that died
            // Opened in the child: a description of its own, whose lock is its own.
            for (std::size_t i = 0; i < paths.size(); ++i) fds[i] = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            for (;;) {
                for (int fd : fds) ::flock(fd, LOCK_EX);
                for (int fd : fds) ::flock(fd, LOCK_UN);
            }
        }
        children.add(pid);
    }
}

TEST(HeldFile, NeverDeletedWhileOtherLocksComeAndGo)
{
    FixtureMachine m;
    m.drive('D').elevated(true);
    m.install();
    m.write_file("D:\\Work\\held.txt", "in use");
    ChildGuard children;
    ASSERT_NO_FATAL_FAILURE(hold_in_another_process(children, m.host("D:\\Work\\held.txt")));
    ASSERT_NO_FATAL_FAILURE(churn_locks(children, m.root(), 3, 100));

    // Round after round, each a fresh look at what is held; never a time limit.
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EnhancedDeleteEngine engine;
        auto result = enhanced_delete(engine, {"D:\\Work\\held.txt"});
        ASSERT_EQ(result.file_results.size(), 1u);
        ASSERT_EQ(result.file_results[0].failure_reason, DeleteFailureReason::of(Kind::FileLocked));
        // Emptying its folder meets it as well.
        auto emptied = platform::remove_tree("D:\\Work");
        ASSERT_FALSE(emptied);
        ASSERT_EQ(emptied.error(), win32::kSharingViolation);
        ASSERT_TRUE(m.exists("D:\\Work\\held.txt"));
    }
}

}  // namespace
}  // namespace tolvaskern::cleaner
