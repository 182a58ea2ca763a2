// The deep scan's directory walk over a Windows-shaped drive.
#include "platform/fs.h"
#include "scanner/junk/deep_junk.h"
#include "scanner/junk/deep_junk_test_support.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::test_support;

namespace {

// Fixture with a C drive that mixes junk inside the walk's targets with files that must not be
// reported: a wrong extension, a place outside every target, and links.
class DeepJunkWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_.install();
        machine_.write_file("C:\\Windows\\Temp\\b.tmp", "12345");
        // Lies below both Windows\Logs and its subfolder WindowsUpdate, which are separate
        // targets, so it would be listed twice without a check for duplicates.
        machine_.write_file("C:\\Windows\\Logs\\WindowsUpdate\\wu.log", "1234567");  // targets 6 and 19
        machine_.write_file("C:\\Windows\\Logs\\notes.txt", "not a log");
        machine_.write_file("C:\\Users\\tester\\AppData\\Local\\Temp\\x.tmp", "123");
        machine_.write_file("C:\\Users\\tester\\AppData\\Local\\Temp\\d1\\d2\\d3\\deep.tmp", "1");
        // A profile without AppData, so the walk has to cope with a target folder that does not
        // exist.
        machine_.make_folder("C:\\Users\\NoAppData\\Documents");
        machine_.write_file("C:\\Data\\a.tmp", "outside every target");
        machine_.write_file("C:\\Data\\Inner\\c.tmp", "behind a folder link");
        // Links inside a target are neither files nor descended.
        machine_.make_link("C:\\Windows\\Temp\\link.tmp", "C:\\Data\\a.tmp");
        // If the walk followed this link, c.tmp would appear as junk below Windows\Temp.
        machine_.make_link("C:\\Windows\\Temp\\linked", "C:\\Data\\Inner");
    }

    // Keeps the order of the matches, so comparing the list also checks the sorting.
    std::vector<std::string> walked_paths(const DeepDriveResult& result)
    {
        std::vector<std::string> paths;
        for (const auto& [category, file] : result.matches) paths.push_back(file.path);
        return paths;
    }

    DeepFlagsReset reset_;
    FixtureMachine machine_;
    DeepEventLog log_;
};

}  // namespace

TEST_F(DeepJunkWalk, FindsEachJunkFileOnceSortedByPathWithItsRecord)
{
    // One year of 365 days before the epoch, a time that would be negative; the record must hold 0
    // instead, as checked below.
    const auto before_1970 = std::chrono::system_clock::time_point{} - std::chrono::hours(24 * 365);
    ASSERT_TRUE(platform::set_last_write_time("C:\\Windows\\Temp\\b.tmp", before_1970));
    auto result = deep_scan_drive_walk('C', log_.app, deep_now(), "非 NTFS", "warned");

    EXPECT_EQ(walked_paths(result), (std::vector<std::string>{
                                        "C:\\Users\\tester\\AppData\\Local\\Temp\\d1\\d2\\d3\\deep.tmp",
                                        "C:\\Users\\tester\\AppData\\Local\\Temp\\x.tmp",
                                        "C:\\Windows\\Logs\\WindowsUpdate\\wu.log",
                                        "C:\\Windows\\Temp\\b.tmp",
                                    }));
    // Position 2 in path order is wu.log.
    const auto& [category, log_file] = result.matches[2];
    EXPECT_EQ(category, CleanupCategory::LogFiles);
    EXPECT_EQ(log_file.category, CleanupCategory::LogFiles);
    EXPECT_EQ(log_file.name, "wu.log");
    EXPECT_EQ(log_file.size, 7u);
    EXPECT_FALSE(log_file.original_path.has_value());
    EXPECT_GT(log_file.modified_time, 1600000000);
    EXPECT_EQ(result.matches[3].second.modified_time, 0);

    EXPECT_EQ(result.stats.drive_letter, "C:");
    EXPECT_EQ(result.stats.backend, "walkdir");
    // The file system text and the warning are the caller's arguments, reported back unchanged.
    EXPECT_EQ(result.stats.file_system, "非 NTFS");
    EXPECT_EQ(result.stats.warning, "warned");
    EXPECT_EQ(result.stats.matched_file_count, 4u);
    // In path order: deep.tmp, x.tmp, wu.log and b.tmp, 16 bytes together.
    EXPECT_EQ(result.stats.matched_size, 1u + 3u + 7u + 5u);
    EXPECT_TRUE(result.stats.stage_durations.empty());
    EXPECT_EQ(log_.stages("C:"), (std::vector<std::string>{"walkdir", "result"}));
    EXPECT_EQ(log_.events().front()["message"], "当前分区不是 NTFS，正在遍历明确的缓存目录");
    EXPECT_EQ(log_.events().back()["message"], "C: 盘常规遍历完成");
    EXPECT_EQ(log_.events().back()["matched_count"], 4);
}

