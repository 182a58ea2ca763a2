// The basic delete engine on a fixture machine.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "platform/fs.h"
#include "platform/reboot_delete.h"
#include "platform/registry.h"
#include "support/fixture_machine.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;

constexpr const char* kTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";

// Gives the raw record of renames due at the next start as searchable text. A missing key or value
// gives an empty string, so a test that looks for the absence of a name also holds on a machine
// where nothing was ever scheduled.
std::string pending_renames()
{
    auto key = platform::open_key(platform::Hive::LocalMachine, platform::kSessionManagerKey, platform::access::kKeyRead);
    if (!key) return {};
    auto value = key->query_value(platform::kPendingFileRenameOperations);
    if (!value) return {};
    std::string ascii;  // the names here are ASCII: keep the low byte of each UTF-16 unit
    // The value is UTF-16 in little-endian bytes, so the low byte of each unit is the one at the
    // even index. The bound i + 1 < size leaves out a lone last byte.
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) ascii.push_back(static_cast<char>(value->data[i]));
    return ascii;
}

TEST(SafeDeletePaths, EmptyRequestAnswersZeroes)
{
    FixtureMachine m;
    m.install();
    auto result = safe_delete_paths({});
    // The text is compared as a whole, which fixes the order of the fields and shows that the
    // empty lists and zeroes are written out.
    EXPECT_EQ(to_json(result).dump(),
              R"({"success_count":0,"failed_count":0,"reboot_pending_count":0,"freed_size":0,"reboot_pending_size":0,"needs_reboot":false,"failed_files":[]})");
}

TEST(SafeDeletePaths, ReadOnlyFileIsDeletedAfterClearingTheFlag)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Work\\ro.txt", "12345");
    m.make_read_only("D:\\Work\\ro.txt");
    auto result = safe_delete_paths({"D:\\Work\\ro.txt"});
    EXPECT_EQ(result.success_count, 1u);
    // The five bytes of the content: the size has to be measured before the file goes.
    EXPECT_EQ(result.freed_size, 5u);
    EXPECT_FALSE(m.exists("D:\\Work\\ro.txt"));
}

// A read-only file with another name keeps its attribute there: only the name asked for goes,
// where the system can remove a read-only name; else it stays and the deletion fails.
TEST(SafeDeletePaths, ReadOnlyFileWithAnotherNameKeepsItsAttribute)
{
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Data\\keep.db", "keep");
    m.make_read_only("D:\\Data\\keep.db");
    m.make_hard_link("D:\\Work\\keep.db", "D:\\Data\\keep.db");
    auto result = safe_delete_paths({"D:\\Work\\keep.db"});
    auto attributes = platform::get_attributes("D:\\Data\\keep.db");
    ASSERT_TRUE(attributes);
    // Two hard links are names of one file and share its attributes, so clearing the flag through
    // D:\Work would clear it here too.
    EXPECT_NE(*attributes & platform::file_attribute::kReadOnly, 0u);
    EXPECT_EQ(m.read_file("D:\\Data\\keep.db"), "keep");
    // Both outcomes are allowed, but the count has to match what is on disk: no success may be
    // reported while the name still exists.
    EXPECT_EQ(result.success_count, m.exists("D:\\Work\\keep.db") ? 0u : 1u);
    if (!test_support::windows_fixture()) {
        EXPECT_FALSE(m.exists("D:\\Work\\keep.db"));
    }
}

TEST(SafeDeletePaths, LockedFileInScopeIsScheduledAndOutsideFails)
{
    SKIP_ON_WINDOWS("delete-on-reboot records go to the real machine's registry, which the fixture's scratch registry does not stand in for");
    FixtureMachine m;
    // The run is elevated, so that a locked file can be marked for the next start at all.
    m.drive('D').elevated(true);
    m.install();
    std::string temp_file = std::string(kTemp) + "\\held.tmp";
    m.write_file(temp_file, "abc");
    m.write_file("D:\\Work\\held.txt", "abcd");
    auto held_temp = m.lock_file(temp_file);
    auto held_work = m.lock_file("D:\\Work\\held.txt");

    // Both files are held alike and differ only in place. The one in TEMP is marked for the
    // restart; the one in D:\Work lies outside the folders where that is done and fails.
    auto result = safe_delete_paths({temp_file, "D:\\Work\\held.txt"});
    EXPECT_EQ(result.reboot_pending_count, 1u);
    EXPECT_EQ(result.reboot_pending_size, 3u);
    EXPECT_TRUE(result.needs_reboot);
    // The three bytes of the marked file are counted as pending and not as freed, since the file
    // is still there until the restart.
    EXPECT_EQ(result.freed_size, 0u);
    ASSERT_EQ(result.failed_files.size(), 1u);
    EXPECT_EQ(result.failed_files[0].path, "D:\\Work\\held.txt");
    EXPECT_TRUE(result.failed_files[0].reason.starts_with("删除失败: ")) << result.failed_files[0].reason;
    EXPECT_NE(pending_renames().find("held.tmp"), std::string::npos);
    EXPECT_TRUE(m.exists(temp_file));
}

