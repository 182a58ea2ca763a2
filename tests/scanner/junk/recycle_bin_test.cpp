/*
 * Checks that the recycle bin is read from its `$I` information files and the `$R` contents beside
 * them. The first tests feed hand-built bytes to the parser, which turns version, size, deletion
 * ticks and a counted UTF-16 path into a record or refuses them. The scan tests put such files,
 * and items moved by the real shell, on a fixture machine, then check which pairs are listed,
 * their order and the totals.
 */
#include "scanner/junk/recycle_bin.h"

#include "platform/shell.h"
#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::test_support::FixtureMachine;

namespace {

// Debug records of the scanner, captured for the duration of a test.
struct ScannerDebugLogs {
    ScannerDebugLogs() { log::set_filter("tolvaskern_lib::scanner=debug"); }
    ~ScannerDebugLogs() { log::set_filter(""); }
    log::Capture capture;
};

constexpr std::uint64_t kTicksAt1970 = 116444736000000000ull;

// Writes the low byte first: 0x1234 with width 2 gives 34 12. The width must not exceed 8, as
// shifting a 64-bit value by 64 is undefined.
void put_le(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A "$I" file: header, then `units` (written as given, no NUL added), with `declared` as the
// recorded length.
std::string info_file(std::uint64_t version, std::uint64_t size, std::uint64_t ticks, std::u16string_view units,
                      std::uint32_t declared)
{
    // The fields take 8 + 8 + 8 + 4 bytes, so the path starts at offset 28 and a file of 27 bytes
    // cannot hold the header.
    std::string out;
    put_le(out, version, 8);
    put_le(out, size, 8);
    put_le(out, ticks, 8);
    put_le(out, declared, 4);
    for (char16_t unit : units) put_le(out, unit, 2);
    return out;
}

std::string info_file(std::u16string_view path, std::uint64_t size = 10, std::uint64_t ticks = kTicksAt1970)
{
    std::u16string with_nul(path);
    with_nul.push_back(0);
    // The length counts UTF-16 units with the closing NUL, not bytes: `C:\a.txt` is 8 units and is
    // recorded as 9.
    return info_file(2, size, ticks, with_nul, static_cast<std::uint32_t>(with_nul.size()));
}

std::string bin(char letter) { return platform::recycle_bin_folder(letter); }

}  // namespace

TEST(RecycleInfo, AcceptsOnlyWellFormedVersionTwoFiles)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> path;
    };
    // Without a NUL, `C:\a.txt` has 8 units, so a length of 9 reaches one unit too far and the
    // file is refused. A shorter length cuts the path: 4 units of `C:\abc` give `C:\a`. A lone
    // surrogate becomes U+FFFD instead of failing the file.
    const Case cases[] = {
        {"plain", info_file(u"C:\\a.txt"), "C:\\a.txt"},
        {"version 1", info_file(1, 10, kTicksAt1970, u"C:\\a.txt", 8), std::nullopt},
        {"27 bytes", info_file(u"C:\\a.txt").substr(0, 27), std::nullopt},
        {"zero length", info_file(2, 10, kTicksAt1970, u"C:\\a.txt", 0), std::nullopt},
        {"length past the end", info_file(2, 10, kTicksAt1970, u"C:\\a.txt", 9), std::nullopt},
        {"empty path", info_file(u""), std::nullopt},
        {"blank path", info_file(u"   "), std::nullopt},
        {"NUL before the length ends", info_file(2, 10, kTicksAt1970, std::u16string(u"C:\\a\0zz", 7), 7), "C:\\a"},
        {"no NUL: the length ends it", info_file(2, 10, kTicksAt1970, u"C:\\abc", 4), "C:\\a"},
        {"unpaired surrogate", info_file(2, 10, kTicksAt1970, u"C:\\\xD800", 4), "C:\\\xEF\xBF\xBD"},
        {"untrimmed", info_file(u" C:\\a "), " C:\\a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto info = parse_recycle_info(c.bytes);
        // Has to be an ASSERT: going on with a parsed file where none was expected would
        // dereference an empty `c.path`.
        ASSERT_EQ(info.has_value(), c.path.has_value());
        if (info) { EXPECT_EQ(info->original_path, *c.path); }
    }
}

TEST(RecycleInfo, DeletionTimeIsWholeSecondsSince1970)
{
    struct Case {
        std::uint64_t ticks;
        std::int64_t seconds;
    };
    // Ten million ticks make a second and the quotient is cut, not rounded: 259000000 ticks are
    // 25.9 seconds and give 25. One tick before 1970 gives 0, where a plain unsigned subtraction
    // would wrap to a huge value.
    const Case cases[] = {
        {0, 0},
        {kTicksAt1970 - 1, 0},
        {kTicksAt1970, 0},
        {kTicksAt1970 + 250000000, 25},
        {kTicksAt1970 + 259000000, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        auto info = parse_recycle_info(info_file(u"C:\\a", 77, c.ticks));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->deleted_time, c.seconds);
        EXPECT_EQ(info->size, 77u);
    }
}

