// The growth comparison, its rules, and the usage list beside it.
#include "disk_growth/growth.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvaskern::disk_growth {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1073741824;

DiskSnapshot snapshot_of(std::vector<DiskSnapshotEntry> entries, std::uint64_t total, std::string date = "d")
{
    DiskSnapshot snapshot;
    snapshot.date = std::move(date);
    snapshot.total_size = total;
    snapshot.total_files_scanned = 7;
    snapshot.entries = std::move(entries);
    return snapshot;
}

std::vector<std::string> paths_of(const GrowthAnalysis& analysis)
{
    std::vector<std::string> paths;
    for (const auto& entry : analysis.entries) paths.push_back(entry.path);
    return paths;
}

TEST(GrowthLevelRule, NewBeatsSizeAndThresholdsAreInclusive)
{
    struct Case { std::uint64_t old_size, new_size; GrowthLevel level; };
    const Case cases[] = {
        {0, 5 * kGiB, GrowthLevel::New},
        {1, 1 + kGiB, GrowthLevel::Significant},
        {1, kGiB, GrowthLevel::Fast},                  // one byte short of 1 GiB
        {10, 10 + 314572800, GrowthLevel::Fast},
        {10, 10 + 314572799, GrowthLevel::Minor},
        {10, 11, GrowthLevel::Minor},
        {10, 0, GrowthLevel::Decreased},
        {10, 9, GrowthLevel::Decreased},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.old_size, c.new_size));
        EXPECT_EQ(growth_level(c.old_size, c.new_size), c.level);
    }
}

TEST(GrowthSizeText, WholeBytesThenOneDecimalThenTwoInGigabytes)
{
    struct Case { std::uint64_t bytes; std::string_view text; };
    const Case cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {kGiB - 1, "1024.0 MB"}, {kGiB, "1.00 GB"}, {kGiB + kGiB / 2, "1.50 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(growth_size_text(c.bytes), c.text);
    }
}

TEST(GrowthExplanation, RulesAreTriedInOrder)
{
    struct Case { std::string_view path; std::int64_t diff; GrowthLevel level; std::string_view explanation, suggestion; };
    const Case cases[] = {
        {"c:/windows/softwaredistribution/download", 2048, GrowthLevel::Minor, "Windows 更新缓存增加了 2.0 KB",
         "可在系统更新完成后通过 Windows 磁盘清理处理"},
        // AppData wins over "temp".
        {"c:/users/a/appdata/local/temp", -1024, GrowthLevel::Decreased, "用户 AppData 目录减少了 1.0 KB",
         "建议展开对应用户目录，确认具体应用缓存来源"},
        // "Program Files" under ProgramData: rule 3 comes first.
        {"c:/programdata/program files/x", 10, GrowthLevel::Minor, "程序安装目录增加了 10 B",
         "通常与软件安装、更新或游戏资源变化有关，请谨慎处理"},
        {"C:/ProgramData/Vendor", 10, GrowthLevel::Minor, "ProgramData 后台数据增加了 10 B",
         "可能来自系统组件、驱动或应用后台缓存"},
        {"d:/build/cache", 10, GrowthLevel::New, "缓存/临时目录增加了 10 B", "可结合应用状态判断是否需要清理缓存"},
        {"d:/games", -5 * static_cast<std::int64_t>(kMiB), GrowthLevel::Decreased, "空间释放，空间减少 5.0 MB",
         "建议打开目录确认具体文件来源"},
        {"d:/data", static_cast<std::int64_t>(2 * kGiB), GrowthLevel::New, "新增目录，空间增加 2.00 GB",
         "建议打开目录确认具体文件来源"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto explained = explain_growth(c.path, c.diff, c.level);
        EXPECT_EQ(explained.explanation, c.explanation);
        EXPECT_EQ(explained.suggestion, c.suggestion);
    }
}

TEST(UsageCategory, FirstMatchDecides)
{
    struct Case { std::string_view path, category; };
    const Case cases[] = {
        {"c:/windows/system32", "Windows"},
        {"c:/program files/windowsapps", "Windows"},
        {"c:/users/public", "用户数据"},
        {"c:/program files (x86)/app", "程序目录"},
        {"c:/programdata/x", "后台数据"},
        {"c:/$recycle.bin", "回收站"},
        {"d:/games", "其他目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classify_usage_category(c.path), c.category);
    }
}

TEST(GrowthNames, NamesAndDriveRoots)
{
    EXPECT_EQ(growth_entry_name("c:/users/a/"), "a");
    EXPECT_EQ(growth_entry_name("c:"), "c:");
    EXPECT_EQ(growth_entry_name("/"), "/");
    EXPECT_TRUE(is_drive_root_path("c:/"));
    EXPECT_TRUE(is_drive_root_path("C:\\"));
    EXPECT_TRUE(is_drive_root_path("d:"));
    EXPECT_FALSE(is_drive_root_path(""));
    EXPECT_FALSE(is_drive_root_path("c:/x"));
}

TEST(CompareSnapshots, FirstScanHasItsOwnSentence)
{
    auto current = snapshot_of({{"c:/", 10, 0, 0}}, 10);
    auto analysis = compare_snapshots(current, nullptr, 300, "C 盘");
    EXPECT_TRUE(analysis.entries.empty());
    EXPECT_EQ(analysis.time_span, "暂无历史快照");
    EXPECT_EQ(analysis.summary, "首次完成 C 盘 快照，已记录 7 个文件。下次扫描后会展示空间新增和减少的目录。");
}

TEST(CompareSnapshots, ListsChangesWithDetailsAndDropsRepeatedParents)
{
    const std::uint64_t grown = 400 * kMiB;
    auto previous = snapshot_of({{"d:/", 1000, 0, 1},
                                 {"d:/a", 100, 1, 1},
                                 {"d:/a/b", 100, 2, 1},
                                 {"d:/a/b/c", 0 + 100, 3, 1},
                                 {"d:/same", 50, 1, 1},
                                 {"d:/gone", 300, 1, 7}},
                                1000, "2026-01-01 00:00:00");
    auto current = snapshot_of({{"d:/", 1000 + grown, 0, 2},
                                {"d:/a", 100 + grown, 1, 2},
                                {"d:/a/b", 100 + grown, 2, 2},
                                {"d:/a/b/c", 100 + grown, 3, 2},
                                {"d:/same", 50, 1, 1},
                                {"d:/new", 5 * kGiB, 1, 9}},
                               1000 + grown + 5 * kGiB - 300, "2026-01-02 00:00:00");
    auto analysis = compare_snapshots(current, &previous, 300, "D 盘");
    // a and a/b only repeat a/b/c's change; the root is never an entry.
    EXPECT_EQ(paths_of(analysis), (std::vector<std::string>{"d:/new", "d:/a/b/c", "d:/gone"}));
    const auto& fresh = analysis.entries[0];
    EXPECT_EQ(fresh.level, GrowthLevel::New);
    EXPECT_EQ(fresh.diff_percent, 100.0);
    const auto& gone = analysis.entries[2];
    EXPECT_EQ(gone.new_size, 0u);
    EXPECT_EQ(gone.level, GrowthLevel::Decreased);
    EXPECT_EQ(gone.modified, 7);
    EXPECT_EQ(analysis.entries[1].level, GrowthLevel::Fast);
    EXPECT_EQ(analysis.new_count, 1u);
    EXPECT_EQ(analysis.fast_count, 1u);
    EXPECT_EQ(analysis.decreased_count, 1u);
    EXPECT_EQ(analysis.total_increased, static_cast<std::int64_t>(5 * kGiB + grown));
    EXPECT_EQ(analysis.total_decreased, 300);
    EXPECT_EQ(analysis.time_span, "2026-01-01 00:00:00 -> 2026-01-02 00:00:00");
    EXPECT_EQ(analysis.summary, "相比上次扫描，D 盘净增加 5.39 GB。发现 0 个显著增长目录、1 个快速增长目录。");
    EXPECT_FALSE(analysis.truncated);

    // Details: direct child folders only, top-level ones hang under the root's text.
    auto old_index = build_snapshot_index(previous.entries);
    auto new_index = build_snapshot_index(current.entries);
    auto top = collect_child_changes("d:/", old_index, new_index);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].path, "d:/new");
    EXPECT_EQ(top[0].name, "new");
    EXPECT_EQ(top[1].path, "d:/a");
    EXPECT_EQ(top[2].path, "d:/gone");
    EXPECT_EQ(collect_child_changes("d:/a", old_index, new_index).front().path, "d:/a/b");
}

