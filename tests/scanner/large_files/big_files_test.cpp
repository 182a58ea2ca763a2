/*
 * Checks which files the big-file scan lists, in what order and with which progress events, both
 * when it walks a drive's folders and when it reads the NTFS file table. A test builds its drive
 * as a folder, an image file or a volume in memory, runs the scan while an EventLog listens, then
 * compares paths, sizes and stages. To compare the engines, the same tree is put in both places.
 * The cancel flag is shared by the whole process, so the tests that scan hold a FlagReset.
 */
#include "scanner/large_files/big_files.h"

#include "host/app.h"
#include "platform/fs.h"
#include "scanner/large_files/big_files_engine/mft_bigfiles.h"
#include "support/scan_flags.h"
#include "support/fixture_machine.h"
#include "support/log.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <mutex>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

//! Collects the events emitted while it lives.
class EventLog {
public:
    // The sink captures this, so the object has to stay where it was built until the destructor
    // removes the sink. The mutex member already rules out copies and moves.
    EventLog()
    {
        id_ = host::app().add_sink([this](const std::string& event, const json& payload) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, payload);
            return {};
        });
    }
    ~EventLog() { host::app().remove_sink(id_); }
    // Hands out a copy made under the lock, so callers can loop or index without holding it. A
    // payload needed after the statement must be copied out, as the returned vector is a
    // temporary.
    std::vector<std::pair<std::string, json>> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> stages() const
    {
        std::vector<std::string> out;
        for (const auto& [event, payload] : events())
            if (event == kLargeFileProgressEvent) out.push_back(payload["stage"].get<std::string>());
        return out;
    }
    bool saw(std::string_view name) const
    {
        for (const auto& [event, payload] : events())
            if (event == name) return true;
        return false;
    }

private:
    int id_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

std::vector<std::pair<std::string, std::uint64_t>> paths_and_sizes(const std::vector<BigFileEntry>& entries)
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& e : entries) out.emplace_back(e.path, e.size);
    return out;
}

// Clears the cancel flag on entry and again on exit, which a failed ASSERT also reaches since it
// returns from the test. Without it one cancelled test would stop the scan of the next.
struct FlagReset {
    FlagReset() { LARGE_FILE_SCAN_CANCELLED = false; }
    ~FlagReset() { LARGE_FILE_SCAN_CANCELLED = false; }
};

}  // namespace

TEST(ResolveScanRoot, FirstLetterOfTheArgumentThenSystemDriveThenC)
{
    FixtureMachine machine;
    machine.drive('D').drive('E').env("SYSTEMDRIVE", "  e:");
    machine.install();
    struct Case { std::optional<std::string> drive; std::expected<char, std::string> answer; };
    // Leading blanks are skipped and the letter is upper-cased. A first character that is not a
    // letter, like "1", counts as no argument and SYSTEMDRIVE decides. A letter without a drive,
    // like "q", is an error and does not fall back.
    const Case cases[] = {
        {"d:", 'D'}, {"  e:", 'E'}, {"D:\\", 'D'}, {"1", 'E'}, {std::nullopt, 'E'},
        {"q", std::unexpected("磁盘不存在或不可访问: Q:\\")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive.value_or("<absent>"));
        EXPECT_EQ(resolve_scan_root(c.drive), c.answer);
    }
    machine.unset_env("SYSTEMDRIVE");
    machine.install();
    EXPECT_EQ(resolve_scan_root("7"), 'C');
}

