// The quick scan and the clean after it, whatever the user's variables say: only real temporary
// and cache folders are listed, and so only their files can go.
#include "cleaner/enhanced_delete.h"
#include "data_dir/data_dir.h"
#include "scanner/junk/scan_engine.h"
#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::test_support::FixtureMachine;

namespace {

const std::string kUserTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";

// Files a user keeps, and files in the places that are truly temporary.
const std::vector<std::string> kPrecious = {
    "C:\\Users\\other\\Documents\\thesis\\ch1.docx",
    "C:\\Users\\other\\Documents\\tax-2025.pdf",
    "C:\\Users\\other\\Documents\\photos\\2019\\img.jpg",
    "C:\\Users\\tester\\Documents\\precious.txt",
    "C:\\Users\\tester\\.ssh\\id_ed25519",
    "C:\\Users\\tester\\Desktop\\todo.txt",
    "C:\\ProgramData\\Vendor\\licence.dat",
};
// Which of these three goes depends on the case: the user's junk while TEMP or TMP still names its
// folder, the one on D: when the variables point there without elevation, and the Windows one in
// every case.
const std::string kUserJunk = kUserTemp + "\\setup-1.tmp";
const std::string kWindowsJunk = "C:\\Windows\\Temp\\cab_1.tmp";
const std::string kDriveJunk = "D:\\Temp\\build.tmp";

void lay_out(const FixtureMachine& m)
{
    for (const auto& file : kPrecious) m.write_file(file, "keep");
    for (const auto& file : {kUserJunk, kWindowsJunk, kDriveJunk}) m.write_file(file, "junk");
}

// A scanned path without the "\\?\" the walk gives it, spelled as stored.
std::string plain(std::string path) { return path.starts_with("\\\\?\\") ? path.substr(4) : path; }

std::vector<std::string> listed(const JunkScanResult& result)
{
    std::vector<std::string> out;
    for (const auto& category : result.categories)
        for (const auto& file : category.files) out.push_back(plain(file.path));
    return out;
}

// What the page does: every listed file is sent to the enhanced deletion.
void clean_everything_listed(const JunkScanResult& result)
{
    // These keep the `\\?\` prefix, as the scan gave them; only comparisons use the plain form.
    // The deletion's result is dropped because the tests look for the files themselves.
    std::vector<std::string> paths;
    for (const auto& category : result.categories)
        for (const auto& file : category.files) paths.push_back(file.path);
    cleaner::EnhancedDeleteEngine engine;
    (void)cleaner::enhanced_delete(engine, std::move(paths));
}

bool contains(const std::vector<std::string>& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class UserVariables : public ::testing::Test {
protected:
    void SetUp() override { data_dir::reset_data_dir_for_tests(); }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }
};

}  // namespace

