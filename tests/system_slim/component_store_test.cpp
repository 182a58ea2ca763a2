/*
 * Tests the component-store analysis from the text DISM prints to the items the user sees. The
 * pure steps come first: reading the report, picking percentages out of progress lines and,
 * further down, turning a result into items. AnalysisTest then runs the whole analysis against a
 * scripted dism.exe, and CacheTest adds a manual clock to check how long results last and when a
 * background analysis starts, is left alone or is replaced. Background analyses report through the
 * winsxs-progress and winsxs-ready events and share the WINSXS_ANALYSIS globals, so a test that
 * starts one has to let it end before its machine goes away.
 */
#include "commands/command_call.h"
#include "platform/clock.h"
#include "slim_fixture.h"
#include "system_slim/analysis.h"
#include "system_slim/cleanup.h"

using namespace tolvaskern;
using namespace tolvaskern::system_slim;
using namespace tolvaskern::test_support;

namespace {

// Of the sizes here, two count as reclaimable: backups and disabled features, and cache and
// temporary data. The bar at the top matters too, since an analysis that prints this report yields
// a final 100 percent event from it.
const char* kEnglishReport =
    "Deployment Image Servicing and Management tool\r\nVersion: 10.0.19041.844\r\n\r\n"
    "[==========================100.0%==========================]\r\n\r\n"
    "Component Store (WinSxS) information:\r\n\r\n"
    "Windows Explorer Reported Size of Component Store : 7.73 GB\r\n\r\n"
    "Actual Size of Component Store : 7.47 GB\r\n\r\n"
    "    Shared with Windows : 5.35 GB\r\n"
    "    Backups and Disabled Features : 1.62 GB\r\n"
    "    Cache and Temporary Data : 254.94 MB\r\n\r\n"
    "Date of Last Cleanup : 2024-03-02 10:11:12\r\n\r\n"
    "Number of Reclaimable Packages : 2\r\n"
    "Component Store Cleanup Recommended : Yes\r\n\r\n"
    "The operation completed successfully.\r\n";

const std::uint64_t kEnglishSize =
    static_cast<std::uint64_t>(1.62 * 1073741824.0) + static_cast<std::uint64_t>(254.94 * 1048576.0);

//! Progress lines as the tool draws its bar, one per line.
std::string bars(std::initializer_list<const char*> percents)
{
    std::string out;
    // Entries bring their own percent sign, as in "10.0%"; without it the line would hold no
    // percentage to report.
    for (auto p : percents) out += fmt::format("[=====                 {}                ]\n", p);
    return out;
}

}  // namespace

TEST(ComponentStoreReport, ReadsTheEnglishReport)
{
    // The fields are, in order, reclaimable size, cleanup recommended, reclaimable packages and
    // analysis succeeded, the same order as in the cached JSON.
    EXPECT_EQ(parse_component_store_report(kEnglishReport), (WinsxsAnalyzeResult{kEnglishSize, true, 2, true}));
}

