// The safety tables and the forms of a path they judge.
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

// The rule reported is the first that applies, so the rows pin the order of the checks as well as
// the verdicts. This table judges the text as given: a protected prefix needs no separator after
// it, which is why C:\Windows.old falls under it.
TEST(BasicRules, RefuseInTableOrder)
{
    struct Case { std::string_view path; std::optional<BasicRule> rule; };
    // The two D3D_Cache rows show how far the exemption goes. It lifts the prefix rule only, so
    // x.bin passes while x.dll is still stopped by the later system file rule. On D: the prefix
    // does not apply, and notes.txt is no system file, so that row passes.
    const Case cases[] = {
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", BasicRule::ProtectedPrefix},
        {"C:\\Windows\\bootstat.dat", BasicRule::ProtectedPrefix},  // no separator boundary
        {"C:\\Recovery.txt", BasicRule::ProtectedPrefix},
        {"C:\\Windows\\System32\\D3D_Cache\\x.bin", std::nullopt},  // exempt
        {"C:\\Windows\\System32\\D3D_Cache\\x.dll", BasicRule::WindowsSystemFile},
        {"D:\\Windows\\System32\\notes.txt", std::nullopt},
        {"D:\\Backup\\NTUSER.DAT", BasicRule::CriticalFileName},
        {"D:\\Backup\\ntuser.dat.bak", std::nullopt},
        {"C:\\", BasicRule::DriveRoot},
        {"C:", std::nullopt},
        {"C:\\Users\\Bob\\Desktop", BasicRule::UserKeyFolder},
        {"C:\\Users\\Bob\\Desktop\\", std::nullopt},
        {"C:\\Users\\Bob\\Desktop\\a.txt", std::nullopt},
        {"C:\\Windows.old\\x", BasicRule::ProtectedPrefix},
        {"E:\\Games\\WINDOWS\\x.EXE", BasicRule::WindowsSystemFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto hit = basic_rule_hit(c.path);
        // Has to come before the comparison: c.rule is dereferenced only once both sides are known
        // to hold a value.
        ASSERT_EQ(hit.has_value(), c.rule.has_value());
        if (hit) { EXPECT_EQ(hit->rule, *c.rule); }
    }
}

TEST(BasicRules, RefusalRecordNamesTheFoldedTextOrTheFileName)
{
    EXPECT_EQ(basic_rule_message(*basic_rule_hit("C:\\Windows\\System32\\drivers\\etc\\HOSTS")),
              "安全拦截: 尝试删除受保护路径 c:\\windows\\system32\\drivers\\etc\\hosts");
    // The message of a refusal by file name carries the lower-cased name without its folder,
    // whereas a prefix refusal above quotes the whole folded path.
    EXPECT_EQ(basic_rule_message(*basic_rule_hit("D:\\x\\Hal.DLL")), "安全拦截: 尝试删除系统关键文件 hal.dll");
}

TEST(EnhancedRules, PrefixUnlessExemptAndCriticalNames)
{
    EXPECT_TRUE(enhanced_rule_hit("C:\\Windows\\System32\\x.txt"));
    // The basic rules refuse this same path. Here the exemption settles it, as only prefixes and
    // critical names are looked at.
    EXPECT_FALSE(enhanced_rule_hit("C:\\Windows\\System32\\D3D_Cache\\x.dll"));  // no system-file rule here
    EXPECT_TRUE(enhanced_rule_hit("E:\\any\\NTUSER.DAT"));
    EXPECT_FALSE(enhanced_rule_hit("C:\\Users\\tester\\AppData\\Local\\Temp\\a.tmp"));
}

TEST(ExemptSystemCache, FollowsAColonAndEndsAtASeparator)
{
    EXPECT_TRUE(is_exempt_system_cache_path("x:\\windows\\system32\\d3d_cache\\a"));
    EXPECT_TRUE(is_exempt_system_cache_path("\\\\?\\C:\\Windows\\System32\\D3D_Cache"));
    EXPECT_TRUE(is_exempt_system_cache_path("C:/ProgramData/Microsoft/Windows/WER/ReportQueue/r1"));
    EXPECT_FALSE(is_exempt_system_cache_path("C:\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueueX"));
    // The character before "\windows" is "x" and not a colon, so the folder is not the one at the
    // top of the drive.
    EXPECT_FALSE(is_exempt_system_cache_path("C:\\x\\windows\\system32\\d3d_cache"));  // not after the drive
    EXPECT_FALSE(is_exempt_system_cache_path(""));
}

TEST(CleanupScope, FragmentsAndExtensions)
{
    EXPECT_TRUE(is_in_cleanup_scope("D:\\x\\trace.ETL"));
    // In scope through its Temp folder, since .txt alone is not enough, as D:\x\a.txt shows. The
    // .etl and .temp files are in scope by extension, wherever they are and in any case.
    EXPECT_TRUE(is_in_cleanup_scope("E:\\Temp\\a.txt"));
    EXPECT_TRUE(is_in_cleanup_scope("D:\\x\\a.temp"));
    EXPECT_FALSE(is_in_cleanup_scope("D:\\x\\a.txt"));
    EXPECT_FALSE(is_in_cleanup_scope("D:\\x\\.old-notes"));  // a leading dot is no extension
}

TEST(LeftoverRules, AnchoredAndFolderNameEntries)
{
    // The hit is the entry as the table spells it, not the request; a refusal message can
    // therefore name the protected folder.
    EXPECT_EQ(leftover_protected_hit("C:\\Windows\\Temp\\x"), "C:\\Windows");
    EXPECT_EQ(leftover_protected_hit("c:\\windows"), "C:\\Windows");
    // Anchored entries end at a component here, unlike the prefixes of the basic rules, which do
    // refuse C:\Windows.old\x.
    EXPECT_EQ(leftover_protected_hit("C:\\Windows.old\\x"), std::nullopt);
    // An entry without a drive matches a whole folder name at any depth, and covers what lies
    // below that folder.
    EXPECT_EQ(leftover_protected_hit("D:\\Games\\Desktop\\save"), "Desktop");
    EXPECT_EQ(leftover_protected_hit("D:\\Games\\my documents"), std::nullopt);
    EXPECT_TRUE(is_leftover_user_root("C:\\Users\\Bob"));
    EXPECT_FALSE(is_leftover_user_root("C:\\Users\\Bob\\AppData"));
    // Profile roots are recognised on C: only, and only directly below Users.
    EXPECT_FALSE(is_leftover_user_root("D:\\Users\\Bob"));
    EXPECT_TRUE(is_leftover_drive_root("C:\\"));
}

TEST(ExecutableScan, StopsAtTenAndAtDepthFive)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    // 25 files against a limit of ten: the scan stops early, so its size tells "at least ten" and
    // is no total.
    for (int i = 0; i < 25; ++i) m.write_file(fmt::format("D:\\App\\bin\\m{:02}.dll", i), "x");
    m.write_file("D:\\Deep\\1\\2\\3\\4\\5\\six.exe", "x");
    // Counting from D:\Deep, this file is the fifth level (1, 2, 3, 4, five.exe) and is still
    // found. The file six.exe is on the sixth and is not.
    m.write_file("D:\\Deep\\1\\2\\3\\4\\five.exe", "x");
    m.write_file("D:\\Deep\\readme.txt", "x");
    EXPECT_EQ(scan_executables("D:\\App").size(), 10u);
    EXPECT_EQ(scan_executables("D:\\Deep"), std::vector<std::string>{"D:\\Deep\\1\\2\\3\\4\\five.exe"});
}

