// The shell-icon scan over a fixture machine, the lock primitives on SDDL text, and the rules of
// the backup folder.
#include "scanner/shell_icons/shell_icons_backup.h"
#include "scanner/shell_icons/shell_icons_lock.h"
#include "scanner/shell_icons/shell_icons_log.h"
#include "scanner/shell_icons/shell_icons_scan.h"
#include "shell_icons_fixture.h"

#include <gtest/gtest.h>

namespace tolvaskern::scanner::testing {
namespace {

// Order follows the bytes of the lower-cased name: "wps" comes before the unnamed node because "{"
// sorts after "z", and the name starting with a Chinese character comes last because its UTF-8
// bytes are higher still. The two WPS rows tie on name and stay 64-bit first.
TEST_F(ShellIconMachine, ScanListsThirdPartyEntriesSortedByLowerCasedName)
{
    SKIP_ON_WINDOWS(kNoMergedClasses);
    struct Row {
        std::string name, clsid, hive, view, kind, application, risk;
        bool locked;
    };
    // The blank-named node uses its CLSID as both name and application. Protected, unknown,
    // unpinned and malformed nodes of the fixture must be absent, which the size check enforces.
    const std::vector<Row> expected = {
        {"Aliyun Drive", kAliyun, "HKCU", "default", "navigationPane", "阿里云盘", "safe", false},
        {"BaiduNetdisk", kBaidu, "HKCU", "default", "myComputer", "百度网盘", "safe", false},
        {"Quark Drive", kQuark, "HKCU", "default", "myComputer", "夸克网盘", "safe", false},
        {"WPS云盘", kWps, "HKLM", "64", "myComputer", "WPS", "safe", false},
        {"WPS云盘", kWps, "HKLM", "32", "myComputer", "WPS", "safe", false},
        {kBlank, kBlank, "HKCU", "default", "myComputer", kBlank, "safe", false},
        {"迅雷下载", kThunder, "HKCU", "default", "navigationPane", "迅雷", "safe", false},
    };
    auto rows = scan_shell_icon_entries();
    // ASSERT, because the loop indexes expected by the position in rows.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].name + " " + expected[i].view);
        // Checks go through the JSON form, so the member names seen by its readers are pinned
        // together with the values.
        auto row = to_json(rows[i]);
        EXPECT_EQ(row["name"], expected[i].name);
        EXPECT_EQ(row["clsid"], expected[i].clsid);
        EXPECT_EQ(row["hive"], expected[i].hive);
        EXPECT_EQ(row["registryView"], expected[i].view);
        EXPECT_EQ(row["entryKind"], expected[i].kind);
        EXPECT_EQ(row["applicationName"], expected[i].application);
        EXPECT_EQ(row["riskLevel"], expected[i].risk);
        EXPECT_EQ(row["isLocked"], expected[i].locked);
        EXPECT_EQ(row["isSystemProtected"], false);
    }
    // Key order of the record, and the reasons of a missing and a present component.
    auto baidu = to_json(rows[1]);
    // Keys are gathered in iteration order, so this holds only while the record is built in an
    // order-keeping JSON type.
    std::vector<std::string> keys;
    for (auto it = baidu.begin(); it != baidu.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"entryKind", "clsid", "name", "applicationName", "regPath", "hive",
                                              "registryView", "sourcePath", "riskLevel", "riskReason",
                                              "isSystemProtected", "isLocked"}));
    EXPECT_EQ(baidu["regPath"], std::string("HKCU\\") + std::string(kMyComputerNamespaceKey) + "\\" + kBaidu);
    EXPECT_EQ(baidu["sourcePath"], "C:\\Program Files\\BaiduNetdisk\\YunShellExt64.dll");
    // This entry has a readable InProcServer32, so the reason can speak of a confirmed
    // application.
    EXPECT_EQ(baidu["riskReason"], "已确认第三方应用关联，清理前会自动备份");
    // The Quark node has no class key in the fixture, so it is recognised by its resolved name
    // alone and the reason says that the component path cannot be read.
    EXPECT_EQ(to_json(rows[2])["riskReason"], "已根据外壳图标名称确认第三方应用，组件路径暂不可读，清理前会自动备份");
    // For a navigation-pane row the reported path is the class key holding the pin flag, not the
    // Desktop\NameSpace key.
    EXPECT_EQ(to_json(rows[6])["regPath"], std::string("HKCU\\Software\\Classes\\CLSID\\") + kThunder);
}

