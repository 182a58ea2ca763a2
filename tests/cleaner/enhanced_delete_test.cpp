// The enhanced delete engine, its results and its summary sentence.
#include "cleaner/enhanced_delete.h"
#include "platform/fs.h"
#include "platform/reboot_delete.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;
using Kind = DeleteFailureReason::Kind;

// Runs the delete engine on a fixture machine and checks the outcome of each path, the totals
// built from those outcomes, and what is left on disk. Single-path tests call
// delete_one_escalating, where a failed delete can move on to ownership repair; whole requests go
// through enhanced_delete, which also deals with recycle bin entries. Ownership repair is observed
// through a fake icacls that logs its arguments. Locks are taken before the engine runs, and their
// handles must live until it returns. Separate tests cover the summary sentence and the JSON forms
// of a result.
constexpr const char* kTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";
const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

// Installs the fake icacls in the fixture's tools folder; returns the host path of its log.
std::string install_fake_icacls(FixtureMachine& m, int exit_code = 0)
{
    test_support::install_tool(kFakeTool, m.tools_path() + "/icacls.exe");
    // The wanted exit code is handed to the fake in a file beside it; for 0 no file is written.
    if (exit_code != 0) std::ofstream(m.tools_path() + "/icacls.exe.exit") << exit_code;
    return m.tools_path() + "/icacls.exe.log";
}

