#include "platform/reboot_delete.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::platform {
namespace {

using test_support::FixtureMachine;

std::vector<std::uint8_t> pending_bytes()
{
    auto key = open_key(Hive::LocalMachine, kSessionManagerKey, access::kKeyRead);
    if (!key) return {};
    auto value = key->query_value(kPendingFileRenameOperations);
    if (!value) return {};
    EXPECT_EQ(value->type, ValueType::MultiSz);
    return value->data;
}

TEST(NtPathForReboot, UsesTheNtPrefixWindowsRecords)
{
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"C:\\Temp\\a.tmp", "\\??\\C:\\Temp\\a.tmp"},
        {"\\\\?\\C:\\Temp\\a.tmp", "\\??\\C:\\Temp\\a.tmp"},
        {"\\\\server\\share\\a", "\\??\\UNC\\server\\share\\a"},
        {"\\\\?\\UNC\\server\\share\\a", "\\??\\UNC\\server\\share\\a"},
    };
    for (const auto& c : cases) EXPECT_EQ(nt_path_for_reboot(c.in), c.out);
}

TEST(ScheduleDeleteOnReboot, AppendsPairsAndKeepsEarlierEntries)
{
    // MoveFileEx writes the machine's own Session Manager key, past the fixture's scratch
    // registry: under Wine the next start of the prefix would carry the deletions out.
    SKIP_ON_WINDOWS("the request lands in the real machine's registry, not the fixture's");
    FixtureMachine m;
    m.elevated(true);
    m.install();
    m.write_file("C:\\Temp\\one.tmp", "1");
    m.write_file("C:\\Temp\\two.tmp", "2");
    // An entry left by someone else stays first.
    ASSERT_TRUE(load_machine_registry("Windows Registry Editor Version 5.00\r\n"
                                      "[HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n"
                                      "\"PendingFileRenameOperations\"=hex(7):41,00,00,00,00,00,00,00\r\n"));
    ASSERT_TRUE(schedule_delete_on_reboot("C:\\Temp\\one.tmp"));
    ASSERT_TRUE(schedule_delete_on_reboot("C:\\temp\\TWO.tmp"));  // found as NTFS would, recorded as given
    // Each entry is the NT path and an empty destination; one more NUL ends the list.
    std::vector<std::uint8_t> expected = encode_multi_sz({"A", "", "\\??\\C:\\Temp\\one.tmp", "", "\\??\\C:\\temp\\TWO.tmp", ""});
    EXPECT_EQ(pending_bytes(), expected);
    EXPECT_TRUE(m.exists("C:\\Temp\\one.tmp"));  // nothing is deleted before the restart
}

TEST(ScheduleDeleteOnReboot, RefusesMissingPathsAndUnelevatedCallers)
{
    FixtureMachine m;
    m.elevated(true);
    m.install();
    m.write_file("C:\\Temp\\in-use.tmp", "x");
    EXPECT_EQ(schedule_delete_on_reboot("C:\\Temp\\missing.tmp").error(), win32::kFileNotFound);
    // The token is the real one there; an unelevated caller is the simulation's.
    if (test_support::windows_fixture()) return;
    m.elevated(false);
    m.install();
    EXPECT_EQ(schedule_delete_on_reboot("C:\\Temp\\in-use.tmp").error(), win32::kAccessDenied);
    EXPECT_TRUE(pending_bytes().empty());
}

}  // namespace
}  // namespace tolvaskern::platform
