/*
 * Checks the tables and small functions that a junk scan is built from: category names and
 * records, file order, request decoding, name patterns and path templates. Many of the tests loop
 * over rows of input and expected result, with a trace that names the failing row. The
 * path-template tests that depend on drives, variables or folders set up a FixtureMachine and
 * install it before they expand anything. Where JSON is compared as text, the order of the keys
 * counts as well.
 */
#include "scanner/junk/categories.h"
#include "scanner/junk/junk_records.h"

#include "support/json_reader.h"
#include "support/log.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::test_support::FixtureMachine;

namespace {

// Debug records of the scanner, captured for the duration of a test.
struct ScannerDebugLogs {
    // capture is a member, so it already exists when this body sets the filter, and it is
    // destroyed only after the destructor body has replaced the filter.
    ScannerDebugLogs() { log::set_filter("tolvaskern_lib::scanner=debug"); }
    ~ScannerDebugLogs() { log::set_filter(""); }
    log::Capture capture;
};

}  // namespace

TEST(JunkCategories, DisplayNamesAreLookedUpByteForByte)
{
    struct Case {
        std::string_view name;
        std::optional<CleanupCategory> category;
    };
    // A trailing blank, another letter case and the enumerator's own name are all refused: only
    // the exact display name is a key.
    const Case cases[] = {
        {"回收站", CleanupCategory::RecycleBin},
        {"回收站 ", std::nullopt},
        {"RecycleBin", std::nullopt},
        {"Windows临时文件", CleanupCategory::WindowsTemp},
        {"windows临时文件", std::nullopt},
        {"DirectX Shader 缓存", CleanupCategory::ShaderCache},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(category_from_display_name(c.name), c.category);
    }
}

TEST(JunkCategories, InfosListEveryCategoryInEnumerationOrder)
{
    auto infos = category_infos();
    ASSERT_EQ(infos.size(), 18u);
    EXPECT_EQ(infos.front().name, "Windows临时文件");
    EXPECT_EQ(infos.back().name, "DirectX Shader 缓存");
    EXPECT_EQ(dump_compact(to_json(infos[3])),
              R"({"name":"回收站","description":"已删除但未彻底清除的文件","risk_level":3})");
    for (std::size_t i = 0; i < infos.size(); ++i) {
        // The index is cast straight to the enumerator, which works only while the enumerators run
        // from 0 without gaps and category_infos keeps their order. Both name lookups must then
        // lead back to the same value.
        auto category = static_cast<CleanupCategory>(i);
        EXPECT_EQ(category_from_display_name(infos[i].name), category);
        EXPECT_EQ(category_from_member_name(category_member_name(category)), category);
        EXPECT_GE(infos[i].risk_level, 1);
        EXPECT_LE(infos[i].risk_level, 3);
    }
}

TEST(JunkCategories, EmptyRecordCarriesTheTableValues)
{
    auto old = category_display_info(CleanupCategory::OldWindowsInstallation);
    EXPECT_EQ(dump_compact(to_json(old)),
              R"({"category":"OldWindowsInstallation","display_name":"旧版Windows安装",)"
              R"("description":"系统升级后保留的旧版Windows文件","risk_level":3,"system_managed":true,)"
              R"("files":[],"total_size":0,"file_count":0,"has_more":false})");
    for (auto category : all_categories())
        if (category != CleanupCategory::OldWindowsInstallation) {
            EXPECT_FALSE(category_display_info(category).system_managed) << category_member_name(category);
        }
}

TEST(JunkRecords, FileSerialisesOriginalPathAsNullUnlessRecycled)
{
    JunkFile walked{"\\\\?\\C:\\t\\a.tmp", "a.tmp", 5, std::nullopt, 7, false, CleanupCategory::WindowsTemp};
    EXPECT_EQ(dump_compact(to_json(walked)),
              R"({"path":"\\\\?\\C:\\t\\a.tmp","name":"a.tmp","size":5,"original_path":null,)"
              R"("modified_time":7,"is_dir":false,"category":"WindowsTemp"})");
    JunkFile recycled{"C:\\$Recycle.Bin\\S\\$RAB.txt", "b.txt", 9, "C:\\b.txt", 1, true, CleanupCategory::RecycleBin};
    EXPECT_EQ(to_json(recycled)["original_path"], "C:\\b.txt");
}

