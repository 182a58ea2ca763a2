/*
 * Checks how the data directory is chosen at start and which files that start writes, copies,
 * moves aside or removes. The tests build a DataDirMachine in a run mode, plant files on it and
 * then call get_data_dir, which does the resolving as a side effect of being asked. A test that
 * needs a second start on the same machine calls reset_data_dir_for_tests before asking again.
 * Results are read back through the machine by Windows path, while direct std::filesystem calls
 * need the path translated by host() first.
 */
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "support/json.h"
#include "platform/current_process.h"
#include "support/log.h"
#include "support/running_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

// Results are compared with these as exact strings, so a different separator, letter case or
// trailing backslash fails a test even where Windows would reach the same folder.
const std::string kInstalledData = std::string(kInstalledRoot) + "\\data";
const std::string kInstalledConfig = std::string(kInstalledRoot) + "\\config\\config.json";
const std::string kPortableConfig = std::string(kExeFolder) + "\\config\\config.json";

// Comparing parsed values ignores key order and layout. Tests that care about the exact text call
// read_file directly.
json read_json(const FixtureMachine& m, const std::string& path) { return json::parse(m.read_file(path).value()); }

}  // namespace

TEST(DataDirResolution, InstalledFirstStartUsesInstalledRootDataAndRecordsItAbsolute)
{
    DataDirMachine d(RunMode::Installed);
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    EXPECT_TRUE(d.machine.exists(kInstalledData));
    // The whole object is compared, so an extra key fails too. A null data_dir_mode goes with an
    // absolute folder, "relative" with one stored relative to the executable.
    EXPECT_EQ(read_json(d.machine, kInstalledConfig), (json{{"data_dir", kInstalledData}, {"data_dir_mode", nullptr}}));
}

TEST(DataDirResolution, PortableFirstStartUsesDataBesideTheExecutableInRelativeForm)
{
    DataDirMachine d(RunMode::Portable);
    EXPECT_EQ(data_dir::get_data_dir(), std::string(kExeFolder) + "\\data");
    EXPECT_TRUE(d.machine.exists(std::string(kExeFolder) + "\\data"));
    // Compared as raw text: this pins the key order, the two-space indentation and the missing
    // final newline. The stored "data" stands for kExeFolder + "\\data", so the entry stays valid
    // when the whole portable folder is moved.
    EXPECT_EQ(d.machine.read_file(kPortableConfig), "{\n  \"data_dir\": \"data\",\n  \"data_dir_mode\": \"relative\"\n}");
}

TEST(DataDirResolution, PortableTakesOverTheInstalledConfigurationNamingTheOldDefault)
{
    DataDirMachine d(RunMode::Portable);
    // This names the installed default with other letter case, forward slashes and a trailing
    // slash, and without data_dir_mode. A plain string comparison would take it for a folder the
    // user chose and keep it, instead of moving on to the portable default.
    d.machine.write_file(kInstalledConfig, json{{"data_dir", "c:/users/TESTER/appdata/local/tolvaskern/data/"}}.dump());
    EXPECT_EQ(data_dir::get_data_dir(), std::string(kExeFolder) + "\\data");
    EXPECT_EQ(read_json(d.machine, kPortableConfig)["data_dir_mode"], "relative");
}

TEST(DataDirResolution, RelativeOrCapitalisedDataFallsBackToTheDefaultWithAWarning)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(kInstalledConfig, R"({"data_dir":"data","data_dir_mode":"relative"})");
    // The filter and the capture must be in place before get_data_dir, because the warning is
    // logged during that call.
    log::set_filter("warn");
    log::Capture capture;
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    EXPECT_TRUE(capture.contains("配置中的数据目录不是绝对路径，将回退到默认目录: data"));
    log::set_filter("");
}

TEST(DataDirResolution, UnreachableConfiguredFolderIsBypassedForThisRunOnly)
{
    SKIP_UNDER_WINE("Z: is its link to the Unix root, so the stick's folder can be made there");
    // A portable copy configured for a stick that is not plugged in: this run falls back,
    // but the configuration still names the stick for the next start.
    DataDirMachine d(RunMode::Portable);
    d.machine.write_file(kPortableConfig, R"({"data_dir":"Z:\\Stick\\data","data_dir_mode":null})");
    // Although this run is portable, the fallback is the installed default and not the data folder
    // beside the executable.
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    EXPECT_EQ(read_json(d.machine, kPortableConfig)["data_dir"], "Z:\\Stick\\data");
}

