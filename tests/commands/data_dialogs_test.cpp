/*
 * Checks the folder and wallpaper pickers without opening a dialog: a provider installed in the
 * host records each request and plays back prepared answers.
 */
#include "commands/command_call.h"
#include "host/dialogs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

TEST(DataDialogs, PickersAskWithTheirTitlesAndAnswerNullOnCancel)
{
    std::vector<host::DialogRequest> asked;
    std::vector<std::optional<std::string>> answers = {"E:\\Daten", std::nullopt, "D:\\bild.webp"};
    host::set_dialog_provider([&](const host::DialogRequest& request) {
        asked.push_back(request);
        // Answers are used up from the front, so the commands below must come in the order of the
        // list, and a fourth request would find it empty.
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    EXPECT_EQ(call_command("pick_folder_dialog").value, "E:\\Daten");
    auto cancelled = call_command("pick_wallpaper_dialog");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.value.is_null());
    EXPECT_EQ(call_command("pick_wallpaper_dialog").value, "D:\\bild.webp");
    // The provider refers to locals of this test, so it is removed before they go out of scope.
    host::set_dialog_provider(nullptr);

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, host::DialogKind::Folder);
    EXPECT_EQ(asked[0].title, "选择数据存储目录");
    EXPECT_EQ(asked[1].kind, host::DialogKind::File);
    EXPECT_EQ(asked[1].title, "选择背景壁纸");
    ASSERT_EQ(asked[1].filters.size(), 1u);
    EXPECT_EQ(asked[1].filters[0].name, "图片");
    EXPECT_EQ(asked[1].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "bmp", "gif"}));
}
