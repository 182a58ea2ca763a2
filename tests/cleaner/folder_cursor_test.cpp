// Resolving each folder once for a run of deletions: what a folder's handle yields must be what
// the per-path way yields, and a folder's verdict must never carry over to a path reached
// another way.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/rule_paths.h"
#include "cleaner/safety_constants.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

// The cursor against the per-path way, over plain spellings and (when `links` is on) over names
// reached through links.
void check_forms_match_the_per_path_way(bool links)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Work\\a.txt", "a");
    m.write_file("C:\\Windows\\System32\\keep.txt", "k");
    if (links) {
        m.make_link("D:\\Work\\via", "C:\\Windows\\System32");
        m.make_link("D:\\Work\\a-link", "D:\\Work\\a.txt");
    }

    FolderCursor cursor;
    std::vector<std::string> same = {
        "D:\\Work\\a.txt", "D:/Work//a.txt", "\\\\?\\D:\\Work\\a.txt",
        "D:\\Work\\via", "D:\\Work\\a-link", "C:\\Windows\\System32\\keep.txt", "D:\\Work\\a.txt",
    };
    if (!links) same.erase(same.begin() + 3, same.begin() + 5);
    for (const auto& path : same) {
        auto entry = cursor.find(path);
        auto forms = rule_forms(path);
        ASSERT_TRUE(entry && forms) << path;
        EXPECT_EQ(entry->forms.normalised, forms->normalised) << path;
        EXPECT_EQ(entry->forms.resolved, forms->resolved) << path;
    }
    // A folder reached through a link is never opened: the guarded full way refuses the path.
    if (links) { EXPECT_FALSE(cursor.find("D:\\Work\\via\\keep.txt")); }

    // The per-path way decides these: a folder, another spelling, a missing name, malformed text.
    for (const char* path : {"D:\\Work", "D:\\work\\A.TXT", "D:\\Work\\gone.txt", "Work\\a.txt", "D:\\", "D:\\Work\\a?.txt"})
        EXPECT_FALSE(cursor.find(path)) << path;
}

TEST(FolderCursor, FindsTheFormsThePerPathWayFinds)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    check_forms_match_the_per_path_way(true);
}

TEST(FolderCursor, FindsTheFormsThePerPathWayFindsForPlainNames)
{
    check_forms_match_the_per_path_way(false);
}

// Files of one folder around one reached through a link in it (unless `through_link` is off),
// and the same folder text on two drives, one of them protected.
void check_verdicts_are_not_reused(bool through_link)
{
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
    std::vector<std::string> paths = {
        "D:\\Work\\a.txt", "D:\\Work\\via\\keep.txt", "D:\\Work\\b.txt",
        "D:\\Windows\\System32\\x.txt", "C:\\Windows\\System32\\x.txt", "D:\\Windows\\System32\\y.txt",
    };
    std::vector<std::string> refused = {"D:\\Work\\via\\keep.txt", "C:\\Windows\\System32\\x.txt"};
    if (through_link) {
        m.make_link("D:\\Work\\via", "C:\\Windows\\System32");
    } else {
        paths.erase(paths.begin() + 1);
        refused.erase(refused.begin());
    }
    auto check_kept = [&] {
        EXPECT_TRUE(m.exists("C:\\Windows\\System32\\keep.txt"));
        EXPECT_TRUE(m.exists("C:\\Windows\\System32\\x.txt"));
        for (const char* gone : {"D:\\Work\\a.txt", "D:\\Work\\b.txt", "D:\\Windows\\System32\\x.txt", "D:\\Windows\\System32\\y.txt"})
            EXPECT_FALSE(m.exists(gone)) << gone;
    };

    auto basic = safe_delete_paths(paths);
    EXPECT_EQ(basic.success_count, 4u);
    ASSERT_EQ(basic.failed_files.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(basic.failed_files[i].path, refused[i]);
        EXPECT_EQ(basic.failed_files[i].reason, "系统保护路径，禁止删除");
    }
    check_kept();

    build();
    EnhancedDeleteEngine engine;
    auto enhanced = enhanced_delete(engine, paths);
    EXPECT_EQ(enhanced.success_count, 4u);
    ASSERT_EQ(enhanced.file_results.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (std::ranges::find(refused, paths[i]) == refused.end()) continue;
        EXPECT_FALSE(enhanced.file_results[i].success) << paths[i];
        EXPECT_EQ(enhanced.file_results[i].failure_reason, DeleteFailureReason::of(DeleteFailureReason::Kind::SystemProtected));
    }
    check_kept();
}

TEST(FolderCursor, VerdictIsNotReusedAcrossALinkOnTheWayOrAnotherDrive)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    check_verdicts_are_not_reused(true);
}

TEST(FolderCursor, VerdictIsNotReusedOnAnotherDrive)
{
    check_verdicts_are_not_reused(false);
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
