// Context-menu entries of both hives: program resolution, status, risk and protection, order,
// and the deletion behind a verified backup.
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/win_path.h"
#include "scanner/registry/context_menu.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

namespace tolvaskern::scanner {
namespace {

using test_support::FixtureMachine;

// Runs the context-menu scan and deletion against a simulated Windows machine whose registry,
// files, environment and access rights each test sets up, so that expected results can be written
// as plain tables. A chain of fixtures builds that machine: the base one loads the common registry
// text, the next adds deletion helpers, and the last two add elevation and then machine-wide
// environment variables. Scan tests look entries up in one result, while deletion tests send root
// and subpath requests and then inspect the registry, the backup folder and the shell notification
// count. Setup order matters, because elevation and environment take effect through install(), and
// later registry texts are merged over the keys already loaded.
constexpr const char* kNoAccessChecks =
    "access lists are not enforced, so the machine's keys are writable without elevation";

// Verbs and handlers in several scopes of both hives.
constexpr std::string_view kMenus = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldTool]
"MUIVerb"="Old Tool"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldTool\command]
@="\"C:\\Program Files\\Old\\old.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\gone]
@="gone here"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\gone\command]
@="\"C:\\Gone\\gone.exe\" \"%V\""

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit]
@="Edit with Notepad"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit\command]
@="\"notepad.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\*\shell\LostQuoted\command]
@="\"lost.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\Directory\Background\shell\MyApp\command]
@="C:\\Program Files\\My App\\app.exe --open %V"

[HKEY_CURRENT_USER\Software\Classes\Directory\Background\shell\Gone Blank\command]
@="C:\\Program Files\\No App\\app.exe --open %V"

[HKEY_CURRENT_USER\Software\Classes\Drive\shell\Tool\command]
@="\"%ProgramFiles%\\Tool\\tool.exe\" %1"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Register\command]
@="C:\\WINDOWS\\System32\\RunDll32.exe shell32.dll,Control_RunDLL"

[HKLM\SOFTWARE\Classes\LibraryFolder\Background\shell\Shell]
"MUIVerb"="@shell32.dll,-8506"

[HKLM\SOFTWARE\Classes\LibraryFolder\Background\shell\Shell\command]
@="cmd.exe /k"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Expand\command]
@=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,\
  00,5c,00,67,00,6f,00,6e,00,65,00,2e,00,65,00,78,00,65,00,00,00

[HKEY_CURRENT_USER\Software\Classes\*\shell\NoCommand]
@="Nothing to run"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Locked\command]
@="\"C:\\Locked\\locked.exe\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shellex\ContextMenuHandlers\LiveExt]
@="{11111111-1111-1111-1111-111111111111}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{11111111-1111-1111-1111-111111111111}\InprocServer32]
@="C:\\Program Files\\Live\\live.dll"

[HKEY_CURRENT_USER\Software\Classes\Directory\shellex\ContextMenuHandlers\{22222222-2222-2222-2222-222222222222}]

[HKEY_CURRENT_USER\Software\Classes\Directory\shellex\ContextMenuHandlers\{22222222-2222-2222-2222-222222222222}\Dummy]
"x"="y"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{22222222-2222-2222-2222-222222222222}\InprocServer32]
@="C:\\Gone\\gone.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Folder\shellex\ContextMenuHandlers\Hidden]
@="{33333333-3333-3333-3333-333333333333}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{33333333-3333-3333-3333-333333333333}\InprocServer32]
@="C:\\Locked\\locked.dll"

[HKEY_CURRENT_USER\Software\Classes\Drive\shellex\ContextMenuHandlers\Bare]
@="{44444444-4444-4444-4444-444444444444}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{44444444-4444-4444-4444-444444444444}\InprocServer32]
@="nowhere.dll"
)";

