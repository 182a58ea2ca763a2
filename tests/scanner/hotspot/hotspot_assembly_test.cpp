// The list assembly on synthetic folder maps.
#include "scanner/hotspot/hotspot_assembly.h"
#include "scanner/hotspot/hotspot_classify.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace tolvaskern::scanner;

namespace {

constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t GiB = 1ULL << 30;

// The threshold is fixed at 1 MiB and the drive at D, so the maps below use sizes around a
// mebibyte and paths under D:\.
HotspotScanOptions options_with(std::uint64_t top_n, std::uint64_t max_depth, bool ignore)
{
    HotspotScanOptions options;
    options.top_n = top_n;
    options.max_depth = max_depth;
    options.size_threshold = MiB;
    options.drive_letter = 'D';
    options.full_scan = true;
    options.ignore_system_dirs = ignore;
    return options;
}

// The candidates the driver's engine branch selects: depth 1..max_depth, above the threshold.
std::vector<HotspotNode> candidates_of(const FolderMap& map, const HotspotScanOptions& options)
{
    std::vector<HotspotNode> out;
    for (const auto& [path, stats] : map) {
        const auto e = components_below(path, "D:\\").value_or(0);
        // A folder of exactly the threshold qualifies. The depth is bounded by max_depth before it
        // is narrowed to eight bits.
        if (stats.total_size >= options.size_threshold && e >= 1 && e <= options.max_depth)
            out.push_back(classify_hotspot_node(path, stats, static_cast<std::uint8_t>(e), true));
    }
    return out;
}

std::vector<std::string> paths(const std::vector<HotspotNode>& nodes)
{
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.path);
    return out;
}

}  // namespace

// "small" is one byte under the threshold, so it is neither a candidate nor a replacement for its
// parent.
TEST(HotspotAssembly, FirstLevelFoldersGiveWayToTheirSubfolders)
{
    const FolderMap map = {
        {"D:\\", {100 * MiB, 10, 0}},
        {"D:\\data", {90 * MiB, 8, 0}},
        {"D:\\data\\a", {50 * MiB, 4, 0}},
        {"D:\\data\\b", {30 * MiB, 3, 0}},
        {"D:\\data\\a\\x", {40 * MiB, 2, 0}},
        {"D:\\data\\small", {MiB - 1, 1, 0}},
        {"D:\\lone", {10 * MiB, 2, 0}},
    };
    const auto options = options_with(10, 3, true);
    const auto list = expand_hotspots(map, candidates_of(map, options), options);
    // data (depth 1) is replaced by a and b; a\x is a candidate of its own (depth 3); lone has
    // no qualifying subfolder and stays.
    EXPECT_EQ(paths(list),
              (std::vector<std::string>{"D:\\data\\a", "D:\\data\\a\\x", "D:\\data\\b", "D:\\lone"}));
    ASSERT_EQ(list[0].children.size(), 1u);
    // Being listed on its own does not take a\x out of its parent's children.
    EXPECT_EQ(list[0].children[0].path, "D:\\data\\a\\x");
    EXPECT_TRUE(list[2].children.empty());
    for (const auto& node : list) EXPECT_FALSE(node.is_safe_to_clean);

    EXPECT_TRUE(expand_hotspots(map, candidates_of(map, options), options_with(0, 3, true)).empty());
    // The cut to top_n comes after the expansion. The largest candidate is data with 90 MiB, yet
    // the one entry left is its subfolder a.
    EXPECT_EQ(paths(expand_hotspots(map, candidates_of(map, options), options_with(1, 3, true))),
              (std::vector<std::string>{"D:\\data\\a"}));
}

// At exactly 20 GiB "big" stays whole. One byte more and it is replaced by "deep", which is 5 MiB
// smaller, falls back under the limit and is not expanded further.
TEST(HotspotAssembly, TwentyGibibytesIsALeafOneByteMoreIsExpanded)
{
    for (std::uint64_t size : {20 * GiB, 20 * GiB + 1}) {
        SCOPED_TRACE(size);
        const FolderMap map = {
            {"D:\\", {size + 10 * MiB, 10, 0}},
            {"D:\\a", {size + 10 * MiB, 10, 0}},
            {"D:\\a\\big", {size, 5, 0}},
            {"D:\\a\\big\\deep", {size - 5 * MiB, 3, 0}},
            {"D:\\a\\big\\deep\\deeper", {4 * MiB, 3, 0}},
            {"D:\\a\\other", {10 * MiB, 5, 0}},
        };
        const auto options = options_with(10, 2, true);
        const auto list = expand_hotspots(map, candidates_of(map, options), options);
        if (size == 20 * GiB) {
            EXPECT_EQ(paths(list), (std::vector<std::string>{"D:\\a\\big", "D:\\a\\other"}));
            // Children down to depth 2 + (2 - 1) = 3.
            ASSERT_EQ(list[0].children.size(), 1u);
            // "deeper" would be at depth 4, one below the last level that is filled.
            EXPECT_TRUE(list[0].children[0].children.empty());
        } else {
            // "deep" lies at depth 3, beyond the max_depth of 2 used for the candidates, so it can
            // only enter the list through the expansion.
            EXPECT_EQ(paths(list), (std::vector<std::string>{"D:\\a\\big\\deep", "D:\\a\\other"}));
        }
    }
}

