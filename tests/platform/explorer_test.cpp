// What explorer.exe is handed: its command line after its own name.
#include "platform/explorer.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvaskern::platform {
namespace {

TEST(ExplorerCommandLine, EveryTargetIsQuotedAsExplorerReadsQuotes)
{
    struct Case { ExplorerView view; std::string target, line; };
    // Explorer takes a backslash before the closing quote as it is: nothing is doubled or escaped.
    const Case cases[] = {
        {ExplorerView::Open, R"(C:\Users\Public)", R"("C:\Users\Public")"},
        {ExplorerView::Open, R"(C:\)", R"("C:\")"},
        {ExplorerView::Open, R"(\\server\share\a,b)", R"("\\server\share\a,b")"},
        {ExplorerView::Open, R"(https://x/,C:\Users\me\Downloads\a.exe)", R"("https://x/,C:\Users\me\Downloads\a.exe")"},
        {ExplorerView::Open, "ms-settings:storagesense", R"("ms-settings:storagesense")"},
        {ExplorerView::Open, "shell:RecycleBinFolder", R"("shell:RecycleBinFolder")"},
        {ExplorerView::Select, R"(C:\a b\x,y.txt)", R"(/select,"C:\a b\x,y.txt")"},
        {ExplorerView::Select, R"(C:\nowhere\)", R"(/select,"C:\nowhere\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(explorer_command_line(c.view, c.target).value_or("refused"), c.line);
    }
}

TEST(ExplorerCommandLine, RefusesWhatExplorerWouldReadAsAnotherObjectOrSwitch)
{
    // A quote ends the group, so what follows it is read bare; a NUL ends the line; a leading
    // slash is a switch whether quoted or not.
    const std::string targets[] = {
        R"(https://x/",C:\Users\me\Downloads\a.exe)", R"(C:\a"b)", "\"", R"(/root,C:\)", "/select",
        std::string("C:\\a\0,C:\\b.exe", 14),
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        for (auto view : {ExplorerView::Open, ExplorerView::Select}) {
            const auto line = explorer_command_line(view, target);
            ASSERT_FALSE(line.has_value()) << *line;
            EXPECT_EQ(line.error(), win32::kBadArguments);
        }
    }
    EXPECT_NE(describe_show_failure(win32::kBadArguments).find("已拒绝"), std::string::npos);
    EXPECT_EQ(describe_show_failure(win32::kFileNotFound), describe_os_error(win32::kFileNotFound));
}

}  // namespace
}  // namespace tolvaskern::platform
