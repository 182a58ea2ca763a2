#include "driver_cleanup/pnputil.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::driver_cleanup;
using namespace tolvaskern::test_support;

TEST(PnputilErrorText, EmptyUsagePageAndPlainText)
{
    struct Case { const char* out; const char* err; const char* text; };
    // Both streams are trimmed, the ideographic space U+3000 included, and joined by one space. If
    // nothing is left, a fixed message takes its place.
    const Case cases[] = {
        {"", "  \r\n", "pnputil 未返回详细错误信息"},
        {"  word \u3000", "", "word"},
        {" Failed to delete driver package: 拒绝访问。 ", " \n", "Failed to delete driver package: 拒绝访问。"},
        {"out", "err", "out err"},
        {"MICROSOFT PnP Utility\r\nPNPUTIL /enum-drivers [/files] [/output-file <file>]", "",
         "pnputil 不支持当前命令参数或 XML 输出格式，已尝试兼容模式"},
        // The usage page without a reporting switch is shown as it is.
        {"Microsoft PnP Utility /enum-drivers", "", "Microsoft PnP Utility /enum-drivers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(pnputil_error_text({c.out, c.err, false}), c.text);
    }
}

TEST(PnputilRun, FindsTheToolInTheSystemFolderAndNamesAStartFailure)
{
    FixtureMachine m;
    m.tools().unset_env("SYSTEMROOT").install();
    // Windows spells its own folder as it likes (all lower case under Wine).
    EXPECT_TRUE(platform::equals_ignore_case(pnputil_path(), "C:\\Windows\\System32\\pnputil.exe")) << pnputil_path();
    // The tool is not installed yet, so the run must give an error. Only the prefix is compared,
    // because the rest may vary.
    EXPECT_EQ(run_pnputil({"/enum-drivers"}).error().rfind("启动 pnputil 失败: ", 0), 0u);

    const auto tool = m.tools_path() + "/pnputil.exe";
    test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool", tool);
    // The explicit length of 6 keeps the zero bytes, which would otherwise end the string early.
    std::ofstream(tool + ".stdout", std::ios::binary) << std::string("\xFF\xFE" "O\0K\0", 6);
    std::ofstream(tool + ".exit") << "5";
    auto ran = run_pnputil({"/enum-drivers", "/format", "xml"});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->stdout_text, "OK");
    // A non-zero exit code still yields a result with the decoded output; only success turns
    // false.
    EXPECT_FALSE(ran->success);
    std::ifstream log(tool + ".log");
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, R"(["/enum-drivers","/format","xml"])");
}

TEST(PnputilRun, ReportNamesAreFresh)
{
    FixtureMachine m;
    m.install();
    const auto first = driver_scan_report_name();
    EXPECT_TRUE(first.starts_with("tolvaskern_driver_scan_")) << first;
    EXPECT_TRUE(first.ends_with(".xml"));
    EXPECT_NE(first, driver_scan_report_name());
}
