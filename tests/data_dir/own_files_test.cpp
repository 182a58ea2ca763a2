// The files the program makes in its own folders are new, and the folders it sweeps or keeps
// pictures in are entered without following a link: a link planted at a name a later run will
// use (its process id is easy to guess) is removed, never written through, and a link at a
// folder's place leads nothing of the program's into the user's files.
#include "ai/config.h"
#include "ai/session.h"
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "data_dir/wallpaper.h"
#include "disk_growth/snapshot.h"
#include "driver_cleanup/backup.h"
#include "host/asset_protocol.h"
#include "host/services.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "scanner/leftovers/leftovers_whitelist.h"
#include "scanner/shell_icons/shell_icons_log.h"
#include "system_slim/status.h"
#include "support/os_error.h"
#include "support/running_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

const std::string kData = std::string(kInstalledRoot) + "\\data";
constexpr const char* kVictim = "C:\\Users\\tester\\Documents\\letter.docx";
constexpr const char* kUserFolder = "C:\\Users\\tester\\Documents\\Work";
constexpr const char* kNowhere = "C:\\Users\\tester\\Documents\\new.txt";

// The clock fixed, so that the names a snapshot's save will use are known beforehand.
struct FixedClock {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    FixedClock() { platform::install_clock(clock); }
    ~FixedClock() { platform::install_clock(nullptr); }
    std::string stamp() const { return disk_growth::snapshot_name_stamp(clock->system_now()); }
};

disk_growth::DriveScanOutput one_folder_scan()
{
    disk_growth::DriveScanOutput scan;
    scan.root_path = "D:\\";
    scan.total_size = 10;
    scan.total_files_scanned = 1;
    scan.entries = {{"d:/", 10, 0, 5}};
    return scan;
}

std::expected<std::string, std::string> save_drive_d_snapshot()
{
    auto location = disk_growth::snapshot_location("D");
    if (!location) return std::unexpected(location.error());
    return disk_growth::save_snapshot(*location, one_folder_scan(), {{"d:/top.bin", 10, 3, 4}});
}

// The asset protocol reaches files through the platform, as the host wires it at start-up: an
// installed wallpaper is put in its scope.
struct AssetAccess {
    AssetAccess()
    {
        host::install_host_services();
    }
    ~AssetAccess()
    {
        host::set_file_access({});
        host::asset_scope().clear();
    }
};

platform::EntryKind kind_of(std::string_view path)
{
    auto found = platform::file_metadata(path, platform::FollowLinks::No);
    return found ? found->kind : platform::EntryKind::Other;
}

}  // namespace

TEST(OwnFiles, ALinkPlantedAtAProcessNamedFileIsNeverWrittenThrough)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const std::uint32_t pid = platform::current_process_id();
    struct Row {
        const char* what;
        std::string planted;
        std::function<void()> run;
        std::string made;  // the file the run leaves at its own name, if any
    };
    const Row rows[] = {
        {"the start's write probe", fmt::format("{}\\.tolvaskern-write-probe-{}", kData, pid),
         [] { EXPECT_EQ(data_dir::get_data_dir(), kData); }, ""},
        {"the wallpaper's staging file", fmt::format("{}\\.wallpaper-{}.tmp", kData, pid),
         [] {
             AssetAccess access;
             auto installed = data_dir::install_wallpaper("D:\\Pictures\\photo.png");
             EXPECT_TRUE(installed) << installed.error();
         },
         kData + "\\wallpaper.png"},
        {"the AI settings' staging file", fmt::format("{}\\ai\\ai_settings.{}.tmp", kData, pid),
         [] {
             auto saved = ai::save_ai_config({});
             EXPECT_TRUE(saved) << saved.error();
         },
         kData + "\\ai\\ai_settings.json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DataDirMachine m(RunMode::Installed);
        m.machine.write_file(kVictim, "mine");
        m.machine.write_file("D:\\Pictures\\photo.png", "picture");
        m.machine.make_folder(kData + "\\ai");
        m.machine.make_link(row.planted, kVictim);

        row.run();
        EXPECT_EQ(m.machine.read_file(kVictim), "mine");
        EXPECT_EQ(platform::file_metadata(row.planted, platform::FollowLinks::No).error(), win32::kFileNotFound);
        if (!row.made.empty()) {
            EXPECT_EQ(kind_of(row.made), platform::EntryKind::File);
        }
    }
}

