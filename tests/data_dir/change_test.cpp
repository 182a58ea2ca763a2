/*
 * Checks how the data directory is changed, copied and migrated, using real files on a
 * DataDirMachine. Changing the directory first judges the target, then copies the known data items
 * and records the new folder in the config file, leaving the old folder in place. The copy step is
 * also tested alone for existing files, attributes, times and links. The current data directory is
 * process-wide state, which each DataDirMachine resets when it is made and destroyed, so every
 * test builds its own before touching it.
 */
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "platform/fs.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kData = std::string(kInstalledRoot) + "\\data";
constexpr const char* kRefusal = "新的数据目录不能选择当前数据目录本身、其子目录或父目录，请选择一个独立的空文件夹。";

}  // namespace

TEST(ChangeDataDir, RefusesRelativesNonFoldersAndNonEmptyFolders)
{
    DataDirMachine d(RunMode::Installed);
    // Fixes the starting folder, so that the same check after the loop proves that no refusal
    // moved it.
    ASSERT_EQ(data_dir::get_data_dir(), kData);
    d.machine.write_file("D:\\file.txt", "x");
    // A single dot-file is enough to make the folder count as non-empty.
    d.machine.write_file("D:\\busy\\.hidden", "x");
    d.machine.make_folder(kData + "\\existing_child");
    struct Case { std::string target; std::string error; };
    const Case cases[] = {
        {kData + "\\existing_child", kRefusal},
        {kData + "\\not\\there\\yet", kRefusal},
        {kInstalledRoot, kRefusal},
        {"C:\\", kRefusal},
        {"D:\\file.txt", "新的数据目录不是文件夹: D:\\file.txt"},
        {"D:\\busy", "新的数据目录必须是空文件夹，避免把非 tolvaskern 数据混入迁移流程。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto changed = data_dir::change_data_dir(c.target);
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), c.error);
    }
    EXPECT_EQ(data_dir::get_data_dir(), kData);
}

TEST(ChangeDataDir, SameFolderInAnotherSpellingChangesNothingUnlessItIsGone)
{
    DataDirMachine d(RunMode::Installed);
    ASSERT_EQ(data_dir::get_data_dir(), kData);
    // Differs from the current folder in letter case, slash direction and a trailing slash, and
    // must still be recognised as the same folder.
    const std::string respelled = "c:/users/tester/appdata/local/TOLVASKERN/data/";
    EXPECT_TRUE(data_dir::change_data_dir(respelled));
    EXPECT_EQ(data_dir::get_data_dir(), kData);

    // With the folder gone, the same spelling no longer counts as a change that needs nothing
    // done; it is refused as the current folder.
    std::filesystem::remove_all(d.machine.host(kData));
    auto refused = data_dir::change_data_dir(respelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRefusal);
}

TEST(ChangeDataDir, CopiesTheItemsRecordsTheFolderAsTypedAndKeepsTheOld)
{
    DataDirMachine d(RunMode::Installed);
    ASSERT_EQ(data_dir::get_data_dir(), kData);
    d.machine.write_file(kData + "\\logs\\cleanup_1.json", "{}");
    d.machine.write_file(kData + "\\ai\\sessions\\m\\2025-01-01.jsonl", "{}");
    // The upper-case extension must not keep the wallpaper from being recognised as an item.
    d.machine.write_file(kData + "\\wallpaper.PNG", "png");
    // Only known items are copied, so this file has to stay behind in the old folder.
    d.machine.write_file(kData + "\\notes.txt", "not an item");
    d.machine.make_folder("D:\\Data2x");  // a sibling whose name starts like the target is no obstacle
    ASSERT_TRUE(data_dir::change_data_dir("D:\\Data2"));
    EXPECT_EQ(data_dir::get_data_dir(), "D:\\Data2");
    EXPECT_TRUE(d.machine.exists("D:\\Data2\\logs\\cleanup_1.json"));
    EXPECT_TRUE(d.machine.exists("D:\\Data2\\ai\\sessions\\m\\2025-01-01.jsonl"));
    EXPECT_TRUE(d.machine.exists("D:\\Data2\\wallpaper.PNG"));
    EXPECT_FALSE(d.machine.exists("D:\\Data2\\notes.txt"));
    EXPECT_TRUE(d.machine.exists(kData + "\\logs\\cleanup_1.json"));
    // The config file lives under the installed root, outside the data folder, so it can be found
    // again after the move.
    auto config = json::parse(d.machine.read_file(std::string(kInstalledRoot) + "\\config\\config.json").value());
    EXPECT_EQ(config["data_dir"], "D:\\Data2");
}