// Calls the classifier directly, because the scan drops these nodes and could not show which risk
// they were given.
TEST_F(ShellIconMachine, ClassificationKeepsProtectedAndUnknownNodesOutOfTheScan)
{
    SKIP_ON_WINDOWS(kNoMergedClasses);
    auto namespace_key = platform::open_key(platform::Hive::CurrentUser, kMyComputerNamespaceKey,
                                            platform::access::kKeyRead).value();
    struct Case {
        const char* clsid;
        const char* risk;
        bool system;
    };
    const Case cases[] = {
        {kThisPc, "protected", true},       // the shell's own folder
        {kSystem32, "protected", true},     // %SystemRoot%\System32 component
        {kMicrosoft, "protected", true},    // "\Microsoft " folder
        {kClsidNamed, "unknown", false},    // "CLSID_" names no application
        {kBaidu, "safe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clsid);
        // The node is opened below namespace_key; hive and view are passed as text for the record,
        // and 0 adds no view flag.
        auto entry = classify_my_computer_entry(namespace_key, c.clsid, "HKCU", "default", 0);
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->riskLevel, c.risk);
        EXPECT_EQ(entry->isSystemProtected, c.system);
    }
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix, id included.
    EXPECT_EQ(classify_my_computer_entry(namespace_key, "{99999999-0000-4000-8000-000000000009}", "HKCU", "default", 0)
                  .error()
                  .rfind("打开外壳图标节点失败 {99999999-0000-4000-8000-000000000009}: ", 0),
              0u);
}

// In SDDL, DC is 0x2, LC is 0x4 and SD is 0x10000, together 0x10006. A hex mask qualifies when it
// holds all three bits, even with more set.
TEST(AntiRevivalRights, AcceptsTheLettersAndHexMasksHoldingEveryBit)
{
    struct Case {
        const char* rights;
        bool accepted;
    };
    // 0x0001F006 passes with its extra bits, while 0x10004 lacks 0x2. 0x100010006 is refused for
    // not fitting 32 bits; cutting it down to 0x10006 would accept it by mistake. KA and GA are
    // refused as letters, however much they cover.
    const Case cases[] = {
        {"DCLCSD", true}, {" dclcsd ", true}, {"0x10006", true}, {"0X0001F006", true}, {"0x+10006", true},
        {"0x10004", false}, {"0x100010006", false}, {"0x", false}, {"0x+", false}, {"KA", false}, {"GA", false},
        {"0x1000G", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rights);
        EXPECT_EQ(is_anti_revival_rights(c.rights), c.accepted);
    }
}

TEST(AntiRevivalAces, OnlyTheSystemsDenyEntriesAreRecognisedAndStripped)
{
    // An entry counts when it is a deny, for Everyone (WD), with the right mask. The second is an
    // allow and the third is for administrators (BA), so both stay. The fourth counts despite its
    // inheritance flags and hex spelling.
    const std::string sddl = "O:S-1-5-21-1G:S-1-5-21-1D:P(D;;DCLCSD;;;WD)(A;;DCLCSD;;;WD)(D;;DCLCSD;;;BA)"
                             "(D;CIID;0x10006;;;WD)(A;;KA;;;SY)";
    EXPECT_TRUE(has_anti_revival_ace(sddl));
    int dropped = 0;
    // Owner, group, the P flag and the order of the remaining entries must survive unchanged.
    EXPECT_EQ(strip_anti_revival_aces(sddl, &dropped),
              "O:S-1-5-21-1G:S-1-5-21-1D:P(A;;DCLCSD;;;WD)(D;;DCLCSD;;;BA)(A;;KA;;;SY)");
    EXPECT_EQ(dropped, 2);
    EXPECT_FALSE(has_anti_revival_ace("D:(A;;DCLCSD;;;WD)(D;;DCLCSD;;;BA)"));
    // An entry with no closing bracket gives nullopt, so a half-parsed list cannot be written back
    // to a key.
    EXPECT_EQ(strip_anti_revival_aces("D:(D;;DCLCSD;;;WD"), std::nullopt);
}