TEST(NormaliseRulePath, OneSpellingPerPlace)
{
    struct Case { std::string_view in; std::optional<std::string_view> out; };
    // Only full drive paths have a form. Relative paths, shares, devices, "." and ".." components
    // and stream names give nothing, so a caller has to handle the empty result. A root keeps its
    // backslash, because "C:" alone means the current folder of that drive. Letters keep their
    // case.
    const Case cases[] = {
        {"\\\\?\\C:\\Windows\\", "C:\\Windows"},
        {"\\\\.\\C:\\Windows", "C:\\Windows"},
        {"c:/windows//system32///", "c:\\windows\\system32"},
        {"C:\\", "C:\\"},
        {"\\\\?\\C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:", std::nullopt},
        {"C:Windows", std::nullopt},
        {"Windows\\System32", std::nullopt},
        {"\\Windows", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"\\\\?\\UNC\\server\\share\\x", std::nullopt},
        {"\\\\.\\PhysicalDrive0", std::nullopt},
        {"C:\\Temp\\..\\Windows", std::nullopt},
        {"C:\\.\\Windows", std::nullopt},
        {"C:\\Temp\\a.txt:stream", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto out = normalise_rule_path(c.in);
        ASSERT_EQ(out.has_value(), c.out.has_value()) << out.value_or("");
        if (out) { EXPECT_EQ(*out, *c.out); }
    }
}

TEST(RuleForms, ResolvesTheParentThroughLinksAndKeepsALinkItself)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.install();
    // The link sits in a folder that may be cleaned and leads to one that may not, so the two
    // forms of a path through it differ.
    m.make_link("C:\\Users\\tester\\AppData\\Local\\Temp\\sys", "C:\\Windows\\System32");
    m.write_file("C:\\Windows\\System32\\kernel.txt", "x");

    auto through = rule_forms("C:\\Users\\tester\\AppData\\Local\\Temp\\sys\\kernel.txt");
    ASSERT_TRUE(through);
    // The link is a parent of the requested file and is followed, which lets the rules judge the
    // file where it really is.
    EXPECT_EQ(through->resolved, "C:\\Windows\\System32\\kernel.txt");

    auto link = rule_forms("c:/users/tester/appdata/local/temp/sys");
    ASSERT_TRUE(link);
    // This form changes only the separators and keeps the request's own case; the resolved one
    // takes the names from the file system.
    EXPECT_EQ(link->normalised, "c:\\users\\tester\\appdata\\local\\temp\\sys");
    EXPECT_EQ(link->resolved, "C:\\Users\\tester\\AppData\\Local\\Temp\\sys");  // names as stored, link kept
}