// Base fixture for the scan tests and, through inheritance, for the deletion tests. A program that
// should count as present needs a file written here or in the test; a registered path without one
// is reported missing, unless a fault hides its state.
class ContextMenuMachine : public ::testing::Test {
protected:
    // Derived fixtures set elevation and variables on the machine before they call this method, so
    // the install() below picks them up. Whatever they change afterwards needs another install().
    void SetUp() override
    {
        machine.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
        // This is the text behind the MUIVerb of the Shell key, which stores a resource reference
        // instead of a name. Without it the scan could not give the display name "Open command
        // window here" that the order test expects.
        machine.indirect_string("@shell32.dll,-8506", "Open command window here");
        // The second element is quoted and holds a semicolon, so splitting PATH at each semicolon
        // would cut it into two wrong folders. The first element is where the bare names
        // notepad.exe and cmd.exe are found.
        machine.env("PATH", "C:\\Windows\\System32;\"C:\\Odd;Folder\"");
        // The profile cannot read what lies in C:\Locked: the programs there may well exist.
        machine.fault("C:\\Locked\\locked.exe", "metadata", 5);
        // Code 5 is ERROR_ACCESS_DENIED, which differs from "not found": the tests expect the
        // status Unknown for both locked programs, and a missing status here would let the handler
        // be deleted as an orphan.
        machine.fault("C:\\Locked\\locked.dll", "metadata", 5);
        // The program's tools folder is the profile's on Windows: the reg.exe stand-in goes there.
        if (test_support::windows_fixture()) machine.tools();
        // Drives, variables, faults and the tools folder are described before this call, and the
        // files and registry are filled in after it.
        machine.share_with_children().install();
        if (test_support::windows_fixture())
            test_support::install_tool(std::string(TOLVASKERN_BUILD_DIR) + "/tools/reg.exe", machine.tools_path() + "/reg.exe");
        machine.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        machine.write_file("D:\\Apps\\tolvaskern\\uninstall.exe", "MZ");
        machine.write_file("C:\\Windows\\System32\\notepad.exe", "MZ");
        machine.write_file("C:\\Windows\\System32\\cmd.exe", "MZ");
        machine.write_file("C:\\Program Files\\My App\\app.exe", "MZ");
        machine.write_file("C:\\Program Files\\Tool\\tool.exe", "MZ");
        machine.write_file("C:\\Program Files\\Live\\live.dll", "MZ");
        // Done before the test and again in TearDown, so a data folder worked out for one
        // simulated machine does not carry over to the next test's machine.
        data_dir::reset_data_dir_for_tests();
        // A fatal failure in SetUp makes the test framework skip the test body, so a registry text
        // that does not load shows up as one clear failure instead of many missing entries.
        ASSERT_TRUE(platform::load_machine_registry(kMenus));
    }
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    // Returns a reference into the given result, so the result must outlive it. It takes the first
    // entry with that key name, which is enough while names are unique in the loaded keys; tests
    // with several hives or scopes in play look entries up by id instead.
    const ContextMenuEntry& find(const ContextMenuScanResult& result, std::string_view key_name)
    {
        auto it = std::ranges::find(result.entries, key_name, &ContextMenuEntry::key_name);
        // Throwing ends the test with the name of the absent key, where dereferencing the end
        // iterator would be undefined behaviour.
        if (it == result.entries.end()) throw std::runtime_error("no entry " + std::string(key_name));
        return *it;
    }

    FixtureMachine machine;
};

// Each row stands for one way a command or class registration leads to a program, or fails to. The
// rows also fix how status feeds into risk and protection, so a change in path resolution can show
// up here as a changed risk level.
TEST_F(ContextMenuMachine, ResolvesEveryKindOfProgram)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on a program's metadata) are the simulated machine's");
    auto result = scan_context_menu_entries();
    // An empty exe_path means that no program could be worked out at all. That differs from a path
    // with the status Unknown, where the program is known but its presence could not be checked.
    struct Case {
        const char* key;
        std::optional<std::string> exe_path;
        ExeStatus status;
        const char* risk;
        bool protected_entry;
    };
    // Unquoted commands are ambiguous at their blanks. MyApp resolves to the full C:\Program
    // Files\My App\app.exe because that file exists; for Gone Blank no candidate exists, and the
    // first cut, C:\Program, is reported missing. Register starts through RunDll32, and the host
    // is not passed off as the entry's program. In these rows a machine-wide verb is "caution" and
    // a per-user one "safe", while a handler is "danger" and protected unless its DLL is known to
    // be missing.
    const Case cases[] = {
        {"OldTool", "C:\\Program Files\\Old\\old.exe", ExeStatus::Missing, "caution", false},
        {"gone", "C:\\Gone\\gone.exe", ExeStatus::Missing, "safe", false},
        {"Edit", "C:\\Windows\\System32\\notepad.exe", ExeStatus::Ok, "safe", false},
        // A quoted bare name found nowhere gives no program, never a "missing" one.
        {"LostQuoted", std::nullopt, ExeStatus::Unknown, "safe", false},
        {"MyApp", "C:\\Program Files\\My App\\app.exe", ExeStatus::Ok, "safe", false},
        {"Gone Blank", "C:\\Program", ExeStatus::Missing, "safe", false},
        {"Tool", "C:\\Program Files\\Tool\\tool.exe", ExeStatus::Ok, "safe", false},
        {"Register", std::nullopt, ExeStatus::Unknown, "safe", false},
        {"Shell", "C:\\Windows\\System32\\cmd.exe", ExeStatus::Ok, "caution", false},
        {"Expand", "C:\\Windows\\gone.exe", ExeStatus::Missing, "safe", false},
        {"NoCommand", std::nullopt, ExeStatus::Unknown, "safe", false},
        // Unreadable is not gone.
        {"Locked", "C:\\Locked\\locked.exe", ExeStatus::Unknown, "safe", false},
        {"LiveExt", "C:\\Program Files\\Live\\live.dll", ExeStatus::Ok, "danger", true},
        {"{22222222-2222-2222-2222-222222222222}", "C:\\Gone\\gone.dll", ExeStatus::Missing, "safe", false},
        {"Hidden", "C:\\Locked\\locked.dll", ExeStatus::Unknown, "danger", true},
        {"Bare", std::nullopt, ExeStatus::Unknown, "danger", true},
    };
    // The size check catches surplus entries, which the loop below would not notice because it
    // looks up just the names in the table.
    EXPECT_EQ(result.entries.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto& entry = find(result, c.key);
        EXPECT_EQ(entry.exe_path, c.exe_path);
        EXPECT_EQ(entry.exe_status, c.status);
        EXPECT_EQ(entry.risk_level, c.risk);
        EXPECT_EQ(entry.is_system_protected, c.protected_entry);
        // Admin need follows from the hive alone, whatever the status or risk: an HKLM entry needs
        // it, an HKCU entry does not.
        EXPECT_EQ(entry.needs_admin, entry.reg_root == "HKLM");
    }
    // Counts the Missing rows: OldTool, gone, Gone Blank, Expand and the handler with the
    // {2222...} key. Unknown programs are left out, since they may still exist.
    EXPECT_EQ(result.invalid_count, 5u);
}

