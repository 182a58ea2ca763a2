#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "data_dir/local_data.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kData = std::string(kInstalledRoot) + "\\data";

std::vector<std::string> ids_of(const std::vector<data_dir::ClearableDataItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

const data_dir::ClearableDataItem& find(const std::vector<data_dir::ClearableDataItem>& items, std::string_view id)
{
    for (const auto& item : items)
        if (item.id == id) return item;
    throw std::runtime_error("no item " + std::string(id));
}

}  // namespace

TEST(LocalData, FreshDirectoryListsEightEmptyItems)
{
    DataDirMachine d(RunMode::Installed);
    auto items = data_dir::list_clearable_data_items();
    ASSERT_TRUE(items);
    EXPECT_EQ(ids_of(*items), (std::vector<std::string>{"install_history", "logs", "reg_backups", "shell_icon_logs",
                                                        "shell_icon_backups", "driver_backups",
                                                        "disk_growth_snapshots_c", "ai_sessions"}));
    for (const auto& item : *items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(item.file_count, 0u);
        EXPECT_FALSE(item.exists);
    }
    EXPECT_EQ(find(*items, "shell_icon_logs").path, kData + "\\logs/shell_icons.log");
    EXPECT_EQ(to_json(find(*items, "disk_growth_snapshots_c")).dump(),
              json({{"id", "disk_growth_snapshots_c"},
                    {"label", "C 盘磁盘变化分析快照"},
                    {"description", "用于 C 盘磁盘变化分析的增长对比基线和分片明细。"},
                    {"path", kData + "\\disk_growth_snapshots"},
                    {"item_type", "directory"},
                    {"exists", false},
                    {"file_count", 0},
                    {"size", 0},
                    {"warning", "可安全清理；下次对应磁盘分析会重新建立基线，第二次扫描后才会重新显示变化对比。"}})
                  .dump());
}

TEST(LocalData, PopulatedDirectoryCountsPerItemAndPerDrive)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(kData + "\\logs\\cleanup_1.json", "12345");
    d.machine.write_file(kData + "\\logs\\shell_icons.log", "123");
    d.machine.write_file(kData + "\\reg_backups\\a.reg", "12");
    d.machine.write_file(kData + "\\reg_backups\\shell_icons\\b.json", "1234");
    d.machine.write_file(kData + "\\disk_growth_snapshots\\D_DISK_GROWTH_SNAPSHOT.JSON", "1");
    d.machine.write_file(kData + "\\disk_growth_snapshots\\d_disk_growth_x.files\\0001.jsonl", "22");
    d.machine.write_file(kData + "\\disk_growth_snapshots\\disk_growth_snapshot.json", "333");
    d.machine.write_file(kData + "\\disk_growth_snapshots\\readme.txt", "4444");
    d.machine.write_file(kData + "\\ai\\sessions\\junk\\2025-01-01.jsonl", "55555");
    auto items = data_dir::list_clearable_data_items();
    ASSERT_TRUE(items);
    EXPECT_EQ(ids_of(*items), (std::vector<std::string>{"install_history", "logs", "reg_backups", "shell_icon_logs",
                                                        "shell_icon_backups", "driver_backups", "disk_growth_snapshots_c",
                                                        "disk_growth_snapshots_d", "ai_sessions"}));
    struct Expect { std::string_view id; std::uint64_t files, bytes; };
    for (auto e : {Expect{"logs", 1, 5}, Expect{"reg_backups", 1, 2}, Expect{"shell_icon_logs", 1, 3},
                   Expect{"shell_icon_backups", 1, 4}, Expect{"disk_growth_snapshots_c", 1, 3},
                   Expect{"disk_growth_snapshots_d", 2, 3}, Expect{"ai_sessions", 1, 5}}) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(find(*items, e.id).file_count, e.files);
        EXPECT_EQ(find(*items, e.id).size, e.bytes);
    }

    auto result = data_dir::clear_selected_local_data({"logs", "disk_growth_snapshots_D", "reg_backups", "bogus"});
    EXPECT_EQ(result.cleared_items, 3u);
    EXPECT_EQ(result.deleted_files, 4u);
    EXPECT_EQ(result.freed_bytes, 10u);
    ASSERT_EQ(result.failed_items.size(), 1u);
    EXPECT_EQ(result.failed_items[0].item, "bogus");
    EXPECT_EQ(result.failed_items[0].reason, "未知的本地数据清理项: bogus");
    EXPECT_TRUE(d.machine.exists(kData + "\\logs\\shell_icons.log"));
    EXPECT_FALSE(d.machine.exists(kData + "\\logs\\cleanup_1.json"));
    EXPECT_TRUE(d.machine.exists(kData + "\\reg_backups\\shell_icons\\b.json"));
    EXPECT_TRUE(d.machine.exists(kData + "\\disk_growth_snapshots\\disk_growth_snapshot.json"));
    EXPECT_TRUE(d.machine.exists(kData + "\\disk_growth_snapshots\\readme.txt"));
    EXPECT_FALSE(d.machine.exists(kData + "\\disk_growth_snapshots\\d_disk_growth_x.files"));
    EXPECT_TRUE(d.machine.exists(kData + "\\logs"));

    auto chat = data_dir::clear_selected_local_data({"ai_sessions", "ai_sessions"});
    EXPECT_EQ(chat.cleared_items, 2u);
    EXPECT_EQ(chat.deleted_files, 1u);
    EXPECT_FALSE(d.machine.exists(kData + "\\ai\\sessions"));
    EXPECT_TRUE(d.machine.exists(kData + "\\ai"));
}

