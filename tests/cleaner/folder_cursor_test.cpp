// Resolving each folder once for a run of deletions: what a folder's handle yields must be what
// the per-path way yields, and a folder's verdict must never carry over to a path reached
// another way.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

TEST(FolderCursor, FindsTheFormsThePerPathWayFinds)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Work\\a.txt", "a");
    m.write_file("C:\\Windows\\System32\\keep.txt", "k");
    m.make_link("D:\\Work\\via", "C:\\Windows\\System32");
    m.make_link("D:\\Work\\a-link", "D:\\Work\\a.txt");

    FolderCursor cursor;
    const char* same[] = {
        "D:\\Work\\a.txt", "D:/Work//a.txt", "\\\\?\\D:\\Work\\a.txt", "D:\\Work\\via\\keep.txt",
        "D:\\Work\\via", "D:\\Work\\a-link", "C:\\Windows\\System32\\keep.txt", "D:\\Work\\a.txt",
    };
    for (const char* path : same) {
        auto entry = cursor.find(path);
        auto forms = rule_forms(path);
        ASSERT_TRUE(entry && forms) << path;
        EXPECT_EQ(entry->forms.normalised, forms->normalised) << path;
        EXPECT_EQ(entry->forms.resolved, forms->resolved) << path;
    }
    EXPECT_EQ(cursor.find("D:\\Work\\via\\keep.txt")->forms.resolved, "C:\\Windows\\System32\\keep.txt");

    // The per-path way decides these: a folder, another spelling, a missing name, malformed text.
    for (const char* path : {"D:\\Work", "D:\\work\\A.TXT", "D:\\Work\\gone.txt", "Work\\a.txt", "D:\\", "D:\\Work\\a?.txt"})
        EXPECT_FALSE(cursor.find(path)) << path;
}

TEST(FolderCursor, VerdictIsNotReusedAcrossALinkOnTheWayOrAnotherDrive)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.drive('D');
    m.install();
    auto build = [&] {
        m.write_file("D:\\Work\\a.txt", "a");
        m.write_file("D:\\Work\\b.txt", "b");
        m.write_file("C:\\Windows\\System32\\keep.txt", "k");
        m.write_file("D:\\Windows\\System32\\x.txt", "x");
        m.write_file("D:\\Windows\\System32\\y.txt", "y");
        m.write_file("C:\\Windows\\System32\\x.txt", "x");
    };
    build();
    m.make_link("D:\\Work\\via", "C:\\Windows\\System32");
    // Files of one folder around one reached through a link in it, and the same folder text on
    // two drives, one of them protected.
    const std::vector<std::string> paths = {
        "D:\\Work\\a.txt", "D:\\Work\\via\\keep.txt", "D:\\Work\\b.txt",
        "D:\\Windows\\System32\\x.txt", "C:\\Windows\\System32\\x.txt", "D:\\Windows\\System32\\y.txt",
    };
    auto check_kept = [&] {
        EXPECT_TRUE(m.exists("C:\\Windows\\System32\\keep.txt"));
        EXPECT_TRUE(m.exists("C:\\Windows\\System32\\x.txt"));
        for (const char* gone : {"D:\\Work\\a.txt", "D:\\Work\\b.txt", "D:\\Windows\\System32\\x.txt", "D:\\Windows\\System32\\y.txt"})
            EXPECT_FALSE(m.exists(gone)) << gone;
    };

    auto basic = safe_delete_paths(paths);
    EXPECT_EQ(basic.success_count, 4u);
    ASSERT_EQ(basic.failed_files.size(), 2u);
    EXPECT_EQ(basic.failed_files[0].path, "D:\\Work\\via\\keep.txt");
    EXPECT_EQ(basic.failed_files[1].path, "C:\\Windows\\System32\\x.txt");
    for (const auto& failure : basic.failed_files) EXPECT_EQ(failure.reason, "系统保护路径，禁止删除");
    check_kept();

    build();
    EnhancedDeleteEngine engine;
    auto enhanced = enhanced_delete(engine, paths);
    EXPECT_EQ(enhanced.success_count, 4u);
    ASSERT_EQ(enhanced.file_results.size(), paths.size());
    for (std::size_t i : {1u, 4u}) {
        EXPECT_FALSE(enhanced.file_results[i].success) << paths[i];
        EXPECT_EQ(enhanced.file_results[i].failure_reason, DeleteFailureReason::of(DeleteFailureReason::Kind::SystemProtected));
    }
    check_kept();
}


// A folder's verdict may only let an entry skip the full rules where the full rules would have
// refused nothing: every folder and name of the table, near each protected place and profile.
TEST(FolderRules, ClearOnlyWhatTheFullRulesClear)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    auto places = ProtectedPlaces::for_this_machine();
    const char* folders[] = {
        "C:\\", "C:\\Users", "C:\\Users\\tester", "C:\\Users\\tester\\AppData", "C:\\Users\\tester\\AppData\\Local",
        "C:\\Users\\tester\\AppData\\Local\\Temp", "C:\\Users\\tester\\AppData\\Local\\Temp\\a\\b",
        "C:\\Users\\other", "C:\\Users\\other\\AppData", "C:\\Users\\other\\AppData\\Local\\Temp",
        "C:\\Users\\tester\\Documents\\x", "C:\\Users\\Public", "C:\\Windows", "C:\\Windows\\Temp",
        "C:\\windows\\system32", "C:\\Windows\\System32\\drivers", "C:\\Program", "C:\\Program Files",
        "C:\\ProgramData", "C:\\ProgramData\\Microsoft", "C:\\ProgramData\\Microsoft\\Windows\\WER",
        "D:\\Windows\\Logs", "D:\\Data", "D:\\Users\\x\\AppData", "D:\\Caf\xc3\xa9",
    };
    const char* names[] = {
        "a.tmp", "A.TMP", "Desktop", "desktop", "Documents", "Downloads", "AppData", "Local", "LocalLow", "Roaming",
        "Pictures", "Music", "Videos", "ntuser.dat", "NTUSER.DAT", "hal.dll", "x.dll", "X.SYS", "x.", ".dll",
        "system32", "System32", "Files", "Files (x86)", "Program Files", "tester", "Default", "Public", "Temp",
        "Microsoft", "Windows", "desktop.ini", "\xc3\xa9.txt",
    };
    std::size_t cleared = 0;
    for (const char* folder : folders) {
        auto rules = FolderRules::of(places, folder);
        for (const char* name : names) {
            if (!rules || !rules->passes(name)) continue;
            ++cleared;
            std::string path = std::string(folder) + "\\" + name;
            SCOPED_TRACE(path);
            EXPECT_FALSE(basic_rule_hit(path));
            EXPECT_FALSE(enhanced_rule_hit(path));
            EXPECT_FALSE(places.contained_in(path));
        }
    }
    EXPECT_GT(cleared, 0u);
    // An ordinary temporary folder is settled by its text, and the names the rules know are not.
    auto temp = FolderRules::of(places, "C:\\Users\\tester\\AppData\\Local\\Temp\\a");
    ASSERT_TRUE(temp);
    EXPECT_TRUE(temp->passes("a.tmp"));
    EXPECT_FALSE(temp->passes("NTUSER.DAT"));
    EXPECT_FALSE(FolderRules::of(places, "C:\\Users\\tester"));
}

}  // namespace
}  // namespace tolvaskern::cleaner
