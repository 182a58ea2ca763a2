/*
 * Checks the steps that turn raw table records into paths, without a volume. Hand-built records
 * first go through acceptance, which checks them and restores the sector tails, and then through
 * the parser, which picks the name, size, time and flags. The path tests start from ready entries
 * and compare the ways to join names up to the root: the map of wanted records, the folder lookup
 * and the compact link table. Broken parent chains, cycles and far-apart record numbers must give
 * no path or the right one, never a wrong one.
 */
#include "ntfs/mft_core.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <set>

#include <pthread.h>

using namespace tolvaskern;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;

namespace {

// Takes the record by value because acceptance restores the sector tails in it, and the parser
// must see that restored copy. The order is fixed: parse_mft_record() is not told the sector size,
// so it could not undo the tails itself.
std::optional<MftEntry> accept_and_parse(std::vector<std::uint8_t> record, std::uint64_t number = 40,
                                         std::uint64_t bytes_per_sector = 512)
{
    if (!accept_mft_record(record, bytes_per_sector, number)) return std::nullopt;
    return parse_mft_record(record, number);
}

MftRecordBuilder file() { return MftRecordBuilder().standard_information(ntfs_time(1000)); }

}  // namespace

TEST(AcceptMftRecord, ChecksNumberSignatureUseAndUpdateSequence)
{
    const auto good = file().file_name(5, "a.txt").build();
    // The record is copied for each call, so `good` keeps its stored sector tails and can be
    // checked again with another number or sector size.
    auto check = [](std::vector<std::uint8_t> record, std::uint64_t number, std::uint64_t bps = 512) {
        return accept_mft_record(record, bps, number);
    };
    EXPECT_FALSE(check(good, 25));  // metadata records never become entries
    EXPECT_TRUE(check(good, 26));
    auto torn = good;
    // Byte 511 ends the first sector, so it no longer matches the update sequence number.
    torn[511] ^= 1;
    EXPECT_FALSE(check(torn, 40));
    EXPECT_FALSE(check(file().flags(0).file_name(5, "gone").build(), 40));
    auto unsigned_record = good;
    // Spoils the last letter of the "FILE" signature and leaves the other three intact.
    unsigned_record[3] = 'X';
    EXPECT_FALSE(check(unsigned_record, 40));
    // The update sequence count must be sectors + 1: 3 for 1024 on 512, 2 for 4096 on 4096.
    EXPECT_FALSE(check(good, 40, 1024));
    EXPECT_TRUE(check(MftRecordBuilder(4096, 4096).file_name(5, "big").build(), 40, 4096));
    // 4096 bytes in 512-byte sectors need a count of 8 + 1 = 9, but this record was built with 2.
    EXPECT_FALSE(check(MftRecordBuilder(4096, 4096).file_name(5, "big").build(), 40, 512));

    // The fix-up puts the sector tails back: a name crossing a sector boundary survives.
    const std::string long_name(230, 'n');  // spans bytes 242..701, across the tail at 510
    auto entry = accept_and_parse(MftRecordBuilder().standard_information(0).file_name(5, long_name).build());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, long_name);
}