TEST(BigFilesWalk, TopNBySizeThenPathWithPrunedFolders)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.drive('D').elevated(false);
    machine.install();
    // Two digits make path order equal to number order: f11 ranks above f09, while an unpadded f9
    // would beat f11.
    for (int i = 0; i < 12; ++i) machine.write_file(fmt::format("D:\\same\\f{:02}.bin", i), std::string(100, 'x'));
    machine.write_file("D:\\big\\movie.mkv", std::string(5000, 'x'));
    // The files in pruned folders hold 9000 bytes, more than the largest expected file, so
    // entering such a folder would show at the head of the list. WinSxS is pruned below the
    // drive's windows folder but kept under Backup, so its name alone does not decide.
    machine.write_file("D:\\$RECYCLE.BIN\\S-1\\$Rhidden.bin", std::string(9000, 'x'));
    machine.write_file("D:\\System Volume Information\\x.dat", std::string(9000, 'x'));
    machine.write_file("D:\\windows\\WinSxS\\x.dll", std::string(9000, 'x'));
    machine.write_file("D:\\Backup\\WinSxS\\kept.dll", std::string(3000, 'x'));
    // Following the link would list movie.mkv a second time, as D:\link\movie.mkv, and push f04
    // out.
    machine.make_link("D:\\link", "D:\\big");

    EventLog log;
    auto entries = scan_big_files(host::app(), 10, 'd');
    std::vector<std::pair<std::string, std::uint64_t>> expected = {{"D:\\big\\movie.mkv", 5000},
                                                                   {"D:\\Backup\\WinSxS\\kept.dll", 3000}};
    // Of twelve equal files the ones whose paths compare highest keep the last eight places.
    for (int i = 11; i >= 4; --i) expected.emplace_back(fmt::format("D:\\same\\f{:02}.bin", i), 100);
    auto got = paths_and_sizes(entries);
    // Sorts the tied tail, as the order among equal sizes is not checked here. The first two
    // places are compared as returned.
    std::sort(got.begin() + 2, got.end(), std::greater<>());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(entries[0].source_label, "视频文件");
    EXPECT_EQ(entries[0].risk_level, 2);

    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    // A folder drive: no NTFS here, while Wine calls every drive NTFS.
    EXPECT_EQ(events[0].second["current_path"],
              fmt::format("管理员:否, NTFS:{}, 引擎:常规", under_wine() ? "是" : "否"));
    EXPECT_EQ(events[0].second["backend"], kWalkBackend);
    for (const auto& stage : log.stages()) EXPECT_TRUE(stage == "detect" || stage == kWalkBackend) << stage;
    EXPECT_FALSE(log.saw(kLargeFileCancelledEvent));
}

TEST(BigFilesWalk, CancelBeforeTheFirstFileAnswersNothing)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.drive('D').elevated(false);
    machine.install();
    machine.write_file("D:\\a.bin", "abc");
    // scan_big_files leaves a flag set beforehand in force and returns nothing, although a.bin is
    // there. Clearing an old cancel is left to the scan_large_files command.
    LARGE_FILE_SCAN_CANCELLED = true;
    log::set_filter("tolvaskern_lib::scanner::big_files=info");
    log::Capture capture;
    EventLog events;
    EXPECT_TRUE(scan_big_files(host::app(), 10, 'D').empty());
    EXPECT_TRUE(events.saw(kLargeFileCancelledEvent));
    EXPECT_TRUE(capture.contains("大文件扫描被用户取消，已扫描 0 个文件"));
    log::set_filter("");
}

