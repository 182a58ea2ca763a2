// save_disk_growth_html with the profile's scripted save answers.
#include "commands/command_call.h"
#include "platform/fs.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::commands {
namespace {

using test_support::call_command;
using test_support::FixtureMachine;

// The suggested name and dialog title stay the same in all calls. The results below depend only on
// the content and on the scripted save answer.
json save_args(std::string content)
{
    return {{"content", std::move(content)}, {"defaultFileName", "tolvaskern_disk_growth_C_2026-12-12.html"},
            {"dialogTitle", "磁盘空间变化分析报告"}};
}

TEST(SaveDiskGrowthHtml, WritesWhereTheUserChoseWithAnHtmlExtension)
{
    FixtureMachine machine;
    machine.make_folder("C:\\Reports");
    // The calls below take these answers in order, one each: three chosen paths, null for a
    // cancelled dialog, then a path in a folder this test does not create. Moving a call shifts
    // the answers after it.
    machine.set("dialogs", {{"save", {"C:\\Reports\\report.txt", "C:\\Reports\\plain", "C:\\Reports\\Kept.HTML",
                                      nullptr, "C:\\Missing\\x.html"}}});
    machine.install();

    const std::string content = "<!doctype html><p>报告 ✓</p>";
    struct Case { std::string_view expected; };
    // An extension of txt is replaced, a missing one is added, and Kept.HTML stays as typed
    // because html is matched without regard to case.
    for (std::string_view expected : {"C:\\Reports\\report.html", "C:\\Reports\\plain.html", "C:\\Reports\\Kept.HTML"}) {
        SCOPED_TRACE(expected);
        auto answer = call_command("save_disk_growth_html", save_args(content));
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, expected);
        EXPECT_EQ(machine.read_file(expected), content);  // UTF-8, no byte-order mark
    }
    EXPECT_FALSE(machine.exists("C:\\Reports\\report.txt"));

    // The fourth answer is null. Cancelling counts as success with a null value, so callers can
    // tell it from a failed write.
    auto cancelled = call_command("save_disk_growth_html", save_args(content));
    ASSERT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.value.is_null());

    auto failed = call_command("save_disk_growth_html", save_args(content));
    ASSERT_FALSE(failed.ok);
    // Only the start is compared, up to the path and the colon; the reason after it is left open.
    EXPECT_TRUE(failed.value.get<std::string>().starts_with("写入磁盘空间变化 HTML 失败（C:\\Missing\\x.html）：")) << failed.value;
}

TEST(SaveDiskGrowthHtml, EmptyContentOpensNoDialog)
{
    FixtureMachine machine;
    machine.set("dialogs", {{"save", {"C:\\a.html"}}});
    machine.install();
    auto empty = call_command("save_disk_growth_html", save_args(""));
    ASSERT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "导出的 HTML 内容为空");
    // The scripted answer is still unused: a blank content is not empty and takes it.
    auto blank = call_command("save_disk_growth_html", save_args(" "));
    ASSERT_TRUE(blank.ok) << blank.value;
    EXPECT_EQ(blank.value, "C:\\a.html");
}

}  // namespace
}  // namespace tolvaskern::commands