std::string read_host(const std::string& path)
{
    // A file that does not exist reads as an empty string, which is how a test sees that icacls
    // was never run.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BuildSummaryMessage, PiecesJoinedByAFullWidthComma)
{
    struct Case { std::uint64_t freed, skipped, pending; std::string_view text; };
    // Freed sizes move from KB to MB to GB, while skipped sizes stop at MB: 5 GB skipped reads
    // 5120.0 MB. 300 bytes round down to 0 KB yet still produce the freed text, so the choice of
    // sentence depends on the bytes and not on the rounded figure.
    const Case cases[] = {
        {0, 0, 0, "没有文件被清理"},
        {100 * 1024, 0, 0, "成功释放 100 KB"},
        {1536 * 1024, 0, 0, "成功释放 1.5 MB"},
        {3ull << 30, 0, 0, "成功释放 3.0 GB"},
        {300, 0, 0, "成功释放 0 KB"},
        {0, 0, 2, "2 个文件将在重启后删除"},
        {1536 * 1024, 100 * 1024, 0, "成功释放 1.5 MB，100 KB 跳过"},
        {0, 5ull << 30, 1, "5120.0 MB 跳过，1 个文件将在重启后删除"},
    };
    for (const auto& c : cases) {
        EnhancedDeleteResult result;
        result.freed_physical_size = c.freed;
        result.skipped_size = c.skipped;
        result.reboot_pending_count = c.pending;
        build_summary_message(result);
        build_summary_message(result);  // replaces, never appends
        EXPECT_EQ(result.summary_message, c.text);
    }
}

TEST(DeleteResults, SerialiseInWireOrderWithNullsWhenEmpty)
{
    FileDeleteResult other{"a", false, 1, 4096, DeleteFailureReason::other("x"), false};
    FileDeleteResult locked{"b", false, 0, 0, DeleteFailureReason::of(Kind::FileLocked), false};
    FileDeleteResult ok{"c", true, 0, 0, std::nullopt, false};
    // The dump pins key order as well as values. An Other reason becomes an object holding its
    // text, while FileLocked is a bare string.
    EXPECT_EQ(to_json(other).dump(),
              R"({"path":"a","success":false,"logical_size":1,"physical_size":4096,"failure_reason":{"Other":"x"},"marked_for_reboot":false})");
    EXPECT_EQ(to_json(locked)["failure_reason"], "FileLocked");
    EXPECT_TRUE(to_json(ok)["failure_reason"].is_null());
    EnhancedDeleteResult run;
    EXPECT_TRUE(to_json(run)["warning"].is_null());
}

TEST(DeleteResults, TheWrittenAnswerIsTheTreesDumpByteForByte)
{
    EnhancedDeleteResult run;
    EXPECT_EQ(std::string(to_answer(run).text()), dump_compact(to_json(run)));
    run.success_count = 1;
    run.failed_count = 2;
    run.reboot_pending_count = 1;
    run.freed_physical_size = 4096;
    run.freed_logical_size = 10;
    run.skipped_size = UINT64_MAX;
    // These rows stress the escaping: backslashes, quotes, a tab, non-ASCII text, bytes that are
    // not valid UTF-8, and a newline inside a reason. Together with skipped_size at UINT64_MAX
    // they show that the direct writer and the JSON tree agree beyond plain values.
    run.file_results = {
        {"C:\\T\\\"q\"\tä.tmp", true, 10, 4096, std::nullopt, false},
        {"C:\\T\\bad\xff\xfe", false, 0, 0, DeleteFailureReason::other("拒绝\n访问"), false},
        {"C:\\T\\locked", false, 5, 4096, DeleteFailureReason::of(Kind::MarkedForReboot), true},
    };
    run.needs_reboot = true;
    run.summary_message = "成功释放 4 KB，1 个文件需重启";
    run.warning = "部分\x01警告";
    EXPECT_EQ(std::string(to_answer(run).text()), dump_compact(to_json(run)));

    // The same run kept as rows and written as it is sent, in pieces or whole.
    auto rows = std::make_shared<FileResultRows>();
    EnhancedDeleteResult totals = run;
    // The streamed answer has to take its rows from the shared store, so the totals keep none.
    totals.file_results.clear();
    // Copied before being moved, because run still serves as the expected value below.
    for (auto file : run.file_results) rows->add(std::move(file));
    auto streamed = to_answer(totals, rows);
    ASSERT_TRUE(streamed.is_streamed());
    std::string sent;
    streamed.send([&](std::string_view piece) { sent += piece; });
    EXPECT_EQ(sent, dump_compact(to_json(run)));
    // Called after send: writing the pieces must leave the rows in place to be written again.
    EXPECT_EQ(streamed.compact(), dump_compact(to_json(run)));
}

TEST(DeleteResults, ALargeStreamedAnswerIsSentInPiecesThatMakeTheWholeText)
{
    EnhancedDeleteResult run;
    for (int i = 0; i < 3000; ++i) {
        std::string path = "C:\\Temp\\batch\\文件-" + std::to_string(i) + ".tmp";
        if (i % 7 == 0) run.file_results.push_back({path, false, 3, 4096, DeleteFailureReason::of(Kind::FileLocked), false});
        else run.file_results.push_back({path, true, 3, 4096, std::nullopt, false});
    }
    run.summary_message = "成功释放 1.0 MB";
    auto rows = std::make_shared<FileResultRows>();
    EnhancedDeleteResult totals = run;
    totals.file_results.clear();
    for (auto file : run.file_results) rows->add(std::move(file));
    std::vector<std::size_t> pieces;
    std::string sent;
    to_answer(totals, rows).send([&](std::string_view piece) {
        pieces.push_back(piece.size());
        sent += piece;
    });
    // More than two pieces shows that the rows themselves were split, not sent as one block
    // between a head and a tail.
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_EQ(sent, std::string(to_answer(run).text()));
}

TEST(EnhancedDelete, EmptyRunStillStartsTheObserver)
{
    FixtureMachine m;
    m.install();
    EnhancedDeleteEngine engine;
    std::vector<std::uint64_t> started;
    // Only the start callback is supplied. An empty request has no path to report, but a listener
    // must still hear a total of 0.
    DeleteObserver observer{[&](std::uint64_t total) { started.push_back(total); }, {}};
    auto result = enhanced_delete_with_progress(engine, {}, observer);
    EXPECT_EQ(started, std::vector<std::uint64_t>{0});
    EXPECT_EQ(result.summary_message, "没有文件被清理");
    EXPECT_TRUE(result.file_results.empty());
}

TEST(EnhancedDelete, OutcomesPerPath)
{
    FixtureMachine m;
    m.drive('D', test_support::FixtureDrive{}.cluster_size(4096)).elevated(true);
    m.install();
    std::string held = std::string(kTemp) + "\\held.tmp";
    m.write_file(held, "abc");
    m.write_file("D:\\Work\\held.txt", "abc");
    m.write_file("D:\\Work\\ro.txt", "12345");
    m.make_read_only("D:\\Work\\ro.txt");
    m.write_file("C:\\Windows\\System32\\keep.txt", "x");
    m.write_file("D:\\Any\\NTUSER.DAT", "x");
    // Both locks last until the end of the test. The first file is under Temp, where reboot
    // marking is possible; the second is on D outside any temp folder and is just reported as
    // locked.
    auto lock_temp = m.lock_file(held);
    auto lock_work = m.lock_file("D:\\Work\\held.txt");

    EnhancedDeleteEngine engine;
    auto result = enhanced_delete(engine, {held, "D:\\Work\\held.txt", "D:\\Work\\ro.txt", "C:\\Windows\\System32\\keep.txt",
                                           "D:\\Any\\NTUSER.DAT", "D:\\Work\\missing.txt"});
    ASSERT_EQ(result.file_results.size(), 6u);
    const auto& r = result.file_results;
    // The Windows fixture's TEMP is the test account's, whose unelevated programs could re-point
    // it: there the access list decides, and such a path is never marked.
    const bool marked = !platform::reboot_path_open_to_others(held);
    EXPECT_EQ(r[0].failure_reason, DeleteFailureReason::of(marked ? Kind::MarkedForReboot : Kind::FileLocked));
    EXPECT_EQ(r[0].marked_for_reboot, marked);
    EXPECT_EQ(r[1].failure_reason, DeleteFailureReason::of(Kind::FileLocked));
    // The read-only attribute does not stop the engine. The file has 5 bytes but occupies one
    // 4096-byte cluster, and that is the figure added to the freed total.
    EXPECT_TRUE(r[2].success);
    EXPECT_EQ(r[2].physical_size, 4096u);
    EXPECT_EQ(r[3].failure_reason, DeleteFailureReason::of(Kind::SystemProtected));
    EXPECT_EQ(r[4].failure_reason, DeleteFailureReason::of(Kind::SystemProtected));
    EXPECT_EQ(r[5].failure_reason, DeleteFailureReason::of(Kind::NotFound));
    EXPECT_EQ(result.success_count, 1u);
    EXPECT_EQ(result.reboot_pending_count, marked ? 1u : 0u);
    // A marked path counts as pending instead of failed. Four failures remain: the locked file on
    // D, the two protected ones and the missing one. When held.tmp cannot be marked it makes five.
    EXPECT_EQ(result.failed_count, marked ? 4u : 5u);
    EXPECT_EQ(result.freed_physical_size, 4096u);
    if (marked) {
        EXPECT_EQ(result.skipped_size, 4096u * 3);  // held.txt, keep.txt and NTUSER.DAT; the reboot one counts nowhere
    }
    EXPECT_EQ(result.needs_reboot, marked);
    EXPECT_TRUE(m.exists("C:\\Windows\\System32\\keep.txt"));
}

TEST(EnhancedDelete, InUseWithoutRebootSchedulingIsAnOrdinaryFailure)
{
    FixtureMachine m;
    m.elevated(true);
    m.install();
    std::string held = std::string(kTemp) + "\\model.bin";
    m.write_file(held, "abc");
    auto lock = m.lock_file(held);
    EnhancedDeleteEngine engine;
    // The file is held under Temp on an elevated machine, as in OutcomesPerPath, so this flag is
    // what rules out reboot marking. The failure then carries the text of the direct delete.
    engine.schedule_reboot_delete = false;
    auto result = delete_one_escalating(engine, held);
    ASSERT_TRUE(result.failure_reason);
    EXPECT_EQ(result.failure_reason->kind, Kind::Other);
    EXPECT_TRUE(result.failure_reason->text.starts_with("删除失败: 直接删除失败: ")) << result.failure_reason->text;
}

TEST(EnhancedDelete, OwnershipRepairRunsIcaclsOnlyWhereAllowed)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on delete) are the simulated machine's");
    FixtureMachine m;
    m.tools();
    std::string denied = std::string(kTemp) + "\\denied.tmp";
    m.fault(denied, "delete", 5);
    m.fault("C:\\Windows\\System32\\D3D_Cache\\s.bin", "delete", 5);
    m.install();
    m.write_file(denied, "x");
    m.write_file("C:\\Windows\\System32\\D3D_Cache\\s.bin", "x");
    auto log = install_fake_icacls(m);

    EnhancedDeleteEngine engine;  // take_ownership off: only the exempt cache gets icacls
    auto plain = delete_one_escalating(engine, denied);
    ASSERT_TRUE(plain.failure_reason);
    EXPECT_TRUE(plain.failure_reason->text.starts_with("权限不足：删除失败: 直接删除失败: ")) << plain.failure_reason->text;
    // Access denied alone does not start icacls while take_ownership is off and the path is
    // outside the exempt cache.
    EXPECT_EQ(read_host(log), "");

    // This cache lies under System32, yet it is not turned away as protected the way keep.txt is.
    // The injected fault outlasts the repair, so the message names the delete that failed after
    // it.
    auto cache = delete_one_escalating(engine, "C:\\Windows\\System32\\D3D_Cache\\s.bin");
    ASSERT_TRUE(cache.failure_reason);
    EXPECT_NE(cache.failure_reason->text.find("获取所有权后仍无法删除: "), std::string::npos) << cache.failure_reason->text;
    // The order matters: an owner may change the access list, so ownership goes to the
    // Administrators group first and full access is granted second. The group is given by its SID,
    // which does not vary with the language of Windows.
    EXPECT_EQ(read_host(log),
              R"(["\\\\?\\C:\\Windows\\System32\\D3D_Cache\\s.bin","/setowner","*S-1-5-32-544","/C","/L","/Q"])" "\n"
              R"(["\\\\?\\C:\\Windows\\System32\\D3D_Cache\\s.bin","/grant","*S-1-5-32-544:F","/C","/L","/Q"])" "\n");
}

