// The snapshot store: stored bytes, the strict streaming reads, commit order, pruning and names.
#include "disk_growth/snapshot.h"

#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tolvaskern::disk_growth {
namespace {

using test_support::FixtureMachine;

// The time zone is process state: each test that changes it puts the old one back.
class ScopedTimeZone {
public:
    // The old value is copied into a string before the change, because setenv may invalidate the
    // pointer getenv returned.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(zone);
    }
    // A variable that was unset is removed again rather than left empty, since an empty TZ is not
    // the same as none.
    ~ScopedTimeZone() { old_ ? set(old_->c_str()) : (void)::unsetenv("TZ"); }
    // The 1 makes setenv replace a value already there.
    void set(const char* zone) { ::setenv("TZ", zone, 1); }

private:
    // Empty when TZ was unset at construction.
    std::optional<std::string> old_;
};

// Each test gets a simulated machine, a clock that moves when the test advances it, and UTC as
// local time, so names and dates can be compared as fixed texts. The clock is held by shared
// pointer because the platform uses the same object the test advances.
struct SnapshotStore : ::testing::Test {
    FixtureMachine machine;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    ScopedTimeZone zone{"UTC0"};

    void SetUp() override
    {
        // An installed copy keeps its data under the local application-data folder.
        machine.set("exe_path", "C:\\Program Files\\tolvaskern\\tolvaskern.exe").install();
        machine.write_file("C:\\Program Files\\tolvaskern\\tolvaskern.exe", "MZ");
        machine.write_file("C:\\Program Files\\tolvaskern\\uninstall.exe", "MZ");
        // Reset once the program's files are in place and again in TearDown, so that a data folder
        // settled for one machine does not carry over to the next.
        data_dir::reset_data_dir_for_tests();
        platform::install_clock(clock);
    }
    // The hook, the clock and the data folder are process state that outlives the fixture; left
    // set, they would reach into the next test.
    void TearDown() override
    {
        detail::save_step_hook = nullptr;
        platform::install_clock(nullptr);
        data_dir::reset_data_dir_for_tests();
    }

    SnapshotLocation location(std::string_view drive)
    {
        auto found = snapshot_location(drive);
        EXPECT_TRUE(found.has_value()) << found.error();
        return *found;
    }

    // The second folder's name holds a quote and a non-ASCII letter, so both escaping and UTF-8
    // show in the stored bytes. The totals are fixed figures the store writes as given: it records
    // 2 files scanned although files() lists three.
    static DriveScanOutput scan_output()
    {
        DriveScanOutput scan;
        scan.root_path = "D:\\";
        scan.total_size = 30;
        scan.total_files_scanned = 2;
        scan.entries = {{"d:/", 30, 0, 5}, {"d:/a\"ü", 30, 1, 5}};
        return scan;
    }

    // The numbers after the path are the parent's record, the size and the time. Two files share a
    // folder and one lies at the top of the drive, so two shards are expected; the time of -1
    // checks that a negative value survives.
    static std::vector<GrowthFileEntry> files()
    {
        return {{"d:/a\"ü/x.txt", 10, 7, 5}, {"d:/a\"ü/y", 10, 20, -1}, {"d:/top.bin", 5, 3, 4}};
    }

