// Stored deep scans: identifiers, eviction, expiry and pages, timed by a hand-moved clock.
#include "platform/clock.h"
#include "host/app.h"
#include "scanner/junk/deep_junk.h"
#include "support/log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace std::chrono_literals;

namespace {

//! A result whose WindowsTemp bucket holds `files` files "C:\Windows\Temp\f0000" ... largest first.
DeepJunkScanResult result_with(std::size_t files)
{
    DeepJunkScanResult result;
    // Creates one bucket per category in enumeration order; all but the first stay empty.
    for (auto category : all_categories()) result.categories.push_back(category_display_info(category));
    auto& temp = result.categories.front();
    for (std::size_t i = 0; i < files; ++i) {
        JunkFile file;
        file.path = fmt::format("C:\\Windows\\Temp\\f{:04}", i);
        file.name = fmt::format("f{:04}", i);
        // Counts down so that the list is already largest first and no size is zero: three files
        // get 3, 2 and 1 bytes, 6 in total.
        file.size = files - i;
        temp.total_size += file.size;
        temp.files.push_back(std::move(file));
    }
    temp.file_count = files;
    result.total_file_count = files;
    return result;
}

// Sessions and the clock are process-wide, so each test starts with an empty store and its own
// manual clock, and clears both afterwards.
class DeepScanSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before anything is stored, because identifiers and expiry are taken
        // from it.
        platform::install_clock(clock_);
        detail::reset_deep_scan_sessions();
    }
    void TearDown() override
    {
        detail::reset_deep_scan_sessions();
        platform::install_clock(nullptr);
    }
    // Stores a small scan and returns its identifier, or an empty string if storing failed, after
    // recording that failure.
    std::string store(std::size_t files = 3)
    {
        auto stored = store_deep_scan_session(result_with(files));
        EXPECT_TRUE(stored.has_value());
        return stored ? stored->scan_id : "";
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    // Categories are addressed by their display name, not by the enum name.
    const std::string temp_ = "Windows临时文件";
};

}  // namespace

TEST_F(DeepScanSessions, TheAnswerCarriesTheIdAndFirstPagesTheStoreKeepsEverything)
{
    // 1200 files are more than one page, so the answer has to be cut while the store keeps the
    // full list.
    auto answer = store_deep_scan_session(result_with(1200));
    ASSERT_TRUE(answer.has_value());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->system_now().time_since_epoch()).count();
    // The identifier contains the clock's whole seconds; only this beginning is fixed, and what
    // follows the last dash is left open.
    EXPECT_TRUE(answer->scan_id.starts_with(fmt::format("deep-{}-", seconds))) << answer->scan_id;
    const auto& first = answer->categories.front();
    ASSERT_EQ(first.files.size(), 500u);
    EXPECT_EQ(first.files.front().path, "C:\\Windows\\Temp\\f0000");
    EXPECT_TRUE(first.has_more);
    // The count still describes the whole bucket, although just 500 files were returned.
    EXPECT_EQ(first.file_count, 1200u);
    EXPECT_FALSE(answer->categories[1].has_more);

    // Skips 1000 of 1200 files, so 200 remain and nothing follows them.
    auto tail = get_deep_junk_category_page(answer->scan_id, temp_, 1000, std::nullopt);
    ASSERT_TRUE(tail.has_value());
    ASSERT_EQ(tail->files.size(), 200u);
    EXPECT_EQ(tail->files.front().path, "C:\\Windows\\Temp\\f1000");
    EXPECT_FALSE(tail->has_more);
    EXPECT_EQ(tail->total_size, first.total_size);

    // An offset past the end is an empty page, not an error.
    auto beyond = get_deep_junk_category_page(answer->scan_id, temp_, 5000, std::nullopt);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_TRUE(beyond->files.empty());
    EXPECT_FALSE(beyond->has_more);
}

TEST_F(DeepScanSessions, PageLimitsAreClampedAndNamesMatchExactly)
{
    const auto id = store(1200);
    // A limit of 0 is raised to 1, and anything above 1000 is lowered to 1000; 1200 stored files
    // make sure the limit and not the data decides.
    EXPECT_EQ(get_deep_junk_category_page(id, temp_, 0, 0)->files.size(), 1u);
    EXPECT_EQ(get_deep_junk_category_page(id, temp_, 0, 5000)->files.size(), 1000u);
    // Adding the offset to this limit in 64 bits would wrap around to 9, so the limit must be
    // clamped before the end of the page is computed.
    EXPECT_EQ(get_deep_junk_category_page(id, temp_, 10, UINT64_MAX)->files.size(), 1000u);
    EXPECT_EQ(get_deep_junk_category_page(id, "windows临时文件", 0, 10).error(), "未知垃圾分类: windows临时文件");
    EXPECT_EQ(get_deep_junk_category_page(id, "WindowsTemp", 0, 10).error(), "未知垃圾分类: WindowsTemp");
    EXPECT_EQ(get_deep_junk_category_page("deep-0-99", temp_, 0, 10).error(), "深度扫描结果已过期，请重新扫描");
}

