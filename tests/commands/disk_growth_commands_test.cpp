// scan_disk_growth end to end on NTFS images made with mkntfs and changed through ntfs-3g.
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "disk_growth/snapshot.h"
#include "host/app.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/scan_flags.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tolvaskern::commands {
namespace {

namespace fs = std::filesystem;
using test_support::call_command;
using test_support::FixtureDrive;
using test_support::FixtureMachine;

// Creates missing parent folders. An existing file is truncated first, so a second call sets its
// new size; the temporary stream closes at the end of the statement.
void write_bytes(const fs::path& path, std::size_t count)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// Five files with 497000 bytes in all. The tests count on these numbers, and on Data (305000
// bytes) being the largest top-level folder.
void fill_drive(const fs::path& root)
{
    write_bytes(root / "Data" / "Old" / "a.bin", 300000);
    write_bytes(root / "Data" / "b.txt", 5000);
    write_bytes(root / "Users" / "u" / "AppData" / "Local" / "Temp" / "x.tmp", 70000);
    write_bytes(root / "Windows" / "System32" / "k.dll", 120000);
    write_bytes(root / "Gone" / "old.log", 2000);
}

// Records the stages announced, and sets the cancel flag when a chosen one starts.
class GrowthEvents {
public:
    // The sink keeps a pointer to this object, so it must stay in place until the destructor has
    // taken the sink out.
    GrowthEvents()
    {
        id_ = host::app().add_sink([this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            if (event != "disk-growth:progress") return {};
            // Guards the list, as a stage may be announced from another thread than the one that
            // reads it.
            std::lock_guard lock(mutex_);
            stages_.push_back(payload.at("stage").get<std::string>());
            // The flag is raised while the stage is being announced, so the cancel falls at a
            // known point of the scan and needs no timing.
            if (!cancel_at_.empty() && stages_.back() == cancel_at_)
                scanner::DISK_GROWTH_SCAN_CANCELLED.store(true, std::memory_order_seq_cst);
            return {};
        });
    }
    ~GrowthEvents() { host::app().remove_sink(id_); }
    // Call this before the scan starts, because the sink looks at the value while one is running.
    void cancel_at(std::string stage) { cancel_at_ = std::move(stage); }
    std::vector<std::string> stages()
    {
        std::lock_guard lock(mutex_);
        return stages_;
    }

private:
    int id_ = 0;
    std::mutex mutex_;
    std::vector<std::string> stages_;
    std::string cancel_at_;
};

// Gives each test a simulated machine whose drive D is a fresh NTFS image and whose drive E is
// removable.
class DiskGrowthScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the NTFS tools the test is skipped; GTEST_SKIP leaves SetUp at once, so nothing
        // below runs.
        if (auto missing = test_support::ntfs_tools_missing()) GTEST_SKIP() << *missing;
        // Each test makes its image: a change made by one never reaches another.
        auto made = test_support::make_ntfs_image(image(), 48ULL << 20, fill_drive);
        ASSERT_TRUE(made.has_value()) << made.error();
        machine_.drive('D', FixtureDrive{}.image(image()));
        machine_.drive('E', FixtureDrive{}.type("removable"));
        // Elevated by default, because opening the NTFS volume fails without it; the last test
        // turns this off.
        machine_.set("exe_path", "C:\\Program Files\\tolvaskern\\tolvaskern.exe").elevated(true).install();
        machine_.write_file("C:\\Program Files\\tolvaskern\\tolvaskern.exe", "MZ");
        machine_.write_file("C:\\Program Files\\tolvaskern\\uninstall.exe", "MZ");
        // Done once the machine is in place, so that the data directory is not carried over from
        // the machine of an earlier test.
        data_dir::reset_data_dir_for_tests();
    }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    std::string image() const { return machine_.root() + "/d.img"; }

    // A folder that cannot be listed gives an empty result, which lets the refusal and cancel
    // tests check that nothing was stored even when no scan ever made the folder.
    std::vector<std::string> snapshot_names()
    {
        std::vector<std::string> names;
        auto folder = platform::join_path(data_dir::get_data_dir(), "disk_growth_snapshots");
        if (auto listing = platform::list_folder(folder))
            for (const auto& entry : *listing) names.push_back(entry.name);
        // Sorting makes positions predictable: for one scan the ".files" name comes before the
        // ".json" name.
        std::sort(names.begin(), names.end());
        return names;
    }

    FixtureMachine machine_;
};

