// The hotspot commands on fixture machines: both scan modes, the engine choice, cancellation,
// the drill-down and emptying a folder.
#include "commands/command_call.h"
#include "host/app.h"
#include "scanner/hotspot/hotspot.h"
#include "support/scan_flags.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MiB = 1 << 20;

//! Records the hotspot events sent while it lives; may act on each progress payload.
class HotspotEvents {
public:
    // The sink keeps a pointer to this object, so an instance must not be copied or moved while it
    // is subscribed.
    HotspotEvents()
    {
        id_ = host::app().add_sink([this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            // The hook is copied under the lock but called after it is released. A hook that calls
            // events() would otherwise lock the same mutex twice. on_progress is assigned without
            // the lock, so set it between scans, not during one.
            std::function<void(const json&)> hook;
            {
                std::lock_guard lock(mutex_);
                if (!event.starts_with("hotspot-scan:")) return {};
                events_.emplace_back(event, payload);
                hook = on_progress;
            }
            if (hook && event == "hotspot-scan:progress") hook(payload);
            return {};
        });
    }
    // The sink goes first, while the mutex and the list it writes to still exist.
    ~HotspotEvents() { host::app().remove_sink(id_); }
    // Returns a copy made under the lock, so a caller can loop over it while new events arrive.
    std::vector<std::pair<std::string, json>> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Repeats in a row are folded into one: mft, mft, index gives mft, index. A stage that came
    // back later would be listed again, so a wrong order still shows.
    std::vector<std::string> stages() const
    {
        std::vector<std::string> out;
        for (const auto& [event, payload] : events())
            if (event == "hotspot-scan:progress" && (out.empty() || out.back() != payload["stage"]))
                out.push_back(payload["stage"]);
        return out;
    }
    std::function<void(const json&)> on_progress;

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

// Creates the parent folders and writes real bytes instead of only setting a length, so the file
// holds as much data as its size says.
void big_file(const FixtureMachine& machine, std::string_view path, std::size_t bytes)
{
    const std::string host = machine.host(path);
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << std::string(bytes, 'h');
}

// Flattens the tree with each node ahead of its descendants, so a check over the result also
// reaches nested folders and not just the top entries.
std::vector<json> all_nodes(const json& entries)
{
    std::vector<json> out;
    for (const auto& node : entries) {
        out.push_back(node);
        for (auto& child : all_nodes(node["children"])) out.push_back(std::move(child));
    }
    return out;
}

// The cancel flag is shared by the whole process. Clearing it on entry and exit keeps a test from
// inheriting a cancel or leaving one behind. It is declared ahead of the machine and the event
// recorder, so it is destroyed after them.
struct FlagReset {
    FlagReset() { scanner::HOTSPOT_SCAN_CANCELLED.store(false); }
    ~FlagReset() { scanner::HOTSPOT_SCAN_CANCELLED.store(false); }
};

}  // namespace