TEST(RecycleBinScan, ListsPairedItemsOfEveryDriveSortedByPath)
{
    SKIP_UNDER_WINE("the recycle bin is the Unix trash: the shell's moves leave no \"$I\"/\"$R\" pair on D:");
    FixtureMachine m;
    // E: gets no files; it is there for the debug record about its bin that the last check looks
    // for.
    m.drive('D').drive('E');
    m.install();
    // Real moves through the shell on D: (a file and a folder).
    m.write_file("D:\\work\\report.txt", "12345");
    m.write_file("D:\\work\\project\\a.bin", "123");
    m.write_file("D:\\work\\project\\sub\\b.bin", "4567");
    auto file = platform::move_to_recycle_bin("D:\\work\\report.txt");
    auto folder = platform::move_to_recycle_bin("D:\\work\\project");
    ASSERT_TRUE(file && folder);

    // Hand-made pairs on C:: the "$R" suffix differs in case; a drive root as original path.
    m.write_file(bin('C') + "\\$IAbC.txt", info_file(u"C:\\Users\\tester\\x.txt", 40, kTicksAt1970 + 30000000));
    m.write_file(bin('C') + "\\$RABC.TXT", "whatever");
    m.write_file(bin('C') + "\\$IROOT", info_file(u"E:\\", 5));
    m.make_folder(bin('C') + "\\$RROOT");
    // Partners missing, names that do not count, an unreadable version.
    m.write_file(bin('C') + "\\$IALONE", info_file(u"C:\\alone"));
    m.write_file(bin('C') + "\\$RORPHAN", "x");
    // Case is ignored in the suffix but not in the prefix: `$i` and `$r` make no pair.
    m.write_file(bin('C') + "\\$iLOWER", info_file(u"C:\\lower"));
    m.write_file(bin('C') + "\\$rLOWER", "x");
    m.write_file(bin('C') + "\\$I", info_file(u"C:\\bare"));
    m.write_file(bin('C') + "\\$R", "x");
    m.write_file(bin('C') + "\\$IOLD", info_file(1, 1, 0, u"C:\\old", 6));
    m.write_file(bin('C') + "\\$ROLD", "x");
    // Another user's bin is not ours.
    m.write_file("C:\\$Recycle.Bin\\S-1-5-21-9\\$IOTHER", info_file(u"C:\\other"));
    m.write_file("C:\\$Recycle.Bin\\S-1-5-21-9\\$ROTHER", "x");

    ScannerDebugLogs logs;
    auto& capture = logs.capture;
    auto record = category_display_info(CleanupCategory::RecycleBin);
    scan_recycle_bin(CleanupCategory::RecycleBin, record);

    ASSERT_EQ(record.files.size(), 4u);
    std::vector<std::string> paths;
    for (const auto& item : record.files) paths.push_back(item.path);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << testing::PrintToString(paths);

    const auto& renamed = record.files[0];  // "C:\...\$RAbC.txt": the "$I" spelling is kept
    EXPECT_EQ(renamed.path, bin('C') + "\\$RAbC.txt");
    EXPECT_EQ(renamed.name, "x.txt");
    EXPECT_EQ(renamed.original_path, "C:\\Users\\tester\\x.txt");
    EXPECT_EQ(renamed.size, 40u);
    EXPECT_EQ(renamed.modified_time, 3);
    EXPECT_FALSE(renamed.is_dir);
    EXPECT_EQ(renamed.category, CleanupCategory::RecycleBin);

    EXPECT_EQ(record.files[1].name, "E:\\");  // no last component: the whole path
    EXPECT_TRUE(record.files[1].is_dir);

    // Keyed by original path, because the order of the two D: items depends on the names the shell
    // gave them in the bin.
    std::map<std::string, JunkFile> on_d;
    for (const auto& item : record.files)
        if (item.path.starts_with("D:")) on_d[*item.original_path] = item;
    ASSERT_EQ(on_d.size(), 2u);
    EXPECT_EQ(on_d["D:\\work\\report.txt"].path, file->content_path);
    EXPECT_EQ(on_d["D:\\work\\report.txt"].size, 5u);
    EXPECT_TRUE(on_d["D:\\work\\project"].is_dir);
    EXPECT_EQ(on_d["D:\\work\\project"].size, 7u);  // recorded size; the folder is not measured

    EXPECT_EQ(record.total_size, 40u + 5u + 5u + 7u);
    EXPECT_EQ(record.file_count, 4u);
    // The path is logged in quotes with its backslashes doubled, hence the four in the literal.
    EXPECT_TRUE(capture.contains("无法读取回收站目录 \"E:\\\\$Recycle.Bin\\\\"));
}

TEST(RecycleBinScan, ALinkedContentEntryIsNotAFolder)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.install();
    m.make_folder("C:\\target");
    m.write_file(bin('C') + "\\$ILINK", info_file(u"C:\\link"));
    // The target is a real folder, so `is_dir` would come out true if the check followed the link.
    m.make_link(bin('C') + "\\$RLINK", "C:\\target");
    auto record = category_display_info(CleanupCategory::RecycleBin);
    scan_recycle_bin(CleanupCategory::RecycleBin, record);
    ASSERT_EQ(record.files.size(), 1u);
    EXPECT_FALSE(record.files[0].is_dir);
}
