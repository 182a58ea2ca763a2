// The MFT hotspot engine: on a real NTFS image against the walk of the same tree, and on
// synthetic entry lists for what mkntfs cannot make.
#include "host/app.h"
#include "platform/fs.h"
#include "scanner/hotspot/hotspot_engine/engine_selector.h"
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"
#include "scanner/hotspot/hotspot_engine/mft_scanner.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::ntfs::MftEntry;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

// Runs for the NTFS image and again on the fixture's host folder, so that the table pass and the
// walk can be compared on equal contents: ten files with 90431 bytes, two of the files empty.
void fill_tree(const fs::path& root)
{
    auto put = [&](const fs::path& relative, std::size_t bytes) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << std::string(bytes, 'm');
    };
    put("Users/u/AppData/Local/Temp/a.tmp", 3000);
    put("Users/u/AppData/Local/Temp/b.tmp", 2);  // resident $DATA
    put("Users/u/Documents/report.docx", 70000);
    put("Program Files/App/app.exe", 12345);
    put("Program Files/App/Cache/blob", 900);
    put("Windows/WinSxS/x86/c.dll", 4096);
    put("only-empty/a.txt", 0);
    put("only-empty/b.txt", 0);
    fs::create_directories(root / "nothing/inside");
    put("top.txt", 11);
    fs::path deep = "deep";
    for (int level = 0; level < 8; ++level) deep /= fmt::format("l{}", level);
    put(deep / "bottom.bin", 77);
}

// The cancel flag is shared by the whole process. Clearing it on entry and on exit keeps a test
// that sets it, or that stops early at an ASSERT, from cancelling the next one.
struct FlagReset {
    FlagReset() { HOTSPOT_SCAN_CANCELLED.store(false); }
    ~FlagReset() { HOTSPOT_SCAN_CANCELLED.store(false); }
};

// The image is built once for the suite. Each test gets a new machine that has this image as drive
// D and a copy of the same tree in its host folder, which is what the walk reads.
class HotspotMftImage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the tools folder_ stays null; TearDownTestSuite then has nothing to remove, and
        // SetUp skips each test with the reason.
        if (ntfs_tools_missing()) return;
        folder_ = new std::string((fs::temp_directory_path() / fmt::format("hotspot-ntfs-{}", ::getpid())).string());
        fs::create_directories(*folder_);
        auto made = make_ntfs_image(*folder_ + "/d.img", 32ULL << 20, fill_tree);
        if (!made) error_ = new std::string(made.error());
    }
    static void TearDownTestSuite()
    {
        if (folder_) fs::remove_all(*folder_);
        delete folder_;
        delete error_;
        folder_ = error_ = nullptr;
    }
    void SetUp() override
    {
        if (auto missing = ntfs_tools_missing()) GTEST_SKIP() << *missing;
        // A failed image build is reported here, before a test body runs. The message dereferences
        // error_ only when the check fails, which is exactly when it is not null.
        ASSERT_EQ(error_, nullptr) << *error_;
        machine_.drive('D', FixtureDrive{}.image(*folder_ + "/d.img"));
        machine_.elevated(true).install();
        fill_tree(machine_.host("D:\\"));
    }
    static inline std::string* folder_ = nullptr;
    static inline std::string* error_ = nullptr;
    FlagReset reset_;
    FixtureMachine machine_;
};

}  // namespace

