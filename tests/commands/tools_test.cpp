#include "commands/answered_ok.h"
#include "platform/shell.h"
#include "support/fixture_machine.h"
#include "support/tool_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.tools().set("open_log", m.root() + "/opened.jsonl").env("SYSTEMDRIVE", "d:").install();
        for (const char* tool : {"explorer.exe", "cleanmgr.exe", "taskmgr.exe", "cmd.exe"})
            test_support::install_tool(kFakeTool, m.tools_path() + "/" + tool);
        m.make_folder("C:\\Users\\Public");
        m.write_file("C:\\Users\\Public\\a.txt", "a");
    }
    // The launchers do not wait for their child; the fake tool's log shows the call once it ran.
    // Children started back to back may log in either order, so the calls come sorted.
    json calls_of(const std::string& tool, std::size_t count)
    {
        const std::string log = m.tools_path() + "/" + tool + ".log";
        json calls = json::array();
        for (const auto& line : test_support::wait_for_lines(log, count)) calls.push_back(json::parse(line));
        std::sort(calls.begin(), calls.end());
        return calls;
    }
    // The command lines a tool got after its name (what explorer.exe reads), sorted likewise.
    std::vector<std::string> command_lines_of(const std::string& tool, std::size_t count)
    {
        auto lines = test_support::wait_for_lines(m.tools_path() + "/" + tool + ".command-lines", count);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    FixtureMachine m;
};

}  // namespace

TEST_F(LauncherTest, ExplorerOpensFoldersAndSelectsEverythingElse)
{
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:/Users/Public"}})));
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\Users\\Public\\a.txt"}})));
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\nowhere"}})));
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\Users\\Public\\b,C:\\x.exe"}})));
    EXPECT_TRUE(answered_ok(call_command("open_recycle_bin")));
    // Explorer splits its command line at commas outside quotes: every target is quoted, blank or not.
    EXPECT_EQ(command_lines_of("explorer.exe", 5), (std::vector<std::string>{
        R"("C:\Users\Public")", R"("shell:RecycleBinFolder")", R"(/select,"C:\Users\Public\a.txt")",
        R"(/select,"C:\Users\Public\b,C:\x.exe")", R"(/select,"C:\nowhere")"}));
}

TEST_F(LauncherTest, ExplorerIsNotHandedATargetItWouldReadAsAnotherObjectOrSwitch)
{
    // A quote would close the group early: what follows the comma would be a second object.
    auto refused = call_command("open_in_folder", {{"path", "C:\\Users\\Public\\a\",C:\\x.exe,\"b"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("无法打开文件夹: ")) << refused.value;
    EXPECT_NE(refused.value.get<std::string>().find("已拒绝"), std::string::npos) << refused.value;
    // Nothing was started for it: the next start is the first the tool saw.
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\Users\\Public"}})));
    EXPECT_EQ(command_lines_of("explorer.exe", 1), (std::vector<std::string>{R"("C:\Users\Public")"}));
}

// With the explorer.exe stand-in, which reads its command line as Explorer does, a target holding
// a comma is shown as itself rather than as the object before the comma.
TEST(ExplorerLaunch, ATargetHoldingACommaIsShownAsItself)
{
    SKIP_ON_WINDOWS("the explorer.exe stand-in belongs to the simulated machine");
    FixtureMachine m;
    const std::string opened = m.root() + "/opened.jsonl";
    m.tools().set("open_log", opened).share_with_children().install();
    test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/tools/explorer.exe", m.tools_path() + "/explorer.exe");
    m.make_folder("C:\\Users\\Public\\Docs");
    m.make_folder("C:\\Users\\Public\\Docs,Music");
    m.write_file("C:\\Users\\Public\\b,Docs", "b");
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\Users\\Public\\Docs,Music"}})));
    EXPECT_TRUE(answered_ok(call_command("open_in_folder", {{"path", "C:\\Users\\Public\\b,Docs"}})));
    json shown = json::array();
    for (const auto& line : test_support::wait_for_lines(opened, 2)) shown.push_back(json::parse(line));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, json::parse(R"([{"action": "open_folder", "target": "C:\\Users\\Public\\Docs,Music"},
        {"action": "select", "target": "C:\\Users\\Public\\b,Docs"}])"));
}

TEST_F(LauncherTest, DiskCleanupStartupAndStorageSettingsGetTheirArguments)
{
    EXPECT_TRUE(answered_ok(call_command("open_disk_cleanup")));
    EXPECT_EQ(calls_of("cleanmgr.exe", 1), json::parse(R"([["/d", "D"]])"));
    // The task manager is started itself and the settings page opened by the shell: a command
    // interpreter's start would search the current folder and PATH for either name.
    EXPECT_TRUE(answered_ok(call_command("open_startup_manager")));
    EXPECT_EQ(calls_of("taskmgr.exe", 1), json::parse(R"([["/0", "/startup"]])"));
    EXPECT_TRUE(answered_ok(call_command("open_storage_settings")));
    std::ifstream opened(m.root() + "/opened.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(opened, line));
    EXPECT_EQ(json::parse(line), (json{{"action", "open"}, {"target", "ms-settings:storagesense"}}));
    EXPECT_FALSE(fs::exists(m.tools_path() + "/cmd.exe.log"));
}

TEST_F(LauncherTest, OpenFileNeverGoesThroughACommandInterpreter)
{
    const std::string name = "C:\\Users\\Public\\a & calc.txt";
    m.write_file(name, "x");
    EXPECT_TRUE(answered_ok(call_command("open_file", {{"path", "C:/Users/Public/a & calc.txt"}})));
    std::ifstream opened(m.root() + "/opened.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(opened, line));
    EXPECT_EQ(json::parse(line), (json{{"action", "open"}, {"target", name}}));
    EXPECT_FALSE(fs::exists(m.tools_path() + "/cmd.exe.log"));
}

TEST_F(LauncherTest, MissingToolIsReportedAndAssociationsRefreshAlways)
{
    fs::remove(m.tools_path() + "/cleanmgr.exe");
    auto failed = call_command("open_disk_cleanup");
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.value.get<std::string>().starts_with("无法启动磁盘清理工具: ")) << failed.value;
    auto before = platform::shell_change_notification_count();
    auto refreshed = call_command("restart_explorer");
    EXPECT_TRUE(answered_ok(refreshed));
    EXPECT_TRUE(refreshed.value.is_null());
    EXPECT_EQ(platform::shell_change_notification_count(), before + 1);
}