TEST(ComponentStoreReport, EdgeCasesOfSizesAnswersAndLanguages)
{
    struct Case { const char* report; WinsxsAnalyzeResult result; };
    // The last field tells whether the text was recognised as a report. A package count or a
    // recommendation line turns it on; sizes alone or empty text leave it false, so such output
    // does not pass for a successful analysis.
    const Case cases[] = {
        // Only size lines: nothing recognised as a report.
        {"Cache and Temporary Data : 0 bytes\nBackups and Disabled Features : 2 MB", {2ull << 20, false, 0, false}},
        // A decimal comma ends the first run; "62 GB" is read.
        {"Backups and Disabled Features : 1,62 GB\nNumber of Reclaimable Packages : 0", {62ull << 30, false, 0, true}},
        // Without a unit the last run that parsed counts as megabytes: the tail "2" of "12" is tried last.
        {"Cache and Temporary Data : 12\nNumber of Reclaimable Packages : 1", {2ull << 20, false, 1, true}},
        // The last recommendation line wins; an unclear answer keeps what was there.
        {"Component Store Cleanup Recommended : Yes\nComponent Store Cleanup Recommended : No", {0, false, 0, true}},
        {"Component Store Cleanup Recommended : Yes\nComponent Store Cleanup Recommended : maybe", {0, true, 0, true}},
        // Chinese report with full-width colons.
        {"备份和已禁用的功能 : 1.00 GB\n缓存和临时数据 : 512.00 MB\n可回收的程序包数 : 3\n是否建议清理组件存储：是",
         {(1ull << 30) + (512ull << 20), true, 3, true}},
        // A count beyond 32 bits keeps the earlier one.
        {"Number of Reclaimable Packages : 5\nNumber of Reclaimable Packages : 99999999999", {0, false, 5, true}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Names the failing input in the message, as the cases share one assertion.
        SCOPED_TRACE(c.report);
        EXPECT_EQ(parse_component_store_report(c.report), c.result);
    }
}

TEST(FirstPercentage, TakesTheFirstNumberBeforeAPercentSign)
{
    struct Case { const char* line; std::optional<std::uint32_t> percent; };
    // The number directly before the sign is cut to its whole part, so 45.5% gives 45, and it may
    // have an exponent: 1e3% gives 1000. Values over 100 pass through, since capping is left to
    // the progress reporting, and one too big for 32 bits stops at the maximum, 4294967295. A
    // number without a sign, or a sign without a number, gives nothing.
    const Case cases[] = {
        {"[====   10.0%   ]", 10u},          {"Step 1 of 2: 45.5%", 45u}, {"0.0%", 0u},
        {"[== 150.0% ==]", 150u},            {"100.0%", 100u},            {"digits 12 but no sign", std::nullopt},
        {"no digits %", std::nullopt},       {"1e3%", 1000u},             {"99999999999%", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(first_percentage(c.line), c.percent);
    }
}

using AnalysisTest = SlimTest;

TEST_F(AnalysisTest, ReportsRisingPercentagesAndReadsTheReport)
{
    // An event is sent when the capped figure rises: 10 is sent, 9 is lower, 25.5 becomes 25, 150
    // is capped to 100, and neither 120 nor the report's own 100.0% rises above that. Three events
    // remain.
    tool("dism.exe", bars({"10.0%", "9.0%", "25.5%", "150.0%", "120.0%"}) + kEnglishReport);
    EventLog events;
    auto result = analyze_component_store(host::app());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (WinsxsAnalyzeResult{kEnglishSize, true, 2, true}));
    std::vector<int> percents;
    for (const auto& p : events.payloads("system-slim:winsxs-progress")) percents.push_back(p["percent"].get<int>());
    EXPECT_EQ(percents, (std::vector<int>{10, 25, 100}));
    EXPECT_EQ(calls("dism.exe"), std::vector<json>{json::parse(R"(["/english","/online","/cleanup-image","/analyzecomponentstore"])")});
    // The id must be back at 0 once the tool has ended, because a cleanup looks up and may kill
    // whatever process is stored here.
    EXPECT_EQ(WINSXS_ANALYSIS_PID.load(), 0u);
}

TEST_F(AnalysisTest, FailuresBecomeTheirSentences)
{
    // Windows has a dism.exe of its own on the path: only the simulated machine can lack one.
    if (!test_support::windows_fixture()) {
        auto missing = analyze_component_store(host::app());
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().rfind("执行 DISM 失败: ", 0), 0u);
    }

    // With stderr empty the sentence falls back to stdout, trimmed at both ends and with its inner
    // blank line kept.
    tool("dism.exe", "Error: 87\n\nThe option is unknown.\n", 87, "");
    EXPECT_EQ(analyze_component_store(host::app()).error(), "DISM 分析失败: Error: 87\n\nThe option is unknown.");
    // Text on stderr takes precedence over the output.
    tool("dism.exe", "ignored output", 5, "  Access is denied.\r\n");
    EXPECT_EQ(analyze_component_store(host::app()).error(), "DISM 分析失败: Access is denied.");

    // A run that never ends is killed at the deadline.
    tool("dism.exe", kEnglishReport);
    write("dism.exe.sleep", "60000");
    // The first value is the analysis deadline. The error prints it in whole seconds, so 300 ms
    // shows as 0.
    system_slim::set_slim_timings({std::chrono::milliseconds(300), std::chrono::milliseconds(10), 5, std::chrono::milliseconds(10)});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(analyze_component_store(host::app()).error(), "DISM 分析超过 0 秒仍未返回");
    // The bound is generous for a busy machine but still below the tool's 60 s, so passing it
    // proves that the tool was not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));  // the tool runs 60 s
    EXPECT_EQ(WINSXS_ANALYSIS_PID.load(), 0u);
}

