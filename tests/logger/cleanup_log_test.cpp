#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "logger/cleanup_log.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/tool_log.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kLogs = std::string(kInstalledRoot) + "\\data\\logs";

class CleanupLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        logger::set_clock_for_tests([] { return logger::ClockReading{1740837909, 42}; });  // 2025-03-01 14:05:09
    }
    void TearDown() override { logger::set_clock_for_tests({}); }
    DataDirMachine d{RunMode::Installed};
};

logger::CleanupLogEntryInput entry(bool success, std::uint64_t size, std::optional<std::string> error = std::nullopt)
{
    return {success, "垃圾清理", "C:\\Temp\\a b\\x.tmp", size, std::move(error)};
}

}  // namespace

TEST_F(CleanupLogTest, WritesOnePrettySessionWithTotalsOfSuccessesOnly)
{
    auto saved = logger::record_cleanup_action({entry(true, 4096), entry(false, 500, "拒绝访问"), entry(false, 7, "")}, 10);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, "日志已保存: " + kLogs + "\\cleanup_20250301_140509.json");
    auto text = d.machine.read_file(kLogs + "\\cleanup_20250301_140509.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '}');
    EXPECT_NE(text->find("\"category\": \"垃圾清理\""), std::string::npos);
    EXPECT_NE(text->find("\"path\": \"C:\\\\Temp\\\\a b\\\\x.tmp\""), std::string::npos);
    auto session = json::parse(*text);
    EXPECT_EQ(session["session_start"], "2025-03-01 14:05:09");
    EXPECT_EQ(session["total_files"], 3);
    EXPECT_EQ(session["success_count"], 1);
    EXPECT_EQ(session["failed_count"], 2);
    EXPECT_EQ(session["total_freed_bytes"], 4096);
    EXPECT_EQ(session["entries"][0]["timestamp"], "2025-03-01 14:05:09.042");
    EXPECT_FALSE(session["entries"][0].contains("error_message"));
    EXPECT_EQ(session["entries"][1]["result"], "Failed");
    EXPECT_EQ(session["entries"][2]["error_message"], "");
}

TEST_F(CleanupLogTest, EmptyListIsASuccessThatWritesNothing)
{
    EXPECT_EQ(logger::record_cleanup_action({}, std::nullopt), "没有需要记录的清理操作");
    EXPECT_FALSE(d.machine.exists(kLogs));
}

TEST_F(CleanupLogTest, SessionsInTheSameSecondAreAllKept)
{
    ASSERT_TRUE(logger::record_cleanup_action({entry(true, 1)}, 10));
    ASSERT_TRUE(logger::record_cleanup_action({entry(true, 2)}, 10));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\cleanup_20250301_140509.json"));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\cleanup_20250301_140509_2.json"));
    auto history = logger::get_cleanup_history();
    std::uint64_t freed = 0;
    for (const auto& item : history) freed += item.total_freed_bytes;
    EXPECT_EQ(freed, 3u);
}

TEST_F(CleanupLogTest, RotationKeepsTheNewestByCreationWhateverTheNames)
{
    // Created oldest first under names that sort the other way round. File times come from a
    // coarse clock, so the writes are spaced to give each file a creation time of its own.
    for (int i = 12; i >= 1; --i) {
        d.machine.write_file(kLogs + "\\cleanup_" + std::to_string(100 + i) + ".json", "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    d.machine.write_file(kLogs + "\\shell_icons.log", "kept");
    d.machine.write_file(kLogs + "\\UPPER.JSON", "kept");
    auto logs = platform::OpenFolder::open(kLogs);
    ASSERT_TRUE(logs);
    ASSERT_TRUE(logger::rotate_cleanup_logs(*logs, 10));
    EXPECT_FALSE(d.machine.exists(kLogs + "\\cleanup_112.json"));
    EXPECT_FALSE(d.machine.exists(kLogs + "\\cleanup_111.json"));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\cleanup_110.json"));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\shell_icons.log"));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\UPPER.JSON"));
    ASSERT_TRUE(logger::rotate_cleanup_logs(*logs, 0));
    EXPECT_TRUE(d.machine.exists(kLogs + "\\cleanup_101.json"));
    EXPECT_FALSE(d.machine.exists(kLogs + "\\cleanup_102.json"));
}