    // Lists whatever lies in the folder, temporary files and shard folders included, not just
    // finished snapshots. Sorting makes two listings comparable whatever order the file system
    // gives.
    std::vector<std::string> names(const SnapshotLocation& at)
    {
        std::vector<std::string> out;
        const auto listing = platform::list_folder(at.folder);  // kept alive for the loop
        for (const auto& entry : *listing) out.push_back(entry.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    //! Saves `list` and checks that each shard holds the lines of its files, in list order: a
    //! file's parent key and its name (what follows the last "/", or the whole text when nothing
    //! does); files without a parent go nowhere. Answers the snapshot saved.
    std::string save_and_check_shards(const SnapshotLocation& at, const std::vector<GrowthFileEntry>& list)
    {
        // Keyed by shard number, with an entry only where a line was appended, so its size is also
        // the number of shard files that must exist.
        std::map<std::size_t, std::string> expected;
        for (const auto& file : list) {
            auto parent = parent_key(file.path);
            if (!parent) continue;
            const auto slash = file.path.rfind('/');
            // "d:/a/x" is named "x". "d:/data/trailing//" has nothing after its last slash and
            // "d:\data\back" has no forward slash at all, so in both the whole text stands as the
            // name.
            const bool named = slash != std::string::npos && slash + 1 < file.path.size();
            // The lines are built with the store's own line writer, so this helper checks which
            // shard a file goes to and in what order; the format itself is pinned by the tests
            // that compare literal bytes or the JSON writer.
            append_shard_line(expected[file_shard_index(*parent)],
                              {*parent, named ? file.path.substr(slash + 1) : file.path, file.size, file.modified});
        }
        // Snapshot names are made from the clock's time, so a save without this step would take
        // the name of the one before it.
        clock->advance(std::chrono::seconds(1));
        auto saved = save_snapshot(at, scan_output(), list);
        EXPECT_TRUE(saved.has_value()) << saved.error();
        if (!saved) return "";
        const std::string shards = shard_folder_of(*saved);
        // The count catches a shard file that should not exist, which comparing the expected ones
        // cannot.
        EXPECT_EQ(platform::list_folder(shards)->size(), expected.size());
        // Whole texts are compared, so two lines in the wrong order fail as surely as a missing
        // one.
        for (const auto& [n, text] : expected) EXPECT_EQ(*platform::read_file(shard_file_path(shards, n)), text) << n;
        return *saved;
    }

    // Saves the fixed sample one second after the previous moment, which gives it a new name and
    // makes it the newest. Answers its path, or an empty text after a failure has been recorded.
    std::string save(const SnapshotLocation& at)
    {
        clock->advance(std::chrono::seconds(1));
        auto saved = save_snapshot(at, scan_output(), files());
        EXPECT_TRUE(saved.has_value()) << saved.error();
        return saved.value_or("");
    }
};

TEST_F(SnapshotStore, LocationsPerDrive)
{
    // Drive C has the bare prefix and other drives put their letter in front. The letter is found
    // whatever its case, and also with a colon or leading backslashes.
    EXPECT_EQ(location("C").prefix, "disk_growth_");
    EXPECT_EQ(location("c:").prefix, "disk_growth_");
    EXPECT_EQ(location("d").prefix, "d_disk_growth_");
    EXPECT_EQ(location("\\\\D:").prefix, "d_disk_growth_");
    EXPECT_EQ(snapshot_location("1").error(), "无效的磁盘盘符，无法创建全盘快照");
    // The folder exists once the location has been looked up, so tests can put files there before
    // any save.
    EXPECT_TRUE(platform::is_folder(location("C").folder));
}

TEST_F(SnapshotStore, WritesTheSnapshotAndItsShardsByteForByte)
{
    auto at = location("D");
    const std::string path = save(at);
    // The clock stands at midnight of 20 December 2019 and save() moved it one second: the name
    // holds the date, then 000001 for the time, then nine digits for the fraction.
    EXPECT_EQ(platform::path_file_name(path), "d_disk_growth_20191220_000001000000000.json");
    // The files themselves are not in this record: "file_entries" stays empty in version 2, and
    // their lines go to the shard folder beside it.
    EXPECT_EQ(*platform::read_file(path),
              R"({"timestamp":1576800001000,"date":"2019-12-20 00:00:01","total_size":30,"total_files_scanned":2,)"
              R"("root_path":"D:\\","entries":[{"path":"d:/","size":30,"depth":0,"modified":5},)"
              R"({"path":"d:/a\"ü","size":30,"depth":1,"modified":5}],"file_entries":[],"version":2})");
    const std::string shards = shard_folder_of(path);
    // The shard is chosen by the parent's key, so files of one folder are found together in one
    // shard, here both files of the quoted folder.
    const auto a = file_shard_index("d:/a\"ü");
    EXPECT_EQ(*platform::read_file(shard_file_path(shards, a)),
              "{\"parent\":\"d:/a\\\"ü\",\"name\":\"x.txt\",\"size\":7,\"modified\":5}\n"
              "{\"parent\":\"d:/a\\\"ü\",\"name\":\"y\",\"size\":20,\"modified\":-1}\n");
    // The parent of a file at the top of the drive is "d:", without a slash.
    EXPECT_EQ(*platform::read_file(shard_file_path(shards, file_shard_index("d:"))),
              "{\"parent\":\"d:\",\"name\":\"top.bin\",\"size\":3,\"modified\":4}\n");
    EXPECT_EQ(platform::list_folder(shards)->size(), 2u);  // only shards that received a line

    auto loaded = read_snapshot_file(path);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->entries.size(), 2u);
    EXPECT_EQ((*loaded)->entries[1].path, "d:/a\"ü");
    EXPECT_TRUE(has_file_level_data(path, **loaded));

    // The second argument is compared as the start of a text, not as a whole folder name: "d:/a"
    // lets through the folder whose name goes on with a quote and an umlaut.
    auto shard = read_file_shard(shard_file_path(shards, a), "d:/a");
    ASSERT_TRUE(shard.has_value()) << shard.error();
    EXPECT_EQ(shard->size(), 2u);
    // The map is keyed by the full path, put together again from the line's parent and name.
    EXPECT_EQ(shard->at("d:/a\"ü/y").modified, -1);
}

