// The deep scan commands end to end in-process: depth, an earlier cancel, the stored pages, and
// the worker's failure sentence.
#include "commands/dispatcher.h"
#include "scanner/junk/deep_junk.h"
#include "scanner/junk/deep_junk_test_support.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <stdexcept>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

// Blocks until the command has answered, which keeps the promise alive for the callback that
// refers to it.
std::pair<bool, json> call(std::string_view name, json arguments)
{
    commands::register_all_commands();
    std::promise<std::pair<bool, json>> answered;
    auto answer = answered.get_future();
    EXPECT_TRUE(commands::dispatch_command(name, std::move(arguments),
                                           [&](bool ok, json value) { answered.set_value({ok, std::move(value)}); }));
    return answer.get();
}

class DeepJunkCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_.install();
        // 600 files are more than the 500 of a first page, so the paging test has a rest to fetch.
        for (int i = 0; i < 600; ++i)
            machine_.write_file(fmt::format("C:\\Windows\\Temp\\f{:03}.tmp", i), std::string(1 + i % 5, 'x'));
    }
    // Finished scans are kept for paging; they are dropped here so that none is carried into the
    // next test.
    void TearDown() override { scanner::detail::reset_deep_scan_sessions(); }
    DeepFlagsReset reset_;
    FixtureMachine machine_;
};

}  // namespace

TEST_F(DeepJunkCommands, DepthIsBoundedAndAnEarlierCancelIsCleared)
{
    struct Case { json arguments; std::uint64_t depth; };
    // Without an argument the depth is 16. Given values are held between 1 and 24: 0 is raised to
    // 1, 7 and 24 stay as they are, and 100 is lowered to 24.
    const Case cases[] = {
        {json::object(), 16}, {{{"maxDepth", 0}}, 1}, {{{"maxDepth", 7}}, 7},
        {{{"maxDepth", 24}}, 24}, {{{"maxDepth", 100}}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // Raised before each scan: a scan that did not clear this old cancel would fail with the
        // cancelled sentence.
        scanner::DEEP_JUNK_SCAN_CANCELLED = true;
        auto [ok, value] = call("scan_deep_junk_files", c.arguments);
        ASSERT_TRUE(ok) << value.dump();
        EXPECT_EQ(scanner::DEEP_SCAN_MAX_DEPTH.load(), c.depth);
    }
}

TEST_F(DeepJunkCommands, TheAnswerHoldsFirstPagesAndTheRestArePaged)
{
    auto [ok, scan] = call("scan_deep_junk_files", json::object());
    ASSERT_TRUE(ok) << scan.dump();
    EXPECT_EQ(scan["scan_mode"], "deep");
    const auto& temp = scan["categories"][0];
    EXPECT_EQ(temp["display_name"], "Windows临时文件");
    EXPECT_EQ(temp["files"].size(), 500u);
    // The count covers the whole category, not just the 500 files sent along.
    EXPECT_EQ(temp["file_count"], 600);
    EXPECT_EQ(temp["has_more"], true);
    EXPECT_EQ(temp["files"][0]["original_path"], nullptr);
    if (test_support::under_wine()) {
        // Wine calls its folder drives NTFS but has no boot sector behind them: the walk stands in.
        EXPECT_TRUE(scan["drives"][0]["warning"].get<std::string>().starts_with("MFT 扫描失败，已降级为受控目录遍历: "))
            << scan["drives"][0]["warning"];
    } else {
        EXPECT_EQ(scan["drives"][0]["warning"], "非 NTFS 分区使用受控目录遍历，未执行 MFT 扫描");
    }
    EXPECT_EQ(scan["outer_stages"].size(), 4u);

    // The scan id leads back to the stored result. No limit is given, and from offset 500 the
    // remaining 100 files come back.
    auto [page_ok, page] = call("get_deep_junk_category_page",
                                {{"scanId", scan["scan_id"]}, {"categoryName", "Windows临时文件"}, {"offset", 500}});
    ASSERT_TRUE(page_ok) << page.dump();
    EXPECT_EQ(page["files"].size(), 100u);
    EXPECT_EQ(page["has_more"], false);

    // The scan id is valid here, so the refusal is about the category alone.
    auto [bad_ok, bad] = call("get_deep_junk_category_page",
                              {{"scanId", scan["scan_id"]}, {"categoryName", "Nope"}, {"offset", 0}, {"limit", 5}});
    EXPECT_FALSE(bad_ok);
    EXPECT_EQ(bad, "未知垃圾分类: Nope");
}

TEST_F(DeepJunkCommands, AFailedWorkerAndACancelledScanAnswerTheirSentences)
{
    // The answer is a fixed sentence; the exception's own text "boom" does not appear in it.
    scanner::detail::deep_thread_start_hook = [](char) { throw std::runtime_error("boom"); };
    auto [ok, value] = call("scan_deep_junk_files", json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "深度扫描任务异常: 扫描线程异常退出");

    // The cancel command stores the flag; the scan's next look at it fails the scan.
    scanner::detail::deep_thread_start_hook = [](char which) {
        // Cancelling from inside the hook makes sure the scan is already running. A cancel sent
        // before the start would be cleared by the scan.
        if (which == 'C') (void)call("cancel_deep_junk_scan", json::object());
    };
    // The tie assigns to the two names bound above, since a structured binding cannot be declared
    // again.
    std::tie(ok, value) = call("scan_deep_junk_files", json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "扫描已取消");
}