// The same map is assembled with the switch on and off, so the difference in the lists comes from
// ignore_system_dirs alone.
TEST(HotspotAssembly, SystemFoldersFollowTheIgnoreSwitch)
{
    const FolderMap map = {
        {"D:\\", {100 * MiB, 10, 0}},
        {"D:\\Windows", {80 * MiB, 8, 0}},
        {"D:\\Windows\\WinSxS", {50 * MiB, 4, 0}},
        {"D:\\Windows\\System32", {20 * MiB, 3, 0}},
        {"D:\\Windows\\Fonts", {5 * MiB, 3, 0}},
        {"D:\\Windows\\Fonts\\x", {2 * MiB, 3, 0}},
    };
    auto on = options_with(10, 3, true);
    // Everything under the Windows folder is protected, so with the switch on each protected
    // folder gives way to its subfolders until none is left: only the deepest remains.
    EXPECT_EQ(paths(expand_hotspots(map, candidates_of(map, on), on)),
              (std::vector<std::string>{"D:\\Windows\\Fonts\\x"}));
    auto off = options_with(10, 3, false);
    const auto list = expand_hotspots(map, candidates_of(map, off), off);
    // Protected and not ignored: never expanded, so the Windows folder is one leaf with the
    // component store among its children.
    EXPECT_EQ(paths(list)[0], "D:\\Windows");
    ASSERT_FALSE(list[0].children.empty());
    // Children are ordered by size, so the 50 MiB of WinSxS come before System32 with 20 and Fonts
    // with 5.
    EXPECT_EQ(list[0].children[0].path, "D:\\Windows\\WinSxS");
}

TEST(HotspotAssembly, AFolderReachedTwiceIsListedOnce)
{
    const FolderMap map = {
        {"D:\\", {100 * MiB, 10, 0}},
        {"D:\\a", {60 * MiB, 10, 0}},
        {"D:\\a\\b", {50 * MiB, 5, 0}},
    };
    // With these options both a and a\b are candidates. Replacing a by its child brings up a\b a
    // second time, and the duplicate has to be dropped.
    const auto options = options_with(10, 3, true);
    // D:\a\b is both a candidate and a's child.
    EXPECT_EQ(paths(expand_hotspots(map, candidates_of(map, options), options)),
              (std::vector<std::string>{"D:\\a\\b"}));
}

// The last number of each item is its depth. The items are given out of order on purpose of the
// check: Local comes first here, but Roaming is larger and must lead the result.
TEST(HotspotAssembly, AppDataTreesKeepThreeChildrenPerLevel)
{
    const std::string root = "C:\\Users\\u\\AppData";
    std::vector<AppDataItem> items = {
        {root + "\\Local", {100, 1, 0}, 1},
        {root + "\\Roaming", {300, 1, 0}, 1},
    };
    // The sizes run from 10 for app0 to 14 for app4. The three largest are kept, so app1 and app0
    // fall away even though top_n is 5.
    for (int i = 0; i < 5; ++i)
        items.push_back({fmt::format("{}\\Local\\app{}", root, i), {static_cast<std::uint64_t>(10 + i), 1, 0}, 2});
    items.push_back({root + "\\Local\\app4\\Cache", {9, 1, 0}, 3});
    // At depth 4 this lies below the last level kept, max_depth + 1 = 3, so Cache ends up without
    // children.
    items.push_back({root + "\\Local\\app4\\Cache\\x", {8, 1, 0}, 4});
    HotspotScanOptions options;
    options.top_n = 5;
    options.max_depth = 2;
    const auto tree = assemble_appdata_tree(items, options);
    EXPECT_EQ(paths(tree), (std::vector<std::string>{root + "\\Roaming", root + "\\Local"}));
    const auto& local = tree[1];
    EXPECT_EQ(paths(local.children),
              (std::vector<std::string>{root + "\\Local\\app4", root + "\\Local\\app3", root + "\\Local\\app2"}));
    ASSERT_EQ(local.children[0].children.size(), 1u);  // depth 3 = max_depth + 1
    EXPECT_TRUE(local.children[0].children[0].children.empty());
    EXPECT_TRUE(local.children[0].children[0].is_safe_to_clean);
    // top_n limits the trees at the top level; the three children per level do not depend on it.
    options.top_n = 1;
    EXPECT_EQ(assemble_appdata_tree(items, options).size(), 1u);
}