TEST(CompareSnapshots, CutsToTheMaximumButCountsEverything)
{
    for (std::size_t changed : {300u, 301u}) {
        SCOPED_TRACE(changed);
        std::vector<DiskSnapshotEntry> before, after;
        for (std::size_t i = 0; i < changed; ++i) {
            before.push_back({fmt::format("c:/d{:03}", i), 10, 1, 0});
            after.push_back({fmt::format("c:/d{:03}", i), 20, 1, 0});
        }
        auto previous = snapshot_of(before, 100);
        auto current = snapshot_of(after, 100);
        auto analysis = compare_snapshots(current, &previous, 300, "C 盘");
        EXPECT_EQ(analysis.entries.size(), 300u);
        EXPECT_EQ(analysis.truncated, changed > 300);
        EXPECT_EQ(analysis.total_increased, static_cast<std::int64_t>(changed * 10));
        EXPECT_EQ(analysis.entries.front().path, "c:/d000");  // equal changes: by path
        EXPECT_EQ(analysis.summary, "相比上次扫描，C 盘总占用基本没有变化。");
    }
}

TEST(CompareSnapshots, NetShrinkSentence)
{
    auto previous = snapshot_of({{"c:/x", 4 * kGiB, 1, 0}}, 4 * kGiB);
    auto current = snapshot_of({{"c:/x", kGiB, 1, 0}}, kGiB);
    auto analysis = compare_snapshots(current, &previous, 300, "C 盘");
    EXPECT_EQ(analysis.summary, "相比上次扫描，C 盘净减少 3.00 GB，其中 1 个目录释放了明显空间。");
    EXPECT_EQ(analysis.total_growth, -3 * static_cast<std::int64_t>(kGiB));
}

TEST(UsageEntries, BaselineOrChanges)
{
    std::vector<DiskSnapshotEntry> records;
    for (int i = 0; i < 60; ++i) records.push_back({fmt::format("c:/f{}", i), 100u - i, 1, i});
    GrowthAnalysis none;
    auto baseline = build_usage_entries(none, records);
    ASSERT_EQ(baseline.size(), 50u);
    EXPECT_EQ(baseline[0].reason, "当前占用较大的目录");
    EXPECT_EQ(baseline[0].suggestion, "下次扫描后会显示该目录的空间变化");

    GrowthAnalysis changed;
    GrowthEntry entry;
    entry.path = "c:/windows/system32";
    entry.new_size = 0;
    entry.explanation = "e";
    entry.suggestion = "s";
    changed.entries.push_back(entry);
    auto usage = build_usage_entries(changed, records);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].depth, 2);
    EXPECT_EQ(usage[0].size, 0u);
    EXPECT_EQ(usage[0].category, "Windows");
    EXPECT_EQ(usage[0].reason, "e");
}

}  // namespace
}  // namespace tolvaskern::disk_growth