TEST(WinsxsItems, DecisionTable)
{
    // The inputs come first, then what the normal item shows, then the deep clean-up item. A null
    // status marks the row whose expected text is built from long_line.
    struct Case {
        WinsxsAnalyzeResult result;
        bool in_progress, cleanup_running;
        std::optional<std::string> error;
        const char* status;
        const char* action;
        bool actionable;
        const char* deep_action;
        bool deep_actionable;
    };
    // Longer than the 120 characters an error line may take in the status, so 10 are cut off and
    // an ellipsis is added.
    const std::string long_line(130, 'x');
    // A running cleanup or analysis decides the text by itself. An error is reduced to its first
    // line that is not blank, so "\n  DISM 分析失败: Error: 5\r\n..." shows up to "Error: 5", and one
    // of spaces alone gives the general sentence. After a failure the normal cleanup can still be
    // started, while the deep one asks for a new check.
    const Case cases[] = {
        {{5, true, 2, true}, false, false, {}, "DISM 建议清理，发现 2 个可回收组件包", "开始清理", true, "深度清理", true},
        {{0, false, 0, true}, false, false, {}, "DISM 未发现明确可回收的组件包，当前无需执行组件清理", "无需清理", false, "无需清理", false},
        {{}, false, true, {}, "正在清理组件存储，清理结束后会自动重新分析", "执行清理", true, "重新检测", false},
        {{}, true, false, {}, "首次分析通常需要 2-3 分钟，这段时间可以先处理其他项目", "分析中…", false, "分析中…", false},
        {{}, false, false, std::string("\n  DISM 分析失败: Error: 5\r\nAccess is denied."), "未能读取组件存储信息：DISM 分析失败: Error: 5",
         "执行清理", true, "重新检测", false},
        {{}, false, false, long_line, nullptr, "执行清理", true, "重新检测", false},
        {{}, false, false, std::string("  "),
         "未能读取组件存储信息（通常是没有管理员权限，或 DISM 分析失败），以管理员身份重新检测可获取准确占用", "执行清理", true, "重新检测", false},
    };
    for (const auto& c : cases) {
        // The null status has to be replaced here as well, because appending a null pointer to a
        // std::string is undefined.
        SCOPED_TRACE(c.action + std::string(" ") + (c.status ? c.status : "long"));
        auto items = winsxs_items_from_analysis(c.result, c.in_progress, c.cleanup_running, c.error);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].id, "winsxs");
        EXPECT_EQ(items[0].status_text, c.status ? c.status : "未能读取组件存储信息：" + long_line.substr(0, 120) + "…");
        EXPECT_EQ(items[0].action_text, c.action);
        EXPECT_EQ(items[0].actionable, c.actionable);
        EXPECT_EQ(items[0].analyzing, c.in_progress);
        EXPECT_EQ(items[1].id, "winsxs_resetbase");
        EXPECT_EQ(items[1].action_text, c.deep_action);
        EXPECT_EQ(items[1].actionable, c.deep_actionable);
        EXPECT_FALSE(items[1].enabled);
        // The deep item reports no size in any state; its sibling carries the figure, so a sum
        // over the items does not count the store twice.
        EXPECT_EQ(items[1].size, 0u);
    }
}

// Runs the platform clock by hand, so lifetimes of ten minutes and of a day are checked to the
// second without waiting. Tool sleeps and steady_clock deadlines still take real time.
class CacheTest : public SlimTest {
protected:
    void SetUp() override
    {
        SlimTest::SetUp();
        platform::install_clock(clock);
    }
    // The base class goes first, while the manual clock is still installed: it waits for a running
    // analysis, which would otherwise see the time jump as it finishes.
    void TearDown() override
    {
        SlimTest::TearDown();
        platform::install_clock(nullptr);
    }
    // GoogleTest builds a new fixture object for every test, so time moved forward in one test
    // does not reach the next.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
};