// Each case builds its own machine, scans the temporary folders, checks the list and the refusals,
// then deletes all that was listed and checks which files remain. A variable naming a wrong folder
// is refused with a reason, and the scan does not fall back to the profile's Temp in its place.
TEST_F(UserVariables, TempAndTmpAreCleanedOnlyWhereTheyNameATemporaryFolder)
{
    // One entry per refused folder, not per variable: TEMP and TMP naming the same place share it,
    // and `path` keeps the first spelling as it was given.
    struct Refused {
        std::vector<std::string> variables;
        std::string path;
        std::string reason;
    };
    struct Case {
        std::string_view name;
        bool elevated;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> cleaned;  // every other laid-out file stays
        std::vector<Refused> refused;
    };
    const std::string other_documents = "C:\\Users\\other\\Documents";
    const std::vector<Case> cases = {
        // The plain tasks.
        {"default", false, {}, {kUserJunk, kWindowsJunk}, {}},
        {"default elevated", true, {}, {kUserJunk, kWindowsJunk}, {}},
        {"D:\\Temp", false, {{"TEMP", "D:\\Temp"}, {"TMP", "D:\\Temp"}}, {kDriveJunk, kWindowsJunk}, {}},
        // Another account's documents, however spelled, elevated or not.
        {"other's Documents", false, {{"TEMP", other_documents}, {"TMP", other_documents}}, {kWindowsJunk},
         {{{"TEMP", "TMP"}, other_documents, "other_account"}}},
        {"other's Documents elevated", true, {{"TEMP", other_documents}, {"TMP", "c:\\users\\OTHER\\documents\\"}},
         {kWindowsJunk}, {{{"TEMP", "TMP"}, other_documents, "other_account"}}},
        {"TMP alone, verbatim", true, {{"TMP", "\\\\?\\" + other_documents}}, {kUserJunk, kWindowsJunk},
         {{{"TMP"}, "\\\\?\\" + other_documents, "other_account"}}},
        // The whole drive and the whole profile.
        {"C:\\", false, {{"TEMP", "C:\\"}, {"TMP", "C:\\"}}, {kWindowsJunk}, {{{"TEMP", "TMP"}, "C:\\", "drive_root"}}},
        {"C:\\ elevated", true, {{"TEMP", "C:\\"}}, {kUserJunk, kWindowsJunk}, {{{"TEMP"}, "C:\\", "drive_root"}}},
        {"profile root", false, {{"TEMP", "C:\\Users\\tester"}, {"TMP", "C:\\Users\\tester"}}, {kWindowsJunk},
         {{{"TEMP", "TMP"}, "C:\\Users\\tester", "profile_root"}}},
        // Elevated, the user's folders count only inside the user's own profile.
        {"D:\\Temp elevated", true, {{"TEMP", "D:\\Temp"}, {"TMP", "D:\\Temp"}}, {kWindowsJunk},
         {{{"TEMP", "TMP"}, "D:\\Temp", "outside_profile"}}},
        {"ProgramData elevated", true, {{"TEMP", "C:\\ProgramData\\Vendor"}}, {kUserJunk, kWindowsJunk},
         {{{"TEMP"}, "C:\\ProgramData\\Vendor", "outside_profile"}}},
    };
    const std::vector<std::string> all = [] {
        auto files = kPrecious;
        files.insert(files.end(), {kUserJunk, kWindowsJunk, kDriveJunk});
        return files;
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureMachine m;
        m.drive('D').elevated(c.elevated);
        for (const auto& [name, value] : c.env) m.env(name, value);
        m.install();
        lay_out(m);

        // The refusal checked below passes the warn level, so debug records are not needed. The
        // filter is cleared right after the scan, while the capture keeps its records for the
        // later checks.
        log::set_filter("tolvaskern_lib::scanner=warn");
        log::Capture capture;
        const auto result = scan_categories_parallel({{CleanupCategory::WindowsTemp}, 10});
        log::set_filter("");
        auto found = listed(result);
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected;
        // The expected names take the disk's spelling, as the scan's do, and both lists are sorted
        // because the scan has an order of its own.
        for (const auto& file : c.cleaned) expected.push_back(test_support::stored_spelling(file));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);

        // The sizes must match before the loop indexes the result; a case without refusals expects
        // none to be reported.
        ASSERT_EQ(result.refused_temp_folders.size(), c.refused.size());
        for (std::size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(result.refused_temp_folders[i].variables, c.refused[i].variables);
            EXPECT_EQ(result.refused_temp_folders[i].path, c.refused[i].path);
            EXPECT_EQ(result.refused_temp_folders[i].reason, c.refused[i].reason);
            EXPECT_TRUE(capture.contains("不作为临时文件夹扫描"));
        }

        clean_everything_listed(result);
        // Checks both directions over all ten files: the listed junk is gone and the rest is still
        // there. With TEMP and TMP on `D:\Temp`, for example, the junk in the user's own Temp must
        // survive.
        for (const auto& file : all) EXPECT_EQ(m.exists(file), !contains(c.cleaned, file)) << file;
    }
}