TEST(BigFilesWalk, CancelMidWalkKeepsWhatTheSerialOrderHadReached)
{
    FlagReset reset;
    FixtureMachine machine;
    machine.drive('D').elevated(false);
    machine.install();
    // Writes 30 * 50 = 1500 files whose sizes repeat after 1000: folder 2, file 3 has 103 * 7 %
    // 1000 = 721 bytes, and so has folder 22, file 3. The path then decides between them.
    for (int folder = 0; folder < 30; ++folder)
        for (int file = 0; file < 50; ++file)
            machine.write_file(fmt::format("D:\\t\\d{}\\f{}.bin", folder, file),
                               std::string(static_cast<std::size_t>((folder * 50 + file) * 7 % 1000), 'x'));

    // The files in the serial walk's order, as the scan must see them whatever it reads ahead.
    std::vector<std::pair<std::uint64_t, std::string>> serial;
    // The expected order is taken from a walk, as folders may come in another order than their
    // numbers, d10 before d2 for example. The size stands first in the pair so that std::greater
    // ranks by size and then by path.
    platform::WalkOptions options;
    options.metadata = true;
    ASSERT_TRUE(platform::walk("D:\\", options, [&](const platform::WalkEntry& e) {
        if (e.kind == platform::EntryKind::File) serial.emplace_back(e.metadata->size, e.path);
        return platform::WalkControl::Continue;
    }));
    ASSERT_EQ(serial.size(), 1500u);

    // The cancel arrives with the progress report of the 1000th file.
    std::string reported;
    // Sets the flag from inside the scan's own progress report, so the cancel lands at a known
    // file count and not at a moment that depends on timing. The lambda refers to a local, so the
    // sink is removed once the scan is over.
    const int sink = host::app().add_sink([&](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        if (event == kLargeFileProgressEvent && payload["scanned_count"] == 1000) {
            reported = payload["current_path"].get<std::string>();
            LARGE_FILE_SCAN_CANCELLED = true;
        }
        return {};
    });
    log::set_filter("tolvaskern_lib::scanner::big_files=info");
    log::Capture capture;
    EventLog events;
    auto entries = scan_big_files(host::app(), 5, 'D');
    host::app().remove_sink(sink);
    log::set_filter("");

    EXPECT_EQ(reported, serial[999].second);
    EXPECT_TRUE(events.saw(kLargeFileCancelledEvent));
    EXPECT_TRUE(capture.contains("大文件扫描被用户取消，已扫描 1000 个文件"));
    // The right answer is the top five of the first 1000 files in walk order. A file read ahead
    // past that point must not appear, however large.
    std::vector<std::pair<std::uint64_t, std::string>> first(serial.begin(), serial.begin() + 1000);
    std::sort(first.begin(), first.end(), std::greater<>());
    first.resize(5);
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const auto& e : entries) got.emplace_back(e.size, e.path);
    EXPECT_EQ(got, first);
}

namespace {

//! The same small tree on an NTFS image (drive D's raw volume) and in D's folder.
void fill_tree(const fs::path& root)
{
    auto put = [&](const fs::path& relative, std::size_t bytes) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << std::string(bytes, 'z');
    };
    // Sizes run from 1000 to 1000 + 37 * 29 = 2073 with no two alike, so both engines must rank
    // these files in one order and no tie rule is involved.
    for (int i = 0; i < 30; ++i) put(fmt::format("Users/u/Downloads/file{:02}.zip", i), 1000 + 37 * i);
    put("Games/Steam/big.pak", 400000);
    put("Windows/System32/drivers/huge.sys", 900000);  // never listed by the MFT pass
    put("empty.txt", 0);
}

// Gives drive D two forms of the same tree: an NTFS image for the table reader and a plain folder
// for the walk. A test picks the engine by calling elevated() and installing the machine again.
class BigFilesOnNtfsDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = ntfs_tools_missing()) GTEST_SKIP() << *missing;
        image_ = machine_.root() + "/d.img";
        auto made = make_ntfs_image(image_, 48ULL << 20, fill_tree);
        ASSERT_TRUE(made.has_value()) << made.error();
        machine_.drive('D', FixtureDrive{}.image(image_));
        machine_.install();
        fill_tree(machine_.host("D:\\"));
    }
    FlagReset reset_;
    FixtureMachine machine_;
    std::string image_;
};

}  // namespace

