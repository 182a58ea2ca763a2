// The deep scan of an NTFS drive, checked against the directory walk of the same tree, and the
// driver over a machine with an NTFS drive, a folder drive and a removable drive.
#include "platform/shell.h"
#include "ntfs/mft_core.h"
#include "scanner/junk/deep_junk.h"
#include "scanner/junk/deep_junk_test_support.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

constexpr int kDeepLevels = 20;

//! The same Windows-shaped tree on the NTFS image (drive D's raw volume) and in D's folder.
void fill_tree(const fs::path& root)
{
    // Creates the parent folders first, because opening an ofstream does not. The junk files get
    // different sizes, so a mix-up between two of them shows in a comparison by size.
    auto put = [&](const fs::path& relative, std::size_t bytes) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << std::string(bytes, 'z');
    };
    put("Windows/Temp/x.tmp", 100);
    put("Windows/Logs/DISM/dism.log", 50);
    put("Windows/Logs/CBS/CBS.log", 40);
    put("Users/u/AppData/Local/Temp/a.tmp", 30);
    put("Users/u/AppData/Local/Microsoft/Windows/Explorer/thumbcache_256.db", 25);
    put("Users/u/AppData/Roaming/Code/Cache/data_1", 20);  // found by the table alone
    put("Users/u/Documents/report.docx", 10);
    put("Program Files/App/Cache/blob", 10);
    // Builds Windows/Temp/l0/l1/.../l19, twenty folders below the temp folder.
    fs::path deep = "Windows/Temp";
    for (int i = 0; i < kDeepLevels; ++i) deep /= fmt::format("l{}", i);
    put(deep / "deep.tmp", 5);  // below the walk's depth, not the table's
}

// Missing from the image, so a result containing it proves that a directory walk took part.
const std::string kLateFile = "D:\\Windows\\Temp\\late.tmp";

// Fixture that gives drive D two views of one tree: a raw NTFS image for the table reader and an
// ordinary folder for the walk. The image is built once for the suite and shared through the
// static members, while the machine, the event log and the flags are new for each test.
class DeepJunkOnNtfs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaves folder_ null when the tools are missing; SetUp then skips each test before it
        // uses the pointer.
        if (ntfs_tools_missing()) return;
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = new std::string((fs::temp_directory_path() / fmt::format("deep-junk-ntfs-{}", ::getpid())).string());
        fs::create_directories(*folder_);
        // 32ULL << 20 is 33,554,432 bytes, or 32 MiB.
        auto made = make_ntfs_image(*folder_ + "/d.img", 32ULL << 20, fill_tree);
        // The error is kept as text so that SetUp can fail every test with the reason.
        if (!made) error_ = new std::string(made.error());
    }
    static void TearDownTestSuite()
    {
        // The folder exists only if the tools were found; deleting the null pointers below is
        // harmless in the other case.
        if (folder_) fs::remove_all(*folder_);
        delete folder_;
        delete error_;
        folder_ = error_ = nullptr;
    }

    void SetUp() override
    {
        // Has to come first, since the lines below dereference folder_.
        if (auto missing = ntfs_tools_missing()) GTEST_SKIP() << *missing;
        // The message is evaluated only on failure, which is exactly when error_ is not null.
        ASSERT_EQ(error_, nullptr) << *error_;
        machine_.drive('D', FixtureDrive{}.image(*folder_ + "/d.img"));
        machine_.drive('E', FixtureDrive{}.type("removable"));
        machine_.elevated(true).install();
        // Repeats the tree of the image in the folder, so that both scans have the same files to
        // find.
        fill_tree(machine_.host("D:\\"));
        // Created after the table was read: only the supplementary walk can see it.
        machine_.write_file(kLateFile, "late");
        // Lies in a temp folder that would count as junk, so its absence from the results shows
        // that the removable drive was skipped.
        machine_.write_file("E:\\Windows\\Temp\\usb.tmp", "usb");
    }

    // Reduces a result to path and size. The map hides order and duplicates, which is why the
    // first test checks those separately.
    static std::map<std::string, std::uint64_t> sizes(const DeepDriveResult& result)
    {
        std::map<std::string, std::uint64_t> out;
        for (const auto& [category, file] : result.matches) out[file.path] = file.size;
        return out;
    }

    // Keeps the names and drops the durations, which differ from run to run.
    static std::vector<std::string> stage_names(const std::vector<StageDuration>& stages)
    {
        std::vector<std::string> names;
        for (const auto& stage : stages) names.push_back(stage.stage);
        return names;
    }

    static inline std::string* folder_ = nullptr;
    static inline std::string* error_ = nullptr;
    // Declared first, so it is built first and destroyed last: the cancel flag, the depth and the
    // thread hook are reset after the log and the machine are gone.
    DeepFlagsReset reset_;
    FixtureMachine machine_;
    DeepEventLog log_;
};

}  // namespace