TEST(SnapshotShards, ParentKeysAndShardNumbers)
{
    struct Case { std::string_view path; std::optional<std::string_view> parent; };
    // Keys come out in lower case with forward slashes. A closing separator is dropped before the
    // parent is taken, so "c:/dir/" belongs to "c:". There is no parent when the text has no
    // separator, or has one with nothing before it.
    const Case cases[] = {
        {"C:\\Users\\A\\x.txt", "c:/users/a"}, {"c:/users/a/x.txt", "c:/users/a"}, {"c:/x.txt", "c:"},
        {"c:/dir/", "c:"}, {"x.txt", std::nullopt}, {"/x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto parent = parent_key(c.path);
        EXPECT_EQ(parent.has_value(), c.parent.has_value());
        // Guarded so that a case where only one side has a value is reported by the check above
        // and not by reading an empty optional.
        if (parent && c.parent) {
            EXPECT_EQ(*parent, *c.parent);
        }
    }
    struct Shard { std::string_view key; std::size_t index; };
    // These numbers are fixed on purpose: a reader finds a shard by computing its number again, so
    // a changed hash would look in the wrong file of snapshots already on disk.
    const Shard shards[] = {{"", 37}, {"c:", 216}, {"c:/users", 35}};
    for (const auto& s : shards) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(file_shard_index(s.key), s.index);
    }
}