// Checks the texts a user sees and the sequence they come in, on the same registry as the
// resolution test.
TEST_F(ContextMenuMachine, FillsNamesPathsAndOrder)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on a program's metadata) are the simulated machine's");
    auto result = scan_context_menu_entries();
    const auto& old = find(result, "OldTool");
    // The id joins root and subpath with "||". The deletion tests build their request ids in the
    // same form, so an id from a scan can be matched to a request.
    EXPECT_EQ(old.id, "HKLM||SOFTWARE\\Classes\\*\\shell\\OldTool");
    EXPECT_EQ(old.registry_path, "HKLM\\SOFTWARE\\Classes\\*\\shell\\OldTool");
    // A verb's name comes from different places: OldTool has a MUIVerb value, "gone" has the
    // default value "gone here", and MyApp has neither and falls back to its key name.
    EXPECT_EQ(old.display_name, "Old Tool");
    EXPECT_EQ(old.scope, "file");
    EXPECT_EQ(old.command, "\"C:\\Program Files\\Old\\old.exe\" \"%1\"");
    EXPECT_EQ(find(result, "Shell").display_name, "Open command window here");
    EXPECT_EQ(find(result, "Shell").scope, "library");
    // Handlers go by their key's name, or by their DLL's file name when the key is a class id.
    EXPECT_EQ(find(result, "LiveExt").display_name, "LiveExt");
    // This handler key has no default value, so its own name serves as the class id, and that
    // leads to the InprocServer32 path ending in gone.dll. Its Dummy subkey must not produce an
    // entry of its own.
    EXPECT_EQ(find(result, "{22222222-2222-2222-2222-222222222222}").display_name, "gone.dll");
    EXPECT_EQ(find(result, "Bare").display_name, "Bare");
    EXPECT_EQ(find(result, "NoCommand").command, std::nullopt);
    EXPECT_EQ(find(result, "Expand").command, "%SystemRoot%\\gone.exe");  // stored, not expanded

    // Missing first, then ok, then unknown; within each by lower-cased name.
    std::vector<std::string> names;
    for (const auto& e : result.entries) names.push_back(e.display_name);
    // Lower-casing decides the first group: "gone here" comes before "gone.dll" because a blank
    // sorts before a dot, and "Old Tool" comes last. A case-sensitive sort would put "Old Tool"
    // ahead of both.
    const std::vector<std::string> expected = {
        "Expand", "Gone Blank", "gone here", "gone.dll", "Old Tool",
        "Edit with Notepad", "LiveExt", "MyApp", "Open command window here", "Tool",
        "Bare", "Hidden", "Locked", "LostQuoted", "Nothing to run", "Register",
    };
    EXPECT_EQ(names, expected);
}

// The same verb in the same scope of both hives must collapse to one entry, and which copy
// survives depends on the status of each.
TEST_F(ContextMenuMachine, KeepsOneEntryPerKeyAcrossHives)
{
    // This text is merged over the setup's keys, so Edit and Tool now exist in HKLM as well as
    // HKCU. The machine-wide Edit points to a file that is not there, while both Tool commands
    // lead to the same existing tool.exe.
    ASSERT_TRUE(platform::load_machine_registry(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\Edit\command]
@="\"C:\\Gone\\old-notepad.exe\" \"%1\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Drive\shell\Tool\command]
@="\"C:\\Program Files\\Tool\\tool.exe\" %1"
)"));
    auto result = scan_context_menu_entries();
    // Both present: the per-user copy wins.
    EXPECT_EQ(find(result, "Tool").reg_root, "HKCU");
    // The machine-wide copy is missing: it is the one shown.
    EXPECT_EQ(find(result, "Edit").reg_root, "HKLM");
    EXPECT_EQ(find(result, "Edit").exe_status, ExeStatus::Missing);
    // find() would be content with the first of two Edit entries, so the count is what proves that
    // the healthy HKCU copy was dropped.
    EXPECT_EQ(std::ranges::count(result.entries, std::string("Edit"), &ContextMenuEntry::key_name), 1);
}

