/*
 * Runs the quick scan over a fixture machine and checks the exact paths it lists. A category's
 * folders are walked to a limited depth without following links; protected folders, repeated roots
 * and unwanted names drop out, and what is left comes back ordered by size. Two tables test the
 * path rules on plain strings, without a machine. The last tests scan all categories in parallel
 * and compare the directly written answers with those built from records.
 */
#include "scanner/junk/scan_engine.h"

#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::test_support::FixtureMachine;

namespace {

// Debug records of the scanner, captured for the duration of a test.
struct ScannerDebugLogs {
    ScannerDebugLogs() { log::set_filter("tolvaskern_lib::scanner=debug"); }
    // Runs even when an ASSERT leaves the test early, so the debug filter does not stay on for the
    // next test.
    ~ScannerDebugLogs() { log::set_filter(""); }
    log::Capture capture;
};

const std::string kUserTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";

std::vector<std::string> paths_of(const JunkCategory& record)
{
    std::vector<std::string> out;
    for (const auto& file : record.files) out.push_back(file.path);
    return out;
}

// The extended form of an existing path, spelled as its file system stores it.
std::string verbatim(std::string_view path) { return "\\\\?\\" + test_support::stored_spelling(path); }

JunkCategory scan(CleanupCategory category) { return scan_category_files(category, {{category}, 10}); }

}  // namespace

TEST(QuickScan, TempFoldersAreWalkedOnceAndReportedLargestFirst)
{
    FixtureMachine m;  // TEMP and TMP name the same folder
    m.install();
    m.write_file(kUserTemp + "\\b.tmp", "12");
    m.write_file(kUserTemp + "\\a.tmp", "34");
    m.write_file(kUserTemp + "\\sub\\big.dat", "123456");
    m.write_file(kUserTemp + "\\setup.exe", "1");  // outside the Windows folder: kept
    m.write_file("C:\\Windows\\Temp\\w.tmp", "123");
    m.write_file("C:\\Windows\\Temp\\driver.sys", "1234567");  // system binary under \windows\: skipped
    // At 7 bytes each, the driver and this library would head the list if they were let through;
    // the capitals show that the extension is compared without regard to case.
    m.write_file("C:\\Windows\\Temp\\x.DLL", "1234567");

    ScannerDebugLogs logs;
    auto& capture = logs.capture;
    auto record = scan(CleanupCategory::WindowsTemp);
    // Largest first means 6, 3, 2, 2, 1 bytes here. The two files of 2 bytes are ordered by path,
    // so `a.tmp` precedes `b.tmp` although it was written later.
    EXPECT_EQ(paths_of(record),
              (std::vector<std::string>{verbatim(kUserTemp + "\\sub\\big.dat"), verbatim("C:\\Windows\\Temp\\w.tmp"),
                                        verbatim(kUserTemp + "\\a.tmp"), verbatim(kUserTemp + "\\b.tmp"),
                                        verbatim(kUserTemp + "\\setup.exe")}));
    EXPECT_EQ(record.total_size, 6u + 3u + 2u + 2u + 1u);
    EXPECT_EQ(record.file_count, 5u);
    EXPECT_FALSE(record.has_more);
    const auto& first = record.files[0];
    EXPECT_EQ(first.name, "big.dat");
    EXPECT_FALSE(first.original_path);
    EXPECT_FALSE(first.is_dir);
    EXPECT_GT(first.modified_time, 0);

    auto records = capture.records();
    auto skipped = std::count_if(records.begin(), records.end(),
                                 [](const auto& r) { return r.message.starts_with("跳过重复路径: "); });
    // TEMP and TMP give the same root, so one of them is dropped, with a single record.
    EXPECT_EQ(skipped, 1);
}

TEST(QuickScan, RootsAreCanonicalSpellingsAsStored)
{
    FixtureMachine m;
    // TMP keeps its default spelling, so the folder is named twice in different case. The single
    // expected entry shows that the two count as one root and that the listed path takes its case
    // from the disk.
    m.env("TEMP", "c:\\users\\TESTER\\appdata\\local\\temp");  // found as NTFS would find it
    m.install();
    m.write_file(kUserTemp + "\\a.tmp", "1");
    auto record = scan(CleanupCategory::WindowsTemp);
    EXPECT_EQ(paths_of(record), (std::vector<std::string>{verbatim(kUserTemp + "\\a.tmp")}));
}