TEST_F(SnapshotStore, ReadsStrictlyAndSkipsWhatItCannotRead)
{
    auto at = location("C");
    // Writes under a chosen stamp without going through a save, so a test decides both the bytes
    // and the age of a snapshot.
    auto write = [&](std::string_view stamp, std::string_view text) {
        auto path = platform::join_path(at.folder, fmt::format("disk_growth_{}.json", stamp));
        EXPECT_TRUE(platform::write_file(path, text));
        return path;
    };
    // An accepted record in the version 1 form: the entry has no "modified", there is no
    // "file_entries", an unknown field holds nested values, and a blank follows the closing brace.
    const std::string ok = R"({"timestamp":1,"date":"old","total_size":1,"total_files_scanned":1,"root_path":"C:\\",)"
                           R"("entries":[{"path":"c:/","size":1,"depth":0}],"version":1,"extra":[1,{"a":2}]} )";
    write("20200101_000000000000001", ok);
    struct Case { std::string_view text; std::string_view reason; };
    // The columns are exact. The first text is 25 characters long and ends there; the stray "x" is
    // character 106, right after 105 characters of valid record; the repeated field is reported at
    // 16, where its name opens after 15 characters. A version of 300 does not fit in a u8, and -1
    // does not fit in a u64.
    const Case refused[] = {
        {R"({"timestamp":1,"date":"x")", "EOF while parsing an object at line 1 column 25"},
        {R"({"timestamp":1,"date":"x","total_size":1,"total_files_scanned":1,"root_path":"","entries":[],"version":2}x)",
         "trailing characters at line 1 column 106"},
        {R"({"timestamp":1,"timestamp":2})", "duplicate field `timestamp` at line 1 column 16"},
        {R"({"timestamp":1,"date":"x","total_size":1,"total_files_scanned":1,"root_path":"","entries":[],"version":300})",
         "invalid value: integer `300`, expected u8"},
        {R"({"timestamp":1,"date":"x","total_size":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"timestamp":1,"date":"x","total_size":1,"total_files_scanned":1,"root_path":"","version":2})",
         "missing field `entries`"},
    };
    int n = 2;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        // The stamps run from 02 to 07, all newer than the good file's 01, so the search for the
        // latest has to pass over six files before it finds one it can read.
        auto path = write(fmt::format("20200101_0000000000000{:02}", n++), c.text);
        auto read = read_snapshot_file(path);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), fmt::format("解析全盘快照失败 {}: {}", path, c.reason));
    }
    // Every newer file is unreadable: the oldest is the answer, its defaults filled in.
    auto latest = load_latest_snapshot(at);
    ASSERT_TRUE(latest && *latest);
    // The date text tells which file was read, as the refused ones have "x" or none.
    EXPECT_EQ((*latest)->date, "old");
    EXPECT_EQ((*latest)->entries[0].modified, 0);
    EXPECT_TRUE((*latest)->file_entries.empty());
    // With one readable snapshot there is no pair. That is an empty answer, not an error.
    EXPECT_FALSE(load_two_latest_snapshots(at)->has_value());
    // An older stamp than the first good file, which makes the pair complete; the newer of the two
    // comes first.
    write("20200101_000000000000000", ok);
    auto two = load_two_latest_snapshots(at);
    ASSERT_TRUE(two && *two);
    EXPECT_TRUE((*two)->first.path.ends_with("000000000000001.json"));
    // A version 1 record without file entries and without a shard folder beside it has no data on
    // single files.
    EXPECT_FALSE(has_file_level_data((*two)->first.path, (*two)->first.snapshot));
}

TEST_F(SnapshotStore, ShardLinesAreReadStrictly)
{
    auto at = location("C");
    auto path = platform::join_path(at.folder, "shard.jsonl");
    // Blank lines, leading spaces and a carriage return before the line end are all accepted, and
    // a line may leave out "modified". The line for c:/b is readable but lies outside the prefix
    // asked for.
    ASSERT_TRUE(platform::write_file(path, "{\"parent\":\"c:/a\",\"name\":\"x\",\"size\":1}\n\n"
                                           "  {\"parent\":\"c:/a\",\"name\":\"x\",\"size\":2,\"modified\":3}\r\n"
                                           "{\"parent\":\"c:/b\",\"name\":\"z\",\"size\":9}\n"));
    auto files = read_file_shard(path, "c:/a");
    ASSERT_TRUE(files.has_value()) << files.error();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->at("c:/a/x").size, 2u);  // a later line replaces an earlier one
    // A missing shard is an empty one, not a failure: a save writes no file for a shard that
    // received no line.
    EXPECT_TRUE(read_file_shard(platform::join_path(at.folder, "missing.jsonl"), "")->empty());

    // The second line breaks off inside a field name. The good line before it does not rescue the
    // read: the whole shard is refused.
    ASSERT_TRUE(platform::write_file(path, "{\"parent\":\"c:/a\",\"name\":\"x\",\"size\":1}\n{\"parent\":\"c:/a\",\"na"));
    auto truncated = read_file_shard(path, "c:/a");
    ASSERT_FALSE(truncated.has_value());
    EXPECT_TRUE(truncated.error().starts_with(fmt::format("解析文件级快照分片失败 {}: EOF while parsing a string", path)))
        << truncated.error();
}