// Windows' loader and CreateProcess parse a registered path before they open it: a final dot or
// blank of a name goes, so "good.dll." loads good.dll. Verbatim text ("\\?\") is opened as written.
TEST_F(ContextMenuMachine, JudgesAProgramPathAsWindowsOpensIt)
{
    // One file, without a final dot, serves all the spellings below; program_status is called
    // directly, so neither registry nor command parsing is involved.
    machine.write_file("C:\\Program Files\\Good\\good.exe", "MZ");
    struct Case {
        const char* path;
        ExeStatus status;
    };
    // Trimming takes off the whole run of final dots and blanks, as in "good.exe. .", and applies
    // to folder names too, as in "Good. ". Forward slashes and ".." are resolved before the
    // lookup. "good.exe.exe" guards against trimming more than dots and blanks.
    const Case cases[] = {
        {"C:\\Program Files\\Good\\good.exe", ExeStatus::Ok},
        {"C:\\Program Files\\Good\\good.exe.", ExeStatus::Ok},
        {"C:\\Program Files\\Good\\good.exe. .", ExeStatus::Ok},
        {"C:\\Program Files\\Good. \\good.exe", ExeStatus::Ok},
        {"C:/Program Files/Good/../Good/good.exe.", ExeStatus::Ok},
        {"C:\\Gone\\gone.exe.", ExeStatus::Missing},
        {"C:\\Program Files\\Good\\good.exe.exe", ExeStatus::Missing},
        // Nothing is dropped after "\\?\": no file is named with the dot.
        {"\\\\?\\C:\\Program Files\\Good\\good.exe.", ExeStatus::Missing},
        {"\\\\?\\C:\\Program Files\\Good\\good.exe", ExeStatus::Ok},
        // A share's names are trimmed too, where no drive of this machine shows what is there.
        {"\\\\server\\share\\tool.exe.", ExeStatus::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Comparing the status names makes a failure print words such as "ok" and "missing"
        // instead of raw enum values.
        EXPECT_EQ(exe_status_name(program_status(c.path)), exe_status_name(c.status));
    }
}

// The reverse case: the file on disk really has the dot in its name. The ordinary spelling is
// trimmed to odd.exe, which does not exist, so the status is Missing even though a listing of the
// folder would show the very name asked for. The verbatim prefix switches trimming off and reaches
// the file.
TEST_F(ContextMenuMachine, AFileNamedWithAFinalDotIsNotTheOneWindowsRuns)
{
    machine.write_file("C:\\Odd\\odd.exe.", "MZ");
    EXPECT_EQ(program_status("C:\\Odd\\odd.exe."), ExeStatus::Missing);
    EXPECT_EQ(program_status("\\\\?\\C:\\Odd\\odd.exe."), ExeStatus::Ok);
}

// Needs no registry or files, so it builds its own machine with variables instead of using the
// fixture.
TEST(ExpandPercentVars, FollowsTheCopyRules)
{
    FixtureMachine m;
    m.env("A", "x").env("EMPTY", "");
    m.install();
    struct Case {
        const char* in;
        const char* out;
    };
    // An unknown name stays in the text with its percent signs, and a lone percent sign is plain
    // text. In "100%%A%" the two adjacent signs enclose no name, so the first is kept and the
    // second opens %A%, giving "100%x". In "%A%%A%" the closing sign of the first name is used up
    // and does not open another, giving "xx".
    const Case cases[] = {
        {"%A%\\b", "x\\b"}, {"%EMPTY%b", "b"}, {"%NOPE%\\b", "%NOPE%\\b"}, {"100%%A%", "100%x"},
        {"50% off", "50% off"}, {"%A%%A%", "xx"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(expand_percent_vars(c.in), c.out);
    }
}

// ---- Deletion ----

class ContextMenuDeletion : public ContextMenuMachine {
protected:
    // Takes the list by value so that tests can write requests in braces. The result holds one
    // detail per request in request order, which is why the tests index details by position.
    ContextMenuDeleteResult remove(std::vector<ContextMenuDeleteRequest> requests)
    {
        return delete_context_menu_keys(requests);
    }
    // Builds the id from the same root and subpath that are sent along, so the id in a result
    // detail can be compared with "root||subpath".
    static ContextMenuDeleteRequest request(std::string root, std::string subpath)
    {
        return {root + "||" + subpath, root, subpath};
    }
    // Returns the file names in the backup folder. A folder that cannot be listed, for example
    // because no backup has been made yet, gives an empty list, so "no backup" needs no special
    // case in the tests.
    std::vector<std::string> backups() const
    {
        std::vector<std::string> names;
        if (auto listing = platform::list_folder(context_menu_backup_dir()))
            for (const auto& entry : *listing) names.push_back(entry.name);
        return names;
    }
    // True when the key can be opened for reading. Any failure counts as absent, a refused access
    // included, so use it on keys the test's user may read.
    static bool key_exists(platform::Hive hive, std::string_view path)
    {
        return platform::open_key(hive, path, platform::access::kKeyRead).has_value();
    }
};

// Follows one deletion through its whole cycle: the key goes, the shell is told once, a backup
// file appears, and loading that file brings the key back.
TEST_F(ContextMenuDeletion, RemovesAVerbBehindABackupThatImportRestores)
{
    const std::string subpath = "Software\\Classes\\Directory\\shell\\gone";
    // The counter keeps running across calls, so the tests compare against a value taken
    // beforehand instead of expecting an absolute number.
    const auto notifications = platform::shell_change_notification_count();
    auto result = remove({request("HKCU", subpath)});
    ASSERT_EQ(result.deleted_count, 1u) << result.details[0].error.value_or("");
    EXPECT_TRUE(result.details[0].success);
    EXPECT_EQ(result.details[0].error, std::nullopt);
    EXPECT_FALSE(key_exists(platform::Hive::CurrentUser, subpath));
    EXPECT_EQ(platform::shell_change_notification_count(), notifications + 1);

    auto names = backups();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("tolvaskern_context_menu_"));
    auto bytes = platform::read_file(platform::join_path(context_menu_backup_dir(), names[0])).value();
    // The backup must start with the UTF-16 little-endian byte order mark and then "Win" in
    // two-byte characters: 2 + 6 = 8 bytes. The length is given explicitly because the string
    // would otherwise end at its first zero byte.
    EXPECT_TRUE(bytes.starts_with(std::string("\xFF\xFE" "W\0i\0n\0", 8)));
    // The key was just deleted from this same machine, so whatever is found below can only have
    // come from the backup.
    ASSERT_TRUE(platform::load_machine_registry(platform::decode_reg_bytes(bytes).value()));
    // Reading the command subkey shows that the export covered the tree under the verb and not
    // just its top key. The quotes, backslashes and %V in the value must survive the escaping of
    // the file format.
    auto command = platform::open_key(platform::Hive::CurrentUser, subpath + "\\command", platform::access::kKeyRead);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->read_string("").value(), "\"C:\\Gone\\gone.exe\" \"%V\"");
}