TEST_F(BigFilesOnNtfsDrive, ElevatedReadsTheTableAndAgreesWithTheWalk)
{
    ASSERT_TRUE(is_ntfs_volume('D'));
    machine_.elevated(true).install();
    EventLog mft_events;
    auto from_mft = scan_big_files(host::app(), 10, 'D');
    EXPECT_EQ(mft_events.stages(), (std::vector<std::string>{"detect", "init", "mft", "topn", "paths", "summary"}));
    EXPECT_EQ(mft_events.events()[0].second["current_path"], "管理员:是, NTFS:是, 引擎:MFT");
    const auto summary = mft_events.events().back().second;
    EXPECT_EQ(summary["scanned_count"], 10);
    EXPECT_EQ(summary["found_count"], 10);

    machine_.elevated(false).install();
    EventLog walk_events;
    auto from_walk = scan_big_files(host::app(), 10, 'D');
    EXPECT_EQ(walk_events.events()[0].second["current_path"], "管理员:否, NTFS:是, 引擎:常规");

    // The walk lists the system driver; the MFT pass leaves system folders out.
    ASSERT_EQ(from_walk.front().path, "D:\\Windows\\System32\\drivers\\huge.sys");
    // Both lists hold ten. The walk has huge.sys, big.pak and file29 down to file22; the table has
    // big.pak and file29 down to file21. Dropping the walk's first and the table's last leaves the
    // same nine.
    from_walk.erase(from_walk.begin());
    from_mft.pop_back();
    EXPECT_EQ(paths_and_sizes(from_mft), paths_and_sizes(from_walk));
    EXPECT_EQ(from_mft.front().path, "D:\\Games\\Steam\\big.pak");
    EXPECT_EQ(from_mft.front().source_label, "Steam 游戏文件");
    EXPECT_GT(from_mft.front().modified, 1600000000);
}

TEST_F(BigFilesOnNtfsDrive, UndecodableTableFallsBackToTheWalk)
{
    // Break record 0's signature: the reader must refuse rather than guess at the table. On a
    // copy, as the image handed out may be a volume still in use (the Windows form).
    const std::string broken = machine_.root() + "/broken.img";
    fs::copy_file(image_, broken);
    auto device = std::make_unique<ImageFileVolume>(broken);
    // The boot sector tells where the table starts. mft_lcn counts clusters, so the byte offset is
    // that number times cluster_size, for example 4 * 4096 = 16384.
    std::vector<std::uint8_t> boot(512);
    ASSERT_TRUE(device->read_at(0, boot).has_value());
    auto geometry = parse_ntfs_boot_sector(boot);
    ASSERT_TRUE(geometry.has_value());
    {
        // Opening for reading as well as writing keeps the contents; out alone would truncate the
        // file. The block closes the stream, so the bytes are written before the scan opens the
        // image.
        std::fstream file(fs::path(broken), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(geometry->mft_lcn * geometry->cluster_size));
        file.write("XXXX", 4);
    }
    machine_.drive('D', FixtureDrive{}.image(broken));
    machine_.elevated(true).install();
    EventLog events;
    auto entries = scan_big_files(host::app(), 10, 'D');
    EXPECT_EQ(events.stages().at(2), "fallback");
    EXPECT_EQ(events.events().at(2).second["message"],
              "MFT 失败: $MFT 记录 0 无法解析，无法确定主文件表的位置，降级到常规扫描");
    ASSERT_FALSE(entries.empty());
    // The table reader leaves System32 out, so huge.sys at the head shows that the walk gave this
    // answer.
    EXPECT_EQ(entries.front().path, "D:\\Windows\\System32\\drivers\\huge.sys");
}

namespace {

// Builds a volume in memory whose table is one run starting at cluster 4. A cluster holds four
// records, so 256 records take 64 clusters; a count that is not a multiple of four is rounded
// down.
NtfsVolume synthetic_volume(const std::vector<SyntheticFile>& files, std::uint64_t records = 256)
{
    SyntheticVolumeOptions options;
    options.mft_runs = {{4, records / 4}};
    SyntheticNtfsImage image(options);
    for (const auto& f : files) image.add_file(f);
    auto device = std::make_unique<MemoryVolume>(image.bytes());
    device->device_size = image.image_size();
    auto volume = open_ntfs_volume(std::move(device));
    // gtest's ASSERT macros need a function returning void; an exception still fails the calling
    // test.
    if (!volume) throw std::runtime_error(volume.error());
    return std::move(*volume);
}

}  // namespace