TEST_F(DeepJunkOnNtfs, TheTableFindsWhatTheWalkFindsAndMore)
{
    auto from_mft = deep_scan_drive_mft('D', log_.app, deep_now());
    ASSERT_TRUE(from_mft.has_value()) << from_mft.error();
    const auto walked = deep_scan_drive_walk('D', log_.app, deep_now(), "NTFS", std::nullopt);

    // Starts from what the walk found and adds the two files that only the table can reach: data_1
    // with 20 bytes and deep.tmp with 5. The table scan must then match this map exactly, neither
    // missing a file nor adding one.
    auto expected = sizes(walked);
    // With the late file in the expected map, the table scan can only pass if its own
    // supplementary walk ran and was merged in.
    ASSERT_TRUE(expected.contains(kLateFile));
    expected["D:\\Users\\u\\AppData\\Roaming\\Code\\Cache\\data_1"] = 20;
    std::string deep = "D:\\Windows\\Temp";
    for (int i = 0; i < kDeepLevels; ++i) deep += fmt::format("\\l{}", i);
    expected[deep + "\\deep.tmp"] = 5;
    EXPECT_EQ(sizes(*from_mft), expected);

    // Each file once, sorted by path bytes, with the classifier's category on both sides.
    for (std::size_t i = 1; i < from_mft->matches.size(); ++i)
        EXPECT_LT(from_mft->matches[i - 1].second.path, from_mft->matches[i].second.path);
    for (const auto& [category, file] : from_mft->matches) EXPECT_EQ(category, file.category);
    const auto& stats = from_mft->stats;
    EXPECT_EQ(stats.backend, "mft");
    EXPECT_EQ(stats.file_system, "NTFS");
    EXPECT_FALSE(stats.warning.has_value());
    // Four stages are timed; "result" is sent as an event but has no duration of its own.
    EXPECT_EQ(stage_names(stats.stage_durations), (std::vector<std::string>{"mft", "path", "filter", "walkdir"}));
    EXPECT_GE(stats.mft_fragments, 1u);
    EXPECT_EQ(stats.matched_file_count, expected.size());
    // Takes just the first five stages, because the separate walk above wrote its own D: events to
    // the same log afterwards.
    const auto d_stages = log_.stages("D:");
    EXPECT_EQ(std::vector<std::string>(d_stages.begin(), d_stages.begin() + 5),
              (std::vector<std::string>{"mft", "path", "filter", "walkdir", "result"}));
}