TEST(QuickScan, WalksTenLevelsAndNeverFollowsLinks)
{
    FixtureMachine m;
    m.install();
    std::string deep = kUserTemp;
    // A file right in Temp is at level 1. After the loop `deep` ends in `\d9\d10`, so `deep +
    // ".txt"` is `d10.txt` inside `d9`, at level 10, while `eleven.txt` inside the folder `d10` is
    // at level 11 and is left out.
    for (int level = 1; level <= 10; ++level) deep += "\\d" + std::to_string(level);
    m.write_file(deep + ".txt", "at ten");            // level 10
    m.write_file(deep + "\\eleven.txt", "too deep");  // level 11
    m.write_file("C:\\Elsewhere\\secret.txt", "not junk");
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    // One link leads to a folder and one to a file: neither the folder's contents nor the links
    // themselves may be listed.
    m.make_link(kUserTemp + "\\junction", "C:\\Elsewhere");
    m.make_link(kUserTemp + "\\file_link.txt", "C:\\Elsewhere\\secret.txt");

    auto record = scan(CleanupCategory::WindowsTemp);
    EXPECT_EQ(paths_of(record), (std::vector<std::string>{verbatim(deep + ".txt")}));
}

TEST(QuickScan, ProtectedFoldersAreCutOffUnlessExempt)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\Windows\\Installer\\$PatchCache$\\p.msp", "1");
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Downloaded Installations\\i.cab", "12");
    // `System32` is protected, yet its `d3d_cache` is exempt, so this file is listed.
    m.write_file("C:\\Windows\\System32\\d3d_cache\\s.bin", "123");
    // A folder name only has to contain `assembly` to be cut off, even below a cache folder.
    m.write_file("C:\\Users\\tester\\AppData\\Local\\D3DSCache\\assembly_x\\a.bin", "1");
    m.write_file("C:\\ProgramData\\Microsoft\\Windows Defender\\Support\\log.txt", "1234");
    m.write_file("C:\\ProgramData\\Microsoft\\Windows Defender\\Definitions\\def.vdm", "1");

    EXPECT_EQ(paths_of(scan(CleanupCategory::InstallerTemp)),
              (std::vector<std::string>{
                  verbatim("C:\\Users\\tester\\AppData\\Local\\Downloaded Installations\\i.cab")}));
    EXPECT_EQ(paths_of(scan(CleanupCategory::ShaderCache)),
              (std::vector<std::string>{verbatim("C:\\Windows\\System32\\d3d_cache\\s.bin")}));
    EXPECT_EQ(paths_of(scan(CleanupCategory::WindowsDefenderCache)),
              (std::vector<std::string>{
                  verbatim("C:\\ProgramData\\Microsoft\\Windows Defender\\Support\\log.txt")}));
}

TEST(QuickScan, PatternsFilterWalkedFilesButNotFileTemplates)
{
    FixtureMachine m;
    m.install();
    const std::string explorer = "C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\Explorer";
    m.write_file(explorer + "\\thumbcache_96.db", "12");
    // Matched in spite of its capitals. At 1 byte it comes after the 2 bytes of
    // `thumbcache_96.db`, and `other.db` fits no pattern.
    m.write_file(explorer + "\\ICONCACHE_16.DB", "1");
    m.write_file(explorer + "\\other.db", "123");
    m.write_file("C:\\Windows\\MEMORY.DMP", "12345");
    m.write_file("C:\\Windows\\Minidump\\a.dmp", "1");
    // Minidump is walked, so the pattern drops this file, whereas `MEMORY.DMP` is named directly
    // by a template.
    m.write_file("C:\\Windows\\Minidump\\notes.txt", "1");

    auto thumbnails = scan(CleanupCategory::ThumbnailCache);  // the glob template names the same folder
    EXPECT_EQ(paths_of(thumbnails), (std::vector<std::string>{verbatim(explorer + "\\thumbcache_96.db"),
                                                               verbatim(explorer + "\\ICONCACHE_16.DB")}));
    EXPECT_EQ(paths_of(scan(CleanupCategory::MemoryDump)),
              (std::vector<std::string>{verbatim("C:\\Windows\\MEMORY.DMP"), verbatim("C:\\Windows\\Minidump\\a.dmp")}));
}

TEST(QuickScan, WebviewStorageIsSkipped)
{
    struct Case {
        std::string_view path;
        bool webview;
    };
    // `EBWebView` is enough on its own, as the last row shows. `Local Storage` counts below
    // `Packages` but not in Chrome's profile, so that name alone does not decide.
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Local\\Packages\\App\\LocalState\\EBWebView\\Default\\Cache\\x", true},
        {"C:\\Users\\u\\AppData\\Local\\Packages\\App\\Local Storage\\leveldb", true},
        {"C:\\Users\\u\\AppData\\Local\\Packages\\App\\TempState\\x.tmp", false},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Local Storage\\x", false},
        {"C:\\x\\EBWebView\\BrowsingTopicsState", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_webview_storage_path(c.path), c.webview);
    }
}