TEST(ParseMftRecord, NameChoiceAmongDosWin32AndHardLinks)
{
    struct Case { const char* what; MftRecordBuilder record; const char* name; std::uint64_t parent; };
    // A DOS name is kept only until another kind turns up, in either order; among the others the
    // first one wins, together with its own parent. Half of a surrogate pair becomes U+FFFD, while
    // the full pair D83D DE00 becomes the four bytes of U+1F600. The literal before "b" is split
    // because the hex escape would otherwise take in the b as a further digit.
    Case cases[] = {
        {"dos then long", file().file_name(7000, "LONGFI~1.TXT", kDosName).file_name(7000, "long file.txt"),
         "long file.txt", 7000},
        {"long then dos", file().file_name(7000, "long file.txt").file_name(7000, "LONGFI~1.TXT", kDosName),
         "long file.txt", 7000},
        {"dos only", file().file_name(7000, "SHORT.TXT", kDosName), "SHORT.TXT", 7000},
        {"two hard links", file().file_name(30, "first.bin").file_name(31, "second.bin"), "first.bin", 30},
        {"posix after dos", file().file_name(9, "A~1", kDosName).file_name(9, "a", kPosixName), "a", 9},
        {"unpaired surrogate", file().file_name(5, std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b", 5},
        {"non-BMP", file().file_name(5, std::u16string{char16_t(0xD83D), char16_t(0xDE00)}), "\xF0\x9F\x98\x80", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = accept_and_parse(c.record.build());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->parent_no, c.parent);  // the sequence number in the top 16 bits is cut
    }
}

TEST(ParseMftRecord, SizesAndDataFlags)
{
    struct Case { const char* what; MftRecordBuilder record; std::uint64_t size; bool is_dir; bool has_data; };
    // Size and has_data come from the unnamed stream, the first one if there are two; a named
    // stream counts for neither. A non-resident stream of 5000 bytes gives 5000, not 8192. A
    // folder keeps size 0 even when it has data, but has_data still says so.
    Case cases[] = {
        {"resident", file().file_name(5, "r").resident_data(12), 12, false, true},
        {"non-resident uses the real size", file().file_name(5, "n").nonresident_data(5000, {0}, 8192), 5000, false, true},
        {"named stream alone", file().file_name(5, "s").resident_data(99, u"Zone.Identifier"), 0, false, false},
        {"named, then unnamed", file().file_name(5, "s").resident_data(99, u"x").nonresident_data(7777), 7777, false, true},
        {"first unnamed wins", file().file_name(5, "t").resident_data(3).resident_data(4), 3, false, true},
        {"folder with data", file().flags(kRecordInUse | kRecordDirectory).file_name(5, "d").resident_data(100), 0, true, true},
        {"no data", file().file_name(5, "e"), 0, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = accept_and_parse(c.record.build());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->size, c.size);
        EXPECT_EQ(entry->is_dir, c.is_dir);
        EXPECT_EQ(entry->has_data, c.has_data);
    }
}

TEST(ParseMftRecord, ModificationTimeAroundTheEpoch)
{
    const std::uint64_t epoch = ntfs_time(0);
    struct Case { std::uint64_t ntfs; std::int64_t modified; };
    // NTFS counts in units of 100 ns, so 10,000,000 of them make a second. Fractions are cut, not
    // rounded: 9,999,999 units after the epoch still give 0. Times before the epoch give 0, not a
    // negative number.
    const Case cases[] = {{0, 0}, {epoch - 10000000, 0}, {epoch, 0}, {epoch + 10000000, 1},
                          {epoch + 9999999, 0}, {ntfs_time(1700000000), 1700000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ntfs);
        auto entry = accept_and_parse(MftRecordBuilder().standard_information(c.ntfs).file_name(5, "t").build());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->modified, c.modified);
    }
}

TEST(ParseMftRecord, RecordsThatYieldNothing)
{
    // With a length of 0 the walk over the attributes could not move on, so the record has to be
    // given up.
    std::vector<std::uint8_t> zero_length(16, 0);
    zero_length[0] = 0x40;  // a type, then a length of 0
    std::vector<std::uint8_t> overlong(24, 0);
    overlong[0] = 0x40;
    // The length is little-endian from byte 4, so 0x10 in byte 5 means 0x1000.
    overlong[5] = 0x10;  // 4096 bytes: past the record
    struct Case { const char* what; std::vector<std::uint8_t> record; };
    // The first two records are well formed but give no entry. In the last two a valid name comes
    // before the damage, and it must not be returned from a record that is broken further on.
    const Case cases[] = {
        {"reparse point", MftRecordBuilder().standard_information(0, 0x400).file_name(5, "link").build()},
        {"no name", MftRecordBuilder().standard_information(0).resident_data(5).build()},
        {"zero-length attribute after the name", file().file_name(5, "x").raw_attribute(zero_length).build()},
        {"attribute past the end", file().file_name(5, "x").raw_attribute(overlong).build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(accept_and_parse(c.record).has_value());
    }
    // Less than 16 bytes after the last attribute and no end marker: parses normally.
    MftRecordBuilder filled;
    filled.standard_information(0).file_name(5, "end");
    // 56 + 96 + 96 = 248. The name attribute takes 96 bytes: 24 of header, 66 of fields and 6 for
    // the three characters of "end".
    const std::size_t used = 0x38 + 0x60 + 0x60;  // header, standard information, the name
    filled.raw_attribute(std::vector<std::uint8_t>(1024 - used - 8, 0)).no_end_marker();
    auto record = filled.build();
    // Turn the filler into one attribute of its exact length, leaving 8 bytes after it.
    record[used] = 0x40;
    // 1024 - 248 - 8 = 768, or 0x300, stored as the bytes 00 and 03. The walk then stops 8 bytes
    // before the end of the record, where no further attribute header fits.
    const std::uint32_t length = static_cast<std::uint32_t>(1024 - used - 8);
    record[used + 4] = length & 0xFF;
    record[used + 5] = length >> 8;
    auto entry = accept_and_parse(record);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "end");
}

namespace {

// A folder as the parser would give it: size 0, is_dir set and no data. plain() is the counterpart
// for a file, with size 10 and has_data set.
MftEntry folder(std::uint64_t number, std::uint64_t parent, std::string name)
{
    return MftEntry{std::move(name), number, parent, 0, 0, true, false};
}
MftEntry plain(std::uint64_t number, std::uint64_t parent, std::string name)
{
    return MftEntry{std::move(name), number, parent, 10, 0, false, true};
}

}  // namespace

TEST(RebuildMftPaths, JoinsNamesUpToTheRootAndKeepsAncestors)
{
    const std::vector<MftEntry> entries = {
        folder(30, 5, "Users"), folder(31, 30, "u"), plain(40, 31, "a.iso"), plain(41, 5, "pagefile.sys"),
        plain(42, 11, "meta"),                      // parent is a metadata record without an entry
        folder(50, 51, "x"), folder(51, 50, "y"), plain(52, 50, "in-cycle"),  // parents name each other
        plain(53, 999, "orphan"),
    };
    // The wanted numbers are files only. Their folders 30 and 31 and the root 5 come along because
    // the path of a file passes through them, which makes five paths in all.
    auto paths = rebuild_mft_paths(entries, 'C', {40, 41, 42, 52, 53});
    EXPECT_EQ(paths.at(40), "C:\\Users\\u\\a.iso");
    EXPECT_EQ(paths.at(41), "C:\\pagefile.sys");
    EXPECT_EQ(paths.at(30), "C:\\Users");
    EXPECT_EQ(paths.at(31), "C:\\Users\\u");
    EXPECT_EQ(paths.at(5), "C:\\");
    // One broken link above a record costs it the path: 42 and 53 have a parent without an entry,
    // and 52 hangs below the cycle of 50 and 51. No partial path is given.
    for (std::uint64_t gone : {42, 50, 51, 52, 53}) EXPECT_FALSE(paths.contains(gone)) << gone;
    EXPECT_EQ(paths.size(), 5u);
}

TEST(RebuildMftPaths, DeepNestingNeedsNoDeepStack)
{
    // Thousands of folder levels on a 64 KiB stack: a walk that recursed per level would overflow.
    constexpr std::uint64_t depth = 5000;
    std::vector<MftEntry> entries;
    // A chain in which each folder names the one before it: record 100 lies in the root, 101 in
    // 100, and so on to 5099, which holds the leaf, record 5100.
    for (std::uint64_t i = 0; i < depth; ++i) entries.push_back(folder(100 + i, i == 0 ? 5 : 99 + i, "d"));
    entries.push_back(plain(100 + depth, 99 + depth, "leaf"));
    // Carries input and result through the single pointer a thread function receives. It lives on
    // this stack, so the thread must be joined before the test can read the paths or return.
    struct Job { const std::vector<MftEntry>* entries; MftPathMap paths; } job{&entries, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        job->paths = rebuild_mft_paths(*job->entries, 'D', {100 + depth});
        return nullptr;
    }, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const std::string& leaf = job.paths.at(100 + depth);
    // 3 characters for the drive prefix, 2 for each "d\" and 4 for "leaf": 10,007 in all.
    EXPECT_EQ(leaf.size(), 3 + 2 * depth + 4);
    EXPECT_TRUE(leaf.ends_with("\\d\\leaf"));
}

TEST(RebuildMftPaths, ScatteredRecordNumbersResolveAsDenseOnes)
{
    // Numbers far beyond the table's size (a hand-made or corrupt list) take the sparse index.
    constexpr std::uint64_t far = 1ULL << 40;
    const std::vector<MftEntry> entries = {
        folder(far, 5, "Users"), plain(far + 1, far, "a.iso"),
        folder(far + 7, far + 8, "x"), folder(far + 8, far + 7, "y"), plain(far + 9, far + 7, "in-cycle"),
    };
    // The cycle and the number without an entry must behave as they do with small numbers. Three
    // paths remain: the root, the folder and its file.
    auto paths = rebuild_mft_paths(entries, 'C', {far + 1, far + 9, 3 * far});
    EXPECT_EQ(paths.at(far + 1), "C:\\Users\\a.iso");
    EXPECT_EQ(paths.at(far), "C:\\Users");
    EXPECT_FALSE(paths.contains(far + 9));
    EXPECT_FALSE(paths.contains(3 * far));
    EXPECT_EQ(paths.size(), 3u);
}

TEST(MftFolderPaths, EveryRecordAsTheMapOfAllFoldersHoldingFiles)
{
    constexpr std::uint64_t far = 1ULL << 40;
    std::vector<MftEntry> deep;
    for (std::uint64_t i = 0; i < 3000; ++i) deep.push_back(folder(100 + i, i == 0 ? 5 : 99 + i, "d"));
    deep.push_back(plain(3100, 3099, "leaf"));
    const std::vector<std::vector<MftEntry>> tables = {
        // Nested folders, a file in the root, a metadata parent, a cycle below a file's folder,
        // an orphan, several files of one broken folder, a folder named by files out of order.
        {folder(30, 5, "Users"), folder(31, 30, "u"), plain(40, 31, "a.iso"), plain(41, 5, "pagefile.sys"),
         plain(42, 11, "meta"), folder(50, 51, "x"), folder(51, 50, "y"), folder(55, 50, "below"),
         plain(52, 55, "in-cycle"), plain(56, 55, "in-cycle too"), plain(53, 999, "orphan"),
         plain(57, 999, "orphan too"), plain(60, 61, "before its folder"), folder(61, 30, "later"),
         plain(62, 61, "after"), folder(70, 30, "empty")},
        std::move(deep),
        // Out of order, a number past the last one among them: the map.
        {folder(30, 5, "Users"), plain(40, 30, "a.iso"), folder(900, 5, "late"), plain(41, 900, "b.iso"),
         folder(31, 30, "u"), plain(42, 31, "c.iso")},
        // Numbers far apart take the map.
        {folder(far, 5, "Users"), plain(far + 1, far, "a.iso"), folder(far + 7, far + 8, "x"),
         folder(far + 8, far + 7, "y"), plain(far + 9, far + 7, "in-cycle")},
    };
    for (const auto& entries : tables) {
        std::unordered_set<std::uint64_t> wanted;
        for (const auto& entry : entries)
            if (!entry.is_dir) wanted.insert(entry.parent_no);
        const auto expected = rebuild_mft_paths(entries, 'C', wanted);
        const MftFolderPaths paths(entries, 'C');
        // Probes more than the folders: the root, numbers without an entry and the files' own
        // numbers, since find() must give nothing where the map has nothing.
        std::set<std::uint64_t> numbers = {5, 11, 999};
        for (const auto& entry : entries) numbers.insert({entry.record_no, entry.parent_no});
        for (auto number : numbers) {
            auto found = expected.find(number);
            auto path = paths.find(number);
            // The message after the check is built only when it fails, that is when there is a
            // path to dereference.
            if (found == expected.end()) EXPECT_FALSE(path) << number << " " << *path;
            else EXPECT_EQ(path.value_or("(none)"), found->second) << number;
        }
    }
}

TEST(MftLinkTable, NarrowedFieldsGiveTheWholeTablesPaths)
{
    // Record numbers up to the last an opened volume can hold, 48-bit parents whose low 32 bits
    // name another record, names of 765 bytes, and enough names to fill several name blocks.
    constexpr std::uint64_t last = 0xFFFFFFFFULL;
    const std::string longest = [] {
        std::string name;
        for (int i = 0; i < 255; ++i) name += "界";  // 255 UTF-16 units, 3 bytes each
        return name;
    }();
    // Parents 2^32 + 30 and 0xFFFF00000005 have 30 and 5 as their low 32 bits. A table that kept
    // just those bits would put record 41 into Users and record 42 into the root.
    std::vector<MftEntry> entries = {
        folder(30, 5, "Users"),
        plain(40, 30, longest),
        plain(41, (1ULL << 32) + 30, "aliased parent"),       // must not resolve through 30
        plain(42, 0xFFFF'0000'0005ULL, "high bits"),  // not the root
        folder(50, 5, "up"), plain(51, 50, "down"), folder(52, 53, "x"), folder(53, 52, "y"),
        plain(54, 52, "in-cycle"),
    };
    // 3,000 names of 700 bytes come to 2.1 MB. The letter changes with the number, so a name read
    // from the wrong place usually differs: record 3099 has i = 2999, and 2999 % 26 = 9 gives 'j'.
    for (std::uint64_t i = 0; i < 3000; ++i) entries.push_back(plain(100 + i, 30, std::string(700, 'a' + i % 26)));
    entries.push_back(folder(last - 1, 30, "top"));
    entries.push_back(plain(last, last - 1, "last.bin"));

    MftLinkTable links;
    // The entries are listed in ascending record number because add() refuses any other order.
    for (const auto& e : entries) links.add(e.record_no, e.parent_no, e.name);
    EXPECT_EQ(links.size(), entries.size());
    // last + 1 is 2^32, one more than the table can hold. It must stay without a path and not wrap
    // round to record 0.
    std::unordered_set<std::uint64_t> wanted = {40, 41, 42, 51, 54, 100, 1555, 3099, last, last + 1, 999};
    const auto expected = rebuild_mft_paths(entries, 'C', wanted);
    // Compares the whole maps, so a path too many counts as much as a missing or wrong one.
    EXPECT_EQ(links.rebuild_paths('C', wanted), expected);
    EXPECT_EQ(expected.at(40), "C:\\Users\\" + longest);
    EXPECT_EQ(expected.at(last), "C:\\Users\\top\\last.bin");
    EXPECT_EQ(expected.at(3099), "C:\\Users\\" + std::string(700, 'a' + 2999 % 26));
    for (std::uint64_t gone : {41, 42, 54}) EXPECT_FALSE(expected.contains(gone)) << gone;
    EXPECT_EQ(expected.at(51), "C:\\up\\down");

    // What the table does not hold comes from the fetch, once per record.
    int fetches = 0;
    // Record 60 and its parent 61 are fetched, then 30 is found in the table. Record 41 is held,
    // so just its parent is asked for, with its full number and not the low 32 bits.
    auto fetched = links.rebuild_paths('C', {41, 60}, [&](std::uint64_t record_no) -> std::optional<MftEntry> {
        ++fetches;
        if (record_no == 60) return plain(60, 61, "file named as a parent");
        if (record_no == 61) return folder(61, 30, "f");
        return std::nullopt;
    });
    EXPECT_EQ(fetched.at(60), "C:\\Users\\f\\file named as a parent");
    EXPECT_FALSE(fetched.contains(41));
    EXPECT_EQ(fetches, 3);  // 60, 61 and 41's 2^32 + 30

    links.clear();
    EXPECT_EQ(links.size(), 0u);
    // The root needs no link, so it is there even in an empty table, while record 40 is gone.
    EXPECT_EQ(links.rebuild_paths('C', {40}).size(), 1u);  // the root alone
}

TEST(MftLinkTable, RefusesWhatItCannotHold)
{
    MftLinkTable links;
    links.add(39, 5, "");  // nothing to store is still a link
    links.add(40, 5, "a");
    // Numbers must rise strictly: a repeated one is refused just like a lower one.
    EXPECT_THROW(links.add(40, 5, "again"), std::length_error);
    EXPECT_THROW(links.add(38, 5, "backwards"), std::length_error);
    EXPECT_THROW(links.add(1ULL << 32, 5, "too far"), std::length_error);
    // Parents may use 48 bits, so 2^48 is the first value that does not fit.
    EXPECT_THROW(links.add(41, 1ULL << 48, "wide parent"), std::length_error);
    EXPECT_THROW(links.add(41, 5, std::string(1024, 'n')), std::length_error);
    // 1023 bytes is the longest name that fits. That record 41 is taken here also shows that the
    // refused calls left nothing behind, or it would count as repeated or out of order.
    links.add(41, 5, std::string(1023, 'n'));
    EXPECT_EQ(links.rebuild_paths('C', {41}).at(41), "C:\\" + std::string(1023, 'n'));
}