TEST_F(DeepScanSessions, FiveScansKeepTheLastFourAndIdsAreUnique)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(store());
        // Five seconds pass in all, far less than the expiry time, so the first scan can only have
        // been lost to eviction.
        clock_->advance(1s);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 5u);
    EXPECT_EQ(get_deep_junk_category_page(ids[0], temp_, 0, 10).error(), "深度扫描结果已过期，请重新扫描");
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(get_deep_junk_category_page(ids[i], temp_, 0, 10).has_value());
}

TEST_F(DeepScanSessions, ASessionExpiresAfterAnHourEvenWhenStillStored)
{
    const auto id = store();
    clock_->advance(3599s);
    EXPECT_TRUE(get_deep_junk_category_page(id, temp_, 0, 10).has_value());
    EXPECT_TRUE(resolve_deep_delete_selection(id, {temp_}, {}).has_value());
    // Reaches exactly 3600 seconds, the first moment that counts as expired. The successful reads
    // one second earlier did not extend the session's life.
    clock_->advance(1s);
    EXPECT_EQ(get_deep_junk_category_page(id, temp_, 0, 10).error(), "深度扫描结果已过期，请重新扫描");
    EXPECT_EQ(resolve_deep_delete_selection(id, {temp_}, {}).error(), "深度扫描结果已过期，请重新扫描");
}

TEST_F(DeepScanSessions, DeleteSelectionResolvesCategoriesMinusExcludedPaths)
{
    const auto id = store(3);
    // The repeated category must not list its files twice, and the empty category adds nothing.
    auto all = resolve_deep_delete_selection(id, {temp_, temp_, "系统缓存"}, {});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (std::vector<std::string>{"C:\\Windows\\Temp\\f0000", "C:\\Windows\\Temp\\f0001",
                                              "C:\\Windows\\Temp\\f0002"}));
    // Letter case is ignored; separators are not normalised.
    auto some = resolve_deep_delete_selection(id, {temp_}, {"c:\\WINDOWS\\temp\\F0001", "C:/Windows/Temp/f0002"});
    // Only f0001 is left out: its path differs just in letter case, while the one for f0002 uses
    // forward slashes and therefore matches no stored path.
    EXPECT_EQ(*some, (std::vector<std::string>{"C:\\Windows\\Temp\\f0000", "C:\\Windows\\Temp\\f0002"}));
    // Choosing no category is a valid, empty selection.
    EXPECT_EQ(resolve_deep_delete_selection(id, {}, {})->size(), 0u);
    // One unknown name refuses the whole selection, even though the other name is valid.
    EXPECT_EQ(resolve_deep_delete_selection(id, {temp_, "BrowserCache"}, {}).error(),
              "深度扫描分类已变化，请重新扫描后再清理");
}

TEST_F(DeepScanSessions, AFailedStoreRefusesEveryLaterOperation)
{
    // Stored before the failure, so the errors below come from the failed state and not from an
    // unknown identifier.
    const auto id = store();
    detail::mark_deep_scan_sessions_failed();
    EXPECT_EQ(get_deep_junk_category_page(id, temp_, 0, 10).error(), "深度扫描会话锁异常，请重试");
    EXPECT_EQ(resolve_deep_delete_selection(id, {temp_}, {}).error(), "深度扫描会话锁异常，请重试");
    EXPECT_EQ(store_deep_scan_session(result_with(1)).error(), "深度扫描会话锁异常，请重试");
}

TEST(DeepJunkProgress, AFailedEmitIsLoggedAndItsWaitStillCounted)
{
    auto clock = std::make_shared<platform::ManualClock>();
    platform::install_clock(clock);
    log::set_filter("warn");
    log::Capture capture;
    host::App app;
    app.add_sink([&](const std::string&, const json&) -> std::expected<void, std::string> {
        // Moving the clock inside the sink makes the emit appear to last exactly 3.9 ms, which is
        // counted as 3 whole milliseconds.
        clock->advance(3900us);  // the emit takes 3.9 ms
        return std::unexpected(std::string("window gone"));
    });
    // The counter is process-wide and may hold waits from earlier tests.
    DEEP_JUNK_EMIT_WAIT_MS.store(0);
    emit_deep_junk_progress(app, "walkdir", "C:", "m", 0, 0, deep_now());
    EXPECT_EQ(DEEP_JUNK_EMIT_WAIT_MS.load(), 3u);
    EXPECT_TRUE(capture.contains("发送垃圾深度扫描进度失败: window gone"));

    std::vector<StageDuration> stages;
    const auto start = deep_now();
    clock->advance(2900us);
    record_outer_stage(stages, "merge", start);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].duration_ms, 2u);  // truncated
    EXPECT_EQ(to_json(stages[0]).dump(), R"({"stage":"merge","duration_ms":2})");
    // There is no fixture here to restore the process-wide log filter and clock, so the test does
    // it itself.
    log::set_filter("");
    platform::install_clock(nullptr);
}