// The outcome depends on when the cancel arrives: an error right after reading the table, an empty
// success during classification, and a success with the table's matches once the walk has begun.
TEST_F(DeepJunkOnNtfs, CancelDuringEachPhase)
{
    {
        SCOPED_TRACE("right after the table is read");
        log_.on_event = cancel_at("mft");
        auto result = deep_scan_drive_mft('D', log_.app, deep_now());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "扫描已取消");
    }
    {
        SCOPED_TRACE("during path rebuilding and classification: no candidate, the pass ends early");
        // The previous block's hook set the process-wide cancel flag; clearing it keeps this block
        // from starting out cancelled. The new log keeps the earlier events and hook out of the
        // comparison.
        DeepFlagsReset::reset();
        DeepEventLog log;
        log.on_event = cancel_at("path");
        auto result = deep_scan_drive_mft('D', log.app, deep_now());
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->matches.empty());
        // Neither list goes beyond "filter": the supplementary walk is not started and no "result"
        // event is sent.
        EXPECT_EQ(stage_names(result->stats.stage_durations), (std::vector<std::string>{"mft", "path", "filter"}));
        EXPECT_EQ(log.stages("D:"), (std::vector<std::string>{"mft", "path", "filter"}));
    }
    {
        SCOPED_TRACE("while the walk targets are built: the table's matches come back");
        DeepFlagsReset::reset();
        DeepEventLog log;
        log.on_event = cancel_at("walkdir");
        auto result = deep_scan_drive_mft('D', log.app, deep_now());
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->matches.empty());
        // The late file can come only from the walk, so its absence shows that the cancel took
        // effect there.
        EXPECT_FALSE(sizes(*result).contains(kLateFile));
        EXPECT_EQ(log.stages("D:").back(), "result");
    }
}

TEST_F(DeepJunkOnNtfs, WithoutElevationTheDriveIsWalkedWithTheTableWarning)
{
    SKIP_UNDER_WINE("a plain process opens the volume too (its elevation answers are fixed)");
    // Overrides the elevated state from SetUp and installs the machine again before the scan.
    machine_.elevated(false).install();
    auto result = deep_scan_drive('D', log_.app, deep_now());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->stats.backend, "walkdir");
    EXPECT_EQ(result->stats.file_system, "NTFS");
    ASSERT_TRUE(result->stats.warning.has_value());
    // Only the fixed beginning is compared; the reason for the failure follows the colon.
    EXPECT_TRUE(result->stats.warning->starts_with("MFT 扫描失败，已降级为受控目录遍历: ")) << *result->stats.warning;
    EXPECT_EQ(result->stats.mft_fragments, 0u);
    // A plain walk records no stage times, so the list stays empty, just as the fragment count
    // stays zero.
    EXPECT_TRUE(result->stats.stage_durations.empty());
}

TEST_F(DeepJunkOnNtfs, TheScanCoversFixedDrivesOnlyAndMergesIntoEighteenBuckets)
{
    SKIP_ON_WINDOWS("drive types are set by the simulated machine");
    machine_.write_file("C:\\Windows\\Temp\\c.tmp", std::string(100, 'c'));  // as large as D's x.tmp
    machine_.write_file("C:\\Users\\tester\\Documents\\gone.txt", "recycled");
    // Goes through the platform call so that the bin holds a real entry with its original
    // location, which is checked at the end.
    ASSERT_TRUE(platform::move_to_recycle_bin("C:\\Users\\tester\\Documents\\gone.txt").has_value());

    auto scanned = scan_deep_junk(log_.app);
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    const auto& result = *scanned;
    EXPECT_EQ(result.scan_mode, "deep");
    // The scan leaves the identifier empty; store_deep_scan_session supplies it when the result is
    // stored.
    EXPECT_EQ(result.scan_id, "");
    // C and D are listed, in letter order; the removable E is not.
    ASSERT_EQ(result.drives.size(), 2u);
    EXPECT_EQ(result.drives[0].drive_letter, "C:");
    EXPECT_EQ(result.drives[0].backend, "walkdir");
    EXPECT_EQ(result.drives[0].warning, "非 NTFS 分区使用受控目录遍历，未执行 MFT 扫描");
    EXPECT_EQ(result.drives[1].drive_letter, "D:");
    EXPECT_EQ(result.drives[1].backend, "mft");
    EXPECT_EQ(stage_names(result.outer_stages),
              (std::vector<std::string>{"discover", "recycle", "parallel", "merge"}));

    ASSERT_EQ(result.categories.size(), 18u);
    std::uint64_t size = 0, count = 0;
    for (std::size_t i = 0; i < result.categories.size(); ++i) {
        const auto& bucket = result.categories[i];
        // Buckets stand in the order of the enum values, which is what allows the lookups by cast
        // below.
        EXPECT_EQ(static_cast<std::size_t>(bucket.category), i);
        std::uint64_t bucket_size = 0;
        // Adds everything up again from the files, so the bucket totals and the overall totals are
        // checked against the data and not against each other.
        for (const auto& file : bucket.files) {
            bucket_size += file.size;
            EXPECT_EQ(file.category, bucket.category);
            EXPECT_EQ(file.path.find("E:"), std::string::npos);
        }
        EXPECT_EQ(bucket.total_size, bucket_size);
        EXPECT_EQ(bucket.file_count, bucket.files.size());
        EXPECT_FALSE(bucket.has_more);
        size += bucket.total_size;
        count += bucket.file_count;
    }
    EXPECT_EQ(result.total_size, size);
    EXPECT_EQ(result.total_file_count, count);

    // Largest first; equal sizes in path byte order.
    const auto& temp = result.categories[static_cast<std::size_t>(CleanupCategory::WindowsTemp)].files;
    ASSERT_GE(temp.size(), 2u);
    // Both files have 100 bytes, so the path decides and "C:" sorts before "D:".
    EXPECT_EQ(temp[0].path, "C:\\Windows\\Temp\\c.tmp");
    EXPECT_EQ(temp[1].path, "D:\\Windows\\Temp\\x.tmp");
    const auto& recycled = result.categories[static_cast<std::size_t>(CleanupCategory::RecycleBin)];
    ASSERT_EQ(recycled.file_count, 1u);
    EXPECT_EQ(recycled.files[0].original_path, "C:\\Users\\tester\\Documents\\gone.txt");

    // Events about the whole scan carry an empty drive letter.
    EXPECT_EQ(log_.stages("").front(), "discover");
    EXPECT_EQ(log_.stages("").back(), "summary");
    EXPECT_TRUE(log_.stages("E:").empty());
}

