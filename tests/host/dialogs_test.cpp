/*
 * Exercises the file and folder pickers without opening a window. Answers come from lists in the
 * fixture machine's profile until a provider is installed, which then receives each request
 * instead.
 */
#include "host/dialogs.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::host {
namespace {

TEST(ScriptedDialogs, AnswerInOrderFromTheProfileAndCancelWhenExhausted)
{
    test_support::FixtureMachine machine;
    // Each kind of dialog has its own list, so the pick_file call between the folder calls does
    // not use up the folder list's null.
    machine.set("dialogs", json{{"folder", {"D:\\Data", nullptr}}, {"file", {"C:\\Pictures\\a.png"}}});
    machine.install();

    EXPECT_EQ(pick_folder("选择文件夹"), std::optional<std::string>("D:\\Data"));
    EXPECT_EQ(pick_file("选择背景壁纸", {{"图片", {"png", "jpg"}}}), std::optional<std::string>("C:\\Pictures\\a.png"));
    EXPECT_EQ(pick_folder("选择文件夹"), std::nullopt);  // the scripted null: cancelled
    EXPECT_EQ(pick_folder("选择文件夹"), std::nullopt);  // list used up
    EXPECT_EQ(pick_file("选择背景壁纸", {}), std::nullopt);

    // A new machine starts its lists again.
    machine.install();
    EXPECT_EQ(pick_folder("选择文件夹"), std::optional<std::string>("D:\\Data"));
}

TEST(ScriptedDialogs, AnInstalledProviderTakesOver)
{
    test_support::FixtureMachine machine;
    machine.install();
    DialogRequest seen;
    // The provider holds a reference to the local seen, so it has to be removed before this test
    // returns.
    set_dialog_provider([&seen](const DialogRequest& request) -> std::optional<std::string> {
        seen = request;
        return "C:\\chosen";
    });
    EXPECT_EQ(pick_file("标题", {{"图片", {"png"}}}, "C:\\Start"), std::optional<std::string>("C:\\chosen"));
    set_dialog_provider(nullptr);
    EXPECT_EQ(seen.kind, DialogKind::File);
    EXPECT_EQ(seen.title, "标题");
    EXPECT_EQ(seen.start_folder, "C:\\Start");
    // Guards the index below: with no filter, filters[0] would be out of range.
    ASSERT_EQ(seen.filters.size(), 1u);
    EXPECT_EQ(seen.filters[0].extensions, std::vector<std::string>{"png"});
    EXPECT_EQ(pick_folder("x"), std::nullopt);  // back to the scripted stand-in, which has nothing
}

}  // namespace
}  // namespace tolvaskern::host
