// The parallel walk against `find` on a generated tree, and the drill-down.
#include "platform/fs.h"
#include "scanner/hotspot/hotspot.h"
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, std::size_t bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'w');
}

// A tree with every kind of entry the filter and the depth limit must deal with.
void generate_tree(const fs::path& root)
{
    put(root / "top.bin", 7);  // directly in the root: root_stats only
    put(root / "a/one.bin", 100);
    put(root / "a/empty.bin", 0);  // counted with length 0
    put(root / "a/b/two.bin", 200);
    put(root / "a/b/c/three.bin", 300);
    fs::path deep = root / "deep";
    // f1.bin lies in deep, f2.bin in deep/d1 and so on, each as many bytes long as its number. The
    // sums thus show where a depth limit cut: six levels below the root take in f1 to f5, 15
    // bytes, and four levels f1 to f3, 6 bytes.
    for (int level = 1; level <= 9; ++level) {
        put(deep / fmt::format("f{}.bin", level), static_cast<std::size_t>(level));
        deep /= fmt::format("d{}", level);
    }
    put(root / "$Recycle.Bin/x.bin", 1000);
    put(root / "a/$hidden.bin", 1000);
    put(root / "a/.git/objects/pack.bin", 1000);
    put(root / "a/.dotfile", 1000);
    put(root / "w/WinSxS/x86/c.dll", 1000);
    put(root / "w/DriverStore/FileRepository/d.sys", 1000);
    put(root / "w/System32/ok.dll", 50);
    put(root / "zero/only.bin", 0);
    fs::create_directories(root / "emptydir/inner");
    // Both links made by the fixture lead here; following either one would add 4000 bytes to
    // folder a.
    put(root / "target/behind.bin", 4000);
}

// Per-folder subtree sums from `find -type f -printf '%s %h\n'`, pruned like the walk.
std::map<std::string, DirStats> find_oracle(const std::string& root, int max_depth, bool skip_huge)
{
    std::vector<std::string> argv = {"find", root, "-mindepth", "1", "-maxdepth", std::to_string(max_depth), "("};
    // Each pattern is added with a trailing -o, and the last of these is then overwritten by the
    // closing bracket, so the expression stays valid whether or not the huge names are added.
    for (auto pattern : {"$*", ".*"}) argv.insert(argv.end(), {"-name", pattern, "-o"});
    if (skip_huge)
        for (auto name : {"winsxs", "packages", "assembly", "installer", "windowsapps", "driverstore", "catroot"})
            argv.insert(argv.end(), {"-iname", name, "-o"});
    argv.back() = ")";
    // Without -L, find treats links as links, so -type f leaves them out, as the walk must.
    argv.insert(argv.end(), {"-prune", "-o", "-type", "f", "-printf", "%s %h\\n"});
    auto listing = run_program(argv);
    EXPECT_TRUE(listing.has_value());
    std::map<std::string, DirStats> sums;
    std::istringstream lines(listing.value_or(""));
    std::uint64_t size = 0;
    std::string folder;
    // std::ws takes the blank after the size and getline reads to the end of the line, so a folder
    // name may contain spaces.
    while (lines >> size && std::getline(lines >> std::ws, folder)) {
        // Every ancestor strictly below the root holds the file too.
        for (fs::path at = folder; at.string().size() > root.size(); at = at.parent_path()) {
            // three.bin adds its 300 bytes to a/b/c, a/b and a. A file directly in the root makes
            // no row, as its folder is no longer than root and the loop does not start.
            auto& row = sums[fs::relative(at, root).string()];
            row.total_size += size;
            row.file_count += 1;
        }
    }
    return sums;
}

std::map<std::string, DirStats> relative_rows(const FolderMap& folders, std::string_view root)
{
    std::map<std::string, DirStats> out;
    for (const auto& [path, stats] : folders) {
        std::string relative = path.substr(root.size() + (root.ends_with('\\') ? 0 : 1));
        std::ranges::replace(relative, '\\', '/');
        out[relative] = stats;
    }
    return out;
}

// root_ is the host path of the tree that the walks address as D:\tree, for find to use. never_
// stays false, so a walk that is given it runs to its end.
class HotspotWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_.drive('D').install();
        root_ = machine_.host("D:\\tree");
        generate_tree(root_);
        machine_.make_link("D:\\tree\\a\\linkdir", "D:\\tree\\target");
        machine_.make_link("D:\\tree\\a\\linkfile", "D:\\tree\\target\\behind.bin");
    }
    FixtureMachine machine_;
    std::string root_;
    std::atomic<bool> never_{false};
};

}  // namespace