TEST(JunkRecords, FilesSortLargestFirstThenByPathBytes)
{
    // Size 2 puts z first, and the three files of size 1 fall back to path bytes. 0xe4 must
    // compare as 228, above "b" at 98; as a signed char it would be negative and come before "a".
    std::vector<JunkFile> files(4);
    files[0].path = "b", files[0].size = 1;
    files[1].path = "\xe4\xb8\xad", files[1].size = 1;  // bytes above ASCII sort after it
    files[2].path = "a", files[2].size = 1;
    files[3].path = "z", files[3].size = 2;
    sort_junk_files(files);
    std::vector<std::string> order;
    for (const auto& file : files) order.push_back(file.path);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b", "\xe4\xb8\xad"}));
}

TEST(ScanRequestDecoder, AcceptsAnObjectOrAOneElementArray)
{
    struct Case {
        std::string_view text;
        // No value means that no categories were named, which differs from an empty list: null and
        // a missing key give the first, an empty array under the key the second.
        std::optional<std::vector<std::string>> categories;
        bool ok;
    };
    // As an array the request is its fields by position, so it needs exactly one element; none and
    // two are refused. An unknown key such as "other" is ignored.
    const Case cases[] = {
        {R"({"categories":["回收站"]})", std::vector<std::string>{"回收站"}, true},
        {R"({"categories":null})", std::nullopt, true},
        {R"({})", std::nullopt, true},
        {R"({"categories":[],"other":1})", std::vector<std::string>{}, true},
        {R"([["a","b"]])", std::vector<std::string>{"a", "b"}, true},
        {R"([null])", std::nullopt, true},
        {R"([])", std::nullopt, false},
        {R"([[],[]])", std::nullopt, false},
        {R"({"categories":[1]})", std::nullopt, false},
        {R"({"categories":"回收站"})", std::nullopt, false},
        {R"(42)", std::nullopt, false},
        {R"("x")", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_scan_request(*json_reader::parse(c.text));
        ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error());
        if (c.ok) { EXPECT_EQ(decoded->categories, c.categories); }
    }
    EXPECT_EQ(decode_scan_request(json(42)).error(), "invalid type: integer `42`, expected struct ScanRequest");
}

TEST(NamePatterns, MatchLowerCasedWithStarAsTheOnlyWildcard)
{
    struct Case {
        std::string_view name;
        std::string_view pattern;
        bool matches;
    };
    // A pattern has to cover the whole name. In "ab*ba" the parts around the star may not share
    // characters, so the name "ab" is too short, and in "a.log.log" the star has to take "a.log"
    // instead of stopping at the first ".log".
    const Case cases[] = {
        {"thumbcache_96.db", "thumbcache_*.db", true},
        {"THUMBCACHE_IDX.DB", "thumbcache_*.db", true},
        {"thumbcache_96.db-wal", "thumbcache_*.db", false},
        {"a.log", "*.log", true},
        {"a.log.1", "*.log", false},
        {"a.log.log", "*.log", true},
        {"memory.dmp", "MEMORY.DMP", true},
        {"MEMORY.DMP", "MEMORY.DMP", true},
        {"memory.dmp.bak", "MEMORY.DMP", false},
        {"xmemory.dmp", "MEMORY.DMP", false},
        {"anything", "*", true},
        {"anything", "**", true},
        {"anything", "", true},
        {"", "*.log", false},
        {"a?b", "a?b", true},      // '?' is an ordinary character
        {"axb", "a?b", false},
        {"ÄBC.LOG", "äbc.*", true},  // full Unicode lower-casing on both sides
        {"ab", "ab*ba", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + std::string(c.pattern));
        EXPECT_EQ(matches_name_pattern(c.name, c.pattern), c.matches);
    }
}

TEST(PathTemplates, ListTheTablesTemplatesInOrder)
{
    EXPECT_EQ(category_scan_paths(CleanupCategory::BrowserCache).size(), 27u);
    EXPECT_EQ(category_scan_paths(CleanupCategory::ThirdPartyAppCache).size(), 11u);
    auto temp = category_scan_paths(CleanupCategory::WindowsTemp);
    ASSERT_EQ(temp.size(), 3u);
    EXPECT_EQ(temp[0].source, "TEMP");
    EXPECT_EQ(temp[2].subpath, "Temp");
    EXPECT_EQ(category_glob_patterns(CleanupCategory::LogFiles),
              (std::vector<std::string_view>{"*.log", "*.etl", "*.evtx"}));
    EXPECT_EQ(category_glob_patterns(CleanupCategory::AppCache), (std::vector<std::string_view>{"*"}));
}

