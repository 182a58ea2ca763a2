#include "platform/env.h"
#include "platform/known_folders.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureMachine;

TEST(Env, NamesIgnoreCaseAndHostPathsShowInWindowsForm)
{
    FixtureMachine m;
    m.drive('D');
    m.env("DataHome", m.host("D:\\") + "/Users/u/share").env("Outside", "/definitely/not/mapped/x");
    m.install();
    EXPECT_EQ(get_env("systemroot"), "C:\\Windows");
    EXPECT_EQ(get_env("TEMP"), "C:\\Users\\tester\\AppData\\Local\\Temp");
    EXPECT_EQ(get_env("DATAHOME"), "D:\\Users\\u\\share");
    EXPECT_EQ(get_env("Outside"), std::nullopt);
    EXPECT_EQ(get_env("NOT_SET"), std::nullopt);

    auto all = env_variables();
    EXPECT_TRUE(std::ranges::any_of(all, [](const auto& e) { return e.first == "DataHome"; }));
    EXPECT_FALSE(std::ranges::any_of(all, [](const auto& e) { return e.first == "Outside"; }));
}

TEST(Env, ExpandsPercentNamesLikeWindows)
{
    FixtureMachine m;
    m.env("A", "x").install();
    struct Case {
        std::string_view text, expanded;
    };
    const Case cases[] = {
        {"%SystemRoot%\\System32", "C:\\Windows\\System32"},
        {"%a%%A%", "xx"},
        {"%MISSING%\\y", "%MISSING%\\y"},
        {"%MISSING%A%", "%MISSINGx"},  // the closing "%" of an unknown name can open the next
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_env_strings(c.text), c.expanded);
    }
}

TEST(KnownFolders, ProfileEntriesWinThenEnvironmentThenLayout)
{
    FixtureMachine m;
    m.drive('D').known_folder("Documents", "D:\\Docs").env("APPDATA", "C:\\Roam").unset_env("ProgramData")
        .unset_env("ALLUSERSPROFILE").unset_env("SYSTEMROOT").unset_env("windir").env("SYSTEMDRIVE", "D:");
    m.install();
    struct Case {
        KnownFolder folder;
        std::string path;
    };
    const Case cases[] = {
        {KnownFolder::Documents, "D:\\Docs"},
        {KnownFolder::Desktop, "C:\\Users\\tester\\Desktop"},
        {KnownFolder::RoamingAppData, "C:\\Roam"},
        {KnownFolder::LocalAppData, "C:\\Users\\tester\\AppData\\Local"},
        {KnownFolder::LocalAppDataLow, "C:\\Users\\tester\\AppData\\LocalLow"},
        {KnownFolder::ProgramData, "D:\\ProgramData"},
        {KnownFolder::Windows, "D:\\Windows"},
        {KnownFolder::System, "D:\\Windows\\System32"},
        {KnownFolder::ProgramFiles, "C:\\Program Files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(known_folder_name(c.folder));
        EXPECT_EQ(known_folder_path(c.folder), c.path);
    }
    EXPECT_EQ(known_folder_from_name("localappdata"), KnownFolder::LocalAppData);
}

TEST(KnownFolders, PerUserFoldersNeedAProfile)
{
    FixtureMachine m;
    m.with_windows_layout(false).install();
    EXPECT_EQ(known_folder_path(KnownFolder::Documents).error(), win32::kFileNotFound);
    EXPECT_EQ(known_folder_path(KnownFolder::Windows), "C:\\Windows");
}
