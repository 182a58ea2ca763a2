// Change details and the export tree, on snapshot files written by the test.
#include "disk_growth/details.h"

#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvaskern::disk_growth {
namespace {

using test_support::FixtureMachine;

struct Stored {
    std::vector<DiskSnapshotEntry> folders;
    std::vector<DiskFileShardEntry> files;
    bool shards = true;
    std::vector<FileSnapshotEntry> inline_files;
};

struct ChangeDetails : ::testing::Test {
    FixtureMachine machine;
    SnapshotLocation location;

    void SetUp() override
    {
        machine.set("exe_path", "C:\\Program Files\\tolvaskern\\tolvaskern.exe").install();
        machine.write_file("C:\\Program Files\\tolvaskern\\tolvaskern.exe", "MZ");
        machine.write_file("C:\\Program Files\\tolvaskern\\uninstall.exe", "MZ");
        data_dir::reset_data_dir_for_tests();
        location = *snapshot_location("C");
    }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    std::string store(const std::string& stamp, const Stored& content)
    {
        DiskSnapshot snapshot;
        snapshot.date = "date " + stamp;
        snapshot.root_path = "C:\\";
        snapshot.entries = content.folders;
        snapshot.file_entries = content.inline_files;
        const std::string path = platform::join_path(location.folder, fmt::format("disk_growth_{}.json", stamp));
        EXPECT_TRUE(platform::write_file(path, snapshot_json(snapshot)));
        if (content.shards) {
            const std::string folder = shard_folder_of(path);
            EXPECT_TRUE(platform::create_folders(folder));
            std::map<std::size_t, std::string> shards;
            for (const auto& file : content.files) append_shard_line(shards[file_shard_index(file.parent)], file);
            for (const auto& [n, text] : shards) EXPECT_TRUE(platform::write_file(shard_file_path(folder, n), text));
        }
        return path;
    }
};

TEST_F(ChangeDetails, FewerThanTwoSnapshots)
{
    store("20200101_000000000000001", {});
    EXPECT_EQ(load_directory_changes("c:/a", {}, {}, "C:").error(), "至少完成两次 C 盘全盘扫描后，才能查看目录变化明细");
    EXPECT_EQ(load_file_changes("c:/a", {}, {}, "c").error(), "至少完成两次 C 盘全盘扫描后，才能查看文件级变化明细");
    auto tree = build_export_tree({"c:/a"}, {}, "C:");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->nodes.empty());
    EXPECT_EQ(load_directory_changes("c:/a", {}, {}, "CD").error(), "无效的磁盘盘符: CD");
}

TEST_F(ChangeDetails, DirectoryPagesAreBoundedAndOrdered)
{
    Stored before, after;
    for (int i = 0; i < 1200; ++i) {
        const std::string path = fmt::format("c:/users/ann/d{:04}", i);
        before.folders.push_back({path, 100, 3, 0});
        after.folders.push_back({path, 100 + static_cast<std::uint64_t>(i % 450 == i ? 1000 - i : 1), 3, 0});
    }
    store("20200101_000000000000001", before);
    store("20200101_000000000000002", after);
    struct Case { std::optional<std::uint64_t> offset, limit; std::size_t returned; bool more; };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 200, true}, {400, 200, 200, true}, {1100, 200, 100, false},
        {1200, 200, 0, false}, {5000, 200, 0, false}, {0, 0, 1, true}, {0, 5000, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.offset.value_or(99), c.limit.value_or(99)));
        auto page = load_directory_changes("C:\\Users\\Ann\\", c.offset, c.limit, "C:");
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->path, "c:/users/ann");
        EXPECT_EQ(page->total, 1200u);
        EXPECT_EQ(page->entries.size(), c.returned);
        EXPECT_EQ(page->has_more, c.more);
        EXPECT_EQ(page->previous_scan_time, "date 20200101_000000000000001");
        EXPECT_EQ(page->current_scan_time, "date 20200101_000000000000002");
    }
    auto first = *load_directory_changes("c:/users/ann", 0, 3, "C:");
    EXPECT_EQ(first.entries[0].path, "c:/users/ann/d0000");  // the largest change
    auto tail = *load_directory_changes("c:/users/ann", 450, 2, "C:");
    EXPECT_EQ(tail.entries[0].path, "c:/users/ann/d0450");  // equal changes: by path
    EXPECT_EQ(tail.entries[1].path, "c:/users/ann/d0451");
}

