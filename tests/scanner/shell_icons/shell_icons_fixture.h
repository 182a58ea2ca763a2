// A fixture machine with This PC nodes and navigation-pane entries of other software in HKCU and
// both HKLM views, the reg.exe stand-in, and fake taskkill, explorer, Notepad and regedit.
#pragma once
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "scanner/shell_icons/shell_icons.h"
#include "scanner/shell_icons/shell_icons_lock.h"
#include "support/fixture_machine.h"
#include "support/tool_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvaskern::scanner::testing {

// These ids must stay in step with the registry text below, since the tests look nodes up by them.
// They are in canonical upper case, the form in which the scan reports a CLSID.
inline constexpr const char* kBaidu = "{A1A1A1A1-0000-4000-8000-000000000001}";
// Its key is spelled in lower case in the registry text, so a scan that skipped normalizing would
// not report this form.
inline constexpr const char* kQuark = "{B2B2B2B2-0000-4000-8000-000000000002}";
// Its default value is two spaces; the scan then shows the CLSID itself as the name.
inline constexpr const char* kBlank = "{C3C3C3C3-0000-4000-8000-000000000003}";
// The node has a name, but one starting with CLSID_, so it is classed as unknown and left out of
// the scan.
inline constexpr const char* kClsidNamed = "{D4D4D4D4-0000-4000-8000-000000000004}";
// Its server path is stored as an expandable string (hex(2)), not as a plain one.
inline constexpr const char* kSystem32 = "{E5E5E5E5-0000-4000-8000-000000000005}";
// Its server is given under LocalServer32 instead of InProcServer32.
inline constexpr const char* kMicrosoft = "{F6F6F6F6-0000-4000-8000-000000000006}";
// Present in both HKLM views under one path, so the scan lists it twice, once per view.
inline constexpr const char* kWps = "{A7A7A7A7-0000-4000-8000-000000000007}";
// A navigation-pane entry: the Desktop\NameSpace key is empty, while the name and the pin flag sit
// on the class key.
inline constexpr const char* kThunder = "{11110000-0000-4000-8000-000000000011}";
// Its pin flag has the big-endian type hex(5) instead of dword, and the scan still has to list it
// as pinned.
inline constexpr const char* kAliyun = "{22220000-0000-4000-8000-000000000022}";
// The same layout with the pin flag at zero, which keeps it out of the scan.
inline constexpr const char* kUnpinned = "{33330000-0000-4000-8000-000000000033}";
inline constexpr const char* kThisPc = "{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// Covers the scan's choices node by node. The key "not-a-clsid" carries a known product name, so
// it can be skipped only for its malformed key name. Extra\Deeper gives the first node a nested
// subtree with a value of its own. The HKLM node at the end is loaded without a view and is
// reported as "64".
inline constexpr std::string_view kUserMachine = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{A1A1A1A1-0000-4000-8000-000000000001}]
@="BaiduNetdisk"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{A1A1A1A1-0000-4000-8000-000000000001}\Extra\Deeper]
"Level"=dword:00000002

[HKEY_CURRENT_USER\Software\Classes\CLSID\{A1A1A1A1-0000-4000-8000-000000000001}\InProcServer32]
@="C:\\Program Files\\BaiduNetdisk\\YunShellExt64.dll"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{b2b2b2b2-0000-4000-8000-000000000002}]
@="@quark.dll,-101"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{C3C3C3C3-0000-4000-8000-000000000003}]
@="  "

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{D4D4D4D4-0000-4000-8000-000000000004}]
@="CLSID_SomeFolder"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{E5E5E5E5-0000-4000-8000-000000000005}]
@="Sys Thing"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{E5E5E5E5-0000-4000-8000-000000000005}\InProcServer32]
@=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,\
  00,5c,00,53,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,74,00,2e,00,\
  64,00,6c,00,6c,00,00,00

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{F6F6F6F6-0000-4000-8000-000000000006}]
@="Office Tool"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{F6F6F6F6-0000-4000-8000-000000000006}\LocalServer32]
@="C:\\Program Files\\Microsoft Office\\root\\tool.exe"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{20D04FE0-3AEA-1069-A2D8-08002B30309D}]
@="This PC"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\not-a-clsid]
@="Baidu"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace\{11110000-0000-4000-8000-000000000011}]

[HKEY_CURRENT_USER\Software\Classes\CLSID\{11110000-0000-4000-8000-000000000011}]
@="迅雷下载"
"System.IsPinnedToNameSpaceTree"=dword:00000001

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace\{22220000-0000-4000-8000-000000000022}]

[HKEY_CURRENT_USER\Software\Classes\CLSID\{22220000-0000-4000-8000-000000000022}]
@="Aliyun Drive"
"System.IsPinnedToNameSpaceTree"=hex(5):00,00,00,01

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace\{33330000-0000-4000-8000-000000000033}]

[HKEY_CURRENT_USER\Software\Classes\CLSID\{33330000-0000-4000-8000-000000000033}]
@="Unpinned Tool"
"System.IsPinnedToNameSpaceTree"=dword:00000000

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{A7A7A7A7-0000-4000-8000-000000000007}]
@="WPS云盘"
)";

//! The same WPS node in the 32-bit view.
inline constexpr std::string_view kWow64Machine = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{A7A7A7A7-0000-4000-8000-000000000007}]
@="WPS云盘"
)";