TEST(DataDirResolution, ConfigurationIsReplacedNotRewrittenInPlace)
{
    // A second name for the same file shows an in-place rewrite: it would change too.
    DataDirMachine d(RunMode::Installed);
    d.machine.write_file(kInstalledConfig, json{{"data_dir", "D:\\Mine"}, {"data_dir_mode", nullptr}}.dump());
    // A hard link gives one file two names. Replacing the file under the first name leaves the
    // second name on the old content, whereas writing into it would change what both names show.
    std::filesystem::create_hard_link(d.machine.host(kInstalledConfig), d.machine.host("C:\\other_name.json"));
    EXPECT_EQ(data_dir::get_data_dir(), "D:\\Mine");
    // The folder is the same before and after, so the layout is what tells the two cases apart:
    // the planted text is a compact dump(), while a save writes indented text. An in-place save
    // would therefore show up here as a changed string.
    EXPECT_EQ(d.machine.read_file("C:\\other_name.json"), json({{"data_dir", "D:\\Mine"}, {"data_dir_mode", nullptr}}).dump());
    EXPECT_EQ(read_json(d.machine, kInstalledConfig)["data_dir"], "D:\\Mine");
}

// A run killed while it saved the configuration leaves its staging files beside it; the next
// start sweeps those of processes that no longer run, and nothing else.
TEST(DataDirResolution, StagingFilesOfKilledSavesAreSweptAtStart)
{
    DataDirMachine d(RunMode::Installed);
    const std::string folder = std::string(kInstalledRoot) + "\\config";
    const std::uint32_t gone = kProcessThatNoLongerRuns;
    const std::uint32_t alive = another_running_process();
    // The first kept file below proves nothing unless its owner is a real running process.
    ASSERT_NE(alive, 0u);
    // Builds the name of a staging file: for target "config.json.bak", owner 1234 and counter "17"
    // it gives ".config.json.bak.1234.17.tmp" in the configuration folder.
    auto staged = [&](std::string_view target, auto owner, std::string_view counter) {
        return fmt::format("{}\\.{}.{}.{}.tmp", folder, target, owner, counter);
    };
    const std::string swept[] = {staged("config.json", gone, "0"), staged("config.json.bak", gone, "17")};
    // The first two stay because their owner is running. The other four stay because of their
    // names: a counter that is not a number, a target that is neither the configuration nor its
    // backup, or no owner and counter at all. Where those names carry an owner it is the dead one,
    // so a sweep that looked at the owner alone would delete them.
    const std::string kept[] = {
        staged("config.json", alive, "0"),                            // another run may be saving now
        staged("config.json.bak", platform::current_process_id(), "3"),  // so may this one
        staged("config.json", gone, "x"),                            // not a name a save writes
        staged("config.json.bak.damaged", gone, "0"),
        staged("notes.txt", gone, "0"),
        folder + "\\.config.json.tmp",
    };
    // Both groups get the same cut-off JSON, so the content cannot be what decides between them.
    for (const auto& file : swept) d.machine.write_file(file, "{\"data_dir\": \"D:\\\\Ha");
    for (const auto& file : kept) d.machine.write_file(file, "{\"data_dir\": \"D:\\\\Ha");

    // The default also shows that the folder begun in the staging files, "D:\\Ha", was not picked
    // up as a setting.
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    for (const auto& file : swept) EXPECT_FALSE(d.machine.exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(d.machine.exists(file)) << file;
}

// The stores kept in the data directory are saved the same way, and swept the same way.
TEST(DataDirResolution, StagingFilesOfTheDataStoresAreSweptAtStart)
{
    DataDirMachine d(RunMode::Installed);
    const std::uint32_t gone = kProcessThatNoLongerRuns;
    auto staged = [&](std::string_view folder, std::string_view target, auto owner) {
        return fmt::format("{}\\.{}.{}.0.tmp", folder, target, owner);
    };
    const std::string migration = kInstalledData + "\\.migration";
    const std::string swept[] = {
        staged(kInstalledData, "leftover_whitelist.json", gone), staged(kInstalledData, "install_history.json", gone),
        staged(kInstalledData, "system_slim_winsxs.json", gone), staged(kInstalledData, "system_slim_last_cleanup.json", gone),
        staged(migration, "legacy_installed_v1.json", gone),
    };
    // The last row is bound to its folder: install_history.json is swept in the data folder above,
    // but under .migration the same name is not one that a save writes, so it stays despite its
    // dead owner.
    const std::string kept[] = {
        staged(kInstalledData, "leftover_whitelist.json", platform::current_process_id()),
        staged(kInstalledData, "notes.json", gone),
        staged(migration, "install_history.json", gone),
    };
    for (const auto& file : swept) d.machine.write_file(file, "{");
    for (const auto& file : kept) d.machine.write_file(file, "{");

    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    for (const auto& file : swept) EXPECT_FALSE(d.machine.exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(d.machine.exists(file)) << file;
}

TEST(DataDirResolution, InstalledLegacyItemsAreCopiedOnceSoClearedDataStaysCleared)
{
    DataDirMachine d(RunMode::Installed);
    // Older items lie directly under the installed root, one level above the data folder they are
    // copied into.
    d.machine.write_file(std::string(kInstalledRoot) + "\\logs\\cleanup_old.json", "{}");
    d.machine.write_file(std::string(kInstalledRoot) + "\\install_history.json", "[]");
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    EXPECT_TRUE(d.machine.exists(kInstalledData + "\\logs\\cleanup_old.json"));
    EXPECT_TRUE(d.machine.exists(kInstalledData + "\\install_history.json"));

    std::filesystem::remove_all(d.machine.host(kInstalledData + "\\logs"));
    // Stands for the next start. Without it the call below could answer from the first resolution,
    // and the last check would prove nothing about a repeated copy.
    data_dir::reset_data_dir_for_tests();
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    // A second copy from the old logs folder would bring back what the user had cleared.
    EXPECT_FALSE(d.machine.exists(kInstalledData + "\\logs"));
}

TEST(DataDirResolution, PortableMigrationRunsOnceAndRecordsTheSource)
{
    DataDirMachine d(RunMode::Portable);
    // The same file exists in both old places. The one in the installed data folder has to win
    // over the one directly under the root, so the contents differ to show which was taken.
    d.machine.write_file(std::string(kInstalledRoot) + "\\data\\leftover_whitelist.json", "new");
    d.machine.write_file(std::string(kInstalledRoot) + "\\leftover_whitelist.json", "old");
    const std::string portable_data = std::string(kExeFolder) + "\\data";
    EXPECT_EQ(data_dir::get_data_dir(), portable_data);
    EXPECT_EQ(d.machine.read_file(portable_data + "\\leftover_whitelist.json"), "new");
    auto state = read_json(d.machine, portable_data + "\\.migration\\legacy_appdata_v1.json");
    // The recorded source is the installed root, even though the file that won came from its data
    // subfolder.
    EXPECT_EQ(state, (json{{"schema_version", 1}, {"completed", true}, {"source_directory", kInstalledRoot}}));
}

TEST(DataDirResolution, DamagedConfigurationIsMovedAsideBeforeTheDefaultIsWritten)
{
    // Each one may still name the user's own folder: it must survive the fallback.
    const std::string damaged[] = {
        R"({"data_dir":"D:\\My)",                      // cut off mid-write
        "{\"data_dir\":\"D:\\\\M\xff\"}",              // not UTF-8
        R"({"data_dir_mode":null})",                   // no folder named
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        // A fresh machine for each text keeps the set-aside files of earlier rounds out of the
        // count below.
        DataDirMachine d(RunMode::Installed);
        d.machine.write_file(kInstalledConfig, text);
        log::set_filter("warn");
        log::Capture capture;
        EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
        log::set_filter("");
        EXPECT_EQ(read_json(d.machine, kInstalledConfig)["data_dir"], kInstalledData);

        // The files are found by prefix, since the rest of the name is not fixed here.
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(d.machine.host(std::string(kInstalledRoot) + "\\config")))
            if (entry.path().filename().string().starts_with("config.json.damaged-"))
                aside.push_back(entry.path().filename().string());
        // Has to stop the test on failure, because aside[0] is read next.
        ASSERT_EQ(aside.size(), 1u);
        // The copy must match byte for byte, including the byte that is not UTF-8, so that a
        // folder name can still be read out of it by hand.
        EXPECT_EQ(d.machine.read_file(std::string(kInstalledRoot) + "\\config\\" + aside[0]), text);
        EXPECT_TRUE(capture.contains(aside[0])) << "the log says where it went";
    }
}

