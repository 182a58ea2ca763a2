// Which folders a variable of the user's may name as temporary or cache.
#include "cleaner/user_folders.h"
#include "data_dir/data_dir.h"
#include "platform/known_folders.h"
#include "platform/profile_list.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <optional>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;
using Refusal = TemporaryRefusal;

std::optional<Refusal> refusal_of(std::string_view text)
{
    auto judged = judge_user_folder(ProtectedTable::for_this_machine(), text);
    return judged ? std::nullopt : std::optional(judged.error());
}

class UserFolders : public ::testing::Test {
protected:
    void SetUp() override { data_dir::reset_data_dir_for_tests(); }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }
};

TEST_F(UserFolders, OnlyAFolderOfItsOwnIsTemporary)
{
    struct Case {
        std::string_view text;
        bool elevated;
        std::optional<Refusal> refusal;
    };
    const Case cases[] = {
        // The plain tasks: the profile's Temp, elevated or not; a temp folder of its own unelevated.
        {"C:\\Users\\tester\\AppData\\Local\\Temp", false, std::nullopt},
        {"C:\\Users\\tester\\AppData\\Local\\Temp", true, std::nullopt},
        {"c:/users/TESTER/appdata/local/temp/", true, std::nullopt},
        {"C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache", true, std::nullopt},
        {"D:\\Temp", false, std::nullopt},
        {"C:\\ProgramData\\Vendor", false, std::nullopt},
        // Roots, profiles and what holds them.
        {"C:\\", false, Refusal::DriveRoot},
        {"\\\\?\\D:\\", false, Refusal::DriveRoot},
        {"C:\\Users", false, Refusal::ProfileOrAbove},
        {"C:\\Users\\tester", true, Refusal::ProfileOrAbove},
        {"C:\\Users\\other", false, Refusal::ProfileOrAbove},
        // The user's own files, however spelled.
        {"C:\\Users\\tester\\Documents", false, Refusal::UserDataFolder},
        {"C:\\Users\\tester\\Documents\\Old Temp", true, Refusal::UserDataFolder},
        {"C:\\USERS\\Tester\\Desktop.", false, Refusal::UserDataFolder},
        {"C:\\Users\\tester\\.ssh", false, Refusal::UserDataFolder},
        {"D:\\Docs\\Scratch", false, Refusal::UserDataFolder},  // Documents moved to D:\Docs
        // Another account's profile, elevated or not.
        {"C:\\Users\\other\\Documents", false, Refusal::OtherAccount},
        {"\\\\?\\C:\\Users\\other\\Documents", true, Refusal::OtherAccount},
        {"C:\\Users\\other\\AppData\\Local\\Temp", true, Refusal::OtherAccount},
        // Protected places and what holds them.
        {"C:\\Users\\tester\\AppData\\Roaming", false, Refusal::ProtectedPlace},
        {"C:\\Windows", false, Refusal::ProtectedPlace},
        {"C:\\Program Files", false, Refusal::ProtectedPlace},
        // Elevated, nothing outside the recorded profile.
        {"D:\\Temp", true, Refusal::OutsideOwnProfile},
        {"C:\\ProgramData\\Vendor", true, Refusal::OutsideOwnProfile},
        {"C:\\Windows\\Temp", true, Refusal::OutsideOwnProfile},
        // No place on a drive at all.
        {"Temp", false, Refusal::NotAPlace},
        {"\\\\server\\share\\Temp", false, Refusal::NotAPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << (c.elevated ? " elevated" : ""));
        FixtureMachine m;
        m.drive('D').known_folder("Documents", "D:\\Docs").elevated(c.elevated).install();
        EXPECT_EQ(refusal_of(c.text), c.refusal);
    }
}

TEST_F(UserFolders, TheProgramsDataFolderIsNeverTemporary)
{
    FixtureMachine m;
    m.exe_path("C:\\Program Files\\tolvaskern\\tolvaskern.exe").install();
    const std::string data = data_dir::get_data_dir();
    ASSERT_TRUE(data.starts_with("C:\\")) << data;
    EXPECT_EQ(refusal_of(data), Refusal::OwnFolder);
    EXPECT_EQ(refusal_of(data + "\\logs"), Refusal::OwnFolder);
}

TEST_F(UserFolders, ALinkIsJudgedWhereItLeads)
{
    SKIP_ON_WINDOWS("links are made as host symbolic links");
    FixtureMachine m;
    m.install();
    m.make_folder("C:\\Scratch");
    m.make_link("C:\\Scratch\\Temp", "C:\\Users\\tester\\Documents");
    m.make_link("C:\\FastTemp", "C:\\Users\\tester\\AppData\\Local\\Temp");
    EXPECT_EQ(refusal_of("C:\\Scratch\\Temp"), Refusal::UserDataFolder);
    EXPECT_EQ(refusal_of("C:\\FastTemp"), std::nullopt);
}

TEST_F(UserFolders, ElevatedTheProfileIsTheOneTheMachineRecords)
{
    // USERPROFILE moved to another account: its Temp is still not the user's.
    FixtureMachine moved;
    moved.elevated(true).env("USERPROFILE", "C:\\Users\\other").install();
    EXPECT_EQ(refusal_of("C:\\Users\\other\\AppData\\Local\\Temp"), Refusal::OutsideOwnProfile);
    EXPECT_EQ(refusal_of("C:\\Users\\tester\\AppData\\Local\\Temp"), std::nullopt);

    // Elevated with no profile recorded at all, even the usual place is not trusted.
    FixtureMachine unrecorded;
    unrecorded.set("elevated", true).install();
    EXPECT_EQ(refusal_of("C:\\Users\\tester\\AppData\\Local\\Temp"), Refusal::OutsideOwnProfile);
}

TEST_F(UserFolders, ARefusedTempIsStillNeverRemoved)
{
    // Programs keep writing to their TEMP wherever it points: refused as a temp folder, it is
    // not emptied as one, nor removed whole by any other deletion.
    FixtureMachine m;
    m.elevated(true).env("TEMP", "D:\\Temp").env("TMP", "D:\\Temp").install();
    m.make_folder("D:\\Temp");
    EXPECT_EQ(refusal_of("D:\\Temp"), Refusal::OutsideOwnProfile);
    const auto table = ProtectedTable::for_this_machine();
    const auto temp = canonical_path("D:\\Temp");
    ASSERT_TRUE(temp);
    EXPECT_TRUE(table.emptying_hit(*temp));
}

TEST_F(UserFolders, TheRecordedProfileExpandsOnlyTheMachinesOwnNames)
{
    FixtureMachine m;
    m.elevated(true).env("USERPROFILE", "C:\\Users\\other").install();
    auto key = platform::open_key(platform::Hive::LocalMachine,
                                  std::string(platform::kProfileListKey) + "\\" + platform::current_user_sid(),
                                  platform::access::kKeyAllAccess);
    ASSERT_TRUE(key);
    const auto windows = platform::known_folder_path(platform::KnownFolder::Windows).value_or("");
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"%SystemDrive%\\Users\\tester", "C:\\Users\\tester"},
        {"%systemroot%\\..\\Users\\tester", windows + "\\..\\Users\\tester"},
        {"%USERPROFILE%", std::nullopt},  // the user's own variable
        {"%SystemDrive%\\Users\\%USERNAME%", std::nullopt},
        {"C:\\Users\\50%", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(key->set_string("ProfileImagePath", stored, platform::ValueType::ExpandSz)) << stored;
        EXPECT_EQ(platform::recorded_user_profile(), expected) << stored;
    }
}

}  // namespace
}  // namespace tolvaskern::cleaner