// icacls looks the entry up by its path: a stored name ending in a dot reaches it only in the
// verbatim form, which Windows takes as written ("old." in plain form is its sibling "old").
TEST(EnhancedDelete, OwnershipRepairNamesTheStoredEntryVerbatim)
{
    FixtureMachine m;
    m.tools();
    m.install();
    const std::string dotted = std::string(kTemp) + "\\old.";
    m.write_file(std::string(kTemp) + "\\old", "sibling");
    m.write_file(dotted, "x");
    // Where the final dot is dropped, both names are one file and the second write has replaced
    // "sibling" with "x". The test could not tell the two entries apart there.
    if (m.read_file(std::string(kTemp) + "\\old") != "sibling") GTEST_SKIP() << "this file system cannot keep names that end in a dot";
    auto log = install_fake_icacls(m);
    auto lock = m.lock_file(dotted);  // another program holds it: every attempt fails
    EnhancedDeleteEngine engine;
    engine.take_ownership = true;
    engine.schedule_reboot_delete = false;  // nothing goes to the machine's list for the next start
    auto result = delete_one_escalating(engine, dotted);
    ASSERT_TRUE(result.failure_reason);
    // The fake icacls succeeds, so the failure reported is the delete after it, still blocked by
    // the lock.
    EXPECT_NE(result.failure_reason->text.find("获取所有权后仍无法删除: "), std::string::npos) << result.failure_reason->text;
    // The folders' names as stored ("users" under Wine), then the entry's.
    const std::string verbatim = "\\\\?\\" + platform::final_path(kTemp).value() + "\\old.";
    const std::string administrators = "*S-1-5-32-544";
    EXPECT_EQ(read_host(log), json({verbatim, "/setowner", administrators, "/C", "/L", "/Q"}).dump() + "\n" +
                                  json({verbatim, "/grant", administrators + ":F", "/C", "/L", "/Q"}).dump() + "\n");
}