TEST_F(ChangeDetails, FilePagesCompareTheFolderAndLookBelowOnlyAtTheDeepestLevel)
{
    Stored before, after;
    before.folders = {{"c:/a", 10, 1, 0}, {"c:/a/b/c/d", 10, 4, 0}, {"c:/x/y", 10, 2, 0}};
    after.folders = before.folders;
    before.files = {{"c:/a", "grow.txt", 100, 1}, {"c:/a", "gone.txt", 70, 2}, {"c:/a", "same.txt", 5, 3},
                    {"c:/a/b/c/d/e", "y", 100, 0}, {"c:/a/b/c/d/e/f", "x", 100, 0}, {"c:/x/y/z", "q", 1, 0}};
    after.files = {{"c:/a", "grow.txt", 300, 4}, {"c:/a", "new.txt", 50, 5}, {"c:/a", "same.txt", 5, 9},
                   {"c:/a/b/c/d/e", "y", 600, 0}, {"c:/a/b/c/d/e/f", "x", 600, 0}, {"c:/a/b/c/d/e", "z", 300, 0},
                   {"c:/x/y/z", "q", 9, 0}};
    store("20200101_000000000000001", before);
    store("20200101_000000000000002", after);

    auto page = load_file_changes("c:/a", {}, {}, "C:");
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->entries.size(), 3u);
    EXPECT_EQ(page->entries[0].path, "c:/a/grow.txt");
    EXPECT_EQ(page->entries[0].old_size, 100u);
    EXPECT_EQ(page->entries[1].path, "c:/a/gone.txt");
    EXPECT_EQ(page->entries[1].level, GrowthLevel::Decreased);
    EXPECT_EQ(page->entries[1].modified, 2);
    EXPECT_EQ(page->entries[2].level, GrowthLevel::New);
    EXPECT_EQ(page->entries[2].name, "new.txt");

    // At depth 4 with nothing changed directly inside: the files below, largest first,
    // ties by path, the total counting all of them.
    auto deep = load_file_changes("c:/a/b/c/d", 0, 2, "C:");
    ASSERT_TRUE(deep.has_value()) << deep.error();
    EXPECT_EQ(deep->total, 3u);
    ASSERT_EQ(deep->entries.size(), 2u);
    EXPECT_EQ(deep->entries[0].path, "c:/a/b/c/d/e/f/x");
    EXPECT_EQ(deep->entries[1].path, "c:/a/b/c/d/e/y");
    EXPECT_TRUE(deep->has_more);
    // At depth 2 the same situation gives an empty page.
    EXPECT_TRUE(load_file_changes("c:/x/y", {}, {}, "C:")->entries.empty());
}

TEST(TopFileChanges, KeepsTheLargestAndBreaksTiesByPath)
{
    TopFileChanges top;
    top.limit = 2;
    push_top_change(top, "c:/a/c/z", 0, 300, 0);
    push_top_change(top, "c:/a/b/y", 0, 500, 0);
    push_top_change(top, "c:/a/b/x", 500, 0, 0);
    push_top_change(top, "c:/a/b/w", 7, 7, 0);  // unchanged: neither kept nor counted
    ASSERT_EQ(top.changes.size(), 2u);
    EXPECT_EQ(top.changes[0].path, "c:/a/b/x");
    EXPECT_EQ(top.changes[1].path, "c:/a/b/y");
    EXPECT_EQ(top.total, 3u);
}