// An uninstaller removed the values and left the keys: the export holds the key as it is.
TEST_F(ContextMenuDeletion, RemovesAKeyWithoutValuesBehindItsBackup)
{
    const std::string subpath = "Software\\Classes\\*\\shell\\Bare";
    // Just the two subkeys are named; Bare itself comes into being as their parent. So none of the
    // three keys holds a value, and a check that took "no values" for an incomplete export would
    // refuse this deletion.
    ASSERT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n"
                                                "[HKEY_CURRENT_USER\\" + subpath + "\\command]\r\n\r\n"
                                                "[HKEY_CURRENT_USER\\" + subpath + "\\Empty]\r\n"));
    auto result = remove({request("HKCU", subpath)});
    ASSERT_EQ(result.deleted_count, 1u) << result.details[0].error.value_or("");
    EXPECT_FALSE(key_exists(platform::Hive::CurrentUser, subpath));

    auto names = backups();
    ASSERT_EQ(names.size(), 1u);
    auto bytes = platform::read_file(platform::join_path(context_menu_backup_dir(), names[0])).value();
    ASSERT_TRUE(platform::load_machine_registry(platform::decode_reg_bytes(bytes).value()));
    // All three keys must return, each still without values. A backup that wrote down keys only
    // where they have values would lose them here.
    for (const auto* below : {"", "\\command", "\\Empty"}) {
        SCOPED_TRACE(below);
        auto key = platform::open_key(platform::Hive::CurrentUser, subpath + below, platform::access::kKeyRead);
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->enum_values().value().empty());
    }
}

// Covers the checks made before anything is exported. The exact sentence is compared, because
// several rules refuse and the wrong one firing would otherwise go unnoticed.
TEST_F(ContextMenuDeletion, RefusesBeforeAnyBackupWithTheRightSentence)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on a program's metadata) are the simulated machine's");
    struct Case {
        ContextMenuDeleteRequest request;
        std::string error;
    };
    // The first three rows bound the permitted location: the shell key itself is too high and
    // would take all its verbs along, a verb's command subkey is too deep, and txtfile is not an
    // accepted scope. The root name is matched with its case, so "hkcu" is refused. Bare is
    // refused because "nowhere.dll" is found in no folder, which leaves its state unknown, not
    // missing.
    const Case cases[] = {
        {request("HKCU", "Software\\Classes\\*\\shell"),
         "不在允许清理的右键菜单位置内，已拒绝删除: Software\\Classes\\*\\shell"},
        {request("HKCU", "Software\\Classes\\Directory\\shell\\gone\\command"),
         "不在允许清理的右键菜单位置内，已拒绝删除: Software\\Classes\\Directory\\shell\\gone\\command"},
        {request("HKCU", "Software\\Classes\\txtfile\\shell\\open"),
         "不在允许清理的右键菜单位置内，已拒绝删除: Software\\Classes\\txtfile\\shell\\open"},
        {request("hkcu", "Software\\Classes\\Directory\\shell\\gone"), "不支持的注册表根: hkcu"},
        {request("HKLM", "SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\LiveExt"),
         "处理器程序仍然存在（C:\\Program Files\\Live\\live.dll），不允许删除"},
        // The DLL's state cannot be read: it may still be there.
        {request("HKLM", "SOFTWARE\\Classes\\Folder\\shellex\\ContextMenuHandlers\\Hidden"),
         "无法确认处理器程序是否还存在，已拒绝删除"},
        {request("HKCU", "Software\\Classes\\Drive\\shellex\\ContextMenuHandlers\\Bare"),
         "无法确认处理器程序是否还存在，已拒绝删除"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto result = remove({c.request});
        ASSERT_EQ(result.details.size(), 1u);
        EXPECT_FALSE(result.details[0].success);
        EXPECT_EQ(result.details[0].error, c.error);
    }
    // Checked once after the loop, so a backup left by any of the refused requests would fail it.
    EXPECT_TRUE(backups().empty());
    // Two rows aimed at this verb, one through the wrong root spelling and one through its command
    // subkey; neither may have touched it.
    EXPECT_TRUE(key_exists(platform::Hive::CurrentUser, "Software\\Classes\\Directory\\shell\\gone"));
}

// A refusal in the middle of a batch must neither stop the requests after it nor undo those before
// it.
TEST_F(ContextMenuDeletion, HandlesEachRequestOnItsOwn)
{
    const std::string verb = "Software\\Classes\\Directory\\Background\\shell\\MyApp";  // program present: still deleted
    const std::string handler = "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\{22222222-2222-2222-2222-222222222222}";
    const auto notifications = platform::shell_change_notification_count();
    // The second request is refused by location and the last repeats the first. The expected
    // outcome is therefore success, failure, success, failure, with two keys deleted. The verb
    // goes although its program exists; for a handler that would be a reason to refuse.
    auto result = remove({request("HKCU", verb), request("HKCU", "Software\\Classes\\*\\shell"), request("HKCU", handler),
                          request("HKCU", verb)});
    ASSERT_EQ(result.details.size(), 4u);
    EXPECT_EQ(result.deleted_count, 2u);
    EXPECT_EQ(result.failed_count, 2u);
    EXPECT_TRUE(result.details[0].success);
    EXPECT_FALSE(result.details[1].success);
    EXPECT_TRUE(result.details[2].success);
    // Already gone: the backup step refuses it.
    EXPECT_TRUE(result.details[3].error.value_or("").starts_with("注册表未完整导出，已拒绝删除: ")) << *result.details[3].error;
    EXPECT_EQ(result.details[3].id, "HKCU||" + verb);
    // Two keys were deleted but the shell is notified once for the whole batch. The failed
    // requests add neither a notification nor a backup file.
    EXPECT_EQ(platform::shell_change_notification_count(), notifications + 1);
    EXPECT_EQ(backups().size(), 2u);
}

