// The folder a tool that writes by path is handed: fresh, its user's alone, read back through its
// handle (never through a link or a second name), and removed with what the tool left in it.
#include "cleaner/tool_folder.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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
    EXPECT_TRUE(folder->path().starts_with(platform::temp_folder() + "\\tolvaskern_tool_")) << folder->path();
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

}  // namespace
}  // namespace tolvaskern