TEST_F(CacheTest, DiskCacheLastsADayAndNeedsSchemaTwoAndASuccess)
{
    const WinsxsAnalyzeResult found{1 << 20, true, 2, true};
    save_winsxs_disk_cache(found);
    const auto text = platform::read_file(data_file("system_slim_winsxs.json"));
    ASSERT_TRUE(text);
    // Compared byte for byte, which fixes the field order and the lack of spaces. The doubled
    // braces are fmt's escape for single ones, and the time matches exactly because the manual
    // clock stands still between saving and comparing.
    EXPECT_EQ(*text, fmt::format(R"({{"schema_version":2,"result":{{"reclaimable_size":1048576,"cleanup_recommended":true,)"
                                 R"("reclaimable_packages":2,"analysis_succeeded":true}},"cached_at_unix":{}}})",
                                 unix_seconds_now()));
    // A day is inclusive: at an age of 86400 s the result still loads, at 86401 s it is gone.
    clock->advance(std::chrono::seconds(86400));
    EXPECT_EQ(load_winsxs_disk_cache(), found);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(load_winsxs_disk_cache(), std::nullopt);

    // Fresh and complete apart from the schema number, so the version alone causes the rejection.
    ASSERT_TRUE(platform::write_file(data_file("system_slim_winsxs.json"),
        fmt::format(R"({{"schema_version":1,"result":{{"reclaimable_size":1,"cleanup_recommended":true,"reclaimable_packages":2,"analysis_succeeded":true}},"cached_at_unix":{}}})", unix_seconds_now())));
    EXPECT_EQ(load_winsxs_disk_cache(), std::nullopt);
    save_winsxs_disk_cache({1, true, 2, false});  // not a success: nothing is written
    EXPECT_EQ(load_winsxs_disk_cache(), std::nullopt);
    // Unreadable JSON counts as no cache and must not throw.
    ASSERT_TRUE(platform::write_file(data_file("system_slim_winsxs.json"), "{broken"));
    EXPECT_EQ(load_winsxs_disk_cache(), std::nullopt);
    remove_winsxs_disk_cache();
    EXPECT_FALSE(platform::path_exists(data_file("system_slim_winsxs.json")));
}

TEST_F(CacheTest, RecentNormalCleanupAddsItsNoteForADay)
{
    record_last_cleanup_time(unix_seconds_now() - 3600);
    // Despite its name the file holds a bare decimal number, which is what the cleanup test reads
    // back with stoll.
    EXPECT_EQ(*platform::read_file(data_file("system_slim_last_cleanup.json")), std::to_string(unix_seconds_now() - 3600));
    auto status = winsxs_items_from_analysis({5, true, 2, true}, false, false, {})[0].status_text;
    EXPECT_TRUE(status.starts_with("DISM 建议清理，发现 2 个可回收组件包；上次普通清理刚完成")) << status;
    // The cleanup was already 3600 s old, so moving on by 82801 s makes it 86401 s, one second
    // past the day in which the note is shown.
    clock->advance(std::chrono::seconds(86400 - 3600 + 1));
    EXPECT_EQ(winsxs_items_from_analysis({5, true, 2, true}, false, false, {})[0].status_text,
              "DISM 建议清理，发现 2 个可回收组件包");
}

TEST_F(CacheTest, MemoryResultIsFreshForSixHundredSecondsAndStuckAnalysesAreReplacedAt661)
{
    tool("dism.exe", kEnglishReport);
    write("dism.exe.sleep", "3000");  // the analyses outlast every step below (the clock is manual)
    // The tool's deadline is set to ten real minutes so that it cannot end an analysis early; the
    // manual clock alone decides what counts as stuck.
    system_slim::set_slim_timings({std::chrono::milliseconds(600000), std::chrono::milliseconds(10), 5, std::chrono::milliseconds(10)});
    EventLog events;

    save_winsxs_disk_cache({1, true, 2, true});
    // At exactly 600 s the saved result still answers and nothing starts; one second later it is
    // too old and an analysis begins.
    clock->advance(std::chrono::seconds(600));
    auto items = build_winsxs_items(host::app(), true, false);
    EXPECT_FALSE(items[0].analyzing);
    EXPECT_FALSE(WINSXS_ANALYSIS_RUNNING.load());

    clock->advance(std::chrono::seconds(1));
    items = build_winsxs_items(host::app(), true, false);
    EXPECT_TRUE(items[0].analyzing);  // the old figures show meanwhile
    EXPECT_EQ(items[0].size, 1u);
    // The generation goes up with every analysis started, so comparing it tells whether a call
    // began a new one or left the running one alone.
    const auto first = WINSXS_ANALYSIS_GENERATION.load();

    clock->advance(std::chrono::seconds(100));
    EXPECT_TRUE(build_winsxs_items(host::app(), true, true)[0].analyzing);
    EXPECT_EQ(WINSXS_ANALYSIS_GENERATION.load(), first);
    clock->advance(std::chrono::seconds(560));  // 660 s after the start: still running
    build_winsxs_items(host::app(), true, true);
    EXPECT_EQ(WINSXS_ANALYSIS_GENERATION.load(), first);
    clock->advance(std::chrono::seconds(1));  // 661 s: stuck, another starts
    build_winsxs_items(host::app(), true, true);
    // Exactly one more start: 100 + 560 + 1 = 661 s after the first analysis began, one second
    // over the limit of 660.
    EXPECT_EQ(WINSXS_ANALYSIS_GENERATION.load(), first + 1);

    // Both analyses end with their ready event; the replaced one no longer owns the running flag
    // the fixture waits on, so the test waits for both before the machine goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (events.payloads("system-slim:winsxs-ready").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events.payloads("system-slim:winsxs-ready").size(), 2u);
}