// The system deletes a marked path at the next start by its text, whatever it leads to then: a
// folder on the way that a less trusted program can rename or re-point (a junction in its place)
// would send that deletion anywhere. Such a path is never marked, on either road that marks.
TEST(SafeDeletePaths, LockedFileBehindAFolderOthersCanRepointIsNotScheduled)
{
    SKIP_ON_WINDOWS("delete-on-reboot records go to the real machine's registry, which the fixture's scratch registry does not stand in for");
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* folder;  // below TEMP, on the way to the file
        fs::perms perms;
    };
    // In the first case the file's own folder is open to others, in the second only the folder
    // above it. The second would be missed by a check that looked no further than the direct
    // parent.
    const Case cases[] = {
        {"the entry's folder writable by all", "open\\inner", fs::perms::all},
        {"a folder above it writable by its group", "open", fs::perms::owner_all | fs::perms::group_all},
    };
    for (const auto& c : cases) {
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (enhanced ? ", enhanced delete" : ", basic delete"));
            // A new machine for each round, so that a record left by an earlier one cannot show up
            // in the search for held.tmp.
            FixtureMachine m;
            m.elevated(true);
            m.install();
            const std::string file = std::string(kTemp) + "\\open\\inner\\held.tmp";
            m.write_file(file, "abc");
            // The permissions are set after write_file, because the folders exist only once the
            // file has been written.
            fs::permissions(m.host(std::string(kTemp) + "\\" + c.folder), c.perms);
            auto held = m.lock_file(file);
            if (enhanced) {
                EnhancedDeleteEngine engine;
                auto result = enhanced_delete(engine, {file});
                ASSERT_EQ(result.file_results.size(), 1u);
                // The enhanced delete reports a plain locked file, while the basic one below also
                // gives the reason for not scheduling it.
                EXPECT_EQ(result.file_results[0].failure_reason, DeleteFailureReason::of(DeleteFailureReason::Kind::FileLocked));
                EXPECT_FALSE(result.file_results[0].marked_for_reboot);
                EXPECT_FALSE(result.needs_reboot);
            } else {
                auto result = safe_delete_paths({file});
                EXPECT_EQ(result.reboot_pending_count, 0u);
                EXPECT_FALSE(result.needs_reboot);
                ASSERT_EQ(result.failed_files.size(), 1u);
                // Said as not scheduled, with why: the run was elevated and expected the restart to take it.
                const auto& reason = result.failed_files[0].reason;
                EXPECT_TRUE(reason.starts_with("文件被系统占用: ")) << reason;
                // Error 32 is the Windows sharing violation. The system's message comes first and
                // the reason for not marking follows it, so the two parts are checked separately.
                EXPECT_NE(reason.find("(os error 32)；未标记重启删除："), std::string::npos) << reason;
                EXPECT_TRUE(reason.ends_with("held.tmp 所在的目录可被未提升权限的程序改指向别处")) << reason;
            }
            EXPECT_EQ(pending_renames().find("held.tmp"), std::string::npos);
            EXPECT_TRUE(m.exists(file));
        }
    }
}

// The folder lies in TEMP and the run is elevated, the conditions under which a single held file
// was marked above. A folder with a held file inside is still reported as failed and gets no
// record.
TEST(SafeDeletePaths, FolderWithAHeldFileFailsAndIsNotScheduled)
{
    FixtureMachine m;
    m.elevated(true);
    m.install();
    std::string folder = std::string(kTemp) + "\\pack";
    m.write_file(folder + "\\a.tmp", "a");
    auto held = m.lock_file(folder + "\\a.tmp");
    auto result = safe_delete_paths({folder});
    ASSERT_EQ(result.failed_files.size(), 1u);
    EXPECT_TRUE(result.failed_files[0].reason.starts_with("目录内有文件被占用: ")) << result.failed_files[0].reason;
    EXPECT_EQ(result.reboot_pending_count, 0u);
}

