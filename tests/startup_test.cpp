/*
 * Calls the program's entry point run() with hand-made argument lists and checks the outcome of a
 * start. The window tests describe a machine with the executable in one folder, where the files
 * beside it decide between a portable and an installed run, and then go through start_window,
 * which records the requested window instead of opening one. The two command-line tests need no
 * machine and look at the exit code and the printed text. Start-up leaves process-wide state
 * behind, such as the window runner, file access, the asset scope and the data folder, so this is
 * put back before the next test.
 */
#include "lib.h"

#include "data_dir/data_dir.h"
#include "host/asset_protocol.h"
#include "host/desktop.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tolvaskern {
namespace {

constexpr const char* kFolder = "D:\\Apps\\tolvaskern";

// Start-up without flags on a display, with a stand-in window that records how it was asked
// to open.
std::optional<host::WindowConfig> start_window()
{
    // Stays empty if run() ends without asking for a window, which is why callers check the result
    // before they look into it.
    std::optional<host::WindowConfig> opened;
    // The first function answers that a display is present, and the second notes the configuration
    // and returns 0 as if the window had been closed normally. It holds a reference to a local
    // variable, so the runner must be replaced before this function returns.
    host::set_window_runner({[] { return true; },
                             [&opened](const host::WindowConfig& config) {
                                 opened = config;
                                 return 0;
                             }});
    char program[] = "tolvaskern";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(run(1, argv), 0);
    host::set_window_runner({});
    host::set_file_access({});
    host::asset_scope().clear();
    return opened;
}

TEST(StartUp, PortableRunKeepsTheWindowsWebViewDataBesideTheExecutable)
{
    test_support::FixtureMachine machine;
    machine.drive('D').exe_path(std::string(kFolder) + "\\tolvaskern.exe");
    machine.install();
    machine.write_file(std::string(kFolder) + "\\tolvaskern.exe", "MZ");
    machine.write_file(std::string(kFolder) + "\\tolvaskern.portable", "portable");

    auto window = start_window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->create);  // start-up made the window itself
    ASSERT_TRUE(window->data_directory);
    const std::filesystem::path data = *window->data_directory;
    EXPECT_EQ(data.filename(), "main");
    // The fixture maps D: to a folder of the host, so the two spellings can differ. equivalent()
    // compares the actual folders and fails if they do not exist, which also proves that start-up
    // created webview.
    EXPECT_TRUE(std::filesystem::equivalent(data.parent_path(), machine.host(std::string(kFolder) + "\\webview")));
    // The manifest is written back beside the marker.
    EXPECT_TRUE(machine.exists(std::string(kFolder) + "\\tolvaskern.portable.json"));
}

TEST(StartUp, InstalledRunLeavesTheWebViewOnItsDefaultFolder)
{
    test_support::FixtureMachine machine;
    machine.drive('D').exe_path(std::string(kFolder) + "\\tolvaskern.exe");
    machine.install();
    machine.write_file(std::string(kFolder) + "\\tolvaskern.exe", "MZ");
    // An uninstaller in place of the portable marker makes this an installed run.
    machine.write_file(std::string(kFolder) + "\\uninstall.exe", "MZ");

    auto window = start_window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->create);
    EXPECT_FALSE(window->data_directory);
    EXPECT_FALSE(machine.exists(std::string(kFolder) + "\\webview"));
}

TEST(StartUp, SweepsTheAiSettingsStagingFilesOfKilledSaves)
{
    test_support::FixtureMachine machine;
    machine.drive('D').exe_path(std::string(kFolder) + "\\tolvaskern.exe");
    machine.install();
    machine.write_file(std::string(kFolder) + "\\tolvaskern.exe", "MZ");
    machine.write_file(std::string(kFolder) + "\\tolvaskern.portable", "portable");
    // The data folder is remembered for the whole process. It is forgotten here so that start-up
    // works it out for this machine, and again at the end so that later tests do not inherit a
    // folder of this fixture.
    data_dir::reset_data_dir_for_tests();
    // A save killed before its rename (no process has this id), a sealed key inside.
    const std::string stale = std::string(kFolder) + "\\data\\ai\\ai_settings.2000000000.tmp";
    machine.write_file(stale, "{\"apiKey\": \"dpapi:00\"}");

    EXPECT_TRUE(start_window());
    EXPECT_FALSE(machine.exists(stale));
    data_dir::reset_data_dir_for_tests();
}

TEST(StartUp, HelpPrintsTheModesAndTheEnvironmentAndSucceeds)
{
    char program[] = "tolvaskern";
    char help[] = "--help";
    char* argv[] = {program, help, nullptr};
    testing::internal::CaptureStdout();
    const int code = run(2, argv);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    for (const char* word : {"usage: tolvaskern", "--stdio", "--serve", "--port", "TOLVASKERN_LOG"}) {
        SCOPED_TRACE(word);
        EXPECT_NE(text.find(word), std::string::npos);
    }
    // Each build names its own things only: the machine profile is the Linux simulation's.
#ifdef _WIN32
    EXPECT_NE(text.find("Microsoft Edge"), std::string::npos);
    EXPECT_EQ(text.find("TOLVASKERN_MACHINE"), std::string::npos);
    EXPECT_EQ(text.find("display"), std::string::npos);
#else
    EXPECT_NE(text.find("TOLVASKERN_MACHINE"), std::string::npos);
    EXPECT_EQ(text.find("Edge"), std::string::npos);
#endif
}

TEST(StartUp, UnknownArgumentIsRefusedWithTheUsage)
{
    char program[] = "tolvaskern";
    char unknown[] = "--frobnicate";
    char* argv[] = {program, unknown, nullptr};
    testing::internal::CaptureStderr();
    const int code = run(2, argv);
    const std::string text = testing::internal::GetCapturedStderr();
    // A refused argument gives exit code 2 and writes to standard error, whereas requested help
    // gives 0 and goes to standard output.
    EXPECT_EQ(code, 2);
    EXPECT_NE(text.find("unknown argument: --frobnicate"), std::string::npos);
    EXPECT_NE(text.find("usage: tolvaskern"), std::string::npos);
}

}  // namespace
}  // namespace tolvaskern
