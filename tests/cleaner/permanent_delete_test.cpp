// The permanent delete of leftover folders and its safety check.
#include "cleaner/permanent_delete.h"
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/reboot_delete.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

// Each test gets its own FixtureMachine, while the data folder state sits behind free functions
// and outlives it. That state is therefore reset on both sides of a test, so that a folder found
// for one machine is never carried over to the next.
struct PermanentDelete : ::testing::Test {
    FixtureMachine m;

    void SetUp() override
    {
        // A portable copy keeps its data (and the whitelist) in D:\Apps\tolvaskern\data.
        m.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
        // Drive and exe path are set before install(). A test that changes the machine later, as
        // the held-file test does with elevated(true), calls install() again.
        m.install();
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
        // Done once the exe and the marker file exist, so that the next lookup of the data folder
        // starts from this machine.
        data_dir::reset_data_dir_for_tests();
    }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    // Writes the raw text instead of going through the add command, so a test can also store a
    // list that does not parse. An ASSERT that fails in here leaves only this helper, and the
    // calling test runs on.
    void write_whitelist(std::string_view content)
    {
        auto file = scanner::leftover_whitelist_path();
        ASSERT_TRUE(platform::create_folders(*platform::path_parent(file)));
        ASSERT_TRUE(platform::write_file(file, content));
    }

    PermanentDeleteResult run(const std::vector<std::string>& paths, bool allow_executables = false)
    {
        // The whitelist is loaded anew for every run, so a test can rewrite the file between two
        // calls. The result of the load goes to the engine as it is, and a failed load comes back
        // as a refusal of each path.
        PermanentDeleteEngine engine{scanner::load_leftover_whitelist(), true};
        return permanent_delete_paths(engine, paths, allow_executables);
    }
};

TEST_F(PermanentDelete, DeletesAFolderAndCountsItsFiles)
{
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Leftover\\a.txt", "123");
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Leftover\\sub\\b.txt", "4567");
    auto result = run({"C:\\Users\\tester\\AppData\\Local\\Leftover"});
    EXPECT_EQ(result.success_count, 1u);
    // 3 bytes in a.txt and 4 in sub\b.txt: the size and the file count both include subfolders.
    EXPECT_EQ(result.freed_size, 7u);
    // Compared as text, so the order of the keys, the explicit null and the bare string "Safe" are
    // pinned along with the values.
    EXPECT_EQ(to_json(result.details[0]).dump(),
              R"({"path":"C:\\Users\\tester\\AppData\\Local\\Leftover","success":true,"deleted_files":2,"freed_size":7,"failure_reason":null,"marked_for_reboot":false,"needs_manual_review":false,"safety_check":"Safe"})");
    EXPECT_FALSE(m.exists("C:\\Users\\tester\\AppData\\Local\\Leftover"));
}

TEST_F(PermanentDelete, ExecutablesGoToManualReviewUnlessAllowed)
{
    m.write_file("C:\\ProgramData\\Two\\a.exe", "x");
    m.write_file("C:\\ProgramData\\Two\\b.exe", "x");
    // Twelve files, two more than the scan lists, so that the cap of ten shows in the result
    // below.
    for (int i = 0; i < 12; ++i) m.write_file(fmt::format("C:\\ProgramData\\Many\\m{:02}.dll", i), "x");

    auto review = run({"C:\\ProgramData\\Two", "C:\\ProgramData\\Many"});
    EXPECT_EQ(review.manual_review_count, 2u);
    const auto& two = review.details[0];
    EXPECT_TRUE(two.needs_manual_review);
    auto files = std::get<leftover_safety::ContainsExecutables>(two.safety_check).files;
    ASSERT_EQ(files.size(), 2u);
    // The expected text is built from the files the check returned, so the test does not depend on
    // the order in which the folder is listed. With two files the message names both.
    EXPECT_EQ(two.failure_reason, fmt::format("包含可执行文件: {}, {}", files[0], files[1]));
    auto many = std::get<leftover_safety::ContainsExecutables>(review.details[1].safety_check).files;
    ASSERT_EQ(many.size(), 10u);
    // A long list is shortened to its first three names. The number in the text is that of the
    // files listed, 10, and not the 12 in the folder.
    EXPECT_EQ(review.details[1].failure_reason,
              fmt::format("包含 10 个可执行文件: {}, {}, {} 等", many[0], many[1], many[2]));
    EXPECT_TRUE(m.exists("C:\\ProgramData\\Two\\a.exe"));

    // The first run left both folders in place, so the same request can be repeated with
    // executables allowed.
    auto allowed = run({"C:\\ProgramData\\Two", "C:\\ProgramData\\Many"}, true);
    EXPECT_EQ(allowed.success_count, 2u);
    EXPECT_FALSE(m.exists("C:\\ProgramData\\Many"));
}