// Exporting needs just read access, so the backup succeeds without elevation; the failure comes
// when the parent key is opened for the deletion. The backup file stays behind and the key is
// untouched.
TEST_F(ContextMenuDeletion, AMachineWideEntryWithoutElevationFailsAfterItsBackup)
{
    SKIP_UNDER_WINE(kNoAccessChecks);
    const std::string subpath = "SOFTWARE\\Classes\\*\\shell\\OldTool";
    auto result = remove({request("HKLM", subpath)});
    ASSERT_EQ(result.failed_count, 1u);
    // Compares just the start, since what follows the colon is the reason for the failed open.
    EXPECT_TRUE(result.details[0].error.value_or("").starts_with("无法打开父键 SOFTWARE\\Classes\\*\\shell: "))
        << result.details[0].error.value_or("");
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_TRUE(key_exists(platform::Hive::LocalMachine, subpath));
    // An empty list is valid input and gives an empty result.
    EXPECT_TRUE(remove({}).details.empty());
}

// An elevated run deletes machine-wide handlers; a program of the user's can write HKCU's classes
// and the user's environment, neither of which may make a live machine handler look orphaned.
class ElevatedContextMenuDeletion : public ContextMenuDeletion {
protected:
    void SetUp() override
    {
        // Comes before the base SetUp, whose install() puts the elevation and the variable into
        // effect. LIVEDIR is set for the process alone; no machine-wide definition of it is
        // loaded, which is what the Steered handler relies on.
        machine.elevated(true).env("LIVEDIR", "C:\\Elsewhere");
        ContextMenuDeletion::SetUp();
        // The first key gives class {1111...} a second registration in HKCU, beside the machine's
        // own that names live.dll. Per-user classes normally take precedence in the merged view,
        // so code that reads that view would find gone.dll and take LiveExt for an orphan.
        ASSERT_TRUE(platform::load_machine_registry(R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\CLSID\{11111111-1111-1111-1111-111111111111}\InprocServer32]
@="C:\\Gone\\gone.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Directory\shellex\ContextMenuHandlers\Steered]
@="{55555555-5555-5555-5555-555555555555}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{55555555-5555-5555-5555-555555555555}\InprocServer32]
@="%LIVEDIR%\\live.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Drive\shellex\ContextMenuHandlers\Orphan]
@="{66666666-6666-6666-6666-666666666666}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{66666666-6666-6666-6666-666666666666}\InprocServer32]
@="C:\\Gone\\orphan.dll"
)"));
    }
};

// Holds the scan and the deletion to the same verdict for each handler, so an entry shown as live
// or unknown cannot be deleted by a request that skips the display.
TEST_F(ElevatedContextMenuDeletion, AMachineWideHandlerIsJudgedByTheClassTheMachineRegisters)
{
    struct Case {
        const char* subpath;
        ExeStatus shown;
        const char* error;  // none: deleted
    };
    const Case cases[] = {
        // The user's class names a missing DLL; the machine's names one that is there.
        {"SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\LiveExt", ExeStatus::Ok,
         "处理器程序仍然存在（C:\\Program Files\\Live\\live.dll），不允许删除"},
        // The machine's class names its DLL through a variable the user has pointed elsewhere.
        {"SOFTWARE\\Classes\\Directory\\shellex\\ContextMenuHandlers\\Steered", ExeStatus::Unknown,
         "无法确认处理器程序是否还存在，已拒绝删除"},
        // A machine class whose DLL is gone is still an orphan to remove.
        {"SOFTWARE\\Classes\\Drive\\shellex\\ContextMenuHandlers\\Orphan", ExeStatus::Missing, nullptr},
    };
    // Scanned once before the loop, because the loop deletes Orphan and a later scan would no
    // longer list it.
    const auto scan = scan_context_menu_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subpath);
        auto shown = std::ranges::find(scan.entries, std::string("HKLM||") + c.subpath, &ContextMenuEntry::id);
        ASSERT_NE(shown, scan.entries.end());
        EXPECT_EQ(exe_status_name(shown->exe_status), exe_status_name(c.shown));
        auto result = remove({request("HKLM", c.subpath)});
        ASSERT_EQ(result.details.size(), 1u);
        EXPECT_EQ(result.details[0].error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
        // The key must survive exactly when an error was expected, which ties the reported result
        // to what really happened in the registry.
        EXPECT_EQ(key_exists(platform::Hive::LocalMachine, c.subpath), c.error != nullptr);
    }
    // The user's own handler is still judged by the user's classes.
    const std::string own = "Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\{22222222-2222-2222-2222-222222222222}";
    EXPECT_EQ(remove({request("HKCU", own)}).deleted_count, 1u);
}

