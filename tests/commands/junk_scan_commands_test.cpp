/*
 * Sends the junk-scan commands through the dispatcher and checks the JSON they answer. Each test
 * gets its answer from a helper that turns the dispatcher's callback into a blocking wait, so the
 * tests read as sequential code. Tests that scan install a fixture machine and plant files of
 * known size before they dispatch, since the expected totals come from those files. Requests name
 * categories by Chinese display name, while scan results carry identifiers such as RecycleBin, so
 * both spellings appear here.
 */
#include "commands/dispatcher.h"
#include "platform/shell.h"
#include "support/fixture_machine.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <future>

using namespace tolvaskern;
using namespace tolvaskern::commands;
using tolvaskern::test_support::FixtureMachine;
using namespace std::chrono_literals;

namespace {

// The defaults make an empty Reply read as a failed command, which is what a timed-out call
// returns.
struct Reply {
    bool ok = false;
    json value;
};

Reply call(std::string_view name, json arguments)
{
    // Runs before every dispatch so each test works alone or in any order; repeated registration
    // therefore has to stay harmless.
    register_all_commands();
    // Shared with the callback, because a late answer may arrive after this function has timed out
    // and returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatch_command(name, std::move(arguments),
                                 [promise](bool ok, json value) { promise->set_value({ok, std::move(value)}); }));
    if (future.wait_for(60s) != std::future_status::ready) {
        // ASSERT macros need a void function, so the failure is recorded by hand and an empty
        // reply returned.
        ADD_FAILURE() << name << " did not answer";
        return {};
    }
    return future.get();
}

std::vector<std::string> category_names(const json& result)
{
    std::vector<std::string> names;
    for (const auto& record : result["categories"]) names.push_back(record["category"].get<std::string>());
    // Sorting frees callers from the order of the answer; their expected lists must be
    // alphabetical.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(JunkScanCommands, GetCategoriesListsTheEighteenDisplayNames)
{
    auto reply = call("get_categories", json::object());
    ASSERT_TRUE(reply.ok);
    // Fatal on mismatch, because front() and back() below need a non-empty array.
    ASSERT_EQ(reply.value.size(), 18u);
    EXPECT_EQ(reply.value.front()["name"], "Windows临时文件");
    EXPECT_EQ(reply.value.back()["name"], "DirectX Shader 缓存");
}

TEST(JunkScanCommands, ScanCategoryNamesItsCategoryByDisplayName)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\x.dat", "123");

    // The identifier that results report is not accepted as input.
    auto unknown = call("scan_category", {{"categoryName", "BrowserCache"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "未知分类: BrowserCache");

    auto browser = call("scan_category", {{"categoryName", "浏览器缓存"}});
    ASSERT_TRUE(browser.ok) << browser.value;
    EXPECT_EQ(browser.value["category"], "BrowserCache");
    EXPECT_EQ(browser.value["file_count"], 1);
    const std::string want = "\\\\?\\C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\x.dat";
    const std::string path = browser.value["files"][0]["path"].get<std::string>();
    // The walk gives the spelling on disk, and Wine spells its profile folder in lower case.
    if (test_support::windows_fixture()) EXPECT_EQ(text::to_lower_ascii(path), text::to_lower_ascii(want));
    else EXPECT_EQ(path, want);
}

TEST(JunkScanCommands, ScanJunkFilesScansExactlyTheNamedCategories)
{
    SKIP_UNDER_WINE("the recycle bin is the Linux trash, with no $Recycle.Bin folder for the scan to read");
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Temp\\small.tmp", "1");
    m.write_file("C:\\Windows\\Temp\\large.log", "12345");
    m.write_file("D:\\old\\notes.txt", "1234");
    ASSERT_TRUE(platform::move_to_recycle_bin("D:\\old\\notes.txt"));

    // The second list repeats one name and adds an unknown one; both lists must give the same
    // result.
    for (auto names : {json{"回收站", "Windows临时文件"}, json{"Windows临时文件", "回收站", "回收站", "nope"}}) {
        SCOPED_TRACE(dump_compact(names));
        auto reply = call("scan_junk_files", {{"request", {{"categories", names}}}});
        ASSERT_TRUE(reply.ok) << reply.value;
        const auto& result = reply.value;
        EXPECT_EQ(category_names(result), (std::vector<std::string>{"RecycleBin", "WindowsTemp"}));
        // Scanning the bin twice for the repeated name would give 14 instead of 10.
        EXPECT_EQ(result["total_size"], 1 + 5 + 4);
        EXPECT_EQ(result["total_file_count"], 3);
        for (const auto& record : result["categories"]) {
            if (record["category"] == "WindowsTemp") {
                ASSERT_EQ(record["files"].size(), 2u);
                // Larger files come first: 5 bytes before 1, although path order would put
                // C:\Users ahead of C:\Windows.
                EXPECT_EQ(record["files"][0]["path"], "\\\\?\\C:\\Windows\\Temp\\large.log");
                EXPECT_EQ(record["files"][1]["path"], "\\\\?\\C:\\Users\\tester\\AppData\\Local\\Temp\\small.tmp");
            } else {
                ASSERT_EQ(record["files"].size(), 1u);
                EXPECT_EQ(record["files"][0]["original_path"], "D:\\old\\notes.txt");
            }
        }
    }
}

TEST(JunkScanCommands, ScanJunkFilesWithoutUsableNamesScansEverything)
{
    FixtureMachine m;
    m.install();
    // Missing, null, empty and wholly unrecognised selections all fall back to a full scan;
    // "BrowserCache" is unrecognised because it is an identifier, not a display name.
    for (const json& arguments : {json::object(), json{{"request", nullptr}}, json{{"request", json::object()}},
                                  json{{"request", {{"categories", json::array()}}}},
                                  json{{"request", {{"categories", {"BrowserCache"}}}}}}) {
        SCOPED_TRACE(dump_compact(arguments));
        auto reply = call("scan_junk_files", arguments);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["categories"].size(), 18u);
    }
    // A request of the wrong type is an argument error and does not trigger the full-scan
    // fallback.
    auto rejected = call("scan_junk_files", {{"request", "回收站"}});
    EXPECT_FALSE(rejected.ok);
    EXPECT_TRUE(rejected.value.get<std::string>().starts_with("invalid args `request` for command `scan_junk_files`"));
}