TEST_F(DeepJunkWalk, StopsAtTheConfiguredDepth)
{
    // The profile target is AppData\Local: Temp\x.tmp lies two levels below it, deep.tmp five.
    DEEP_SCAN_MAX_DEPTH.store(2);
    // wu.log is two levels below Windows\Logs and so still within the limit; of the four files
    // only deep.tmp is lost.
    EXPECT_EQ(walked_paths(deep_scan_drive_walk('C', log_.app, deep_now(), "非 NTFS", std::nullopt)),
              (std::vector<std::string>{"C:\\Users\\tester\\AppData\\Local\\Temp\\x.tmp",
                                        "C:\\Windows\\Logs\\WindowsUpdate\\wu.log", "C:\\Windows\\Temp\\b.tmp"}));
    // At depth 1 the update log is still reached through its own target.
    DEEP_SCAN_MAX_DEPTH.store(1);
    // A file directly inside a target is at level one, so b.tmp stays, while x.tmp at level two
    // drops out.
    EXPECT_EQ(walked_paths(deep_scan_drive_walk('C', log_.app, deep_now(), "非 NTFS", std::nullopt)),
              (std::vector<std::string>{"C:\\Windows\\Logs\\WindowsUpdate\\wu.log", "C:\\Windows\\Temp\\b.tmp"}));
}

// Unlike the table scan, the walk has no error to return: a cancelled walk looks like an empty
// result, and the caller must check the flag to tell them apart.
TEST_F(DeepJunkWalk, ACancelStopsTheWalkButStillReportsTheResult)
{
    log_.on_event = cancel_at("walkdir");
    auto result = deep_scan_drive_walk('C', log_.app, deep_now(), "非 NTFS", std::nullopt);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_EQ(log_.stages("C:"), (std::vector<std::string>{"walkdir", "result"}));
}

TEST_F(DeepJunkWalk, ADriveWithoutWindowsFoldersYieldsNothing)
{
    // The new drive is added to the machine already in use, which is then installed again before
    // files are written to it.
    machine_.drive('F').install();
    // A .tmp file is not junk by its extension; it would have to lie in one of the target folders
    // to be visited.
    machine_.write_file("F:\\Media\\movie.tmp", "x");
    auto result = deep_scan_drive_walk('F', log_.app, deep_now(), "非 NTFS", std::nullopt);
    EXPECT_EQ(result.stats.matched_file_count, 0u);
    EXPECT_EQ(result.stats.matched_size, 0u);
    EXPECT_EQ(log_.stages("F:"), (std::vector<std::string>{"walkdir", "result"}));
}

TEST(DeepScanTargets, TwentySixFixedFoldersInWalkingOrder)
{
    const auto targets = deep_scan_target_dirs("D:\\");
    ASSERT_EQ(targets.size(), 26u);
    EXPECT_EQ(targets.front(), "D:\\Windows\\Temp");
    // Positions count from zero, so 5 and 18 are the sixth and nineteenth targets, the two that
    // contain wu.log in the fixture above. The wider folder comes before the narrower one.
    EXPECT_EQ(targets[5], "D:\\Windows\\Logs");
    EXPECT_EQ(targets[18], "D:\\Windows\\Logs\\WindowsUpdate");
    EXPECT_EQ(targets.back(), "D:\\ProgramData\\NVIDIA\\Downloader");
}