TEST_F(SnapshotStore, ASaveFailingAtAnyStepLeavesNothingNewVisible)
{
    auto at = location("D");
    // One good snapshot stands before the failures, so the test also sees that a failed save
    // neither removes nor replaces what was there.
    const std::string kept = save(at);
    const auto before = names(at);
    for (std::string_view failing : {"tmp", "header", "sync", "shards", "shard_flush", "commit"}) {
        SCOPED_TRACE(failing);
        // The hook captures nothing and reaches the step name through a static. The value is
        // assigned on a line of its own because a static's initializer runs once, not on each
        // round of the loop.
        static std::string_view target;
        target = failing;
        detail::save_step_hook = [](std::string_view step) -> std::expected<void, std::string> {
            if (step == target) return std::unexpected(std::string("injected"));
            return {};
        };
        clock->advance(std::chrono::seconds(1));
        auto saved = save_snapshot(at, scan_output(), files());
        // Taken off before the checks, so a failed assertion cannot leave the hook in place.
        detail::save_step_hook = nullptr;
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().ends_with("injected")) << saved.error();
        // Compares the whole folder, so a temporary file or half-written shard folder left behind
        // fails as well as a visible snapshot.
        EXPECT_EQ(names(at), before);
        EXPECT_EQ(*list_snapshot_files(at), std::vector<std::string>{kept});
    }
    // A shard file that cannot be created fails the save the same way (injected file-system
    // faults are the simulated machine's).
    if (test_support::windows_fixture()) return;
    clock->advance(std::chrono::seconds(1));
    // The shard folder's name is worked out from the clock, so the clock has to move first and
    // then stand still. That is why save_snapshot is called directly below: save() would advance
    // it once more and miss the faulted path.
    const std::string next_shards = platform::join_path(
        at.folder, fmt::format("d_disk_growth_{}.files", snapshot_name_stamp(clock->system_now())));
    // The shard of "d:" is one the sample list must create, because of d:/top.bin.
    machine.fault(shard_file_path(next_shards, file_shard_index("d:")), "create", 5).install();
    auto saved = save_snapshot(at, scan_output(), files());
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("创建文件级快照分片失败")) << saved.error();
    EXPECT_EQ(names(at), before);
}

