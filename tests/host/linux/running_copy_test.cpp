#include "host/linux/running_copy.h"
#include "support/child_guard.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <thread>

namespace tolvaskern::host {
namespace {

// A name of this test's own, so that no running copy of the program answers.
std::string test_name()
{
    static std::atomic<int> count = 0;
    return fmt::format("tolvaskern-test.{}.{}", ::getpid(), count++);
}

constexpr const char* kUrl = "http://127.0.0.1:17666/?token=0123abcd";

TEST(RunningCopy, NamesTheUser)
{
    EXPECT_EQ(running_copy_name(1000), "com.tolvaskern.tolvaskern.1000.interface");
}

TEST(RunningCopy, EachLaterStartOfThisUserIsGivenAnAddressOfItsOwn)
{
    const auto name = test_name();
    std::atomic<int> made = 0;  // outlives the copy's answering thread
    RunningCopy running(name);
    ASSERT_TRUE(running.claim().holds_name);
    // Asked before the copy has its address: the answer comes once it has one.
    auto second = std::async(std::launch::async, [&] { return RunningCopy(name).claim(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // An elevated run's address buys its session once, so each start is given a new one.
    running.answer_with([&] { return fmt::format("http://127.0.0.1:17666/?token={}", ++made); });
    const auto claim = second.get();
    EXPECT_EQ(claim.running_url, "http://127.0.0.1:17666/?token=1");
    EXPECT_FALSE(claim.holds_name);
    EXPECT_EQ(RunningCopy(name).claim().running_url, "http://127.0.0.1:17666/?token=2");
}

TEST(RunningCopy, ACopyThatEndsWithoutAnAddressLeavesTheNameToTheStartThatAsked)
{
    const auto name = test_name();
    auto running = std::make_unique<RunningCopy>(name);
    ASSERT_TRUE(running->claim().holds_name);
    std::promise<void> asking;
    auto second = std::async(std::launch::async, [&] {
        RunningCopy copy(name);
        asking.set_value();
        auto claim = copy.claim();
        // The name is this start's now: a third start is answered by it.
        if (claim.holds_name) copy.answer_with([] { return std::string("http://127.0.0.1:17667/?token=ff"); });
        return std::pair(claim, RunningCopy(name).claim());
    });
    asking.get_future().wait();
    running.reset();  // found no port, say
    const auto [claim, third] = second.get();
    EXPECT_TRUE(claim.holds_name);
    EXPECT_FALSE(claim.running_url);
    EXPECT_EQ(third.running_url, "http://127.0.0.1:17667/?token=ff");
}

// Another user's program, in a child process with another user id; only root may make one.
class RunningCopyOfAnotherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
    }
    // Runs `body` as user 65534 in a child; its result is the child's exit code.
    static int as_other_user(const std::function<int()>& body)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }
};

TEST_F(RunningCopyOfAnotherUser, ANameHeldByAnotherUsersProgramIsNoCopyToHandOverTo)
{
    const auto name = test_name();
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        RunningCopy squatter(name);
        if (!squatter.claim().holds_name) ::_exit(91);
        squatter.answer_with([] { return std::string("http://127.0.0.1:1/?token=planted"); });
        (void)!::write(ready[1], "r", 1);
        char byte;
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
    }
    test_support::ChildGuard guard(child);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto claim = RunningCopy(name).claim();
    (void)!::write(done[1], "d", 1);
    guard.wait(child);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    EXPECT_FALSE(claim.running_url);
    EXPECT_FALSE(claim.holds_name);
}

TEST_F(RunningCopyOfAnotherUser, AnotherUsersProgramIsNotGivenTheAddress)
{
    const auto name = test_name();
    RunningCopy running(name);
    ASSERT_TRUE(running.claim().holds_name);
    running.answer_with([] { return std::string(kUrl); });
    // Connects and reads what the copy says, without the checks of a start. 0: nothing.
    const int code = as_other_user([&] {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) return 2;
        char buffer[256];
        return ::read(socket, buffer, sizeof buffer) > 0 ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    // This user's start is still answered.
    EXPECT_EQ(RunningCopy(name).claim().running_url, kUrl);
}

}  // namespace
}  // namespace tolvaskern::host