// A link at "logs" (an old folder moved away, or a planted one) leads to the user's files: no
// session is written there (so no rotation starts), and the answer says so.
TEST_F(CleanupLogTest, ALinkAtTheLogsFolderIsNeitherWrittenToNorRotated)
{
    const std::string reports = "C:\\Users\\tester\\Documents\\Reports";
    for (int i = 0; i < 12; ++i) d.machine.write_file(reports + "\\report_" + std::to_string(i) + ".json", "{}");
    d.machine.make_folder(std::string(kInstalledRoot) + "\\data");
    d.machine.make_link(kLogs, reports);
    auto made = platform::file_metadata(kLogs, platform::FollowLinks::No);
    if (!made || !made->is_link()) GTEST_SKIP() << "no links on this machine";

    auto saved = logger::record_cleanup_action({entry(true, 4096)}, 1);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("写入失败: ")) << saved.error();
    EXPECT_TRUE(logger::get_cleanup_history().empty());
    auto listed = platform::list_folder(reports);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 12u) << "a file was written into or removed from the user's folder";
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(d.machine.exists(reports + "\\report_" + std::to_string(i) + ".json")) << i;
}

// Entries the program did not make take names too, pipes and sockets included, which no listing
// shows: the session goes to the next name, and once every name it may try is taken it fails
// naming the last, never trying one name twice.
TEST_F(CleanupLogTest, PipesAndSocketsAtTheSessionsNamesAreNamesTakenWithinBoundedTries)
{
    SKIP_ON_WINDOWS("no pipes or sockets in a folder on Windows");
    const std::string stamp = kLogs + "\\cleanup_20250301_140509";
    d.machine.make_fifo(stamp + ".json");
    bool socket = true;
    try {
        d.machine.make_socket(stamp + "_2.json");
    } catch (const std::runtime_error&) {  // a host path too long for a socket's address
        socket = false;
        d.machine.make_fifo(stamp + "_2.json");
    }
    auto saved = logger::record_cleanup_action({entry(true, 1)}, 100);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "日志已保存: " + stamp + "_3.json");

    for (unsigned n = 4; n <= logger::kSessionNameTries; ++n) d.machine.make_fifo(fmt::format("{}_{}.json", stamp, n));
    auto refused = logger::record_cleanup_action({entry(true, 1)}, 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("写入失败: {}_{}.json: {}", stamp, logger::kSessionNameTries, describe_os_error(win32::kFileExists)));
    EXPECT_TRUE(std::filesystem::is_fifo(d.machine.host(stamp + ".json")));
    EXPECT_TRUE(socket ? std::filesystem::is_socket(d.machine.host(stamp + "_2.json"))
                       : std::filesystem::is_fifo(d.machine.host(stamp + "_2.json")));
}

TEST_F(CleanupLogTest, HistoryListsReadableSessionsNewestFirstWithoutCreatingTheFolder)
{
    EXPECT_TRUE(logger::get_cleanup_history().empty());
    EXPECT_FALSE(d.machine.exists(kLogs));
    auto session = [](const char* start) {
        return json{{"session_start", start}, {"session_end", start}, {"total_files", 0}, {"success_count", 0},
                    {"failed_count", 0},      {"total_freed_bytes", 0}, {"entries", json::array()}}
            .dump();
    };
    d.machine.write_file(kLogs + "\\a.json", session("2025-01-01 10:00:00"));
    d.machine.write_file(kLogs + "\\b.json", session("2025-02-01 10:00:00") + "\n\n");
    d.machine.write_file(kLogs + "\\c.json", session("2025-03-01 10:00:00") + " trailing");
    d.machine.write_file(kLogs + "\\d.JSON", session("2025-04-01 10:00:00"));
    auto history = logger::get_cleanup_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].filename, "b.json");
    EXPECT_EQ(history[1].filename, "a.json");
    EXPECT_EQ(logger::to_json(history[0]).begin().key(), "filename");
}

// No session of ours comes near the bound: larger files (sparse ones cost no disk) are refused
// from their size before a byte is read, left out and named in the log; the others are listed.
TEST_F(CleanupLogTest, HistoryLeavesOutFilesLargerThanASessionUnreadAndNamesThem)
{
    auto saved = logger::record_cleanup_action({entry(true, 4096)}, 100);
    ASSERT_TRUE(saved) << saved.error();
    const std::string at_bound = kLogs + "\\cleanup_20250101_000000.json";
    d.machine.write_file(at_bound, "");
    std::filesystem::resize_file(d.machine.host(at_bound), logger::kCleanupLogMaxBytes);
    std::vector<std::string> huge;
    for (int i = 1; i <= 3; ++i) {
        huge.push_back(fmt::format("{}\\cleanup_2025010{}_000000.json", kLogs, i + 1));
        d.machine.write_file(huge.back(), "");
        std::filesystem::resize_file(d.machine.host(huge.back()), logger::kCleanupLogMaxBytes + (i == 1 ? 1 : 256ull << 20));
    }
    log::set_filter("warn");
    log::Capture capture;
    auto history = logger::get_cleanup_history();
    log::set_filter("");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].filename, "cleanup_20250301_140509.json");
    EXPECT_EQ(history[0].total_freed_bytes, 4096u);
    // Read and found no session: left out without a word, as any damaged file is.
    EXPECT_FALSE(capture.contains("cleanup_20250101_000000.json"));
    for (const auto& path : huge) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(capture.contains(fmt::format("跳过过大的清理日志 {}: 文件大于 {} 字节", json(path).dump(),
                                                 logger::kCleanupLogMaxBytes)));
    }
}