// Cancelling the whole scan gives an error and no partial result, unlike a late cancel in a single
// drive scan.
TEST_F(DeepJunkOnNtfs, ACancelDuringTheScanFailsItWhole)
{
    log_.on_event = cancel_at("discover");
    auto scanned = scan_deep_junk(log_.app);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error(), "扫描已取消");
    EXPECT_NE(log_.stages("").back(), "summary");
}

TEST_F(DeepJunkOnNtfs, AThreadThatEndsAbnormallyEndsTheScanAbnormally)
{
    // The hook receives the drive letter of the starting thread, or '#' for the recycle bin
    // thread. Here only D's thread throws, and the caller must see the scan's own message instead
    // of "boom".
    detail::deep_thread_start_hook = [](char which) {
        if (which == 'D') throw std::runtime_error("boom");
    };
    try {
        (void)scan_deep_junk(log_.app);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "扫描线程异常退出");
    }
    // Replaces the first hook, so D's thread runs normally now and the bin's thread is the one
    // that fails, with its own message.
    detail::deep_thread_start_hook = [](char which) {
        if (which == '#') throw std::runtime_error("boom");
    };
    try {
        (void)scan_deep_junk(log_.app);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "回收站扫描线程异常退出");
    }
}

TEST(DeepWalkTargets, EarlierTargetsCoverLaterOnes)
{
    // The first target ends in a backslash and the second does not; both forms must behave the
    // same.
    const std::vector<WalkTarget> accepted = {{"C:\\Windows\\Logs\\", 16}, {"C:\\Users\\u\\AppData\\Local\\Temp", 16}};
    EXPECT_TRUE(is_target_covered("C:\\Windows\\Logs\\WindowsUpdate", accepted));
    EXPECT_TRUE(is_target_covered("c:/windows/logs", accepted));
    // Shares the text "C:\Windows\Logs" but is another folder, so coverage has to end at a
    // component boundary.
    EXPECT_FALSE(is_target_covered("C:\\Windows\\LogsOld", accepted));
    // A target covers what lies below it, never its parent.
    EXPECT_FALSE(is_target_covered("C:\\Users\\u\\AppData\\Local", accepted));
}