TEST(DataDirResolution, EverySaveRefreshesTheLastGoodCopyBesideTheConfiguration)
{
    DataDirMachine d(RunMode::Installed);
    const std::string backup = kInstalledConfig + ".bak";
    d.machine.write_file(kInstalledConfig, json{{"data_dir", "D:\\Mine"}, {"data_dir_mode", nullptr}}.dump());
    EXPECT_EQ(data_dir::get_data_dir(), "D:\\Mine");
    // No backup was planted, so the start itself made it, even though the configured folder did
    // not change.
    EXPECT_EQ(d.machine.read_file(backup), d.machine.read_file(kInstalledConfig));
    // The second way to save: an explicit change has to refresh the backup as well, or a later
    // recovery would lead back to D:\Mine.
    ASSERT_TRUE(data_dir::change_data_dir("D:\\Moved"));
    EXPECT_EQ(read_json(d.machine, backup)["data_dir"], "D:\\Moved");
    EXPECT_EQ(d.machine.read_file(backup), d.machine.read_file(kInstalledConfig));
}

// A damaged configuration would otherwise lose the user's data folder, and the whitelist in it.
TEST(DataDirResolution, DamagedConfigurationIsRecoveredFromItsLastGoodCopy)
{
    const std::string damaged[] = {
        R"({"data_dir":"D:\\Mi)",        // cut off mid-write
        "{\"data_dir\":\"D:\\\\M\xff\"}",  // not UTF-8
        "",                                // emptied
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        DataDirMachine d(RunMode::Installed);
        d.machine.write_file(kInstalledConfig, json{{"data_dir", "D:\\Mine"}, {"data_dir_mode", nullptr}}.dump());
        ASSERT_EQ(data_dir::get_data_dir(), "D:\\Mine");  // a start that saves both
        d.machine.write_file(kInstalledConfig, text);
        // Makes the next call read the damaged file instead of relying on the start above.
        data_dir::reset_data_dir_for_tests();
        log::set_filter("warn");
        log::Capture capture;
        // The first text breaks off at "D:\\Mi", so the full name can come from the backup but not
        // from salvaging the damaged file.
        EXPECT_EQ(data_dir::get_data_dir(), "D:\\Mine");
        log::set_filter("");
        EXPECT_EQ(read_json(d.machine, kInstalledConfig)["data_dir"], "D:\\Mine");
        EXPECT_TRUE(capture.contains("已从配置备份 " + kInstalledConfig + ".bak 恢复数据目录: D:\\Mine"));
        // The damaged file is still set aside.
        bool aside = false;
        for (const auto& entry : std::filesystem::directory_iterator(d.machine.host(std::string(kInstalledRoot) + "\\config")))
            aside = aside || (entry.path().filename().string().starts_with("config.json.damaged-") &&
                              d.machine.read_file(std::string(kInstalledRoot) + "\\config\\" + entry.path().filename().string()) == text);
        EXPECT_TRUE(aside);
    }
}

TEST(DataDirResolution, ADamagedLastGoodCopyLeavesTheDefault)
{
    DataDirMachine d(RunMode::Installed);
    // Neither file parses, so there is no folder left to recover and the default is used.
    d.machine.write_file(kInstalledConfig, R"({"data_dir":"D:\\Mi)");
    d.machine.write_file(kInstalledConfig + ".bak", R"({"data_dir":)");
    log::set_filter("warn");
    log::Capture capture;
    EXPECT_EQ(data_dir::get_data_dir(), kInstalledData);
    log::set_filter("");
    EXPECT_TRUE(capture.contains("配置备份无法读取，将使用默认数据目录: " + kInstalledConfig + ".bak"));
    // The save after the fallback replaces the broken backup too, so the next recovery finds a
    // readable one.
    EXPECT_EQ(read_json(d.machine, kInstalledConfig + ".bak")["data_dir"], kInstalledData);
}