TEST(MftTopBigFiles, ExcludesSystemFoldersAndKeepsHigherRecordsOnTies)
{
    FlagReset reset;
    // The fields are record number, parent record, name, size and folder flag; parent 5 is the
    // root. x.sys lies in C:\WINDOWS\System32\drivers and y.dll in C:\old\Windows\SysWOW64. Both
    // are larger than big.iso and must still be left out. System32Backup is kept, so folder names
    // are compared whole.
    const std::vector<SyntheticFile> files = {
        {30, 5, "WINDOWS", 0, true}, {31, 30, "System32", 0, true}, {32, 31, "drivers", 0, true},
        {33, 32, "x.sys", 900},
        {34, 5, "old", 0, true}, {35, 34, "Windows", 0, true}, {36, 35, "SysWOW64", 0, true}, {37, 36, "y.dll", 800},
        {38, 30, "System32Backup", 0, true}, {39, 38, "big.iso", 700},
        {40, 5, "one-byte", 1}, {41, 5, "empty", 0}, {42, 5, "Folder", 0, true},
    };
    std::vector<SyntheticFile> with_ties = files;
    for (std::uint64_t r = 50; r < 60; ++r) with_ties.push_back({r, 5, fmt::format("tie{}", r), 50});
    auto volume = synthetic_volume(with_ties);
    EventLog events;
    auto listed = mft_top_big_files(volume, 10, 'c', host::app());
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 10u);
    EXPECT_EQ((*listed)[0].path, "C:\\WINDOWS\\System32Backup\\big.iso");
    EXPECT_EQ((*listed)[0].size, 700u);
    // Nine places left for ten equal files: the lowest record number drops out; the 1-byte
    // file and the empty one never get a place.
    std::set<std::string> ties;
    for (std::size_t i = 1; i < listed->size(); ++i) ties.insert((*listed)[i].path);
    EXPECT_FALSE(ties.contains("C:\\tie50"));
    EXPECT_TRUE(ties.contains("C:\\tie59"));
    EXPECT_EQ(events.stages(), (std::vector<std::string>{"mft", "topn", "paths", "summary"}));
    // 13 entries and 10 ties make 23 records. The candidates are the files with a size: x.sys,
    // y.dll, big.iso, one-byte and the ten ties, 14 in total. System folders are ruled out later,
    // once paths are known.
    EXPECT_EQ(events.events()[1].second["detail"], "有效记录 23 条 → 候选 14 个");

    auto small = synthetic_volume(files);
    listed = mft_top_big_files(small, 10, 'C', host::app());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->back().path, "C:\\one-byte");

    // A table without entries is an error and not an empty list, so a caller can tell the two
    // apart.
    auto nothing = synthetic_volume({});
    EXPECT_EQ(mft_top_big_files(nothing, 10, 'C', host::app()).error(), "MFT 空");
}

TEST(MftTopBigFiles, CancelDuringTheReadReportsOnceThenStops)
{
    FlagReset reset;
    // 100000 records make the table long enough to reach a progress report. The cancel takes
    // effect there, so even a flag set beforehand lets one event out before the error.
    auto volume = synthetic_volume({{30, 5, "a", 10}}, 100000);
    LARGE_FILE_SCAN_CANCELLED = true;
    EventLog events;
    auto listed = mft_top_big_files(volume, 10, 'C', host::app());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "扫描已取消");
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].second["scanned_count"], 100000);
    EXPECT_EQ(events.events()[0].second["stage"], "mft");
}

