#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/win_path.h"

#include "support/fixture_machine.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureMachine;

TEST(Env, NamesIgnoreCaseAndHostPathsShowInWindowsForm)
{
    FixtureMachine m;
    m.drive('D');
    // Host paths shown in Windows form (and unmapped ones hidden) are the simulation's: on
    // Windows a host path is a Windows path.
    if (test_support::windows_fixture()) {
        m.env("DataHome", "D:\\Users\\u\\share");
    } else {
        m.env("DataHome", m.host("D:\\") + "/Users/u/share").env("Outside", "/definitely/not/mapped/x");
    }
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

// The machine's variables are the ones every account starts from. The profile's env and our own
// environment stand for the user's (HKCU\Environment), which any program the user runs can change.
TEST(MachineEnvironment, HoldsTheMachinesVariablesAndNoneOfTheUsers)
{
    FixtureMachine m;
    // Elevated only to write the machine's key; the answer does not depend on it.
    m.elevated(true).env("TK_PROBE", "C:\\Users\\tester\\probe").env("TK_USERS_ONLY", "x").install();
    test_support::ScopedEnvironment users({{"TK_PROBE", "C:\\Users\\tester\\probe"}, {"TK_USERS_ONLY", "x"}});
    {
        auto key = create_key(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                              access::kKeyAllAccess);
        ASSERT_TRUE(key.has_value()) << "error " << key.error();
        ASSERT_TRUE(key->set_string("TK_PROBE", "%SystemRoot%\\probe", ValueType::ExpandSz));
    }
    auto variables = machine_environment();
    ASSERT_TRUE(variables.has_value()) << "error " << variables.error();
    auto value_of = [&](std::string_view name) {
        auto found = std::ranges::find_if(*variables, [&](const auto& v) { return equals_ignore_case(v.first, name); });
        return found == variables->end() ? std::string("unset") : found->second;
    };
    // The machine's Windows folder, as its file system spells it on Windows ("C:\windows" under Wine).
    const std::string windows = known_folder_path(KnownFolder::Windows).value();
    EXPECT_TRUE(equals_ignore_case(value_of("SystemRoot"), windows)) << value_of("SystemRoot");
    EXPECT_TRUE(equals_ignore_case(value_of("TK_PROBE"), windows + "\\probe")) << value_of("TK_PROBE");
    EXPECT_EQ(value_of("TK_USERS_ONLY"), "unset");
    EXPECT_EQ(get_env("TK_PROBE"), "C:\\Users\\tester\\probe");  // the process's own stays the user's
}

TEST(MachineEnvironment, AnUnreadableRegistryIsAnError)
{
    SKIP_ON_WINDOWS("the system's environment block is made by the system there");
    FixtureMachine m;
    m.install();
    std::FILE* f = std::fopen(m.registry_path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(8192, 'x').c_str(), f);
    std::fclose(f);
    EXPECT_FALSE(machine_environment().has_value());
}

TEST(KnownFolders, ProfileEntriesWinThenEnvironmentThenLayout)
{
    FixtureMachine m;
    // The machine's folders follow the machine (its Windows folder's drive), never a variable.
    m.drive('D').drive('E').known_folder("Documents", "D:\\Docs").known_folder("Windows", "D:\\Windows")
        .env("APPDATA", "C:\\Roam").env("ProgramData", "E:\\PD").env("ALLUSERSPROFILE", "E:\\PD")
        .env("SYSTEMROOT", "E:\\Win").env("windir", "E:\\Win").env("SYSTEMDRIVE", "E:")
        .env("ProgramFiles", "E:\\PF").env("PUBLIC", "E:\\Public");
    m.install();
    struct Case {
        KnownFolder folder;
        std::string path;
        bool from_layout;  //!< neither the profile nor the environment names it
    };
    const Case cases[] = {
        {KnownFolder::Documents, "D:\\Docs", false},
        {KnownFolder::Desktop, "C:\\Users\\tester\\Desktop", true},
        {KnownFolder::RoamingAppData, "C:\\Roam", false},
        {KnownFolder::LocalAppData, "C:\\Users\\tester\\AppData\\Local", false},
        {KnownFolder::LocalAppDataLow, "C:\\Users\\tester\\AppData\\LocalLow", true},
        {KnownFolder::ProgramData, "D:\\ProgramData", true},
        {KnownFolder::Windows, "D:\\Windows", false},
        {KnownFolder::System, "D:\\Windows\\System32", true},
        {KnownFolder::ProgramFiles, "D:\\Program Files", true},
        {KnownFolder::Public, "D:\\Users\\Public", true},
        {KnownFolder::UserProfiles, "D:\\Users", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(known_folder_name(c.folder));
        if (c.from_layout && test_support::windows_fixture()) continue;
        EXPECT_EQ(known_folder_path(c.folder), c.path);
    }
    EXPECT_EQ(known_folder_from_name("localappdata"), KnownFolder::LocalAppData);
    SKIP_ON_WINDOWS("what neither the profile nor the environment names comes from the shell there "
                    "(SHGetKnownFolderPath), not from the fixture's layout");
}

TEST(KnownFolders, PerUserFoldersNeedAProfile)
{
    FixtureMachine m;
    m.with_windows_layout(false).install();
    SKIP_ON_WINDOWS("the shell names the per-user folders there (SHGetKnownFolderPath), profile or not");
    EXPECT_EQ(known_folder_path(KnownFolder::Documents).error(), win32::kFileNotFound);
    EXPECT_EQ(known_folder_path(KnownFolder::Windows), "C:\\Windows");
}
