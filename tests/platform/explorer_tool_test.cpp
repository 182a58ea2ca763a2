// The explorer.exe stand-in, run as a child process: the Windows argument forms it takes, and a
// run on a desktop session (Xvfb, a session bus, a stub file manager) showing what it asks for.
#include "platform/process.h"
#include "platform/shell.h"

#include "support/fixture_machine.h"
#include "support/json.h"
#include "support/tool_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using tolvaskern::test_support::FixtureMachine;
namespace fs = std::filesystem;

namespace {

const std::string kExplorer = std::string(TOLVASKERN_BUILD_DIR) + "/tools/explorer.exe";
const std::string kStub = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_file_manager";

// A file that does not exist gives an empty list, not a failure. The argument cases rely on this:
// they delete the log first, so an empty list means nothing was shown.
std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string file_uri(const std::string& host_path)
{
    std::string uri = "file://";
    for (unsigned char c : host_path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') uri += static_cast<char>(c);
        else uri += fmt::format("%{:02X}", c);
    }
    return uri;
}

// Docs exists beside "Docs,Music", so the unquoted comma case fails because the comma splits it,
// not because its first half is missing.
void fill(const FixtureMachine& m)
{
    m.make_folder("C:\\Users\\Public\\Docs");
    m.write_file("C:\\Users\\Public\\a.txt", "a");
    m.write_file("C:\\Users\\Public\\a b.txt", "b");
    m.make_folder("C:\\Users\\Public\\Docs,Music");
    m.write_file("C:\\Users\\Public\\b,c.txt", "c");
}

// The name is pasted into the shell command unquoted, so pass plain tool names only. A shell that
// cannot be started counts as the tool being absent.
bool on_path(const std::string& name)
{
    auto found = run_process("sh", {"-c", "command -v " + name});
    return found && found->exit_code == 0;
}

ProcessOptions with_deadline(int seconds)
{
    ProcessOptions options;
    options.deadline = std::chrono::seconds(seconds);
    return options;
}

}  // namespace

TEST(ExplorerTool, TakesTheWindowsArgumentForms)
{
    FixtureMachine m;
    const std::string log = m.root() + "/open.log";
    m.set("open_log", log).share_with_children().install();
    fill(m);
    const std::string bin = recycle_bin_folder('C');

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string action, target;  // empty action: nothing shown
    };
    const std::vector<Case> cases = {
        {{"C:\\Users\\Public\\Docs"}, 0, "open_folder", "C:\\Users\\Public\\Docs"},
        {{"c:\\users\\public\\docs"}, 0, "open_folder", "c:\\users\\public\\docs"},
        {{"/select,", "C:\\Users\\Public\\a.txt"}, 0, "select", "C:\\Users\\Public\\a.txt"},
        {{"/select,C:\\Users\\Public\\a.txt"}, 0, "select", "C:\\Users\\Public\\a.txt"},
        {{"/SELECT,\"C:\\Users\\Public\\a b.txt\""}, 0, "select", "C:\\Users\\Public\\a b.txt"},
        {{"/select,", "C:\\Users\\Public\\Docs"}, 0, "select", "C:\\Users\\Public\\Docs"},
        {{"C:\\Users\\Public\\a.txt"}, 0, "select", "C:\\Users\\Public\\a.txt"},
        {{"shell:RecycleBinFolder"}, 0, "open_folder", bin},
        {{"\"shell:RecycleBinFolder\""}, 0, "open_folder", bin},
        // Quotes make a comma the object's own; without them it separates two objects.
        {{"\"C:\\Users\\Public\\Docs,Music\""}, 0, "open_folder", "C:\\Users\\Public\\Docs,Music"},
        {{"/select,\"C:\\Users\\Public\\b,c.txt\""}, 0, "select", "C:\\Users\\Public\\b,c.txt"},
        {{"C:\\Users\\Public\\Docs,Music"}, 1, "", ""},
        {{"/select,C:\\Users\\Public\\b,c.txt"}, 1, "", ""},
        {{}, 0, "open_folder", "C:\\"},
        {{"C:\\Users\\Public\\missing"}, 1, "", ""},
        {{"Z:\\unmapped"}, 1, "", ""},
        {{"/select,"}, 1, "", ""},
        {{"/root,C:\\Users"}, 1, "", ""},
        {{"C:\\Users", "C:\\Users\\Public"}, 1, "", ""},
    };
    for (const auto& c : cases) {
        // Each case starts without a log; a line left by the case before would pass for this
        // one's.
        fs::remove(log);
        auto run = run_process(kExplorer, c.args, with_deadline(20));
        ASSERT_TRUE(run.has_value()) << "error " << run.error();
        const auto shown = lines_of(log);
        SCOPED_TRACE(json(c.args).dump());
        EXPECT_EQ(run->exit_code, static_cast<std::uint32_t>(c.exit_code)) << run->stderr_text;
        if (c.action.empty()) {
            EXPECT_TRUE(shown.empty());
            // A refusal must also say something on stderr, not just return 1.
            EXPECT_NE(run->stderr_text, "");
        } else {
            ASSERT_EQ(shown.size(), 1u);
            // Compared as parsed JSON, so the order of the keys in the log does not matter, while
            // an extra or missing key still fails.
            EXPECT_EQ(json::parse(shown[0]), (json{{"action", c.action}, {"target", c.target}}));
        }
    }
    // The bin is there to show even before anything was deleted.
    EXPECT_TRUE(m.exists(bin));
}