TEST_F(HotspotWalk, MatchesFindFolderByFolder)
{
    SKIP_ON_WINDOWS("GNU find, this test's oracle, is a Linux program");
    for (bool skip_huge : {true, false}) {
        SCOPED_TRACE(skip_huge);
        auto walked = parallel_walk_directory_sizes("D:\\tree", 6, false, never_, skip_huge);
        // The comparison takes in last_modified too; it holds because neither side collects times
        // here.
        EXPECT_EQ(relative_rows(walked.folders, "D:\\tree"), find_oracle(root_, 6, skip_huge));
        // Files directly in the root count only in the root's totals.
        std::uint64_t below = 0, count = 0;
        for (const auto& [path, stats] : walked.folders)
            if (path.find('\\', std::string_view("D:\\tree\\").size()) == std::string::npos) {
                below += stats.total_size;
                count += stats.file_count;
            }
        EXPECT_EQ(walked.root_stats.total_size, below + 7);
        EXPECT_EQ(walked.root_stats.file_count, count + 1);
    }
}

TEST_F(HotspotWalk, SkipsLinksAndEmptyFoldersAndCountsEmptyFiles)
{
    auto walked = parallel_walk_directory_sizes("D:\\tree", 6, false, never_, true);
    EXPECT_FALSE(walked.folders.contains("D:\\tree\\emptydir"));
    // A row with one file and 0 bytes stays, unlike in the table engine, where a folder of empty
    // files has no row.
    EXPECT_EQ(walked.folders.at("D:\\tree\\zero").file_count, 1u);
    EXPECT_EQ(walked.folders.at("D:\\tree\\zero").total_size, 0u);
    EXPECT_FALSE(walked.folders.contains("D:\\tree\\a\\linkdir"));
    EXPECT_EQ(walked.folders.at("D:\\tree\\a").total_size, 100u + 200 + 300);
}

TEST_F(HotspotWalk, CollectsModifiedTimesWhenAsked)
{
    const auto stamp = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1};
    // A folder carries the newest time in its subtree, so both files below a\b need the stamp;
    // three.bin left at its creation time would win.
    for (auto file : {"D:\\tree\\a\\b\\two.bin", "D:\\tree\\a\\b\\c\\three.bin"})
        ASSERT_TRUE(platform::set_last_write_time(file, stamp).has_value());
    auto walked = parallel_walk_directory_sizes("D:\\tree\\a", 6, true, never_, true);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch()).count();
    EXPECT_EQ(walked.folders.at("D:\\tree\\a\\b").last_modified, ms);
    EXPECT_GT(walked.root_stats.last_modified, ms);  // one.bin was written just now
    EXPECT_EQ(parallel_walk_directory_sizes("D:\\tree\\a", 6, false, never_, true).root_stats.last_modified, 0);
}

// The filter applies to the starting folder too: .git is refused as hidden, and WinSxS because
// huge folders are skipped. The result is then empty and carries no error, just as after a cancel.
TEST_F(HotspotWalk, ARejectedRootOrASetCancelFlagYieldsNothing)
{
    auto hidden = parallel_walk_directory_sizes("D:\\tree\\a\\.git", 6, false, never_, true);
    EXPECT_EQ(hidden.root_stats, DirStats{});
    EXPECT_TRUE(hidden.folders.empty());
    auto store = parallel_walk_directory_sizes("D:\\tree\\w\\WinSxS", 6, false, never_, true);
    EXPECT_TRUE(store.folders.empty());
    std::atomic<bool> cancelled{true};
    auto stopped = parallel_walk_directory_sizes("D:\\tree", 6, false, cancelled, true);
    EXPECT_TRUE(stopped.folders.empty());
    EXPECT_EQ(stopped.root_stats.file_count, 0u);
}

TEST_F(HotspotWalk, DrillDownListsThreeLevelsLargestFirst)
{
    auto result = scan_directory_direct("D:\\tree");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->backend, "");
    EXPECT_FALSE(result->is_full_scan);
    EXPECT_EQ(result->total_folders_scanned, result->entries.size());
    std::uint64_t first_level = 0;
    for (std::size_t i = 0; i < result->entries.size(); ++i) {
        const auto& node = result->entries[i];
        EXPECT_GE(node.depth, 1);
        EXPECT_LE(node.depth, 3);
        EXPECT_TRUE(node.children.empty());
        if (i > 0) {
            EXPECT_GE(result->entries[i - 1].total_size, node.total_size);
        }
        if (node.depth == 1) first_level += node.total_size;
    }
    // Each byte once: the sum over the first level, not over every listed folder.
    EXPECT_EQ(result->scanned_total_size, first_level);
    // w adds only the 50 bytes of ok.dll, as its two huge folders are skipped; the 7 bytes of
    // top.bin sit in the root itself and belong to no listed folder.
    EXPECT_EQ(result->scanned_total_size, 600u + 6 + 50 + 4000);  // a, deep (files to depth 4), w, target

    EXPECT_EQ(scan_directory_direct("D:\\tree\\top.bin").error(), "路径不是文件夹: D:\\tree\\top.bin");
    EXPECT_EQ(scan_directory_direct("D:\\nowhere").error(), "路径不存在: D:\\nowhere");
    // An existing folder with nothing in it is a success with an empty list, while a file or a
    // missing path is an error.
    auto empty = scan_directory_direct("D:\\tree\\emptydir");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->total_folders_scanned, 0u);
}