// One long run, because the second half needs the snapshot the first half leaves behind: a
// baseline scan, a change to the image, a second scan, then the detail pages that compare the two.
TEST_F(DiskGrowthScan, FirstScanIsABaselineAndTheSecondFindsTheNewFolder)
{
    GrowthEvents events;
    auto first = call_command("scan_disk_growth", {{"driveLetter", "D:"}});
    ASSERT_TRUE(first.ok) << first.value;
    const json& result = first.value;
    EXPECT_EQ(result["drive_letter"], "D:");
    EXPECT_EQ(result["root_path"], "D:\\");
    EXPECT_TRUE(result["previous_scan_time"].is_null());
    EXPECT_EQ(result["backend"], "mft");
    // With nothing to compare against, the first scan reports no growth at all instead of calling
    // every folder new.
    EXPECT_TRUE(result["growth"]["entries"].empty());
    EXPECT_EQ(result["growth"]["time_span"], "暂无历史快照");
    EXPECT_EQ(result["total_files_scanned"], 5);
    EXPECT_EQ(result["total_size"], 300000 + 5000 + 70000 + 120000 + 2000);
    // Equal to the file count, so the size of every file came from the MFT.
    EXPECT_EQ(result["mft_size_count"], 5);
    const json& usage = result["analyze"]["entries"];
    ASSERT_FALSE(usage.empty());
    // The drive root comes first at depth 0, followed by Data as the largest folder. Paths are
    // lower case with forward slashes.
    EXPECT_EQ(usage[0]["path"], "d:/");
    EXPECT_EQ(usage[0]["depth"], 0);
    EXPECT_EQ(usage[1]["path"], "d:/data");
    for (const auto& entry : usage) EXPECT_TRUE(entry["path"].get<std::string>().starts_with("d:/"));
    std::vector<std::string> phases;
    for (const auto& phase : result["phase_durations"]) phases.push_back(phase["stage"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"mft", "path", "metadata", "aggregate"}));
    EXPECT_EQ(events.stages().front(), "mft");

    // One snapshot: no details yet.
    const json details_args = {{"path", "D:\\Data"}, {"driveLetter", "D:"}};
    // Both detail commands need two snapshots and answer with a sentence until then.
    EXPECT_EQ(call_command("get_disk_growth_directory_details", details_args).value,
              "至少完成两次 D 盘全盘扫描后，才能查看目录变化明细");
    EXPECT_EQ(call_command("get_disk_growth_file_details", details_args).value,
              "至少完成两次 D 盘全盘扫描后，才能查看文件级变化明细");

    auto names = snapshot_names();
    // One scan stores a pair of files.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("d_disk_growth_") && names[0].ends_with(".files"));
    EXPECT_TRUE(names[1].ends_with(".json"));

    // A 2 GiB sparse file in a new folder, one folder gone, one file grown.
    auto changed = test_support::change_ntfs_image(image(), [](const fs::path& root) {
        fs::create_directories(root / "NewData");
        std::ofstream(root / "NewData" / "big.bin").close();
        // Only the length is set and no data is written, which is how 2 GiB fit into a 48 MiB
        // image.
        test_support::set_file_length(root / "NewData" / "big.bin", 2ULL << 30);
        fs::remove_all(root / "Gone");
        write_bytes(root / "Data" / "b.txt", 9000);
        write_bytes(root / "Data" / "Old" / "a.bin", 400000);
    });
    ASSERT_TRUE(changed.has_value()) << changed.error();

    // The drive may also be given as a lower-case letter without a colon; it still finds the
    // baseline stored for "D:".
    auto second = call_command("scan_disk_growth", {{"driveLetter", "d"}, {"maxChangeEntries", 10}});
    ASSERT_TRUE(second.ok) << second.value;
    const json& growth = second.value["growth"];
    // Shows that the comparison was made with the first scan.
    EXPECT_EQ(second.value["previous_scan_time"], result["current_scan_time"]);
    ASSERT_GE(growth["entries"].size(), 3u);
    EXPECT_EQ(growth["entries"][0]["path"], "d:/newdata");
    EXPECT_EQ(growth["entries"][0]["level"], "new");
    // Growth goes by file length, 2147483648 bytes, not by the space the sparse file takes up.
    EXPECT_EQ(growth["entries"][0]["diff"], 2LL << 30);
    // Only the first place is fixed by the test, so the other folders are looked up by path.
    std::map<std::string, json> by_path;
    for (const auto& entry : growth["entries"]) by_path[entry["path"]] = entry;
    EXPECT_EQ(by_path.at("d:/gone")["level"], "decreased");
    // 400000 - 300000 = 100000.
    EXPECT_EQ(by_path.at("d:/data/old")["diff"], 100000);
    EXPECT_EQ(growth["new_count"], 1);
    // Net change: 2147483648 + 100000 + 4000 - 2000 = 2147585648 bytes, which still rounds to 2.00
    // GB.
    EXPECT_TRUE(growth["summary"].get<std::string>().starts_with("相比上次扫描，D 盘净增加 2.00 GB。")) << growth["summary"];
    EXPECT_EQ(second.value["analyze"]["entries"][0]["path"], "d:/newdata");
    // The second pair is added and the baseline pair is kept.
    EXPECT_EQ(snapshot_names().size(), 4u);

    // The detail pages compare the two snapshots just taken.
    auto directories = call_command("get_disk_growth_directory_details", details_args);
    ASSERT_TRUE(directories.ok) << directories.value;
    EXPECT_EQ(directories.value["path"], "d:/data");
    EXPECT_EQ(directories.value["previous_scan_time"], result["current_scan_time"]);
    EXPECT_EQ(directories.value["current_scan_time"], second.value["current_scan_time"]);
    // Lists changed subfolders of Data, so Old appears, while b.txt, lying directly in Data, is
    // left to the file page.
    ASSERT_EQ(directories.value["entries"].size(), 1u);
    EXPECT_EQ(directories.value["entries"][0]["path"], "d:/data/old");
    EXPECT_EQ(directories.value["entries"][0]["diff"], 100000);
    auto files = call_command("get_disk_growth_file_details", details_args);
    ASSERT_TRUE(files.ok) << files.value;
    // Only files directly in the folder count: a.bin grew as well but lies in Old, so the total
    // stays at 1.
    ASSERT_EQ(files.value["entries"].size(), 1u);
    EXPECT_EQ(files.value["entries"][0]["path"], "d:/data/b.txt");
    EXPECT_EQ(files.value["entries"][0]["old_size"], 5000);
    EXPECT_EQ(files.value["entries"][0]["new_size"], 9000);
    EXPECT_EQ(files.value["total_changed_files"], 1);
    EXPECT_EQ(files.value["has_more"], false);
}