TEST(EnhancedDelete, IcaclsFailuresAreNamed)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on delete) are the simulated machine's");
    FixtureMachine m;
    m.tools();
    std::string denied = std::string(kTemp) + "\\denied.tmp";
    m.fault(denied, "delete", 5);
    m.install();
    m.write_file(denied, "x");
    EnhancedDeleteEngine engine;
    engine.take_ownership = true;

    auto missing = delete_one_escalating(engine, denied);  // no icacls on this machine
    EXPECT_NE(missing.failure_reason->text.find("执行 icacls 失败: "), std::string::npos) << missing.failure_reason->text;

    // Installed only now, since the call above needs icacls to be absent. With exit code 3 the
    // ownership step itself fails, and the code has to appear in the message.
    install_fake_icacls(m, 3);
    auto refused = delete_one_escalating(engine, denied);
    EXPECT_NE(refused.failure_reason->text.find("获取所有权失败（退出码 3）"), std::string::npos) << refused.failure_reason->text;
}

TEST(EnhancedDelete, LinkIsRemovedWithoutTouchingItsTarget)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Keep\\data\\a.txt", std::string(100, 'x'));
    m.make_link(std::string(kTemp) + "\\junction", "D:\\Keep\\data");
    EnhancedDeleteEngine engine;
    auto result = delete_one_escalating(engine, std::string(kTemp) + "\\junction");
    EXPECT_TRUE(result.success);
    // A link has no bytes of its own; the 100 bytes behind it must not be counted as freed.
    EXPECT_EQ(result.logical_size, 0u);
    EXPECT_TRUE(m.exists("D:\\Keep\\data\\a.txt"));
    EXPECT_FALSE(m.exists(std::string(kTemp) + "\\junction"));
}