// One clean-up of 300,000 files with long paths makes a session of some 90 MiB, written as the
// writer writes it: it is listed with its totals.
TEST_F(CleanupLogTest, HistoryListsASessionOfHundredsOfThousandsOfPaths)
{
    constexpr int kPaths = 300000;
    const std::string folder = "C:\\\\Users\\\\tester\\\\AppData\\\\Local\\\\Packages\\\\Microsoft.Windows.Photos_8wekyb3d8bbwe\\\\"
                               "LocalState\\\\PhotosAppTile\\\\ThumbnailCache\\\\Generated\\\\2025\\\\";
    std::string text = R"({
  "session_start": "2025-03-01 14:05:09",
  "session_end": "2025-03-01 14:05:11",
  "total_files": 300000,
  "success_count": 299999,
  "failed_count": 1,
  "total_freed_bytes": 1228795904,
  "entries": [)";
    text.reserve(std::size_t{100} << 20);
    for (int i = 0; i < kPaths; ++i) {
        const bool failed = i == kPaths - 1;
        text += fmt::format(R"({}
    {{
      "timestamp": "2025-03-01 14:05:09.042",
      "category": "垃圾清理",
      "path": "{}thumbnail_{:08}_a3f9c2d41e7b.tmp",
      "size": 4096,
      "result": "{}"{}
    }})",
                            i == 0 ? "" : ",", folder, i, failed ? "Failed" : "Success",
                            failed ? ",\n      \"error_message\": \"拒绝访问\"" : "");
    }
    text += "\n  ]\n}";
    ASSERT_GT(text.size(), std::size_t{64} << 20);
    d.machine.write_file(kLogs + "\\cleanup_20250301_140509.json", text);
    text.clear();
    text.shrink_to_fit();

    auto history = logger::get_cleanup_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(logger::to_json(history[0]), (json{{"filename", "cleanup_20250301_140509.json"},
                                                 {"session_start", "2025-03-01 14:05:09"},
                                                 {"session_end", "2025-03-01 14:05:11"},
                                                 {"total_files", kPaths},
                                                 {"success_count", kPaths - 1},
                                                 {"failed_count", 1},
                                                 {"total_freed_bytes", 1228795904}}));
}

// A session the program wrote with one path of megabytes is listed with its totals and beside
// the other sessions; the path is read through, never held. A planted file whose times are
// longer than the history holds is no session of ours: it alone is left out.
TEST_F(CleanupLogTest, HistoryListsASessionWithOneVeryLongPathBesideTheOthers)
{
    const std::string long_path = "C:\\Temp\\" + std::string(6u << 20, 'a') + "\\x.tmp";
    auto saved = logger::record_cleanup_action(
        {entry(true, 4096), {true, "垃圾清理", long_path, 1u << 20, std::nullopt}, entry(false, 7, "拒绝访问")}, 100);
    ASSERT_TRUE(saved) << saved.error();
    auto planted = [](const std::string& start) {
        return fmt::format(R"({{"session_start":"{}","session_end":"2025-01-01 00:00:01","total_files":0,"success_count":0,
                               "failed_count":0,"total_freed_bytes":0,"entries":[]}})",
                           start);
    };
    d.machine.write_file(kLogs + "\\cleanup_20250101_000000.json", planted("2025-01-01 00:00:00"));
    d.machine.write_file(kLogs + "\\cleanup_20250102_000000.json",
                         planted(std::string(logger::kSessionHeldTextBytes + 1, '2')));

    auto history = logger::get_cleanup_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(logger::to_json(history[0]), (json{{"filename", "cleanup_20250301_140509.json"},
                                                 {"session_start", "2025-03-01 14:05:09"},
                                                 {"session_end", "2025-03-01 14:05:09"},
                                                 {"total_files", 3},
                                                 {"success_count", 2},
                                                 {"failed_count", 1},
                                                 {"total_freed_bytes", 4096 + (1u << 20)}}));
    EXPECT_EQ(history[1].filename, "cleanup_20250101_000000.json");
}

TEST_F(CleanupLogTest, OpenLogsFolderCreatesItAndShowsItInExplorer)
{
    d.machine.tools().install();
    const std::string explorer = d.machine.tools_path() + "/explorer.exe";
    test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool", explorer);
    ASSERT_TRUE(logger::open_logs_folder());
    EXPECT_TRUE(d.machine.exists(kLogs));
    // The child is not waited for. Explorer reads the folder as one object only in quotes.
    const auto lines = test_support::wait_for_lines(explorer + ".command-lines");
    EXPECT_EQ(lines, std::vector<std::string>{"\"" + std::string(kLogs) + "\""});
}