// A registered path that ends in a dot or a blank names the file without it, as the loader and
// CreateProcess read it: such an entry works, and only one whose file is truly gone is an orphan.
TEST_F(ElevatedContextMenuDeletion, AProgramPathEndingInADotIsTheFileWithout)
{
    machine.write_file("C:\\Program Files\\Good\\good.dll", "MZ");
    machine.write_file("C:\\Program Files\\Good\\good.exe", "MZ");
    // The dotted paths of the handler and the verb lead to files written above without the dot.
    // The third path ends in a dot and a blank, and trimming it still leads to no file, so
    // trimming must not turn a real orphan into a live entry.
    ASSERT_TRUE(platform::load_machine_registry(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shellex\ContextMenuHandlers\Dotted]
@="{77777777-7777-7777-7777-777777777777}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{77777777-7777-7777-7777-777777777777}\InprocServer32]
@="C:\\Program Files\\Good\\good.dll."

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\DottedVerb\command]
@="\"C:\\Program Files\\Good\\good.exe.\" \"%1\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shellex\ContextMenuHandlers\DottedGone]
@="{88888888-8888-8888-8888-888888888888}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{88888888-8888-8888-8888-888888888888}\InprocServer32]
@="C:\\Gone\\gone.dll. "
)"));
    const std::string handler = "SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\Dotted";
    const std::string verb = "SOFTWARE\\Classes\\*\\shell\\DottedVerb";
    const std::string gone = "SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\DottedGone";
    const auto scan = scan_context_menu_entries();
    // Gives "absent" for an entry the scan did not list, so a failure tells a lost entry apart
    // from a wrong status.
    auto status_of = [&](const std::string& subpath) {
        auto shown = std::ranges::find(scan.entries, "HKLM||" + subpath, &ContextMenuEntry::id);
        return shown == scan.entries.end() ? std::string("absent") : std::string(exe_status_name(shown->exe_status));
    };
    EXPECT_EQ(status_of(handler), "ok");
    EXPECT_EQ(status_of(verb), "ok");
    EXPECT_EQ(status_of(gone), "missing");

    auto result = remove({request("HKLM", handler), request("HKLM", gone)});
    ASSERT_EQ(result.details.size(), 2u);
    // The message quotes the path as registered, final dot included; trimming is used for the
    // check and not for the text shown.
    EXPECT_EQ(result.details[0].error, "处理器程序仍然存在（C:\\Program Files\\Good\\good.dll.），不允许删除");
    EXPECT_TRUE(result.details[1].success) << result.details[1].error.value_or("");
    EXPECT_EQ(result.deleted_count, 1u);
    EXPECT_TRUE(key_exists(platform::Hive::LocalMachine, handler));
    EXPECT_FALSE(key_exists(platform::Hive::LocalMachine, gone));
}

// In an elevated run our environment is the user's: a machine-wide verb or handler is expanded
// with the machine's variables, so a user's ProgramFiles pointing away leaves live ones live and a
// truly missing one missing; a name the machine does not set leaves the program unknown. The
// user's own entries keep the user's variables, and so does every entry in an unelevated run.
class MachineVariablesContextMenu : public ElevatedContextMenuDeletion {
protected:
    void SetUp() override
    {
        // The base SetUp runs first and installs the machine with its usual variables.
        // ProgramFiles is changed afterwards, so a second install() is needed for the process to
        // see C:\nowhere.
        ElevatedContextMenuDeletion::SetUp();
        machine.env("ProgramFiles", "C:\\nowhere").install();
        // The Environment key holds the machine's own ProgramFiles, which now disagrees with the
        // process's. Each live entry has a counterpart whose file is gone, so a scan that called
        // all of them live, or all of them missing, would fail. LIVEDIR is deliberately left out
        // of the machine's variables here.
        ASSERT_TRUE(platform::load_machine_registry(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment]
"ProgramFiles"="C:\\Program Files"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\LiveVerb\command]
@="\"%ProgramFiles%\\Tool\\tool.exe\" \"%1\" \"%2\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\GoneVerb\command]
@="\"%ProgramFiles%\\Gone\\gone.exe\" \"%1\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\UnsetVerb\command]
@="\"%LIVEDIR%\\live.exe\" \"%1\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Directory\shellex\ContextMenuHandlers\LiveVar]
@="{aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa}\InprocServer32]
@="%ProgramFiles%\\Live\\live.dll"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Directory\shellex\ContextMenuHandlers\GoneVar]
@="{bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb}\InprocServer32]
@="%ProgramFiles%\\Gone\\gone.dll"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\OwnVerb\command]
@="\"%ProgramFiles%\\Tool\\tool.exe\" \"%V\""
)"));
    }
    //! "status path" of the entry under `id`, or "absent".
    static std::string shown(const ContextMenuScanResult& scan, std::string_view id)
    {
        auto entry = std::ranges::find(scan.entries, std::string(id), &ContextMenuEntry::id);
        if (entry == scan.entries.end()) return "absent";
        // The dash stands for an entry without a resolved program, so "unknown -" differs from an
        // unknown status with a known path.
        return fmt::format("{} {}", exe_status_name(entry->exe_status), entry->exe_path.value_or("-"));
    }
    static constexpr const char* kLiveHandler = "SOFTWARE\\Classes\\Directory\\shellex\\ContextMenuHandlers\\LiveVar";
    static constexpr const char* kGoneHandler = "SOFTWARE\\Classes\\Directory\\shellex\\ContextMenuHandlers\\GoneVar";
};