TEST(PathTemplates, RecycleBinHasOneTemplatePerExistingDriveRoot)
{
    SKIP_ON_WINDOWS("drives are found by probing their roots, and the test run links more drives than this test names");
    FixtureMachine m;
    // E is added before D, yet the templates come back in letter order. C is in the expected list
    // without being added here, as the fixture machine brings it along.
    m.drive('E').drive('D');
    m.install();
    std::vector<std::string> sources;
    for (const auto& t : category_scan_paths(CleanupCategory::RecycleBin)) sources.push_back(t.source);
    EXPECT_EQ(sources, (std::vector<std::string>{"C:\\$Recycle.Bin", "D:\\$Recycle.Bin", "E:\\$Recycle.Bin"}));
}

TEST(PathTemplates, WildcardComponentsMatchNamesCaseSensitively)
{
    FixtureMachine m;
    m.install();
    const std::string data = "C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\";
    // The star stands for part of one folder name, and case counts: "profile 3" and "Default" both
    // fall out of "Profile *". File name patterns, by contrast, are compared in lower case.
    for (auto profile : {"Profile 1", "Profile 2", "profile 3", "Default"}) m.make_folder(data + profile + "\\Cache");

    ScanPathTemplate profiles{ScanPathTemplate::Kind::EnvGlob, "LOCALAPPDATA",
                              "Google\\Chrome\\User Data\\Profile *\\Cache"};
    EXPECT_EQ(expand_scan_paths(profiles),
              (std::vector<std::string>{data + "Profile 1\\Cache", data + "Profile 2\\Cache"}));

    // Without a star the template is its one path, when it exists.
    ScanPathTemplate plain{ScanPathTemplate::Kind::EnvGlob, "LOCALAPPDATA", "Google\\Chrome\\User Data\\Default\\Cache"};
    EXPECT_EQ(expand_scan_paths(plain).size(), 1u);
    ScanPathTemplate missing{ScanPathTemplate::Kind::EnvGlob, "LOCALAPPDATA", "Vivaldi\\User Data\\Default\\Cache"};
    EXPECT_TRUE(expand_scan_paths(missing).empty());

    // Logging starts before the expansion that must report the missing variable; that case gives
    // an empty list and a debug record.
    ScannerDebugLogs logs;
    auto& capture = logs.capture;
    ScanPathTemplate unset{ScanPathTemplate::Kind::EnvGlob, "NO_SUCH_VARIABLE", "x\\*"};
    EXPECT_TRUE(expand_scan_paths(unset).empty());
    EXPECT_TRUE(capture.contains("环境变量不存在，跳过 Glob 展开: NO_SUCH_VARIABLE"));
}

TEST(PathTemplates, BareSystemDriveRootsTheExplorerGlobAtTheDriveRoot)
{
    FixtureMachine m;
    m.install();
    // tester and other have the Explorer folder and third stops at AppData, so the glob must look
    // into each user's folder and drop the one where the rest of the path is missing.
    m.make_folder("C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\Explorer");
    m.make_folder("C:\\Users\\other\\AppData\\Local\\Microsoft\\Windows\\Explorer");
    m.make_folder("C:\\Users\\third\\AppData");
    auto paths = category_scan_paths(CleanupCategory::ThumbnailCache);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(expand_scan_paths(paths[1]),
              (std::vector<std::string>{"C:\\Users\\other\\AppData\\Local\\Microsoft\\Windows\\Explorer",
                                        "C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\Explorer"}));
}

TEST(PathTemplates, SystemDriveIsTheMachinesWindowsDriveWhateverTheVariablesSay)
{
    struct Case {
        std::optional<std::string> windows;  // the machine's Windows folder
        std::string root;
    };
    const Case cases[] = {
        {std::nullopt, "C:\\"},
        {"D:\\Windows", "D:\\"},
        {"C:\\Windows", "C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        FixtureMachine m;
        m.drive('D').drive('E');
        if (c.windows) m.known_folder("Windows", *c.windows);
        m.env("SYSTEMDRIVE", "E:").env("SYSTEMROOT", "E:\\Windows");
        m.install();
        // Windows.old exists on all three drives, so the result depends on which drive is chosen
        // and not on where the folder happens to be.
        for (auto drive : {"C:", "D:", "E:"}) m.make_folder(std::string(drive) + "\\Windows.old");
        auto old = category_scan_paths(CleanupCategory::OldWindowsInstallation);
        EXPECT_EQ(resolve_scan_path(old[0]), c.root + "Windows.old");
        EXPECT_EQ(resolve_scan_path(old[1]), std::nullopt);  // $Windows.~BT is absent
    }
}