TEST_F(SnapshotStore, ManyFilesLandInTheirShardsInListOrder)
{
    // Folders interleaved in the list; paths in stored form and not (letter case, non-ASCII,
    // backslashes); files at the top and without a folder.
    std::vector<GrowthFileEntry> many;
    // The folder pair i % 7 and i % 613 repeats after 7 * 613 = 4291 files, so folders recur
    // within the 6000. Files 0 and 4291 share a folder, the first written in stored form and the
    // second with capitals, and must still meet in one shard.
    for (std::size_t i = 0; i < 6000; ++i)
        many.push_back({fmt::format(fmt::runtime(i % 3 ? "D:/Data/Gruppe {}/Ordner-{}/Datei{}.ÄÖ" : "d:/data/gruppe {}/ordner-{}/datei{}"),
                                    i % 7, i % 613, i),
                        i % 613, i, static_cast<std::int64_t>(i) - 3000});
    // The first two have no parent and must leave no line. The others lie at the top of the drive,
    // end in two slashes, use backslashes, or carry a quote and a control byte in the folder's
    // name.
    for (std::string path : {"lonely", "/lonely", "d:/top.bin", "d:/data/trailing//", "d:\\data\\back", "d:/\"\x01/q"})
        many.push_back({path, 0, 1, 1});
    auto at = location("D");
    ASSERT_FALSE(save_and_check_shards(at, many).empty());

    // Two shards that cannot be created: the one the earlier file goes to is named, though its
    // number is the higher one.
    if (test_support::windows_fixture()) return;
    clock->advance(std::chrono::seconds(1));
    const std::string next_shards = platform::join_path(
        at.folder, fmt::format("d_disk_growth_{}.files", snapshot_name_stamp(clock->system_now())));
    auto shard = [&](std::size_t i) { return file_shard_index(*parent_key(many[i].path)); };
    const auto first = shard(0);
    // Looks for a file whose shard number is lower than that of file 0. If shards were created in
    // number order, that one would fail first and the wrong file would be named. The assertion
    // covers the case that file 0 already has the lowest number and the search runs out.
    std::size_t later_file = 1;
    while (later_file < 6000 && shard(later_file) >= first) ++later_file;
    ASSERT_LT(later_file, 6000u);
    machine.fault(shard_file_path(next_shards, shard(later_file)), "create", 5)
        .fault(shard_file_path(next_shards, first), "create", 5)
        .install();
    auto failed = save_snapshot(at, scan_output(), many);
    ASSERT_FALSE(failed.has_value());
    // The order of the list decides which failure is reported, whatever order the shards are
    // worked on, so the message stays the same from run to run.
    EXPECT_TRUE(failed.error().starts_with("创建文件级快照分片失败 " + shard_file_path(next_shards, first)))
        << failed.error();
}

// Texts are passed over eight bytes at a time: every byte to escape, and its neighbours that
// need none, at every place of the first 24 and at the end, written as a JSON writer writes them.
TEST(SnapshotJson, StringsEscapeEveryByteWhereverItStands)
{
    // The zero byte is built by length, because a literal would end at it. Space follows the last
    // control byte, "!" and "#" enclose the quote, and "[" and "]" enclose the backslash, so a
    // range test that is off by one shows up.
    const std::string odd[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\b", "\t", "\n", "\f", "\r", "\x1f",
                               " ",  "!",    "#",                   "[",    "]",  "\x7f", "\xc3\xa9", "/"};
    for (const auto& byte : odd)
        for (std::size_t length = 0; length <= 24; ++length)
            for (std::size_t at = 0; at <= length; ++at) {
                // Lengths 0 to 24 with the byte at each place make 325 texts per byte, covering
                // its place within a block of eight as well as the shorter rest at the end.
                std::string text = std::string(length, 'x');
                text.insert(at, byte);
                std::string out;
                append_json_string(out, text);
                // The JSON library's own output is the yardstick, so the fast writer may not
                // choose another valid way to escape.
                ASSERT_EQ(out, json(text).dump()) << length << " " << at;
            }
}

TEST(SnapshotJson, ShardLinesMatchTheJsonWriter)
{
    // The length 8 is given because the text starts with a zero byte, which would otherwise make
    // it empty.
    const std::string texts[] = {"", "x", "a\"b\\c", std::string("\0\x01\b\t\n\f\r\x1f", 8), "\xc3\xa9/\x7f"};
    // The sizes lie on both sides of where the number of digits grows, up to the largest value.
    // Among the times, INT64_MIN matters most: its magnitude does not fit in a signed 64-bit
    // number, so a writer that merely negates it fails.
    const std::uint64_t sizes[] = {0, 9, 10, 99, 100, UINT64_MAX};
    const std::int64_t times[] = {0, -1, 9, -10, INT64_MAX, INT64_MIN};
    for (const auto& text : texts)
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string line;
            append_shard_line(line, text, text + "n", sizes[i], times[i]);
            json expected;
            // The fields are compared in the order they are assigned here, which is the order of a
            // stored line.
            expected["parent"] = text;
            expected["name"] = text + "n";
            expected["size"] = sizes[i];
            expected["modified"] = times[i];
            ASSERT_EQ(line, expected.dump() + "\n") << i;
        }
}