TEST_F(PermanentDelete, WhitelistedAndUnreadableWhitelist)
{
    m.write_file("D:\\Data\\Sub\\a.txt", "x");
    write_whitelist(R"({"version":1,"entries":[{"path":"d:/data/","addedAt":"2024-01-01T00:00:00+00:00"}]})");
    auto listed = run({"\\\\?\\D:\\DATA\\Sub"});
    EXPECT_EQ(listed.failed_count, 1u);
    EXPECT_EQ(listed.details[0].failure_reason, "系统保护路径: 路径受用户白名单保护: \\\\?\\D:\\DATA\\Sub");

    // This entry has no addedAt, which makes the whole list unreadable. The deletion then refuses
    // everything: D:\Other is under no listed folder and still gets the same refusal as
    // D:\Data\Sub.
    write_whitelist(R"({"version":1,"entries":[{"path":"D:\\Data"}]})");
    auto broken = run({"D:\\Data\\Sub", "D:\\Other"});
    EXPECT_EQ(broken.failed_count, 2u);
    EXPECT_TRUE(broken.details[1].failure_reason->starts_with("系统保护路径: 无法读取用户白名单，已拒绝删除: 解析卸载残留白名单失败 "))
        << *broken.details[1].failure_reason;
    EXPECT_TRUE(m.exists("D:\\Data\\Sub\\a.txt"));
}

TEST_F(PermanentDelete, RootsProfilesAndWhatHoldsThemAreRefused)
{
    struct Case { std::string path; std::string reason; };
    // The last three rows differ in how they are caught. Roaming is an anchored path, reported in
    // lower case; Desktop is a folder name that counts on any drive; and "D:\Games\..\.." is
    // refused because its real place cannot be confirmed, before any table is asked.
    const Case cases[] = {
        {"C:\\", "系统保护路径: 不允许删除驱动器根目录"},
        {"D:\\", "系统保护路径: 不允许删除驱动器根目录"},
        {"\\\\?\\D:\\", "系统保护路径: 不允许删除驱动器根目录"},
        {"C:\\Users\\tester", "系统保护路径: 不允许删除用户根目录"},
        {"C:\\Users\\tester\\", "系统保护路径: 不允许删除用户根目录"},
        {"C:\\Users", "系统保护路径: 路径包含受保护目录: c:\\users"},
        {"C:\\ProgramData", "系统保护路径: 路径包含受保护目录: c:\\programdata"},
        {"C:\\Users\\tester\\AppData\\Roaming", "系统保护路径: 路径包含受保护目录: c:\\users\\tester\\appdata\\roaming"},
        {"D:\\Games\\Desktop", "系统保护路径: 路径包含受保护目录: Desktop"},
        {"D:\\Games\\..\\..", "系统保护路径: 无法确认路径的真实位置，已拒绝删除: D:\\Games\\..\\.."},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path);
    // Executables are allowed here, so that a refusal can only come from the protected places and
    // not from the executable check.
    auto result = run(paths, true);
    EXPECT_EQ(result.failed_count, paths.size());
    // Details come back in the order of the request, which lets the index pair each reason with
    // its case.
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(result.details[i].failure_reason, cases[i].reason) << paths[i];
    EXPECT_TRUE(m.exists("C:\\Users\\tester\\AppData\\Roaming"));
}