TEST(QuickScan, ProtectedPathTestTable)
{
    struct Case {
        std::string_view path;
        bool protected_path;
    };
    // Protected names match inside longer ones, such as `WinSxS-copy`, and the `\\?\` prefix does
    // not get in the way. The extension rule depends on the place: `a.MUM` is protected below the
    // Windows folder, while `a.exe` in a user's Temp is not. The `Default` profile is protected
    // even in its Temp folder.
    const Case cases[] = {
        {"\\\\?\\C:\\Windows\\System32\\x.tmp", true},
        {"\\\\?\\C:\\Windows\\System32\\d3d_cache\\x.bin", false},
        {"C:\\Temp\\myassemblyfolder\\x", true},
        {"C:\\Temp\\WinSxS-copy\\x", true},
        {"\\\\?\\C:\\Windows\\Temp\\a.MUM", true},
        {"\\\\?\\C:\\Windows\\Temp\\a.cab", false},
        {"\\\\?\\C:\\Windows\\Temp\\.exe", false},  // a leading dot is no extension
        {"C:\\Users\\u\\AppData\\Local\\Temp\\a.exe", false},
        {"C:\\Users\\Default\\AppData\\Local\\Temp\\a.tmp", true},
        {"C:\\PROGRAM FILES\\App\\cache\\x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_protected_system_path(c.path), c.protected_path);
    }
}

TEST(QuickScan, ParallelScanSumsItsCategories)
{
    FixtureMachine m;
    m.install();
    m.write_file(kUserTemp + "\\a.tmp", "12");
    m.write_file("C:\\Windows\\Prefetch\\A.pf", "123");
    std::vector<CleanupCategory> all(all_categories().begin(), all_categories().end());
    auto result = scan_categories_parallel({all, 10});
    // Categories that found nothing keep their record, which the clipboard lookup below relies on.
    ASSERT_EQ(result.categories.size(), 18u);
    std::uint64_t size = 0, count = 0;
    for (const auto& record : result.categories) size += record.total_size, count += record.file_count;
    EXPECT_EQ(result.total_size, size);
    EXPECT_EQ(result.total_file_count, count);
    // The two files above give 2 + 3 bytes; a lower bound leaves room for whatever else the
    // machine holds.
    EXPECT_GE(result.total_size, 5u);
    EXPECT_GT(result.scan_timestamp, 0);
    auto missing = std::find_if(result.categories.begin(), result.categories.end(),
                                [](const auto& r) { return r.category == CleanupCategory::ClipboardCache; });
    ASSERT_NE(missing, result.categories.end());
    EXPECT_EQ(missing->file_count, 0u);
    EXPECT_TRUE(missing->files.empty());
}

// The answers written straight from the walk's store are the records' answers, byte for byte.
TEST(QuickScan, AnswersWrittenFromTheStoreMatchTheRecords)
{
    FixtureMachine m;
    m.install();
    m.write_file(kUserTemp + "\\b.tmp", "12");
    m.write_file(kUserTemp + "\\a.tmp", "34");
    // A quote for the answers' escaping, where the file system allows one in a name.
    m.write_file(kUserTemp + (test_support::windows_fixture() ? "\\临时\\文件 q.tmp" : "\\临时\\文件 \"q\".tmp"), "5678");
    m.write_file(kUserTemp + "\\sub\\deeper\\Big.DAT", "123456");
    m.write_file("C:\\Windows\\Temp\\w.tmp", "123");
    m.write_file("C:\\Windows\\Prefetch\\A.pf", "123");

    const auto single = scan_category_answer(CleanupCategory::WindowsTemp, {{CleanupCategory::WindowsTemp}, 10});
    EXPECT_EQ(single.compact(), to_answer(scan(CleanupCategory::WindowsTemp)).compact());

    // Categories come in the order their threads finished, and times differ between runs.
    const auto comparable = [](json answer) {
        answer["scan_duration_ms"] = 0;
        answer["scan_timestamp"] = 0;
        auto& categories = answer["categories"];
        std::sort(categories.begin(), categories.end(),
                  [](const json& a, const json& b) { return a["category"] < b["category"]; });
        return answer.dump();
    };
    std::vector<CleanupCategory> all(all_categories().begin(), all_categories().end());
    // Receives the sums while the files go only into the written answer; that is why `categories`
    // must still be empty at the end.
    JunkScanResult totals;
    const auto written = scan_categories_answer({all, 10}, totals);
    const auto records = scan_categories_parallel({all, 10});
    EXPECT_EQ(comparable(written.to_json()), comparable(to_answer(records).to_json()));
    EXPECT_EQ(totals.total_file_count, records.total_file_count);
    EXPECT_EQ(totals.total_size, records.total_size);
    EXPECT_TRUE(totals.categories.empty());
}