TEST_F(SnapshotStore, AListOfManyWindowsKeepsEachShardInListOrder)
{
    // Far more files than the writers take at once, folders recurring across the whole list.
    std::vector<GrowthFileEntry> many;
    // There are 331 folders with about 151 files each, spread over the whole list, and one file in
    // five is written with capitals. The size i + 1 is different for each file, so lines that
    // changed places cannot look alike.
    for (std::size_t i = 0; i < 50000; ++i)
        many.push_back({fmt::format(fmt::runtime(i % 5 ? "d:/data/f{}/n{}" : "D:/Data/F{}/N{}"), i % 331, i), i % 331, i + 1, 7});
    save_and_check_shards(location("D"), many);
}

TEST_F(SnapshotStore, KeysOfEveryLengthInStoredFormLandInTheirShards)
{
    // Whole pieces of paths in stored form (their keys hashed several at a time), keys from
    // two bytes to a few hundred side by side, over more files than two rounds of the writers.
    std::vector<GrowthFileEntry> many;
    for (std::size_t i = 0; i < 40000; ++i) {
        // 37 and 300 have no common factor, so any 300 files in a row take each length from 0 to
        // 299 once, and neighbours differ widely: 0, 37, 74 and so on. With "d:/" and the closing
        // digit the keys are 4 to 303 bytes long.
        const std::size_t length = (i * 37) % 300;
        many.push_back({fmt::format("d:/{}{}/f{}", std::string(length, static_cast<char>('a' + i % 26)), i % 7, i), 0,
                        i + 1, 7});
    }
    // Lines of every length class among them: escapes in keys and names, the widest numbers.
    const std::string odd[] = {"d:/q\"/n", "d:/t\tx/\x01", "d:/u/\"\\", "d:/é\x1f/x"};
    // Inserted from front to back, so those already placed do not move: they end up at 0, 9, 18
    // and so on, with eight plain files between two odd ones. Sizes and times alternate between
    // the widest values and ordinary ones.
    for (std::size_t i = 0; i < 4000; ++i)
        many.insert(many.begin() + static_cast<std::ptrdiff_t>(i * 9),
                    {odd[i % 4], 0, i % 3 ? UINT64_MAX : i, i % 2 ? INT64_MIN : INT64_MAX - static_cast<std::int64_t>(i)});
    save_and_check_shards(location("D"), many);
}

TEST_F(SnapshotStore, EveryByteThatNeedsTheFullWayIsSeenWhereverItStands)
{
    // One odd byte at each place of the first 24 (the stored-form check reads eight at a time):
    // capitals, a backslash and non-ASCII take the full way; the ASCII neighbours of 'A' and 'Z'
    // and lower case do not.
    std::vector<GrowthFileEntry> many;
    for (std::string_view odd : {"A", "Z", "\\", "\xc3\x84", "\x7f", "@", "[", "`", "{", "a", "z"})
        for (std::size_t at = 3; at < 24; ++at) {
            std::string path = "d:/0123456789abcdefghijklmnopqrstuv/file.bin";
            path.replace(at, 1, odd);
            many.push_back({path, 0, at, 1});
        }
    // The helper passes over files without a parent, so one of these losing its parent would go
    // unnoticed there.
    for (const auto& file : many) ASSERT_TRUE(parent_key(file.path)) << file.path;
    save_and_check_shards(location("D"), many);
}