TEST_F(PermanentDelete, MissingFolderFailsAndHeldFileIsScheduled)
{
    // Marks for the next start are kept under the LocalMachine hive, which takes elevation to
    // write. SetUp has already installed the machine, hence the second install().
    m.elevated(true);
    m.install();
    m.write_file("C:\\ProgramData\\Held\\in-use.dat", "x");
    m.write_file("C:\\ProgramData\\Held\\free.dat", "y");
    // Has to stay in scope until the last check: the lock is what keeps in-use.dat from being
    // deleted.
    auto lock = m.lock_file("C:\\ProgramData\\Held\\in-use.dat");
    auto result = run({"C:\\ProgramData\\Nothing", "C:\\ProgramData\\Held"});
    // Only the prefix is pinned; what follows it is left open and printed when the check fails.
    EXPECT_TRUE(result.details[0].failure_reason->starts_with("删除失败: ")) << *result.details[0].failure_reason;
    // The Windows fixture's folders are the test account's, whose unelevated programs could
    // re-point them: there the access list decides, and such a path is never marked.
    const bool markable = !platform::reboot_path_open_to_others("C:\\ProgramData\\Held\\in-use.dat");
    EXPECT_EQ(result.reboot_pending_count, markable ? 1u : 0u);
    EXPECT_EQ(result.details[1].marked_for_reboot, markable);
    if (markable) {
        EXPECT_EQ(result.details[1].failure_reason, "已标记为重启后删除");
        // Nothing counts as freed while the folder still waits for the restart, even though it
        // held two files of one byte each.
        EXPECT_EQ(result.freed_size, 0u);
    }
    EXPECT_TRUE(m.exists("C:\\ProgramData\\Held\\in-use.dat"));
}

// The paths of the machine's list of deletions for the next start, sorted.
std::vector<std::string> marked_for_next_start()
{
    std::vector<std::string> paths;
    // A missing key or value means that nothing was marked, so both give an empty list and not a
    // failure.
    auto key = platform::open_key(platform::Hive::LocalMachine, platform::kSessionManagerKey, platform::access::kKeyRead);
    if (!key) return paths;
    auto value = key->query_value(platform::kPendingFileRenameOperations);
    if (!value) return paths;
    const std::string text = platform::decode_utf16le(value->data.data(), value->data.size());
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        if (end > start) paths.push_back(text.substr(start, end - start));
    // Sorted so that the expected list does not depend on the order in which the marks were
    // written.
    std::ranges::sort(paths);
    return paths;
}

// What a failed removal leaves is marked as found through the guard's handles: each mark names
// an entry as stored (whatever the request's spelling), a link itself and nothing behind it.
TEST_F(PermanentDelete, MarksNameEntriesAsStoredAndNeverWhatALinkLeadsTo)
{
    SKIP_ON_WINDOWS("the marks would land in the real machine's registry, not the fixture's");
    m.elevated(true).fault("C:\\ProgramData\\Held", "delete", 32);  // fails before taking anything
    m.install();
    m.write_file("C:\\ProgramData\\Held\\Sub\\a.dat", "a");
    m.write_file("C:\\ProgramData\\Held\\b.dat", "b");
    m.write_file("D:\\Keep\\k.dat", "k");
    m.make_link("C:\\ProgramData\\Held\\Sub\\out", "D:\\Keep");
    auto result = run({"c:\\programdata\\HELD"}, true);
    // Counts requested folders and not marks: one folder is pending, though five entries are
    // marked below.
    EXPECT_EQ(result.reboot_pending_count, 1u);
    // The order is that of the bytes, so "Sub" comes before "b.dat". The link "out" is listed,
    // while D:\Keep and its k.dat are not.
    EXPECT_EQ(marked_for_next_start(), (std::vector<std::string>{
                                           "\\??\\C:\\ProgramData\\Held",
                                           "\\??\\C:\\ProgramData\\Held\\Sub",
                                           "\\??\\C:\\ProgramData\\Held\\Sub\\a.dat",
                                           "\\??\\C:\\ProgramData\\Held\\Sub\\out",
                                           "\\??\\C:\\ProgramData\\Held\\b.dat",
                                       }));
}