// A pipe at a name the program makes is no leftover of its own and no file to write: the name is
// taken (80), the run fails once without trying it again, and the pipe stays.
TEST(OwnFiles, APipeAtANameTheProgramMakesIsANameTaken)
{
    SKIP_ON_WINDOWS("no pipes in a folder on Windows");
    const std::uint32_t pid = platform::current_process_id();
    FixedClock fixed;
    struct Row {
        const char* what;
        std::string planted;
        std::function<std::expected<std::string, std::string>()> run;
    };
    const Row rows[] = {
        {"the wallpaper's staging file", fmt::format("{}\\.wallpaper-{}.tmp", kData, pid),
         [] {
             AssetAccess access;
             return data_dir::install_wallpaper("D:\\Pictures\\photo.png");
         }},
        {"the AI settings' staging file", fmt::format("{}\\ai\\ai_settings.{}.tmp", kData, pid),
         []() -> std::expected<std::string, std::string> {
             if (auto saved = ai::save_ai_config({}); !saved) return std::unexpected(saved.error());
             return std::string();
         }},
        {"a snapshot's temporary file", fmt::format("{}\\disk_growth_snapshots\\d_disk_growth_{}.tmp", kData, fixed.stamp()),
         [] { return save_drive_d_snapshot(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DataDirMachine m(RunMode::Installed);
        m.machine.write_file("D:\\Pictures\\photo.png", "picture");
        m.machine.make_fifo(row.planted);

        auto answer = row.run();
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find(describe_os_error(win32::kFileExists)), std::string::npos) << answer.error();
        EXPECT_TRUE(std::filesystem::is_fifo(m.machine.host(row.planted)));
    }
}

// What a killed run of another process left in a folder that is a link now is the user's.
TEST(OwnFiles, SweepsAtStartNeverGoThroughALinkAtTheFolder)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const std::uint32_t gone = kProcessThatNoLongerRuns;
    struct Row {
        const char* what;
        std::string link;
        std::string stale_name;
        std::function<void()> sweep;
    };
    const Row rows[] = {
        {"the migration records' folder", kData + "\\.migration", fmt::format(".legacy_installed_v1.json.{}.0.tmp", gone),
         [] { (void)data_dir::get_data_dir(); }},
        {"the AI settings' folder", kData + "\\ai", fmt::format("ai_settings.{}.tmp", gone),
         [] { ai::sweep_stale_ai_settings_staging(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DataDirMachine m(RunMode::Installed);
        const std::string stale = std::string(kUserFolder) + "\\" + row.stale_name;
        m.machine.write_file(stale, "mine");
        m.machine.make_folder(kData);
        m.machine.make_link(row.link, kUserFolder);
        (void)data_dir::get_data_dir();
        row.sweep();
        EXPECT_EQ(m.machine.read_file(stale), "mine");
    }
}

TEST(OwnFiles, AttachmentsAreNeitherWrittenNorReadThroughALink)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine m(RunMode::Installed);
    m.machine.write_file(std::string(kUserFolder) + "\\ai-attach-1-0.jpg", "mine");
    m.machine.make_folder(kData + "\\ai");
    m.machine.make_link(kData + "\\ai\\attachments", kUserFolder);

    auto saved = ai::save_ai_attachment("aGVsbG8=", "image/jpeg");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("创建附件目录失败 ")) << saved.error();
    auto read = ai::read_ai_attachment("ai-attach-1-0.jpg");
    ASSERT_FALSE(read) << *read;
    EXPECT_TRUE(read.error().starts_with("读取附件失败 ")) << read.error();
    // The user's folder holds what it held.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.machine.host(kUserFolder)), {}), 1);

    // A link at an attachment's own name is not read either; the folder's own pictures are.
    ASSERT_TRUE(platform::remove_file(kData + "\\ai\\attachments"));
    auto name = ai::save_ai_attachment("aGVsbG8=", "image/jpeg");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(ai::read_ai_attachment(*name).value(), "data:image/jpeg;base64,aGVsbG8=");
    m.machine.make_link(kData + "\\ai\\attachments\\ai-attach-1-0.jpg", std::string(kUserFolder) + "\\ai-attach-1-0.jpg");
    EXPECT_FALSE(ai::read_ai_attachment("ai-attach-1-0.jpg"));
}

// The program's data directory holds a link where a save, a copy or a backup is about to make a
// file or a folder: a link to a user's file, a folder, or a place that does not exist yet. The
// write makes a new entry of the program's own or fails; what the link leads to is left as it was.
TEST(OwnFiles, ALinkWhereAFileOrFolderIsMadeIsNeverWrittenThrough)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const std::string snapshots = kData + "\\disk_growth_snapshots";
    struct Row {
        const char* what;
        std::function<std::string(const FixedClock&)> planted;  // the link's name
        std::string target;
        std::function<bool()> run;  // whether the program answered success
        bool succeeds;
    };
    const auto migrate = [] { return data_dir::migrate_legacy_installed_items(kInstalledRoot, kData).has_value(); };
    const Row rows[] = {
        {"a snapshot's staging file",
         [&](const FixedClock& at) { return fmt::format("{}\\d_disk_growth_{}.tmp", snapshots, at.stamp()); }, kVictim,
         [] { return save_drive_d_snapshot().has_value(); }, false},
        {"the snapshots' folder", [&](const FixedClock&) { return snapshots; }, kUserFolder,
         [] { return save_drive_d_snapshot().has_value(); }, false},
        {"a migrated file", [](const FixedClock&) { return kData + "\\install_history.json"; }, kNowhere, migrate, false},
        {"a migrated folder", [](const FixedClock&) { return kData + "\\logs"; }, kUserFolder, migrate, false},
        {"the migration records' folder", [](const FixedClock&) { return kData + "\\.migration"; }, kUserFolder, migrate,
         false},
        {"the driver backups' folder", [](const FixedClock&) { return kData + "\\driver_backups"; }, kUserFolder,
         [] { return driver_cleanup::prepare_backup_root(driver_cleanup::driver_backup_root()).has_value(); }, false},
        // Its failure is a warning: the record is simply not kept.
        {"the shell icons' log", [](const FixedClock&) { return kData + "\\logs\\shell_icons.log"; }, kNowhere,
         [] {
             scanner::append_shell_icon_log({}, scanner::kLogRemove, scanner::ShellIconOutcome(std::unexpect, "x"));
             return true;
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DataDirMachine m(RunMode::Installed);
        FixedClock clock;
        m.machine.write_file(kVictim, "mine");
        m.machine.write_file(std::string(kUserFolder) + "\\mine.txt", "mine");
        m.machine.write_file(std::string(kInstalledRoot) + "\\install_history.json", "[]");
        m.machine.write_file(std::string(kInstalledRoot) + "\\logs\\cleanup_1.json", "{}");
        const std::string planted = row.planted(clock);
        m.machine.make_folder(platform::path_parent(planted).value());
        m.machine.make_link(planted, row.target);

        EXPECT_EQ(row.run(), row.succeeds);
        EXPECT_EQ(m.machine.read_file(kVictim), "mine");
        EXPECT_FALSE(m.machine.exists(kNowhere));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.machine.host(kUserFolder)), {}), 1);
    }
}