TEST(SafeDeletePaths, HostsFileIsRefusedWithARecord)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 localhost");
    // The capture has to exist before the delete, or the refusal would be logged unseen.
    log::Capture capture;
    auto result = safe_delete_paths({"C:\\Windows\\System32\\drivers\\etc\\hosts"});
    ASSERT_EQ(result.failed_files.size(), 1u);
    EXPECT_EQ(result.failed_files[0].reason, "系统保护路径，禁止删除");
    // The record gives the path in lower case, though it was asked for in mixed case; the
    // comparison text has to be lower case as well.
    EXPECT_TRUE(capture.contains("安全拦截: 尝试删除受保护路径 c:\\windows\\system32\\drivers\\etc\\hosts"));
    EXPECT_TRUE(m.exists("C:\\Windows\\System32\\drivers\\etc\\hosts"));
}

TEST(SafeDeletePaths, MissingPathFailsBeforeAnyRule)
{
    FixtureMachine m;
    m.install();
    // The path lies in System32, but the answer is that the file does not exist and not that it is
    // protected: existence is checked first.
    auto result = safe_delete_paths({"C:\\Windows\\System32\\gone.dll"});
    ASSERT_EQ(result.failed_files.size(), 1u);
    EXPECT_EQ(result.failed_files[0].reason, "文件不存在");
}

TEST(SafeDeletePaths, FolderMeasuresItsFilesAndALinkMeasuresNothing)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Big\\payload.bin", std::string(1000, 'x'));
    m.write_file("D:\\Old\\a\\one.txt", "123");
    m.make_folder("D:\\Old\\b\\c");
    m.make_link("D:\\Old\\to-big", "D:\\Big");
    m.make_link("D:\\Shortcut", "D:\\Big");

    // One path is a folder with a link inside it, the other is itself a link. In both places the
    // link has to go without its target being entered.
    auto result = safe_delete_paths({"D:\\Old", "D:\\Shortcut"});
    EXPECT_EQ(result.success_count, 2u);
    // Only the three bytes of one.txt count; following either link would add the 1000 bytes of
    // payload.bin.
    EXPECT_EQ(result.freed_size, 3u);  // neither link counts its target
    EXPECT_FALSE(m.exists("D:\\Old"));
    EXPECT_FALSE(m.exists("D:\\Shortcut"));
    EXPECT_TRUE(m.exists("D:\\Big\\payload.bin"));
}

TEST(SafeDeletePaths, ReadOnlyTargetOfALinkKeepsItsFlag)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Keep\\ro.txt", "x");
    m.make_read_only("D:\\Keep\\ro.txt");
    m.make_link("D:\\Work\\ro-link", "D:\\Keep\\ro.txt");
    // Clearing a read-only flag through the link would change the file in D:\Keep, which was not
    // asked for. The link has to go without its target being touched.
    auto result = safe_delete_paths({"D:\\Work\\ro-link"});
    EXPECT_EQ(result.success_count, 1u);
    EXPECT_TRUE(m.exists("D:\\Keep\\ro.txt"));
    auto attributes = platform::get_attributes("D:\\Keep\\ro.txt");
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(*attributes & platform::file_attribute::kReadOnly);
}

TEST(DecodeDeleteRequest, ObjectOrOneElementArray)
{
    // Keys other than paths are ignored.
    EXPECT_EQ(decode_delete_request(json::parse(R"({"paths":["a"],"x":1})"))->paths, std::vector<std::string>{"a"});
    // In the array form the outer array is the argument list and its one element is the list of
    // paths, hence the double brackets.
    EXPECT_EQ(decode_delete_request(json::parse(R"([["a","b"]])"))->paths, (std::vector<std::string>{"a", "b"}));
    // A missing list, a single string in its place and an empty argument list are all refused,
    // which differs from an empty list of paths: that one is a valid request and answers with
    // zeroes.
    EXPECT_FALSE(decode_delete_request(json::parse(R"({})")));
    EXPECT_FALSE(decode_delete_request(json::parse(R"({"paths":"a"})")));
    EXPECT_FALSE(decode_delete_request(json::parse(R"([])")));
}

}  // namespace
}  // namespace tolvaskern::cleaner