TEST_F(MachineVariablesContextMenu, ExpandMachineWideEntriesInAnElevatedRunOnly)
{
    struct Case {
        const char* id;
        const char* elevated;
        const char* unelevated;
    };
    // LiveVerb shows the effect: elevated, %ProgramFiles% becomes C:\Program Files and tool.exe is
    // found; unelevated, it becomes C:\nowhere and the file is missing. UnsetVerb has no machine
    // value for LIVEDIR, so elevated it gives no path, where the user's value would have given
    // C:\Elsewhere\live.exe. The two machine-wide handlers are expected without a path in the
    // unelevated scan. OwnVerb is the same in both.
    const Case cases[] = {
        {"HKLM||SOFTWARE\\Classes\\*\\shell\\LiveVerb", "ok C:\\Program Files\\Tool\\tool.exe",
         "missing C:\\nowhere\\Tool\\tool.exe"},
        {"HKLM||SOFTWARE\\Classes\\*\\shell\\GoneVerb", "missing C:\\Program Files\\Gone\\gone.exe",
         "missing C:\\nowhere\\Gone\\gone.exe"},
        {"HKLM||SOFTWARE\\Classes\\*\\shell\\UnsetVerb", "unknown -", "missing C:\\Elsewhere\\live.exe"},
        {"HKLM||SOFTWARE\\Classes\\Directory\\shellex\\ContextMenuHandlers\\LiveVar",
         "ok C:\\Program Files\\Live\\live.dll", "unknown -"},
        {"HKLM||SOFTWARE\\Classes\\Directory\\shellex\\ContextMenuHandlers\\GoneVar",
         "missing C:\\Program Files\\Gone\\gone.dll", "unknown -"},
        {"HKCU||Software\\Classes\\Directory\\shell\\OwnVerb", "missing C:\\nowhere\\Tool\\tool.exe",
         "missing C:\\nowhere\\Tool\\tool.exe"},
    };
    const auto elevated = scan_context_menu_entries();
    // The registry and files stay as they are between the two scans; elevation is the one thing
    // changed, so any difference in the results comes from it.
    machine.elevated(false).install();
    const auto unelevated = scan_context_menu_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(shown(elevated, c.id), c.elevated);
        EXPECT_EQ(shown(unelevated, c.id), c.unelevated);
    }
}

// With the process's ProgramFiles both DLLs would look missing and both handlers would go. The
// machine's value finds live.dll, so just the handler whose DLL is truly gone may be deleted.
TEST_F(MachineVariablesContextMenu, DeleteAMachineWideHandlerOnlyWhenTheMachinesPathIsGone)
{
    auto result = remove({request("HKLM", kLiveHandler), request("HKLM", kGoneHandler)});
    ASSERT_EQ(result.details.size(), 2u);
    EXPECT_EQ(result.details[0].error, "处理器程序仍然存在（C:\\Program Files\\Live\\live.dll），不允许删除");
    EXPECT_TRUE(result.details[1].success) << result.details[1].error.value_or("");
    EXPECT_TRUE(key_exists(platform::Hive::LocalMachine, kLiveHandler));
    EXPECT_FALSE(key_exists(platform::Hive::LocalMachine, kGoneHandler));
}

TEST_F(MachineVariablesContextMenu, ThatCannotBeReadLeaveMachineWideEntriesUnknown)
{
    SKIP_ON_WINDOWS("the system's environment block is made by the system there");
    {
        // The inner block closes the key before the scan. Rights are checked when a key is opened,
        // so the new access list applies to the scan's own open. Asking for the right to change
        // the list is enough here.
        auto key = platform::open_key(platform::Hive::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                      platform::access::kWriteDac);
        ASSERT_TRUE(key.has_value()) << "error " << key.error();
        // The list denies key read to Everyone and then grants full access to Administrators. The
        // deny entry comes first and wins, so even an elevated run cannot read the machine's
        // variables.
        ASSERT_TRUE(key->set_security(platform::security_info::kDacl,
                                      platform::parse_sddl("D:(D;;KR;;;WD)(A;;KA;;;BA)").value()));
    }
    const auto scan = scan_context_menu_entries();
    // With readable variables this verb is reported missing in C:\Program Files. Falling back to
    // the process's variables would also say missing, under C:\nowhere, so "unknown -" proves that
    // no such fallback takes place.
    EXPECT_EQ(shown(scan, "HKLM||SOFTWARE\\Classes\\*\\shell\\GoneVerb"), "unknown -");
    EXPECT_EQ(shown(scan, std::string("HKLM||") + kGoneHandler), "unknown -");
    // What needs no variable is judged as ever; the user's own entries keep the user's variables.
    EXPECT_EQ(shown(scan, "HKLM||SOFTWARE\\Classes\\Drive\\shellex\\ContextMenuHandlers\\Orphan"),
              "missing C:\\Gone\\orphan.dll");
    EXPECT_EQ(shown(scan, "HKCU||Software\\Classes\\Directory\\shell\\OwnVerb"), "missing C:\\nowhere\\Tool\\tool.exe");
    // The same handler is deleted in the test before this one. Here its path cannot be expanded,
    // so its state stays unconfirmed and the deletion must be refused.
    const auto result = remove({request("HKLM", kGoneHandler)});
    EXPECT_EQ(result.details.at(0).error, "无法确认处理器程序是否还存在，已拒绝删除");
    EXPECT_TRUE(key_exists(platform::Hive::LocalMachine, kGoneHandler));
}

}  // namespace
}  // namespace tolvaskern::scanner