TEST_F(ShellIconMachine, LockIsMergedOnceAndRemovedWithoutTouchingOtherEntries)
{
    SKIP_UNDER_WINE(kWineKeyOwner);
    // Full access is asked for because the test both reads and rewrites the key's access list.
    auto parent = open_namespace_parent(platform::Hive::CurrentUser, 0,
                                        platform::access::kKeyAllAccess).value();
    const std::string before = read_key_sddl(parent).value();
    ASSERT_TRUE(add_anti_revival_ace(parent));
    ASSERT_TRUE(add_anti_revival_ace(parent));  // already there: nothing written
    const std::string locked = read_key_sddl(parent).value();
    EXPECT_NE(locked.find("(D;;DCLCSD;;;WD)"), std::string::npos) << locked;
    // The first and last occurrence being the same means the second add left no duplicate.
    EXPECT_EQ(locked.find("(D;;DCLCSD;;;WD)"), locked.rfind("(D;;DCLCSD;;;WD)"));
    ASSERT_TRUE(remove_anti_revival_aces(parent));
    // The whole descriptor is compared, so a change to another entry, the owner or the group would
    // fail here.
    EXPECT_EQ(read_key_sddl(parent).value(), before);
    // Removing a lock that is not there is an error, not a silent success.
    EXPECT_EQ(remove_anti_revival_aces(parent).error(), "目标节点不存在 tolvaskern 防复活 ACL");
}

TEST_F(ShellIconMachine, BackupNamesAndTheFolderStoredPathsAreLookedUpIn)
{
    // The name is built from kind, hive, view and the id without its braces, so the two HKLM views
    // of one node get different files.
    EXPECT_EQ(platform::path_file_name(shell_icon_backup_path(
                  target("{12345678-ABCD-4EF0-8123-456789ABCDEF}", "HKLM", "64"))),
              "shell_icon_my_computer_HKLM_64_12345678-ABCD-4EF0-8123-456789ABCDEF.reg");
    EXPECT_EQ(shell_icon_description_path("C:\\b\\shell_icon_x.reg"), "C:\\b\\shell_icon_x.json");

    const std::string folder = backup_folder();
    struct Case {
        const char* stored;
        std::optional<std::string> honoured;
    };
    // A stored path gives only its file name; the folder is always the current backup folder. The
    // name must start with shell_icon_, end in .reg and have something in between, so
    // "shell_icon_.reg" is refused along with foreign names and the .json description.
    const Case cases[] = {
        // A pair that moved with an earlier data directory keeps working by its name.
        {"E:\\old data\\reg_backups\\shell_icons\\shell_icon_a.reg", folder + "\\shell_icon_a.reg"},
        {"shell_icon_a.reg", folder + "\\shell_icon_a.reg"},
        {"C:\\Windows\\System32\\config\\SOFTWARE", std::nullopt},
        {"C:\\Users\\tester\\shell_icon_a.json", std::nullopt},
        {"C:\\Users\\tester\\evil.reg", std::nullopt},
        {"C:\\x\\shell_icon_.reg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(backup_export_in_folder(c.stored), c.honoured);
    }
}

TEST(ShellIconLog, TimesAreLocalRfc3339WithANumericOffsetAndTheShortestFraction)
{
    const char* previous = std::getenv("TZ");
    // Copied before the loop, because setenv may overwrite the text that previous points to.
    const std::string saved = previous ? previous : "";
    using namespace std::chrono;
    const sys_seconds base = sys_days(year{2026} / 12 / 14) + hours(3);
    struct Case {
        const char* zone;
        // The nanosecond row needs a system clock that ticks in nanoseconds; with a coarser one
        // the implicit conversion would not compile.
        system_clock::duration extra;
        const char* text;
    };
    // POSIX zone strings count the other way round: CST-8 is eight hours ahead of UTC, so 03:00
    // becomes 11:00, and NST+3:30 is behind, giving 23:30 the day before. The fraction takes
    // three, six or nine digits as needed and vanishes when zero.
    const Case cases[] = {
        {"UTC0", {}, "2026-12-14T03:00:00+00:00"},
        {"CST-8", milliseconds(250), "2026-12-14T11:00:00.250+08:00"},
        {"CST-8", microseconds(1), "2026-12-14T11:00:00.000001+08:00"},
        {"NST+3:30", nanoseconds(7), "2026-12-13T23:30:00.000000007-03:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ::setenv("TZ", c.zone, 1);
        // The zone changes between rows, so the formatter has to pick up TZ on each call.
        EXPECT_EQ(format_local_rfc3339(base + c.extra), c.text);
    }
    // Here previous only tells whether TZ was set. If it was not, it is unset again, since an
    // empty TZ is not the same as none.
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
}

}  // namespace
}  // namespace tolvaskern::scanner::testing