TEST(LocalData, LinkTrapsAreNeitherCountedNorFollowedWhenClearing)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine d(RunMode::Installed);
    namespace fs = std::filesystem;
    d.machine.write_file("C:\\Precious\\photo.jpg", "irreplaceable");
    d.machine.write_file(kData + "\\logs\\cleanup_1.json", "1");
    d.machine.make_folder(kData + "\\driver_backups");
    d.machine.make_folder(kData + "\\ai");
    fs::create_directory_symlink(d.machine.host("C:\\Precious"), d.machine.host(kData + "\\logs\\trap"));
    fs::create_directory_symlink(d.machine.host(kData + "\\logs"), d.machine.host(kData + "\\logs\\loop"));
    fs::create_directory_symlink(d.machine.host("C:\\Precious"), d.machine.host(kData + "\\ai\\sessions"));
    fs::create_directory_symlink(d.machine.host("C:\\Precious"), d.machine.host(kData + "\\reg_backups"));

    auto items = data_dir::list_clearable_data_items();
    ASSERT_TRUE(items);
    EXPECT_EQ(find(*items, "logs").file_count, 1u);
    EXPECT_EQ(find(*items, "ai_sessions").file_count, 0u);
    EXPECT_EQ(find(*items, "reg_backups").file_count, 0u);

    auto result = data_dir::clear_selected_local_data({"logs", "ai_sessions", "reg_backups"});
    EXPECT_EQ(result.deleted_files, 1u);
    EXPECT_EQ(d.machine.read_file("C:\\Precious\\photo.jpg"), "irreplaceable");
    // Each link is left alone, and its item says so.
    ASSERT_EQ(result.failed_items.size(), 2u);
    EXPECT_EQ(result.failed_items[0].item, "ai_sessions");
    EXPECT_TRUE(result.failed_items[0].reason.starts_with("删除 AI 对话记录失败 " + kData + "\\ai\\sessions: "));
    EXPECT_NE(result.failed_items[0].reason.find("(os error 681)"), std::string::npos) << result.failed_items[0].reason;
    EXPECT_EQ(result.failed_items[1].reason, "清理项不是目录: " + kData + "\\reg_backups");
}

TEST(LocalData, WrongKindsFailTheirItemOnly)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(kData + "\\driver_backups", "a file where a folder belongs");
    d.machine.make_folder(kData + "\\install_history.json");
    auto result = data_dir::clear_selected_local_data({"driver_backups", "install_history", "shell_icon_logs"});
    EXPECT_EQ(result.cleared_items, 1u);
    ASSERT_EQ(result.failed_items.size(), 2u);
    EXPECT_EQ(result.failed_items[0].reason, "清理项不是目录: " + kData + "\\driver_backups");
    EXPECT_EQ(result.failed_items[1].reason, "清理项不是文件: " + kData + "\\install_history.json");
}

TEST(LocalData, ClearAllAnswersTheTwoTotals)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(kData + "\\install_history.json", "1234");
    d.machine.write_file(kData + "\\driver_backups\\pkg\\x.inf", "12");
    auto totals = data_dir::clear_local_data();
    ASSERT_TRUE(totals);
    EXPECT_EQ(*totals, (std::pair<std::uint64_t, std::uint64_t>{2, 6}));
    EXPECT_TRUE(d.machine.exists(kData + "\\driver_backups"));
    EXPECT_FALSE(d.machine.exists(kData + "\\driver_backups\\pkg"));
}