TEST(CopyDataItems, NeverOverwritesAndKeepsTheDestinationsWallpaper)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file("D:\\src\\install_history.json", "source");
    // Both sides hold this file with different content; the destination's must win.
    d.machine.write_file("D:\\dst\\install_history.json", "destination");
    d.machine.write_file("D:\\src\\reg_backups\\a.reg", "a");
    // An empty item folder is still created at the destination.
    d.machine.make_folder("D:\\src\\driver_backups");
    d.machine.write_file("D:\\src\\wallpaper.png", "src");
    // The names differ, so a plain check for an existing file would let wallpaper.png through. Any
    // wallpaper at the destination has to hold back the source's, or two would lie side by side.
    d.machine.write_file("D:\\dst\\wallpaper.jpg", "dst");
    ASSERT_TRUE(data_dir::copy_data_items("D:\\src", "D:\\dst"));
    EXPECT_EQ(d.machine.read_file("D:\\dst\\install_history.json"), "destination");
    EXPECT_EQ(d.machine.read_file("D:\\dst\\reg_backups\\a.reg"), "a");
    EXPECT_TRUE(d.machine.exists("D:\\dst\\driver_backups"));
    EXPECT_FALSE(d.machine.exists("D:\\dst\\wallpaper.png"));
    ASSERT_TRUE(data_dir::copy_data_items("D:\\src", "D:\\dst"));  // a second run finds nothing to add
}

TEST(CopyDataItems, CopiesKeepTheLastWriteTimeAndAttributes)
{
    DataDirMachine d(RunMode::Installed);
    namespace fa = platform::file_attribute;
    using namespace std::chrono;
    struct Case { std::string name; std::uint32_t attributes; platform::FileTime written; };
    // Covers a file with neither attribute, one read-only, and one both read-only and hidden, each
    // with its own past time so that a copy stamped with the current time cannot pass.
    const Case cases[] = {
        {"install_history.json", 0, sys_days(2021y / 3 / 4) + 5h},
        {"reg_backups\\old.reg", fa::kReadOnly, sys_days(2019y / 1 / 2) + 3h},
        {"reg_backups\\quiet.reg", fa::kReadOnly | fa::kHidden, sys_days(2020y / 7 / 8)},
    };
    for (const auto& c : cases) {
        // The order matters: writing the content would reset the time, and a read-only file could
        // no longer be written, so the attributes come last.
        d.machine.write_file("D:\\src\\" + c.name, c.name);
        ASSERT_TRUE(platform::set_last_write_time("D:\\src\\" + c.name, c.written));
        ASSERT_TRUE(platform::set_attributes("D:\\src\\" + c.name, c.attributes));
    }
    ASSERT_TRUE(data_dir::copy_data_items("D:\\src", "D:\\dst"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = "D:\\dst\\" + c.name;
        EXPECT_EQ(d.machine.read_file(copy), c.name);
        auto copied = platform::file_metadata(copy, platform::FollowLinks::No);
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->last_write_time, c.written);
        // Other attribute bits, such as the archive bit, may differ and are masked out.
        EXPECT_EQ(copied->attributes & (fa::kReadOnly | fa::kHidden), c.attributes);
#ifndef _WIN32
        // Still its user's alone: read-only takes the owner's write bit and nothing else.
        const auto mode = std::filesystem::status(d.machine.host(copy)).permissions();
        // A read-only copy has mode 0400 and any other 0600; group and others get nothing in
        // either case.
        EXPECT_EQ(mode, (c.attributes & fa::kReadOnly) ? std::filesystem::perms::owner_read
                                                       : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    }
}

TEST(CopyDataItems, LinksAreNeitherFollowedNorCopied)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file("C:\\Outside\\secret.txt", "not ours");
    d.machine.write_file("D:\\src\\logs\\cleanup_1.json", "{}");
    namespace fs = std::filesystem;
    // Three links, three dangers: one inside an item leads out of the source, one points back at
    // its own parent and would recurse without end if followed, and one stands in the place of a
    // whole item. The copy must still succeed and simply leave them out.
    fs::create_directory_symlink(d.machine.host("C:\\Outside"), d.machine.host("D:\\src\\logs\\outside"));
    fs::create_directory_symlink(d.machine.host("D:\\src\\logs"), d.machine.host("D:\\src\\logs\\loop"));
    fs::create_directory_symlink(d.machine.host("C:\\Outside"), d.machine.host("D:\\src\\driver_backups"));
    ASSERT_TRUE(data_dir::copy_data_items("D:\\src", "D:\\dst"));
    EXPECT_TRUE(d.machine.exists("D:\\dst\\logs\\cleanup_1.json"));
    EXPECT_FALSE(d.machine.exists("D:\\dst\\logs\\outside"));
    EXPECT_FALSE(d.machine.exists("D:\\dst\\logs\\loop"));
    EXPECT_FALSE(d.machine.exists("D:\\dst\\driver_backups"));
}

TEST(PortableMigration, IncompleteStateIsRedoneAndRewritten)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(std::string(kInstalledRoot) + "\\logs\\a.json", "{}");
    // This marker says completed, yet it must not be taken as proof of a finished migration. The
    // arrival of a.json shows that the copy ran again, and the last check that the marker was
    // replaced by one that reads as done.
    d.machine.write_file("D:\\target\\.migration\\legacy_appdata_v1.json",
                         R"({"schema_version":2,"completed":true,"source_directory":"x"})");
    ASSERT_TRUE(data_dir::migrate_legacy_appdata(kInstalledRoot, "D:\\target"));
    EXPECT_TRUE(d.machine.exists("D:\\target\\logs\\a.json"));
    EXPECT_TRUE(data_dir::read_migration_done("D:\\target\\.migration\\legacy_appdata_v1.json"));
}
