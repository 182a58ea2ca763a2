#include "platform/process.h"
#include "support/child_guard.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using namespace tolvaskern::test_support;

namespace {

const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

std::string drain(PipeReader& pipe)
{
    std::string all;
    char buffer[16];  // small, so reads loop
    while (auto n = pipe.read(buffer, sizeof buffer)) {
        if (*n == 0) break;
        all.append(buffer, *n);
    }
    return all;
}

}  // namespace

TEST(ChildProcess, HandsOverBothPipesOnceAndReportsTheExitCode)
{
    FixtureMachine m;
    m.tools().install();
    install_tool(kFakeTool, m.tools_path() + "/dism.exe");
    std::ofstream(m.tools_path() + "/dism.exe.stdout", std::ios::binary) << "out put that is longer than one read\n";
    std::ofstream(m.tools_path() + "/dism.exe.stderr", std::ios::binary) << "err";
    std::ofstream(m.tools_path() + "/dism.exe.exit", std::ios::binary) << "3";

    auto child = start_process("dism.exe", {"/a b"});
    // The code is said so that a start Wine fails with its internal error (1359) is run again.
    ASSERT_TRUE(child) << "error " << child.error();
    EXPECT_NE(child->id(), 0u);
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child->take_stdout());
    std::string err_text;
    std::thread reader([&] { err_text = drain(*err); });
    EXPECT_EQ(drain(*out), "out put that is longer than one read\n");
    reader.join();
    EXPECT_EQ(err_text, "err");
    EXPECT_EQ(child->wait(), 3u);
    EXPECT_EQ(child->try_wait().value(), std::optional<std::uint32_t>(3u));
    EXPECT_FALSE(child->kill());  // an ended process cannot be ended again

    EXPECT_EQ(start_process("missing.exe", {}).error(), win32::kFileNotFound);
}

TEST(ChildProcess, AChildThatRunsOnIsSeenRunningAndCanBeKilled)
{
    FixtureMachine m;
    m.tools().install();
    install_tool(kFakeTool, m.tools_path() + "/slow.exe");
    std::ofstream(m.tools_path() + "/slow.exe.sleep") << "30000";
    auto started = start_process("slow.exe", {});
    // The code is said so that a start Wine fails with its internal error (1359) is run again.
    ASSERT_TRUE(started) << "error " << started.error();
    GuardedChild child(std::move(*started));
    EXPECT_EQ(child->try_wait().value(), std::optional<std::uint32_t>());
    EXPECT_TRUE(child->kill());
    auto code = child->wait();
    ASSERT_TRUE(code);
    // Ended by the kill signal; on Windows by TerminateProcess with exit code 1.
    EXPECT_EQ(*code, windows_fixture() ? 1u : 128u + 9u);
}