TEST_F(DiskGrowthScan, ACancelAtAnyStageAnswersCancelledAndStoresNothing)
{
    for (std::string stage : {"mft", "path", "metadata", "aggregate"}) {
        SCOPED_TRACE(stage);
        // A new recorder for each stage; the previous one has removed its sink by then and cannot
        // cancel this scan.
        GrowthEvents events;
        events.cancel_at(stage);
        auto answer = call_command("scan_disk_growth", {{"driveLetter", "D:"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "扫描已取消");
        // Also holds for "aggregate", the last stage, so a snapshot may be stored only after the
        // final look at the flag.
        EXPECT_TRUE(snapshot_names().empty());
    }
    // The next scan clears the leftover cancel.
    EXPECT_TRUE(call_command("scan_disk_growth", {{"driveLetter", "D:"}}).ok);
}

TEST_F(DiskGrowthScan, RefusesWhatIsNoDriveLetter)
{
    auto invalid = call_command("scan_disk_growth", {{"driveLetter", "C:\\Windows"}});
    // A path is refused as a whole; its leading letter is not taken as the drive.
    EXPECT_EQ(invalid.value, "无效的磁盘盘符: C:\\Windows");
}

TEST_F(DiskGrowthScan, RefusesRemovableDrives)
{
    SKIP_ON_WINDOWS("drive types are set by the simulated machine");
    auto removable = call_command("scan_disk_growth", {{"driveLetter", "E:"}});
    EXPECT_FALSE(removable.ok);
    // The message shows the drive as a root path, although "E:" was sent.
    EXPECT_EQ(removable.value, "仅支持固定磁盘扫描: E:\\");
    EXPECT_TRUE(snapshot_names().empty());
}

TEST_F(DiskGrowthScan, NeedsElevation)
{
    SKIP_UNDER_WINE("a plain process opens the volume too (its elevation answers are fixed)");
    // The change takes effect by installing the machine again; the drives set up before stay as
    // they were.
    machine_.elevated(false).install();
    auto plain = call_command("scan_disk_growth", {{"driveLetter", "D:"}});
    EXPECT_FALSE(plain.ok);
    // Only the start is compared, so the reason that follows may differ.
    EXPECT_TRUE(plain.value.get<std::string>().starts_with("打开 NTFS 卷失败")) << plain.value;
    EXPECT_TRUE(snapshot_names().empty());
}

}  // namespace
}  // namespace tolvaskern::commands
