// The folder a tool that writes by path is handed: fresh, its user's alone, read back through its
// handle (never through a link or a second name), and removed with what the tool left in it.
#include "cleaner/tool_folder.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/open_folder.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>  // for chown, geteuid: a folder of another account
#endif

namespace tolvaskern {
namespace {

using test_support::FixtureMachine;

constexpr std::string_view kVictim = "C:\\Users\\tester\\Documents\\victim.txt";
constexpr std::string_view kPrecious = "the user's own words";

class ToolFolderTest : public ::testing::Test {
protected:
    void SetUp() override { m.install(); }
    FixtureMachine m;
};

TEST_F(ToolFolderTest, IsFreshAndItsUsersAloneAndGoesWithWhatTheToolLeft)
{
    auto folder = cleaner::ToolFolder::make();
    ASSERT_TRUE(folder) << folder.error();
    auto second = cleaner::ToolFolder::make();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(folder->path(), second->path());
    // Named by where TEMP leads, as stored.
    const std::string temp = platform::OpenFolder::open(platform::temp_folder()).value().final_path();
    EXPECT_TRUE(folder->path().starts_with(temp + "\\tolvaskern_tool_")) << folder->path();
    const std::string host = m.host(folder->path());
    if (!test_support::windows_fixture()) {
        EXPECT_EQ(std::filesystem::status(host).permissions(), std::filesystem::perms::owner_all);
    }

    // What a tool writes by path lands there and is read back through the folder's handle.
    ASSERT_TRUE(platform::write_file(folder->path_of("out.reg"), "exported"));
    EXPECT_EQ(folder->read("out.reg").value(), "exported");
    ASSERT_TRUE(platform::create_folder(folder->path_of("sub")));
    EXPECT_EQ(folder->read("sub").error(), 5u);
    EXPECT_EQ(folder->read("missing").error(), 2u);

    ASSERT_TRUE(folder->discard());
    EXPECT_FALSE(std::filesystem::exists(host));
    const std::string other = m.host(second->path());
    second = std::unexpected(Win32Error{0});  // dropped: removed all the same
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(ToolFolderTest, RefusesToReadALinkOrAFileWithASecondNameAndRemovesOnlyTheLinks)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    m.write_file(kVictim, kPrecious);
    auto folder = cleaner::ToolFolder::make();
    ASSERT_TRUE(folder) << folder.error();
    m.make_link(folder->path_of("symbolic.reg"), kVictim);
    m.make_hard_link(folder->path_of("hard.reg"), kVictim);
    EXPECT_EQ(folder->read("symbolic.reg").error(), 681u);
    EXPECT_EQ(folder->read("hard.reg").error(), 5u);
    ASSERT_TRUE(folder->discard());
    EXPECT_EQ(m.read_file(kVictim), std::string(kPrecious));
}

TEST_F(ToolFolderTest, IsNamedByWhereTempLeadsNotByALinkOnTheWay)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    // A link at TEMP's name could be re-pointed between the hold and the tool's open.
    m.make_folder("C:\\Windows\\Temp");
    std::filesystem::remove(m.host(platform::temp_folder()));
    m.make_link(platform::temp_folder(), "C:\\Windows\\Temp");
    auto folder = cleaner::ToolFolder::make();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->path().starts_with("C:\\Windows\\Temp\\tolvaskern_tool_")) << folder->path();
    ASSERT_TRUE(platform::write_file(folder->path_of("out.reg"), "exported"));
    EXPECT_EQ(folder->read("out.reg").value(), "exported");
}

// Win32 trims a name's final dot or space and takes a device name for the device: a tool handed
// such a path would open a place nothing holds, one TEMP's owner could make. Nothing is left.
TEST(ToolFolder, RefusesATempWhoseFinalPathWin32ReadsAsAnother)
{
    for (const std::string odd : {"C:\\Users\\tester\\TTT.", "C:\\Users\\tester\\TTS ", "C:\\Users\\tester\\CON",
                                  "C:\\Users\\tester\\nul.tmp"}) {
        SCOPED_TRACE(odd);
        // Wine cannot open again a name ending in a dot or a space that a verbatim path made.
        if (test_support::under_wine() && (odd.back() == '.' || odd.back() == ' ')) continue;
        const std::string verbatim = "\\\\?\\" + odd;
        FixtureMachine m;
        m.env("TMP", verbatim).env("TEMP", verbatim);
        m.install();
        ASSERT_TRUE(platform::create_folder(verbatim));
        auto folder = cleaner::ToolFolder::make();
        ASSERT_FALSE(folder) << folder->path();
        EXPECT_EQ(folder.error(), 448u);
        auto left = platform::list_folder(verbatim);
        ASSERT_TRUE(left) << left.error();
        EXPECT_TRUE(left->empty());
    }
}

#ifndef _WIN32
// A held folder can still be renamed here, unlike on Windows.
TEST_F(ToolFolderTest, RefusesATempAnotherAccountCouldRedirect)
{
    namespace fs = std::filesystem;
    using fs::perms;
    const std::string temp = m.host(platform::temp_folder());
    const std::string above = fs::path(temp).parent_path().string();  // AppData\Local
    struct Case {
        const char* what;
        std::string folder;
        perms mode;
        bool others_own_it;  //!< owned by another account (65534)
        bool refused;
    };
    const perms plain = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    const Case cases[] = {
        {"TEMP as made", temp, plain, false, false},
        {"TEMP anyone may write", temp, perms::all, false, true},
        {"TEMP its group may write", temp, plain | perms::group_write, false, true},
        {"TEMP anyone may write, sticky", temp, perms::all | perms::sticky_bit, false, false},
        {"a folder above TEMP anyone may write", above, perms::all, false, true},
        {"TEMP another account's", temp, plain, true, true},
        {"a folder above TEMP another account's", above, plain, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.others_own_it && ::geteuid() != 0) continue;  // only root can give a folder to another account
        fs::permissions(c.folder, c.mode);
        if (c.others_own_it) {
            ASSERT_EQ(::chown(c.folder.c_str(), 65534, 65534), 0);
        }
        auto folder = cleaner::ToolFolder::make();
        if (c.refused) {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error(), 448u);
        } else {
            EXPECT_TRUE(folder) << folder.error();
        }
        folder = std::unexpected(Win32Error{0});
        EXPECT_TRUE(fs::is_empty(temp));  // a refused folder goes at once
        if (c.others_own_it) {
            ASSERT_EQ(::chown(c.folder.c_str(), ::geteuid(), ::getegid()), 0);
        }
        fs::permissions(c.folder, plain);
    }
}
#endif

}  // namespace
}  // namespace tolvaskern