// Points a variable at a foreign folder and plants files below it in places laid out like
// temporary and cache folders. None may be listed or deleted, while the junk in the real Windows
// folder must go in the same run.
TEST_F(UserVariables, MachineFoldersAndCachesComeFromTheMachineAndTheUsersOwnProfile)
{
    struct Case {
        std::string_view name;
        bool elevated;
        std::pair<std::string, std::string> variable;
        std::vector<std::string> planted;  // found below the variable's folder, never listed
    };
    const std::string other_local = "C:\\Users\\other\\AppData\\Local";
    const std::string other_roaming = "C:\\Users\\other\\AppData\\Roaming";
    // Lying in the user's own profile is not enough: LOCALAPPDATA pointed at the user's Documents
    // has to be ignored as well. Elevation does not decide here, as LOCALAPPDATA in another
    // profile is ignored with and without it.
    const std::vector<Case> cases = {
        {"SYSTEMROOT", true, {"SYSTEMROOT", "C:\\Users\\other\\Documents"},
         {"C:\\Users\\other\\Documents\\Temp\\draft.docx", "C:\\Users\\other\\Documents\\Prefetch\\a.pf",
          "C:\\Users\\other\\Documents\\Logs\\diary.log", "C:\\Users\\other\\Documents\\Minidump\\m.dmp"}},
        {"SystemRoot and windir unelevated", false, {"SystemRoot", "D:\\Data"},
         {"D:\\Data\\Temp\\notes.txt", "D:\\Data\\SoftwareDistribution\\Download\\keep.bin"}},
        {"PROGRAMDATA", true, {"PROGRAMDATA", "D:\\Data"},
         {"D:\\Data\\Microsoft\\Windows\\WER\\report.txt",
          "D:\\Data\\Microsoft\\Windows Defender\\Support\\keep.log"}},
        {"LOCALAPPDATA elevated", true, {"LOCALAPPDATA", other_local},
         {other_local + "\\Microsoft\\Windows\\INetCache\\page.html", other_local + "\\D3DSCache\\s.bin",
          other_local + "\\Google\\Chrome\\User Data\\Default\\Cache\\c.bin", other_local + "\\CrashDumps\\x.log"}},
        {"LOCALAPPDATA", false, {"LOCALAPPDATA", other_local},
         {other_local + "\\Microsoft\\Windows\\INetCache\\page.html", other_local + "\\NVIDIA\\DXCache\\s.bin"}},
        {"LOCALAPPDATA in Documents", false, {"LOCALAPPDATA", "C:\\Users\\tester\\Documents"},
         {"C:\\Users\\tester\\Documents\\Microsoft\\Windows\\INetCache\\page.html"}},
        {"APPDATA elevated", true, {"APPDATA", other_roaming},
         {other_roaming + "\\discord\\Cache\\d.bin", other_roaming + "\\Mozilla\\Firefox\\Profiles\\p\\cache2\\f.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureMachine m;
        m.drive('D').elevated(c.elevated).env(c.variable.first, c.variable.second);
        // Both names stand for the Windows folder, so this case moves them together; neither may
        // draw the scan to `D:\Data`.
        if (c.variable.first == "SystemRoot") m.env("windir", c.variable.second);
        m.install();
        for (const auto& file : c.planted) m.write_file(file, "keep");
        // Serves as a control: an empty scan would pass the checks on the planted files, but this
        // one has to be found and deleted.
        m.write_file(kWindowsJunk, "junk");

        ScanConfig config;
        // All categories run, so a planted file is caught whichever of them would have picked it
        // up.
        config.categories.assign(all_categories().begin(), all_categories().end());
        const auto result = scan_categories_parallel(config);
        const auto found = listed(result);
        // The planted path is turned into its stored spelling first, since a mere difference in
        // case would otherwise hide a listed file.
        for (const auto& file : c.planted) EXPECT_FALSE(contains(found, test_support::stored_spelling(file))) << file;
        EXPECT_TRUE(contains(found, test_support::stored_spelling(kWindowsJunk)));

        clean_everything_listed(result);
        for (const auto& file : c.planted) EXPECT_TRUE(m.exists(file)) << file;
        EXPECT_FALSE(m.exists(kWindowsJunk));
    }
}