// The read-only clearing after a refused removal changes nothing outside the folder: a read-only
// file hard-linked into it keeps its attribute under its other name, its name in the folder
// removed without it where the system allows; where it does not, that name stays and the answer
// is no success.
TEST_F(PermanentDelete, AHardLinkedReadOnlyFileKeepsItsAttribute)
{
    const std::string vendor = "C:\\Users\\tester\\AppData\\Roaming\\Vendor";
    m.write_file("C:\\Data\\keep.db", "keep");
    m.make_read_only("C:\\Data\\keep.db");
    // Both names lead to one file, and the attribute belongs to the file. Clearing it through the
    // name in the vendor folder would also clear it for C:\Data\keep.db.
    m.make_hard_link(vendor + "\\keep.db", "C:\\Data\\keep.db");
    m.write_file(vendor + "\\app.db", "app");
    // This file has a single name, so its attribute can be cleared without touching anything
    // outside the folder. It has to be gone whichever way keep.db turns out.
    m.make_read_only(vendor + "\\app.db");
    auto result = run({vendor});
    auto attributes = platform::get_attributes("C:\\Data\\keep.db");
    ASSERT_TRUE(attributes);
    EXPECT_NE(*attributes & platform::file_attribute::kReadOnly, 0u);
    EXPECT_EQ(m.read_file("C:\\Data\\keep.db"), "keep");
    EXPECT_FALSE(m.exists(vendor + "\\app.db"));
    // Either outcome is accepted as long as the answer matches it: a name left behind must not be
    // reported as success, and a success must have taken the folder too.
    if (m.exists(vendor + "\\keep.db")) {
        EXPECT_FALSE(result.details[0].success);
    } else {
        EXPECT_TRUE(result.details[0].success) << to_json(result.details[0]);
        EXPECT_FALSE(m.exists(vendor));
    }
    // Off Windows there is no such choice: the fixture has to remove the whole folder.
    if (!test_support::windows_fixture()) {
        EXPECT_FALSE(m.exists(vendor));
    }
}

TEST(LeftoverSafety, SerialisesAsTaggedObjects)
{
    // Safe carries no data and becomes a plain string; the verdicts with fields become an object
    // whose single key is the verdict's name.
    EXPECT_EQ(to_json(LeftoverSafety{leftover_safety::Safe{}}), "Safe");
    EXPECT_EQ(to_json(LeftoverSafety{leftover_safety::InProtectedPath{"r"}}).dump(), R"({"InProtectedPath":{"reason":"r"}})");
    EXPECT_EQ(to_json(LeftoverSafety{leftover_safety::FoundInRegistry{"f", "v"}}).dump(),
              R"({"FoundInRegistry":{"matched_field":"f","matched_value":"v"}})");
    EXPECT_EQ(safety_reason_text(leftover_safety::FoundInRegistry{"f", "v"}), "注册表中存在匹配: f = v");
}

TEST(LeftoverWhitelist, MatchesTheFolderAndBelowOnly)
{
    // The stored path ends in two separators, which must not keep it from matching.
    std::vector<scanner::LeftoverWhitelistEntry> entries{{"D:\\Data\\\\", "t"}};
    EXPECT_TRUE(scanner::is_path_whitelisted(entries, "d:/data/"));
    EXPECT_TRUE(scanner::is_path_whitelisted(entries, "D:\\DATA\\Sub\\File"));
    EXPECT_TRUE(scanner::is_path_whitelisted(entries, "\\\\?\\D:\\Data"));
    // Shares the text "D:\Data" with the entry, but the next character is "b" and not a separator,
    // so it is a different folder.
    EXPECT_FALSE(scanner::is_path_whitelisted(entries, "D:\\Database"));
    // A drive root covers itself alone. If it matched like other folders, this one entry would
    // protect the whole drive.
    std::vector<scanner::LeftoverWhitelistEntry> root{{"D:\\", "t"}};
    EXPECT_TRUE(scanner::is_path_whitelisted(root, "D:\\"));
    EXPECT_FALSE(scanner::is_path_whitelisted(root, "D:\\Games"));
    // The long UNC prefix turns back into two backslashes and the trailing separator goes, so that
    // one share has one stored spelling.
    EXPECT_EQ(scanner::whitelist_storage_form("\\\\?\\UNC\\srv\\share\\x\\"), "\\\\srv\\share\\x");
}

}  // namespace
}  // namespace tolvaskern::cleaner