// What the program makes for its own data is its user's alone, whatever the process umask lets.
TEST(OwnFiles, WhatTheProgramKeepsForItsUserIsTheirsAlone)
{
    SKIP_UNDER_WINE("POSIX modes");
    DataDirMachine m(RunMode::Installed);
    FixedClock clock;
    m.machine.write_file(std::string(kInstalledRoot) + "\\install_history.json", "[]");
    m.machine.write_file(std::string(kInstalledRoot) + "\\logs\\cleanup_1.json", "{}");
    ASSERT_EQ(data_dir::get_data_dir(), kData);
    ASSERT_TRUE(data_dir::migrate_legacy_installed_items(kInstalledRoot, kData));
    auto saved = save_drive_d_snapshot();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(driver_cleanup::prepare_backup_root(driver_cleanup::driver_backup_root()));
    m.machine.make_folder("C:\\Users\\tester\\AppData\\Roaming\\Vendor");
    ASSERT_TRUE(scanner::add_whitelist_entry("C:\\Users\\tester\\AppData\\Roaming\\Vendor"));
    system_slim::record_last_cleanup_time(1);
    const std::string config = data_dir::config_file_path().value();

    namespace fs = std::filesystem;
    const auto shards = disk_growth::shard_folder_of(*saved);
    struct Made { std::string path; fs::perms mode; };
    const Made made[] = {
        {kData + "\\disk_growth_snapshots", fs::perms::owner_all},
        {*saved, fs::perms::owner_read | fs::perms::owner_write},
        {shards, fs::perms::owner_all},
        {disk_growth::shard_file_path(shards, disk_growth::file_shard_index("d:")), fs::perms::owner_read | fs::perms::owner_write},
        {kData + "\\logs", fs::perms::owner_all},
        {kData + "\\logs\\cleanup_1.json", fs::perms::owner_read | fs::perms::owner_write},
        {kData + "\\install_history.json", fs::perms::owner_read | fs::perms::owner_write},
        {kData + "\\.migration\\legacy_installed_v1.json", fs::perms::owner_read | fs::perms::owner_write},
        {kData + "\\driver_backups", fs::perms::owner_all},
        {kData + "\\leftover_whitelist.json", fs::perms::owner_read | fs::perms::owner_write},
        {kData + "\\system_slim_last_cleanup.json", fs::perms::owner_read | fs::perms::owner_write},
        {platform::path_parent(config).value(), fs::perms::owner_all},
        {config, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& [path, mode] : made) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fs::status(m.machine.host(path)).permissions(), mode);
    }
    // A data directory the user moves to is made the same way, with what is copied into it.
    ASSERT_TRUE(data_dir::change_data_dir("D:\\Moved\\Data"));
    EXPECT_EQ(fs::status(m.machine.host("D:\\Moved\\Data")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m.machine.host("D:\\Moved\\Data\\logs\\cleanup_1.json")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A portable copy started without its configuration takes the installed edition's: a link left at
// the configuration's name, one leading nowhere, is not copied through.
TEST(OwnFiles, TheInstalledConfigurationIsNeverCopiedThroughALink)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine m(RunMode::Portable);
    m.machine.write_file(std::string(kInstalledRoot) + "\\config\\config.json", R"({"data_dir":"D:\\Kept"})");
    m.machine.make_folder(std::string(kExeFolder) + "\\config");
    m.machine.make_link(std::string(kExeFolder) + "\\config\\config.json", kNowhere);
    (void)data_dir::get_data_dir();
    EXPECT_FALSE(m.machine.exists(kNowhere));
}