TEST(HotspotCommands, AppDataScanFindsTheProfilesLargeFolders)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.install();
    big_file(machine, "C:\\Users\\tester\\AppData\\Local\\BigApp\\Cache\\blob", 3 * MiB);
    big_file(machine, "C:\\Users\\tester\\AppData\\Local\\BigApp\\data.bin", MiB);
    big_file(machine, "C:\\Users\\tester\\AppData\\Roaming\\Phone\\Backup\\dump", 2 * MiB);
    big_file(machine, "C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\x", 5 * MiB);
    HotspotEvents events;
    scanner::HOTSPOT_SCAN_CANCELLED.store(true);  // a pending cancel does not stop an AppData scan
    auto answer = call_command("scan_hotspot", {{"sizeThresholdMb", 1}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(scanner::HOTSPOT_SCAN_CANCELLED.load());
    const auto& result = answer.value;
    EXPECT_EQ(result["backend"], "");
    EXPECT_EQ(result["is_full_scan"], false);
    // The total is 3 + 1 + 2 + 5 MiB. The INetCache bytes are counted here although no node with
    // that name may be listed below.
    EXPECT_EQ(result["scanned_total_size"], 11 * MiB);
    ASSERT_FALSE(result["entries"].empty());
    // Local comes ahead of Roaming: 9 MiB against 2, and still 4 against 2 if INetCache is left
    // out.
    EXPECT_EQ(result["entries"][0]["path"], "C:\\Users\\tester\\AppData\\Local");
    EXPECT_EQ(result["entries"][0]["depth"], 1);
    bool saw_cache = false, saw_backup = false;
    for (const auto& node : all_nodes(result["entries"])) {
        EXPECT_EQ(node["name"].get<std::string>().find("INetCache"), std::string::npos);
        // This turns true only if the node is found and also marked safe to clean. Backup shows
        // that the two marks are separate: it counts as a cache but must not be offered for
        // cleaning.
        if (node["name"] == "Cache") saw_cache = node["is_safe_to_clean"] == true;
        if (node["name"] == "Backup") {
            saw_backup = true;
            EXPECT_EQ(node["is_cache"], true);
            EXPECT_EQ(node["is_safe_to_clean"], false);
        }
    }
    EXPECT_TRUE(saw_cache);
    EXPECT_TRUE(saw_backup);
    // Progress events belong to the full scan; an AppData scan sends none.
    EXPECT_TRUE(events.events().empty());
}

TEST(HotspotCommands, AppDataFolderComesFromEitherVariable)
{
    FlagReset reset;
    FixtureMachine machine;
    // With APPDATA gone, LOCALAPPDATA alone is enough to find the folder above Local.
    machine.unset_env("APPDATA").install();
    big_file(machine, "C:\\Users\\tester\\AppData\\Local\\BigApp\\x", 2 * MiB);
    auto answer = call_command("scan_hotspot", {{"sizeThresholdMb", 1}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["entries"][0]["path"], "C:\\Users\\tester\\AppData\\Local");

    // The machine is installed again so that the changed environment takes effect. The earlier
    // removal still holds, so both variables are now missing and the scan has nowhere to start.
    machine.unset_env("LOCALAPPDATA").install();
    answer = call_command("scan_hotspot", {{"sizeThresholdMb", 1}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "无法获取 AppData 路径");
}

TEST(HotspotCommands, DriveLettersAreCheckedInBothModes)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.install();
    struct Case {
        std::string argument;
        bool valid;
    };
    // Surrounding spaces are dropped, and the letter may be followed by a colon and one slash of
    // either kind. Anything longer, such as a path below the root, is refused, and the message
    // repeats the argument exactly as it was given.
    const Case cases[] = {{"d", true}, {" D: ", true}, {"D:\\", true}, {"D:/", true}, {"DE", false},
                          {"1", false}, {":", false}, {"", false}, {"D:\\x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto letter = scanner::resolve_drive_letter(c.argument);
        EXPECT_EQ(letter.has_value(), c.valid);
        if (c.valid) EXPECT_EQ(*letter, 'D');
        else EXPECT_EQ(letter.error(), fmt::format("无效的磁盘盘符: {}", c.argument));
    }
    // The letter is checked even without fullScan, where the scan covers the AppData folder and
    // not a drive.
    EXPECT_EQ(call_command("scan_hotspot", {{"driveLetter", "12"}}).value, "无效的磁盘盘符: 12");
    EXPECT_EQ(call_command("scan_hotspot", {{"driveLetter", "??"}, {"fullScan", true}}).value,
              "无效的磁盘盘符: ??");
    machine.unset_env("SystemDrive").install();
    EXPECT_EQ(scanner::resolve_drive_letter(std::nullopt), 'C');
    // Q is a valid letter, so it passes the check above and fails only when the root of the
    // missing drive is read.
    auto missing = call_command("scan_hotspot", {{"driveLetter", "Q"}, {"fullScan", true}});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.get<std::string>().starts_with("无法读取 Q 盘根目录: ")) << missing.value;
}

TEST(HotspotCommands, FullScanOfAFolderDriveWalksAndOffersNothingToClean)
{
    SKIP_UNDER_WINE("its folder drives report NTFS, so an elevated full scan takes the table's branch and falls back");
    FlagReset reset;
    FixtureMachine machine;
    // Elevation alone does not select the table reader. This drive is a plain folder, so the scan
    // is still expected to walk.
    machine.drive('D').elevated(true).install();
    big_file(machine, "D:\\Games\\Cache\\blob", 3 * MiB);
    big_file(machine, "D:\\Games\\Big\\data", 2 * MiB);
    big_file(machine, "D:\\Tools\\temp\\x", 2 * MiB);
    // These 9 MiB must stay out of the result: the total expected below is 3 + 2 + 2 = 7 MiB, and
    // the recycle bin is not among the three top folders either.
    big_file(machine, "D:\\$Recycle.Bin\\x", 9 * MiB);
    machine.make_folder("D:\\EmptyFolder");
    HotspotEvents events;
    auto answer = call_command("scan_hotspot", {{"fullScan", true}, {"driveLetter", "D:"}, {"sizeThresholdMb", 1}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["backend"], "walkdir");
    EXPECT_EQ(answer.value["is_full_scan"], true);
    EXPECT_EQ(answer.value["scanned_total_size"], 7 * MiB);
    ASSERT_FALSE(answer.value["entries"].empty());
    // Cache and temp folders are present, yet a full scan marks nothing as safe to clean, unlike
    // the AppData scan, which does so for its Cache folder.
    for (const auto& node : all_nodes(answer.value["entries"])) EXPECT_EQ(node["is_safe_to_clean"], false);
    // The first entry is the 3 MiB Cache folder and not its parent Games, although Games holds 5
    // MiB in all.
    EXPECT_EQ(answer.value["entries"][0]["path"], "D:\\Games\\Cache");

    const auto list = events.events();
    ASSERT_GE(list.size(), 3u);
    std::size_t walk_lines = 0;
    for (const auto& [event, payload] : list)
        if (payload["stage"] == "walkdir") {
            ++walk_lines;
            EXPECT_TRUE(payload["message"].get<std::string>().starts_with("正在常规遍历 D:\\")) << payload;
            EXPECT_EQ(payload["total_first_level_dirs"], 3);  // Games, Tools, EmptyFolder
        }
    // One progress line is sent for each top folder, and the empty one counts as well.
    EXPECT_EQ(walk_lines, 3u);
    EXPECT_EQ(list.back().second["message"], "扫描完成");
    EXPECT_EQ(list.back().second["stage"], "result");
}

TEST(HotspotCommands, CancelDuringAFullScanAnswersThePartialList)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.drive('D').install();
    for (int i = 0; i < 5; ++i) big_file(machine, fmt::format("D:\\f{}\\sub\\x", i), 2 * MiB);
    HotspotEvents events;
    // The hook runs while the scan is sending its progress, so the cancel arrives at a known
    // point, after two of the five folders, without any timing.
    events.on_progress = [](const json& payload) {
        if (payload["completed_roots"] == 2) scanner::HOTSPOT_SCAN_CANCELLED.store(true);
    };
    auto answer = call_command("scan_hotspot", {{"fullScan", true}, {"driveLetter", "D"}, {"sizeThresholdMb", 1}});
    // A cancelled scan still answers with success and the entries found so far. Only the closing
    // event tells it apart from a finished one.
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["backend"], "walkdir");
    EXPECT_EQ(answer.value["is_full_scan"], true);
    // Two folders were walked; their candidates come unassembled (no children, not replaced).
    EXPECT_EQ(answer.value["entries"].size(), 4u);
    for (const auto& node : answer.value["entries"]) EXPECT_TRUE(node["children"].empty());
    const auto list = events.events();
    EXPECT_EQ(list.back().first, "hotspot-scan:cancelled");
    EXPECT_TRUE(list.back().second.is_null());

    // The next full scan clears the flag and runs to the end.
    events.on_progress = nullptr;
    auto again = call_command("scan_hotspot", {{"fullScan", true}, {"driveLetter", "D"}, {"sizeThresholdMb", 1}});
    ASSERT_TRUE(again.ok);
    // The finished list has one entry for each of the five folders, whereas the cancelled one had
    // two for each folder it walked.
    EXPECT_EQ(again.value["entries"].size(), 5u);
    // The command only raises the flag and answers null; no scan has to be running.
    EXPECT_EQ(call_command("cancel_hotspot_scan").value, nullptr);
    EXPECT_TRUE(scanner::HOTSPOT_SCAN_CANCELLED.load());
}

TEST(HotspotCommands, FullScanOfAnNtfsImageReadsTheTableWhenElevated)
{
    if (auto missing = ntfs_tools_missing()) GTEST_SKIP() << *missing;
    FlagReset reset;
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    const std::string folder = (fs::temp_directory_path() / fmt::format("hotspot-cmd-ntfs-{}", ::getpid())).string();
    fs::create_directories(folder);
    // This runs twice, once for the image and once for the folder behind D:, so the table reader
    // and the walk are given the same 3 + 2 MiB.
    auto fill = [](const fs::path& root) {
        fs::create_directories(root / "Data/Big");
        std::ofstream(root / "Data/Big/blob", std::ios::binary) << std::string(3 * MiB, 'n');
        fs::create_directories(root / "Data/Cache");
        std::ofstream(root / "Data/Cache/c", std::ios::binary) << std::string(2 * MiB, 'n');
    };
    auto made = make_ntfs_image(folder + "/d.img", 32ULL << 20, fill);
    ASSERT_TRUE(made.has_value()) << made.error();
    FixtureMachine machine;
    // The table is read only when both conditions hold: a drive backed by an NTFS image and an
    // elevated process. The second scan below drops the elevation alone and gets the walk.
    machine.drive('D', FixtureDrive{}.image(folder + "/d.img")).elevated(true).install();
    fill(machine.host("D:\\"));

    HotspotEvents events;
    auto answer = call_command("scan_hotspot", {{"fullScan", true}, {"driveLetter", "D:"}, {"sizeThresholdMb", 1}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["backend"], "mft");
    EXPECT_EQ(answer.value["scanned_total_size"], 5 * MiB);
    // The list also fixes the order of the stages. Repeated progress within a stage does not
    // matter, because stages() folds it.
    EXPECT_EQ(events.stages(), (std::vector<std::string>{"mft", "index", "metadata", "aggregate", "result"}));
    EXPECT_EQ(answer.value["entries"][0]["path"], "D:\\Data\\Big");
    for (const auto& node : all_nodes(answer.value["entries"])) EXPECT_EQ(node["is_safe_to_clean"], false);

    machine.elevated(false).install();
    auto walked = call_command("scan_hotspot", {{"fullScan", true}, {"driveLetter", "D:"}, {"sizeThresholdMb", 1}});
    EXPECT_EQ(walked.value["backend"], "walkdir");
    fs::remove_all(folder);
}

TEST(HotspotCommands, DrillDownAnswersAndErrors)
{
    FixtureMachine machine;
    machine.drive('D').install();
    // No threshold is passed to this command, and a folder holding just 10 bytes still appears in
    // the answer.
    big_file(machine, "D:\\data\\a\\b\\x", 10);
    auto answer = call_command("scan_path_direct", {{"path", "D:\\data"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["entries"].size(), 2u);
    EXPECT_EQ(answer.value["scanned_total_size"], 10);
    // A file and a missing path give different messages, so the caller can tell a wrong kind of
    // path from one that is gone.
    EXPECT_EQ(call_command("scan_path_direct", {{"path", "D:\\data\\a\\b\\x"}}).value, "路径不是文件夹: D:\\data\\a\\b\\x");
    EXPECT_EQ(call_command("scan_path_direct", {{"path", "D:\\none"}}).value, "路径不存在: D:\\none");
}

TEST(HotspotCommands, CleanupEmptiesAFolderAndKeepsIt)
{
    FixtureMachine machine;
    machine.drive('D').install();
    machine.write_file("D:\\App\\Cache\\a.bin", std::string(1000, 'a'));
    machine.write_file("D:\\App\\Cache\\sub\\b.bin", std::string(24, 'b'));
    machine.make_folder("D:\\App\\Cache\\emptysub");
    auto answer = call_command("cleanup_directory_contents", {{"path", "D:\\App\\Cache"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // Four items go: the two files and the folders sub and emptysub. They free 1000 + 24 = 1024
    // bytes. The Cache folder itself is kept and not counted.
    EXPECT_EQ(answer.value, json({{"deleted_count", 4}, {"failed_count", 0}, {"freed_size", 1024}, {"errors", json::array()}}));
    EXPECT_TRUE(machine.exists("D:\\App\\Cache"));
    EXPECT_FALSE(machine.exists("D:\\App\\Cache\\sub"));

    // Emptying an already empty folder deletes nothing; the folder must have survived the first
    // call for this one to reach it.
    auto empty = call_command("cleanup_directory_contents", {{"path", "D:\\App\\Cache"}});
    EXPECT_EQ(empty.value["deleted_count"], 0);
}

TEST(HotspotCommands, CleanupRefusals)
{
    FixtureMachine machine;
    machine.drive('D').install();
    machine.write_file("D:\\file.txt", "x");
    machine.make_folder("D:\\data\\Installer");
    machine.write_file("C:\\Windows\\System32\\drivers\\keep.sys", "driver");
    struct Case {
        std::string path;
        std::string error;
    };
    // The messages are compared in full, so each case also proves which rule refused it. Installer
    // is refused by its name even on D:. The paths with ".." are judged by where they lead, while
    // the message quotes them as given: D:\data\.. counts as the root of D:.
    const Case cases[] = {
        {"D:\\", "已拒绝清理 D:\\: 不能清理磁盘根目录"},
        {"D:\\file.txt", "路径不是目录: D:\\file.txt"},
        {"D:\\missing", "目录不存在: D:\\missing"},
        {"D:\\data\\Installer", "已拒绝清理 D:\\data\\Installer: 属于系统巨型目录"},
        {"C:\\Windows\\Temp", "已拒绝清理 C:\\Windows\\Temp: 位于系统保护路径下"},
        // ".." must not carry a clean-up into a protected folder.
        {"C:\\Users\\..\\Windows\\System32\\drivers",
         "已拒绝清理 C:\\Users\\..\\Windows\\System32\\drivers: 位于系统保护路径下"},
        {"D:\\data\\..", "已拒绝清理 D:\\data\\..: 不能清理磁盘根目录"},
    };
    // The folder has to exist, so that its refusal cannot be mistaken for the one about a missing
    // directory.
    machine.make_folder("C:\\Windows\\Temp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = call_command("cleanup_directory_contents", {{"path", c.path}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    // An error answer alone would not show that nothing was deleted first, so the files themselves
    // are checked too.
    EXPECT_TRUE(machine.exists("C:\\Windows\\System32\\drivers\\keep.sys"));
    EXPECT_TRUE(machine.exists("D:\\file.txt"));
}

TEST(HotspotCommands, CleanupRemovesLinksAsLinksAndCountsWhatItCannotDelete)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine machine;
    machine.drive('D').install();
    machine.write_file("D:\\Keep\\sentinel.bin", std::string(5000, 's'));
    // Both links lead out of the folder being emptied. If the clean-up followed them, it would
    // delete the sentinel and count its 5000 bytes as freed.
    machine.make_link("D:\\Work\\Cache\\to-folder", "D:\\Keep");
    machine.make_link("D:\\Work\\Cache\\to-file", "D:\\Keep\\sentinel.bin");
    // The held file sits one level down so that its failure also blocks the removal of the folder
    // around it.
    machine.write_file("D:\\Work\\Cache\\locked\\held.bin", std::string(10, 'l'));
    machine.write_file("D:\\Work\\Cache\\frozen.bin", std::string(20, 'f'));
    machine.write_file("D:\\Work\\Cache\\plain.bin", std::string(30, 'p'));
    auto lock = machine.lock_file("D:\\Work\\Cache\\locked\\held.bin");
    // Setting the flag may not succeed, so the outcome is kept and the expected counts below
    // depend on it.
    const bool immutable = machine.set_immutable(machine.host("D:\\Work\\Cache\\frozen.bin"), true);

    auto answer = call_command("cleanup_directory_contents", {{"path", "D:\\Work\\Cache"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // The links go as links and free nothing; what lies behind them survives.
    EXPECT_TRUE(machine.exists("D:\\Keep\\sentinel.bin"));
    EXPECT_EQ(machine.read_file("D:\\Keep\\sentinel.bin")->size(), 5000u);
    EXPECT_FALSE(fs::is_symlink(machine.host("D:\\Work\\Cache\\to-folder")));
    EXPECT_FALSE(fs::is_symlink(machine.host("D:\\Work\\Cache\\to-file")));
    // The held file fails, and so does its folder, which is not empty.
    const std::uint64_t stuck = immutable ? 3 : 2;
    EXPECT_EQ(answer.value["failed_count"], stuck);
    EXPECT_EQ(answer.value["deleted_count"], immutable ? 3 : 4);
    EXPECT_EQ(answer.value["freed_size"], immutable ? 30 : 50);
    EXPECT_EQ(answer.value["errors"].size(), stuck);
    // The file's own error comes ahead of the one for its folder, so the cause is listed before
    // its consequence.
    EXPECT_TRUE(answer.value["errors"][0].get<std::string>().starts_with("D:\\Work\\Cache\\locked\\held.bin: "));
    // The flag is taken off again so that the file can be deleted afterwards.
    if (immutable) machine.set_immutable(machine.host("D:\\Work\\Cache\\frozen.bin"), false);
}

TEST(HotspotCommands, CleanupReportsTenErrorsAtMost)
{
    FixtureMachine machine;
    machine.drive('D').install();
    // The locks are collected here because one held in a loop variable would end with its
    // iteration, before the clean-up runs.
    std::vector<FixtureMachine::FileLock> locks;
    for (int i = 0; i < 15; ++i) {
        machine.write_file(fmt::format("D:\\Many\\Cache\\f{:02}", i), "x");
        locks.push_back(machine.lock_file(fmt::format("D:\\Many\\Cache\\f{:02}", i)));
    }
    auto answer = call_command("cleanup_directory_contents", {{"path", "D:\\Many\\Cache"}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["failed_count"], 15);
    // Only the list of messages stops at ten; failed_count still covers all 15 files.
    EXPECT_EQ(answer.value["errors"].size(), 10u);
}