TEST(TempLocation, OnlyTheFirstOccurrenceCounts)
{
    EXPECT_TRUE(is_temp_location("C:/Users/x/AppData/Local/Temp/a"));
    EXPECT_TRUE(is_temp_location("D:\\Cache"));
    // The first "\temp" found is the start of "temporary", which is not a whole folder name, and
    // the search does not go on to the real temp folder at the end.
    EXPECT_FALSE(is_temp_location("C:\\data\\temporary\\temp"));
    EXPECT_FALSE(is_temp_location("D:\\Cachet\\a"));
}

// Recycle bin: entries of the current user's bin leave with their "$I" partners; the bin is
// emptied only when every item in it was selected.
struct RecycleFixture : ::testing::Test {
    FixtureMachine m;
    std::vector<platform::RecycledItem> items;

    // Leaves three recycled files of 10 bytes each in items, in the order a, b, c. A skip raised
    // here also keeps the test body from running.
    void SetUp() override
    {
        SKIP_UNDER_WINE("the recycle bin is the Unix trash: a recycled file gets no \"$R\" entry on its drive");
        m.drive('D');
        m.install();
        for (const char* name : {"D:\\Docs\\a.txt", "D:\\Docs\\b.txt", "D:\\Docs\\c.txt"}) {
            m.write_file(name, std::string(10, 'x'));
            items.push_back(*platform::move_to_recycle_bin(name));
        }
    }
};

TEST_F(RecycleFixture, SelectedEntriesGoAndTheOthersStay)
{
    EnhancedDeleteEngine engine;
    // Two of three items are selected, so the bin cannot be emptied as a whole. Each entry has to
    // take its "$I" partner along, although the request does not name it.
    auto result = enhanced_delete(engine, {items[0].content_path, items[1].content_path});
    EXPECT_EQ(result.success_count, 2u);
    EXPECT_EQ(result.file_results[0].logical_size, 10u);  // as the "$I" partner records it
    EXPECT_FALSE(m.exists(items[0].content_path));
    EXPECT_FALSE(m.exists(items[0].info_path));
    EXPECT_TRUE(m.exists(items[2].content_path));
    EXPECT_TRUE(m.exists(items[2].info_path));
}

TEST_F(RecycleFixture, WholeSelectionEmptiesTheBin)
{
    EnhancedDeleteEngine engine;
    // Spelled three ways; each is still this user's entry.
    auto result = enhanced_delete(engine, {"\\\\?\\" + items[0].content_path, items[1].content_path,
                                           items[2].content_path + "\\"});
    EXPECT_EQ(result.success_count, 3u);
    for (const auto& item : items) EXPECT_FALSE(m.exists(item.content_path));
}

TEST_F(RecycleFixture, LookAlikesAreNotReportedAsEmptied)
{
    m.write_file("D:\\Stuff\\$Recycle.Bin\\" + platform::current_user_sid() + "\\$Rkeep.txt", "x");
    EnhancedDeleteEngine engine;
    // first receives the entries of this user's bin and second everything else. The look-alikes
    // differ in kind: a $Recycle.Bin that is not at the drive root, the bin of another SID, and
    // the bin folder itself with no entry name.
    auto split = split_recycle_bin_paths({"D:\\Stuff\\$Recycle.Bin\\" + platform::current_user_sid() + "\\$Rkeep.txt",
                                          "D:\\$Recycle.Bin\\S-1-5-21-9-9-9-500\\$Rother.txt",
                                          "D:\\$Recycle.Bin\\" + platform::current_user_sid(), items[0].content_path});
    EXPECT_EQ(split.first, std::vector<std::string>{items[0].content_path});
    EXPECT_EQ(split.second.size(), 3u);

    // The entry does not exist and must be reported so. Taken for one of this user's, it could be
    // counted as deleted along with an emptied bin, which is why the real items are checked
    // afterwards.
    auto result = enhanced_delete(engine, {"D:\\$Recycle.Bin\\S-1-5-21-9-9-9-500\\$Rother.txt"});
    EXPECT_EQ(result.file_results[0].failure_reason, DeleteFailureReason::of(Kind::NotFound));
    for (const auto& item : items) EXPECT_TRUE(m.exists(item.content_path));
}

}  // namespace
}  // namespace tolvaskern::cleaner
