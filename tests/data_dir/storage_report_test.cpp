/*
 * Checks what the program reports about its storage: the location report, the write diagnostic and
 * the explicit migration of old data. The order of steps matters throughout, because the first
 * question resolves the data directory and a portable start takes over old files it finds then;
 * files planted afterwards are left to be offered. Unwritable folders are simulated by a fault on
 * the probe file that the write check creates.
 */
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "data_dir/storage_report.h"
#include "platform/current_process.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kPortableData = std::string(kExeFolder) + "\\data";

// The name has to equal that of the probe file exactly, process id included, or the injected fault
// would hit nothing. For process 1234 it ends in "-1234".
std::string probe_in(const std::string& folder)
{
    return folder + "\\.tolvaskern-write-probe-" + std::to_string(platform::current_process_id());
}

}  // namespace

TEST(StorageReport, InstalledRunReportsNoPortableFolders)
{
    DataDirMachine d(RunMode::Installed);
    // Old logs are present, yet the report below offers no migration: the offer belongs to
    // portable runs.
    d.machine.write_file(std::string(kInstalledRoot) + "\\logs\\a.json", "{}");
    auto info = to_json(data_dir::get_storage_location_info());
    const std::string data = std::string(kInstalledRoot) + "\\data";
    // The whole report is compared, so a new or renamed key has to be entered here as well.
    EXPECT_EQ(info, (json{{"distribution_channel", "installer"},
                          {"config_directory", std::string(kInstalledRoot) + "\\config"},
                          {"config_file", std::string(kInstalledRoot) + "\\config\\config.json"},
                          {"default_data_directory", data},
                          {"current_data_directory", data},
                          {"data_directory_is_custom", false},
                          {"portable_root", nullptr},
                          {"webview_data_directory", nullptr},
                          {"legacy_data_directory", nullptr},
                          {"can_write", true},
                          {"migration_available", false},
                          {"migration_completed", false},
                          {"stored_data_directory_refusal", nullptr},
                          {"current_data_directory_refusal", nullptr},
                          {"missing_data_directory", nullptr}}));
    EXPECT_EQ(data_dir::get_distribution_channel(), "installer");
    auto refused = data_dir::migrate_legacy_portable_data();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "只有便携版支持迁移旧版 AppData 数据。");
}

TEST(StorageReport, PortableMigrationIsOfferedUntilItHasRun)
{
    DataDirMachine d(RunMode::Portable);
    const std::string pending_logs = std::string(kInstalledRoot) + "\\logs\\late.json";
    auto before = data_dir::get_storage_location_info();  // start-up migrates nothing: no old data yet
    EXPECT_FALSE(before.migration_available);
    // Planted after the first report has resolved the data directory, so the takeover at start has
    // already passed and the file is left for the explicit migration.
    d.machine.write_file(pending_logs, "{}");
    auto offered = data_dir::get_storage_location_info();
    EXPECT_EQ(offered.distribution_channel, "portable");
    EXPECT_EQ(offered.portable_root, kExeFolder);
    EXPECT_EQ(offered.legacy_data_directory, kInstalledRoot);
    EXPECT_EQ(offered.webview_data_directory, std::string(kExeFolder) + "\\webview");
    EXPECT_TRUE(offered.migration_available);
    EXPECT_FALSE(offered.migration_completed);

    // The call returns a new report, so the caller sees the changed flags without asking again.
    auto after = data_dir::migrate_legacy_portable_data();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->migration_available);
    EXPECT_TRUE(after->migration_completed);
    EXPECT_TRUE(d.machine.exists(kPortableData + "\\logs\\late.json"));
}

TEST(StorageReport, WallpaperAloneMakesOldDataAvailable)
{
    DataDirMachine d(RunMode::Portable);
    ASSERT_EQ(data_dir::get_data_dir(), kPortableData);  // resolved before any old data exists
    // The content is no real image: the file's presence is enough for the offer.
    d.machine.write_file(std::string(kInstalledRoot) + "\\wallpaper.png", "png");
    EXPECT_TRUE(data_dir::get_storage_location_info().migration_available);
}

TEST(StorageReport, ReadOnlyDataDirectoryIsNotReportedWritable)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on write) are the simulated machine's");
    DataDirMachine d(RunMode::Installed);
    const std::string data = std::string(kInstalledRoot) + "\\data";
    // Resolved before the fault is added, so the folder is already in use when it stops being
    // writable.
    ASSERT_EQ(data_dir::get_data_dir(), data);
    d.machine.fault(probe_in(data), "write", 5);
    d.machine.install();
    // The answer comes from a fresh check and not from what was true at start.
    EXPECT_FALSE(data_dir::get_storage_location_info().can_write);
    auto diagnostic = data_dir::get_storage_write_diagnostic();
    EXPECT_TRUE(diagnostic.preferred_writable);  // an installed run does not test it
    EXPECT_FALSE(diagnostic.active_writable);
}

TEST(StorageReport, PortableFallbackIsExplained)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on write) are the simulated machine's");
    DataDirMachine d(RunMode::Portable);
    // Unlike in the previous test, the fault is there before the first get_data_dir, so resolving
    // itself finds the portable folder unwritable and turns to the installed one.
    d.machine.fault(probe_in(kPortableData), "write", 5);
    d.machine.install();
    const std::string fallback = std::string(kInstalledRoot) + "\\data";
    ASSERT_EQ(data_dir::get_data_dir(), fallback);
    auto diagnostic = to_json(data_dir::get_storage_write_diagnostic());
    // The two writable flags describe different folders: the preferred one beside the executable
    // carries the fault, while the active one is the fallback, whose probe succeeds. The reason
    // ends with the fallback path to show where the data went.
    EXPECT_EQ(diagnostic, (json{{"portable_root", kExeFolder},
                                {"preferred_data_directory", kPortableData},
                                {"preferred_writable", false},
                                {"fell_back_to_app_data", true},
                                {"active_writable", true},
                                {"reason", "便携目录不可写，数据已临时保存到 " + fallback}}));
}