TEST(MftTopBigFiles, StreamedScanGivesTheWholeTablesAnswer)
{
    // The scan keeps folder links only and reads its candidates again; the whole table's entries
    // and paths are the answer it must give.
    FlagReset reset;
    // 255 characters is the longest name NTFS stores. In UTF-8 this one takes 765 bytes, so a
    // buffer sized by characters would be too short.
    std::string longest;
    for (int i = 0; i < 255; ++i) longest += "界";
    SyntheticVolumeOptions options;
    // Record 128 is the first of the second run, so finding records 200 and 255 needs a reader
    // that follows both runs.
    options.mft_runs = {{4, 32}, {200, 32}};  // 256 records in two runs
    SyntheticNtfsImage image(options);
    // Two sizes expose a cut to 32 bits: 5ULL << 32 would become 0 and vanish, and (1ULL << 40) +
    // 7 would become 7. Records 40 and 255 have a file as parent and still get a path through it.
    const std::vector<SyntheticFile> files = {
        {30, 5, "Data", 0, true},
        {31, 30, "huge.vhdx", 5ULL << 32, false, 1700000000},  // beyond 4 GiB
        {32, 30, "bigger.img", (1ULL << 40) + 7},
        {33, 30, longest, 4096},
        {40, 31, "under a file", 2048},  // a corrupt table names a file as a parent
        {41, 99, "orphan", 9999},        // its parent slot is empty
        {200, 30, "second run.bin", 3000},
        {255, 200, "last slot", 100},
    };
    for (const auto& f : files) image.add_file(f);
    // A hard link: one record, two names in two folders; the long name of the later folder wins.
    image.put_record(50, MftRecordBuilder()
                             .standard_information(ntfs_time(5))
                             .file_name(30, "LINKED~1.BIN", kDosName)
                             .file_name(30, "linked copy.bin")
                             .nonresident_data(77777, {0x11, 0x01, 0x10, 0x00})
                             .build());
    // A deleted record and a file under a deleted folder.
    image.put_record(60, MftRecordBuilder().flags(0).standard_information(0).file_name(30, "deleted.bin")
                             .nonresident_data(1ULL << 33, {0x11, 0x01, 0x10, 0x00}).build());
    // The directory flag without the in-use flag marks a deleted folder. Record 62 is itself in
    // use but gets no path, as its parent is gone.
    image.put_record(61, MftRecordBuilder().flags(kRecordDirectory).standard_information(0).file_name(30, "gone").build());
    image.add_file({62, 61, "in deleted folder", 123456});
    auto device = std::make_unique<MemoryVolume>(image.bytes());
    device->device_size = image.image_size();
    auto volume = open_ntfs_volume(std::move(device));
    ASSERT_TRUE(volume.has_value()) << volume.error();

    auto table = read_mft_records(*volume, nullptr);
    ASSERT_TRUE(table.has_value());
    std::unordered_set<std::uint64_t> all;
    for (const auto& e : table->entries) all.insert(e.record_no);
    const auto paths = rebuild_mft_paths(table->entries, 'C', all);
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    for (const auto& e : table->entries)
        if (!e.is_dir && e.size != 0 && paths.contains(e.record_no)) expected.emplace_back(paths.at(e.record_no), e.size);
    // The seven sizes differ, so the order is fixed and the two lists can be compared element by
    // element.
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.second > b.second; });
    ASSERT_EQ(expected.size(), 7u);  // not the orphan, the deleted record or what lies under it

    auto listed = mft_top_big_files(*volume, 100, 'C', host::app());
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& entry : *listed) got.emplace_back(entry.path, entry.size);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.front(), std::make_pair(std::string("C:\\Data\\bigger.img"), std::uint64_t{(1ULL << 40) + 7}));
    EXPECT_EQ((*listed)[1].modified, 1700000000);
    EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair(std::string("C:\\Data\\huge.vhdx\\under a file"),
                                                                std::uint64_t{2048})),
              got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair(std::string("C:\\Data\\linked copy.bin"),
                                                                std::uint64_t{77777})),
              got.end());
}