TEST_F(HotspotMftImage, MatchesTheWalkOfTheSameTree)
{
    host::App app;
    std::vector<json> events;
    std::mutex mutex;
    app.add_sink([&](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        std::lock_guard lock(mutex);
        if (event == kHotspotProgressEvent) events.push_back(payload);
        return {};
    });
    // The 7 is handed in, not counted: the tree has six first-level folders, yet the events must
    // report the 7 given here.
    const HotspotProgressContext progress{&app, 7, hotspot_now()};
    auto from_mft = mft_hotspot_scan('D', progress);
    ASSERT_TRUE(from_mft.has_value()) << from_mft.error();

    std::atomic<bool> never{false};
    // Depth 255 and no skipping of huge folders let the walk reach bottom.bin and WinSxS, which
    // the table pass also counts.
    auto walked = parallel_walk_directory_sizes("D:\\", 255, false, never, false);
    FolderMap expected = walked.folders;
    expected["D:\\"] = walked.root_stats;
    // The table counts only files of non-zero length: a folder of empty files has no row.
    ASSERT_TRUE(expected.contains("D:\\only-empty"));
    expected.erase("D:\\only-empty");
    // Only the count changes, from 10 to 8, as both dropped files have length 0.
    expected["D:\\"].file_count -= 2;
    // Names the walk hides ("$"…, ".") and the table's own system files are not in this tree;
    // anything the table shows under such names is left out of the comparison.
    FolderMap actual;
    for (const auto& [path, stats] : *from_mft)
        if (path.find('$') == std::string::npos) actual[path] = stats;
    // The walk was not asked for times, so the table's times are checked to be positive and then
    // zeroed on both sides for the comparison.
    for (auto& [path, stats] : expected) stats.last_modified = 0;
    for (auto& [path, stats] : actual) {
        EXPECT_GT(stats.last_modified, 0) << path;
        stats.last_modified = 0;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_FALSE(from_mft->contains("D:\\nothing"));

    std::vector<std::string> stages;
    for (const auto& e : events) {
        EXPECT_EQ(e["backend"], "mft");
        EXPECT_EQ(e["total_first_level_dirs"], 7);
        // Repeated events of one stage collapse into one entry, so the test pins the order of the
        // stages and not how many events each sends.
        if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"mft", "index", "metadata", "aggregate"}));
    EXPECT_EQ(events.back()["message"], fmt::format("目录聚合完成：{} 个目录", from_mft->size()));
}

TEST_F(HotspotMftImage, EngineChoiceFollowsElevationAndFallsBack)
{
    const HotspotProgressContext quiet{};
    auto chosen = scan_drive_with_best_engine('D', "D:\\", 6, false, HOTSPOT_SCAN_CANCELLED, quiet);
    EXPECT_EQ(chosen.backend, "mft");
    EXPECT_FALSE(log_engine_choice('D'));

    machine_.elevated(false).install();
    EXPECT_TRUE(log_engine_choice('D'));
    auto walked = scan_drive_with_best_engine('D', "D:\\", 6, false, HOTSPOT_SCAN_CANCELLED, quiet);
    EXPECT_EQ(walked.backend, "walkdir");
    // The walk's map carries the drive root with the whole drive's totals.
    // The fallback walk skips the component store and stops at depth 6, where the table does not.
    EXPECT_EQ(walked.folders.at("D:\\").total_size, chosen.folders.at("D:\\").total_size - 4096 - 77);
}

TEST(HotspotMftEngine, AFailedPassFallsBackUnlessCancelled)
{
    FlagReset reset;
    FixtureMachine machine;
    // The drive claims NTFS and the machine is elevated, so the table engine is tried; its image
    // does not exist, which makes the pass fail.
    machine.drive('D', FixtureDrive{}.fs("NTFS").image("/nonexistent/d.img")).elevated(true).install();
    machine.write_file("D:\\data\\x.bin", std::string(10, 'x'));
    const HotspotProgressContext quiet{};
    auto fell_back = scan_drive_with_best_engine('D', "D:\\", 6, false, HOTSPOT_SCAN_CANCELLED, quiet);
    EXPECT_EQ(fell_back.backend, "walkdir");
    EXPECT_EQ(fell_back.folders.at("D:\\").total_size, 10u);
    // A cancelled scan must not go on to the walk: the empty result keeps the mft label.
    HOTSPOT_SCAN_CANCELLED.store(true);
    auto cancelled = scan_drive_with_best_engine('D', "D:\\", 6, false, HOTSPOT_SCAN_CANCELLED, quiet);
    EXPECT_EQ(cancelled.backend, "mft");
    EXPECT_TRUE(cancelled.folders.empty());
}