// On a desktop session the file manager is asked over D-Bus; without one, xdg-open gets the folder.
TEST(ExplorerTool, AsksTheDesktopFileManager)
{
    // These tools come from the host system, so their absence skips the test and does not fail it.
    for (const char* tool : {"dbus-run-session", "xvfb-run", "gdbus"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!fs::exists(kStub)) GTEST_SKIP() << "the stub file manager was not built (no GIO)";

    FixtureMachine m;
    m.tools().share_with_children().install();
    fill(m);
    // The fallback: a logging fake in the profile's tools folder stands in for xdg-open.
    fs::create_symlink(std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool", m.tools_path() + "/xdg-open");
    const std::string calls = m.root() + "/file_manager.log";
    const std::string script = m.root() + "/desktop.sh";
    // With "set -e" one failing explorer call ends the script with its error, which the exit code
    // check below sees. The first call runs before the stub exists and must take the fallback;
    // gdbus then waits until the stub owns its name, or the next calls could take the fallback
    // too. The single quotes keep sh from touching the backslashes. A killed stub makes "wait"
    // return non-zero, hence the "|| true". The temporary stream closes at the end of the
    // statement, so the script is complete before it is run.
    std::ofstream(script) << "set -e\n"
                          << "'" << kExplorer << "' 'C:\\Users\\Public\\Docs'\n"  // no file manager yet
                          << "'" << kStub << "' '" << calls << "' & stub=$!\n"
                          << "gdbus wait --session --timeout 10 org.freedesktop.FileManager1\n"
                          << "'" << kExplorer << "' 'C:\\Users\\Public\\Docs'\n"
                          << "'" << kExplorer << "' '/select,' 'C:\\Users\\Public\\a b.txt'\n"
                          << "'" << kExplorer << "' 'shell:RecycleBinFolder'\n"
                          << "kill $stub; wait $stub || true\n";
    // A private bus with no activatable services: an installed file manager never answers here.
    const std::string bus_config = m.root() + "/session.conf";
    std::ofstream(bus_config) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
    // The wrappers nest from the outside in: the private bus, then a virtual display whose free
    // number "-a" picks, then the script. Both end with the script, so nothing outlives the test.
    auto run = run_process("dbus-run-session", {"--config-file=" + bus_config, "--", "xvfb-run", "-a", "sh", script},
                           with_deadline(60));
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    ASSERT_EQ(run->exit_code, 0u) << run->stdout_text << run->stderr_text;

    // xdg-open was started detached: give it a moment to write its log.
    const auto opened = test_support::wait_for_lines(m.tools_path() + "/xdg-open.log");
    // Exactly one line: the first call fell back, and the three made after the stub was up did
    // not.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(json::parse(opened[0]), json({m.host("C:\\Users\\Public\\Docs")}));

    const auto bin = m.host(recycle_bin_folder('C'));
    // Order and method both count. A folder goes out as ShowFolders and a selected file as
    // ShowItems, each as a host file URI, so the space in "a b.txt" arrives as %20.
    EXPECT_EQ(lines_of(calls), (std::vector<std::string>{
                                   "ShowFolders\t" + file_uri(m.host("C:\\Users\\Public\\Docs")),
                                   "ShowItems\t" + file_uri(m.host("C:\\Users\\Public\\a b.txt")),
                                   "ShowFolders\t" + file_uri(bin),
                               }));
}