TEST_F(CacheTest, ElevatedStatusAnswersAtOnceAndTheReadyEventBringsTheItems)
{
    tool("dism.exe", bars({"20.0%", "60.0%"}) + kEnglishReport);
    EventLog events;
    auto first = call_command("get_system_slim_status", json::object());
    ASSERT_TRUE(first.ok) << first.value;
    EXPECT_TRUE(first.value["isAdmin"].get<bool>());
    // Index 1 because hibernation comes first in the status list. The ready event below carries
    // the component store's items, so there the same item is at index 0.
    const auto& winsxs = first.value["items"][1];
    EXPECT_EQ(winsxs["actionText"], "分析中…");
    EXPECT_TRUE(winsxs["analyzing"].get<bool>());
    ASSERT_TRUE(events.wait_for("system-slim:winsxs-ready"));
    auto ready = events.payloads("system-slim:winsxs-ready")[0];
    EXPECT_EQ(ready["items"][0]["statusText"], "DISM 建议清理，发现 2 个可回收组件包");
    EXPECT_EQ(ready["items"][0]["size"], kEnglishSize);
    EXPECT_EQ(events.payloads("system-slim:winsxs-progress").size(), 3u);  // 20, 60 and the report's 100

    // Within ten minutes the kept result answers and no second analysis starts.
    auto second = call_command("get_system_slim_status", {{"forceRefresh", nullptr}});
    // A null forceRefresh is accepted and counts as not set; otherwise the kept result would have
    // been passed over.
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.value["items"][1]["actionText"], "开始清理");
    EXPECT_EQ(calls("dism.exe").size(), 1u);
    // The total counts the component store but never the deep clean-up or the index.
    EXPECT_EQ(second.value["totalReclaimable"], kEnglishSize);
}

TEST_F(CacheTest, FailedAnalysisShowsItsFirstLineAndKeepsTheCaches)
{
    // The failure text has two paragraphs, of which the status below shows the first line.
    tool("dism.exe", "", 1460, "Error: 1460\r\n\r\nThis operation returned because the timeout period expired.\r\n");
    save_winsxs_disk_cache({1, true, 2, true});
    // Past the ten minutes of freshness but well within the disk cache's day, so the final load
    // can still find the old result unless the failed analysis removed or replaced it.
    clock->advance(std::chrono::seconds(601));
    EventLog events;
    // Asserted because no ready event would come from an analysis that did not start.
    ASSERT_TRUE(spawn_winsxs_analysis(host::app()));
    ASSERT_TRUE(events.wait_for("system-slim:winsxs-ready"));
    EXPECT_EQ(events.payloads("system-slim:winsxs-ready")[0]["items"][0]["statusText"],
              "未能读取组件存储信息：DISM 分析失败: Error: 1460");
    EXPECT_EQ(load_winsxs_disk_cache(), (WinsxsAnalyzeResult{1, true, 2, true}));
}

TEST_F(CacheTest, UnelevatedStatusStartsNoToolAndRejectsAStringRefreshFlag)
{
    // Scripted although it must not run: the empty call list at the end then means that the tool
    // was not started, not that it was absent.
    tool("dism.exe", kEnglishReport);
    m.elevated(false).install();
    // Even an explicit refresh must not start an analysis without elevation.
    auto status = call_command("get_system_slim_status", {{"forceRefresh", true}});
    ASSERT_TRUE(status.ok);
    EXPECT_FALSE(status.value["isAdmin"].get<bool>());
    std::vector<std::string> ids;
    for (const auto& item : status.value["items"]) ids.push_back(item["id"]);
    // The order is part of the contract, as the tests pick items by index.
    EXPECT_EQ(ids, (std::vector<std::string>{"hibernation", "winsxs", "winsxs_resetbase", "pagefile", "search_index"}));
    EXPECT_EQ(status.value["items"][1]["actionText"], "执行清理");
    EXPECT_EQ(status.value["items"][2]["actionText"], "重新检测");
    EXPECT_TRUE(calls("dism.exe").empty());

    auto rejected = call_command("get_system_slim_status", {{"forceRefresh", "yes"}});
    EXPECT_FALSE(rejected.ok);
    // The wording of the rejection is left open, but it has to name the offending field.
    EXPECT_NE(rejected.value.get<std::string>().find("forceRefresh"), std::string::npos);
}