TEST(ProtectedPlaces, RootsProfilesKeyFoldersAndWhatContainsThem)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    // Built after install(), so that the places are read from the fixture's machine.
    auto places = ProtectedPlaces::for_this_machine();
    using Kind = ContainedPlace::Kind;
    struct Case { std::string_view path; std::optional<Kind> kind; };
    // A place guards itself and the folders that hold it, not what is below: C:\Windows is a hit
    // and C:\Windows\Temp is not. The rows for "someone" show that a profile is judged by its
    // position, with no folder made for it here.
    const Case cases[] = {
        {"D:\\", Kind::DriveRoot},
        {"C:\\Users", Kind::Place},
        {"C:\\Users\\tester", Kind::ProfileRoot},
        {"C:\\Users\\someone", Kind::ProfileRoot},
        {"C:\\Users\\someone\\AppData", Kind::Place},
        {"C:\\Users\\someone\\AppData\\LocalLow", Kind::Place},
        {"C:\\Users\\tester\\Pictures", Kind::Place},
        {"C:\\Users\\tester\\AppData\\Local\\Temp", std::nullopt},
        {"C:\\Users\\tester\\Documents\\old", std::nullopt},
        {"C:\\Windows", Kind::Place},
        {"C:\\ProgramData", Kind::Place},
        {"C:\\ProgramData\\Microsoft", Kind::Place},
        {"C:\\ProgramData\\Vendor", std::nullopt},
        {"C:\\Windows\\Temp", std::nullopt},
        {"D:\\Games", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // contained_in takes the normalised form. The result is dereferenced unchecked, so each
        // path added to the table must be a full drive path that normalise_rule_path accepts.
        auto hit = places.contained_in(*normalise_rule_path(c.path));
        ASSERT_EQ(hit.has_value(), c.kind.has_value());
        if (hit) { EXPECT_EQ(hit->kind, *c.kind); }
    }
}

}  // namespace
}  // namespace tolvaskern::cleaner