// Why some of these tests skip on Windows.
inline constexpr const char* kNoMergedClasses =
    "HKCR shows only the machine's classes in the fixture's scratch registry: a redirect cannot merge in "
    "HKCU\\Software\\Classes as Windows does";
inline constexpr const char* kNoAccessChecks =
    "access lists are not enforced, so neither a deny entry nor a missing elevation keeps a key from being written";
// Matters to tests that compare a whole security descriptor before and after a change, since that
// text includes owner and group.
inline constexpr const char* kWineKeyOwner =
    "a key it keeps no security descriptor for takes the token's owner and group when its access list alone is set";

// Joined at start-up from the build directory macro, hence const and not constexpr.
inline const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";
inline const std::string kRegStandIn = std::string(TOLVASKERN_BUILD_DIR) + "/tools/reg.exe";

// SetUp installs a machine without elevation. A test can call install again with other rights, and
// tools already in place are then left alone. The static helpers reach the machine through the
// platform calls, so they are meaningful only after install.
class ShellIconMachine : public ::testing::Test {
protected:
    void SetUp() override { install(false); }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    void install(bool elevated)
    {
        m.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
        // This reference is the default value of the kQuark node; without the entry the scan would
        // show the raw "@quark.dll,-101".
        m.indirect_string("@quark.dll,-101", "Quark Drive");
        m.elevated(elevated).tools().share_with_children().install();
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
        // One fake program is installed under four names, so calls to the different tools can be
        // told apart by log file. The existence check lets install run twice in one test.
        for (const char* tool : {"taskkill", "explorer", "notepad.exe", "regedit.exe"})
            if (!std::filesystem::exists(m.tools_path() + "/" + tool))
                test_support::install_tool(kFakeTool, m.tools_path() + "/" + tool);
        // The program's tools folder is the profile's on Windows: the reg.exe stand-in goes here.
        if (test_support::windows_fixture() && !std::filesystem::exists(m.tools_path() + "/reg.exe"))
            test_support::install_tool(kRegStandIn, m.tools_path() + "/reg.exe");
        // Comes after the program and its portable file are written, so that a data directory
        // settled earlier is not carried over to this machine.
        data_dir::reset_data_dir_for_tests();
        // A failed ASSERT leaves install, not the test that called it.
        ASSERT_TRUE(platform::load_machine_registry(kUserMachine));
        // The same HKLM path goes into the 32-bit view as a separate node.
        ASSERT_TRUE(platform::load_machine_registry(kWow64Machine, platform::View::Bit32));
    }

    // With just an id this gives a This PC node in HKCU's default view, the combination validation
    // accepts for that hive.
    static ShellIconTarget target(std::string clsid, std::string hive = "HKCU", std::string view = "default",
                                  ShellEntryKind kind = ShellEntryKind::MyComputer)
    {
        return ShellIconTarget{std::move(clsid), std::move(hive), std::move(view), kind};
    }

    // Returns the namespace key's security descriptor as text, for comparison before and after a
    // lock. The view is OR-ed into the access mask.
    static std::string namespace_sddl(platform::Hive hive = platform::Hive::CurrentUser, platform::AccessMask view = 0)
    {
        auto key = platform::open_key(hive, kMyComputerNamespaceKey, platform::access::kKeyRead | view);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The empty
        // string below avoids dereferencing a key that did not open.
        EXPECT_TRUE(key);
        return key ? read_key_sddl(*key).value() : std::string();
    }

    // False means the key could not be opened for reading, whatever the reason, so a node that
    // denies reading also looks absent.
    static bool node_exists(const std::string& clsid, platform::Hive hive = platform::Hive::CurrentUser,
                            platform::AccessMask view = 0)
    {
        return platform::open_key(hive, std::string(kMyComputerNamespaceKey) + "\\" + clsid,
                                  platform::access::kKeyRead | view)
            .has_value();
    }

    // Worked out on each call, since the data directory can change with the installed machine.
    static std::string backup_folder()
    {
        return platform::join_path(data_dir::get_data_dir(), "reg_backups\\shell_icons");
    }

    // Returns the lines ended by a newline; an unfinished last line is dropped. "a\nb\nc" gives
    // "a" and "b".
    static std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        auto text = platform::read_file(platform::join_path(data_dir::get_data_dir(), "logs\\shell_icons.log"));
        // A log that was never written counts as no lines, not as a failure.
        if (!text) return lines;
        std::size_t start = 0;
        // For "ab\ncd\n" the first newline is at 2, so the line is substr(0, 2) and start moves to
        // 3; the next is at 5 and gives substr(3, 2).
        for (auto end = text->find('\n'); end != std::string::npos; end = text->find('\n', start)) {
            lines.push_back(text->substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    //! A fake tool's argument log (one JSON array a line).
    std::vector<std::string> tool_calls(const std::string& tool) const
    {
        // The name must match the installed file: "notepad.exe" reads notepad.exe.log, "taskkill"
        // reads taskkill.log.
        return test_support::whole_lines(m.tools_path() + "/" + tool + ".log");
    }

    void write_tool_file(const std::string& name, std::string_view bytes) const
    {
        // Binary mode keeps newlines as given on Windows. The temporary stream closes at the end
        // of the statement, so the file is complete before a tool is started.
        std::ofstream(m.tools_path() + "/" + name, std::ios::binary) << bytes;
    }

    test_support::FixtureMachine m;
};

}  // namespace tolvaskern::scanner::testing