namespace {

MftEntry folder(std::uint64_t record, std::uint64_t parent, std::string name)
{
    return {std::move(name), record, parent, 0, 0, true, false};
}
MftEntry file(std::uint64_t record, std::uint64_t parent, std::string name, std::uint64_t size, std::int64_t modified = 0)
{
    return {std::move(name), record, parent, size, modified, false, true};
}

}  // namespace

// Sizes climb from each file through its parent records up to record 5, the NTFS root directory.
// Folder a gets 100 from x, 40 from unparsed.bin and 50 from b, which is 190 in 3 files; rootfile
// adds 7 for 197 in 4. Chains that miss the root and zero-length files leave no row. Entry times
// are in seconds, rows in milliseconds: 2000 becomes 2000000.
TEST(HotspotMftEngine, AggregatesReachableFoldersOnly)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.drive('D').install();
    const auto host = machine.write_file("D:\\a\\unparsed.bin", std::string(40, 'u'));
    (void)host;
    // 1500 seconds stays below the 2000 of y. Left at the present time, this file would replace
    // the expected newest time of a and of the root.
    ASSERT_TRUE(platform::set_last_write_time("D:\\a\\unparsed.bin",
                                              std::chrono::system_clock::time_point{std::chrono::seconds{1500}})
                    .has_value());
    auto unparsed = file(36, 30, "unparsed.bin", 0);
    // With has_data false the entry's size of 0 is not taken as the answer; the file itself is
    // looked up on the drive and gives 40 bytes.
    unparsed.has_data = false;
    const std::vector<MftEntry> entries = {
        folder(30, 5, "a"),
        folder(31, 30, "b"),
        folder(32, 99, "orphan"),  // parent record missing
        folder(33, 34, "loop1"),   // a cycle that never reaches the root
        folder(34, 33, "loop2"),
        folder(35, 31, "emptyonly"),
        file(40, 30, "x", 100, 1000),
        file(41, 31, "y", 50, 2000),
        file(42, 32, "lost", 500),
        file(43, 33, "lost2", 500),
        file(44, 35, "zero", 0),
        file(45, 5, "rootfile", 7, -50),
        unparsed,
        file(46, 77, "stray", 9),
    };
    const auto map = aggregate_mft_entries(entries, 'D', HotspotProgressContext{});
    const FolderMap expected = {
        {"D:\\", {197, 4, 2000000}},
        {"D:\\a", {190, 3, 2000000}},
        {"D:\\a\\b", {50, 1, 2000000}},
    };
    EXPECT_EQ(map, expected);

    // A cancel during the stat fallback leaves the rest uncounted.
    HOTSPOT_SCAN_CANCELLED.store(true);
    // x and y still give 100 + 50; only the 40 bytes that need a lookup are missing.
    EXPECT_EQ(aggregate_mft_entries(entries, 'D', HotspotProgressContext{}).at("D:\\a").total_size, 150u);
}

TEST(HotspotMftEngine, ProgressCountsStayBelowTheFirstLevelFolders)
{
    host::App app;
    json last;
    app.add_sink([&](const std::string&, const json& payload) -> std::expected<void, std::string> {
        last = payload;
        return {};
    });
    emit_mft_hotspot_progress({&app, 3, hotspot_now()}, {"m", "d", "mft", 250000, 12});
    EXPECT_EQ(last["completed_roots"], 2);  // min(3 - 1, 250000 / 50000)
    EXPECT_EQ(last["current_dir"], "m");
    EXPECT_EQ(last["scanned_dirs"], 250000);
    EXPECT_EQ(last["stage_elapsed_ms"], 12);
    EXPECT_EQ(last["detail"], "d");
    // With no first-level folders the count must stay 0, though 99999 / 50000 gives 1 and 0 - 1
    // would fall below zero.
    emit_mft_hotspot_progress({&app, 0, hotspot_now()}, {"m", "", "index", 99999, 0});
    EXPECT_EQ(last["completed_roots"], 0);
}