TEST_F(SnapshotStore, PrunesToThreePerDriveAndSweepsItsOwnLeftovers)
{
    auto c = location("C");
    auto d = location("D");
    // Saved before C's so that C's pruning has a snapshot of another drive it could wrongly take.
    const std::string d_snapshot = save(d);
    // What an unfinished save can leave: a temporary file and a shard folder with no snapshot
    // beside them, for each of the two drives. Their stamps are older than those of the saves
    // below.
    const std::string leftovers[] = {"disk_growth_19990101_000000000000000.tmp",
                                     "disk_growth_19990101_000000000000000.files",
                                     "d_disk_growth_19990101_000000000000000.tmp",
                                     "d_disk_growth_19990101_000000000000000.files"};
    for (const auto& name : leftovers) {
        auto path = platform::join_path(c.folder, name);
        if (name.ends_with(".tmp")) ASSERT_TRUE(platform::write_file(path, "x"));
        else ASSERT_TRUE(platform::create_folders(path));
    }
    std::vector<std::string> saved;
    for (int i = 0; i < 3; ++i) saved.push_back(save(c));
    // Three or fewer: nothing is pruned or swept.
    EXPECT_TRUE(platform::path_exists(platform::join_path(c.folder, leftovers[0])));
    // The fourth save is the first to go over three, and the fifth shows that the limit holds from
    // then on.
    saved.push_back(save(c));
    saved.push_back(save(c));
    auto listed = *list_snapshot_files(c);
    // Listed newest first, so the two oldest are the ones gone.
    EXPECT_EQ(listed, (std::vector<std::string>{saved[4], saved[3], saved[2]}));
    for (const auto& path : listed) EXPECT_TRUE(platform::is_folder(shard_folder_of(path)));
    // A pruned snapshot takes its shard folder along.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(platform::path_exists(shard_folder_of(saved[i])));
    EXPECT_FALSE(platform::path_exists(platform::join_path(c.folder, leftovers[0])));
    EXPECT_FALSE(platform::path_exists(platform::join_path(c.folder, leftovers[1])));
    // Drive D's files are never C's business.
    EXPECT_TRUE(platform::path_exists(platform::join_path(c.folder, leftovers[2])));
    // D's names contain C's prefix: "d_disk_growth_" ends in "disk_growth_". The sweep must
    // therefore match the start of a name, as a search anywhere in it would take these too.
    EXPECT_TRUE(platform::path_exists(platform::join_path(c.folder, leftovers[3])));
    EXPECT_EQ(*list_snapshot_files(d), std::vector<std::string>{d_snapshot});
}

TEST_F(SnapshotStore, NamesStayInAgeOrderWhenTheClockMovesWestwards)
{
    auto at = location("C");
    // In a POSIX zone text the sign counts westwards, so -8 lies east of Greenwich.
    zone.set("CST-8");  // UTC+8
    const std::string first = save(at);
    zone.set("EST5");  // UTC-5: local time jumps back 13 hours
    const std::string second = save(at);
    // Local time reads 08:00:01 on the 20th for the first save and 19:00:02 on the 19th for the
    // second. Names made from local time would put the newer one last; made from UTC they stay in
    // order.
    EXPECT_EQ(*list_snapshot_files(at), (std::vector<std::string>{second, first}));
    auto latest = load_latest_snapshot(at);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->date, "2019-12-19 19:00:02");  // local time stays in the record
    EXPECT_EQ(platform::path_file_name(second), "disk_growth_20191220_000002000000000.json");
}

TEST_F(SnapshotStore, AnEmptyFileListStillMarksFileLevelData)
{
    auto at = location("C");
    clock->advance(std::chrono::seconds(1));
    auto saved = save_snapshot(at, scan_output(), {});
    ASSERT_TRUE(saved.has_value());
    // The folder is created even with no line to write. It is what tells a drive scanned with no
    // files from a snapshot without data on single files.
    EXPECT_TRUE(platform::list_folder(shard_folder_of(*saved))->empty());
    EXPECT_TRUE(has_file_level_data(*saved, *read_snapshot_file(*saved).value()));
}

}  // namespace
}  // namespace tolvaskern::disk_growth