TEST_F(ChangeDetails, FilePagesNeedFileLevelDataAndWholeShards)
{
    Stored before, after;
    before.folders = after.folders = {{"c:/a", 10, 1, 0}};
    before.shards = false;
    store("20200101_000000000000001", before);
    const std::string newest = store("20200101_000000000000002", after);
    EXPECT_EQ(load_file_changes("c:/a", {}, {}, "C:").error(), "最近快照不包含文件级明细，请再完成一次全盘扫描后重试");

    store("20200101_000000000000001", Stored{after.folders, {}, true, {}});
    const std::string shard = shard_file_path(shard_folder_of(newest), file_shard_index("c:/a"));
    ASSERT_TRUE(platform::write_file(shard, "{\"parent\":\"c:/a\",\"name\":\"x\",\"size\":1}\n{\"parent\":\"c:/a\",\"na"));
    auto broken = load_file_changes("c:/a", {}, {}, "C:");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("解析文件级快照分片失败 " + shard)) << broken.error();
}

TEST_F(ChangeDetails, InlineFileListsStandInForMissingShards)
{
    Stored before, after;
    before.folders = after.folders = {{"c:/a", 10, 1, 0}};
    before.shards = after.shards = false;
    before.inline_files = {{"C:\\A\\f.txt", 10, 1}};
    after.inline_files = {{"C:\\A\\f.txt", 30, 2}, {"c:/a/b/g", 5, 3}};
    store("20200101_000000000000001", before);
    store("20200101_000000000000002", after);
    auto page = load_file_changes("c:/a", {}, {}, "C:");
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->entries.size(), 1u);
    EXPECT_EQ(page->entries[0].diff, 20);
}

TEST_F(ChangeDetails, ExportTreeKeepsToItsBudgetAndDepth)
{
    for (std::size_t children : {9999u, 11999u}) {
        SCOPED_TRACE(children);
        Stored before, after;
        before.folders = {{"c:/r", 1, 1, 0}, {"c:/same", 5, 1, 0}};
        after.folders = {{"c:/r", 2 + children, 1, 0}, {"c:/same", 5, 1, 0}};
        for (std::size_t i = 0; i < children; ++i) after.folders.push_back({fmt::format("c:/r/k{:05}", i), 1, 2, 0});
        store("20200101_000000000000001", before);
        store("20200101_000000000000002", after);
        auto tree = build_export_tree({"C:\\SAME", "c:/r/", ""}, {}, "C:");
        ASSERT_TRUE(tree.has_value()) << tree.error();
        ASSERT_EQ(tree->nodes.size(), 1u);  // an unchanged root gives no node and costs nothing
        EXPECT_EQ(tree->nodes[0].path, "c:/r");
        EXPECT_EQ(tree->total_nodes, std::min<std::uint64_t>(children + 1, 10000));
        EXPECT_EQ(tree->truncated, children + 1 > 10000);
    }
}

TEST_F(ChangeDetails, ExportTreeDepthLimit)
{
    Stored before, after;
    before.folders = {{"c:/r", 1, 1, 0}, {"c:/r/a", 1, 2, 0}, {"c:/r/a/b", 1, 3, 0}};
    after.folders = {{"c:/r", 4, 1, 0}, {"c:/r/a", 4, 2, 0}, {"c:/r/a/b", 4, 3, 0}};
    store("20200101_000000000000001", before);
    store("20200101_000000000000002", after);
    auto shallow = *build_export_tree({"c:/r"}, 1, "C:");
    ASSERT_EQ(shallow.nodes[0].children.size(), 1u);
    EXPECT_TRUE(shallow.nodes[0].children[0].children.empty());
    EXPECT_EQ(shallow.total_nodes, 2u);
    EXPECT_EQ(build_export_tree({"c:/r"}, 0, "C:")->total_nodes, 2u);
    EXPECT_EQ(build_export_tree({"c:/r"}, 9, "C:")->total_nodes, 3u);
}

}  // namespace
}  // namespace tolvaskern::disk_growth
