// The shell-icon target: canonical CLSIDs, the protected list, the checks before any change,
// the JSON forms, and the helpers that find a target's keys.
#include "platform/reg_file.h"
#include "scanner/shell_icons/shell_icons.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::scanner {
namespace {

using test_support::FixtureMachine;

// Canonical form is trimmed and upper-cased: the leading space and trailing tab of the first row
// go, and its lower-case hex digits come back raised. Anything malformed gives nullopt, never a
// repaired id.
TEST(NormalizeClsid, AcceptsOnlyTheBraced8_4_4_4_12Form)
{
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // After the accepted row, the refused ones break one rule apiece: no braces, seven digits in
    // the first group, a sixth group, the non-hex letter G, braces around nothing, and empty text.
    const Case cases[] = {
        {" {20d04fe0-3aea-1069-a2d8-08002b30309d}\t", "{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
        {"20D04FE0-3AEA-1069-A2D8-08002B30309D", std::nullopt},
        {"{20D04FE-3AEA-1069-A2D8-08002B30309D}", std::nullopt},
        {"{20D04FE0-3AEA-1069-A2D8-08002B30309D-0000}", std::nullopt},
        {"{20D04FE0-3AEA-1069-A2D8-08002B30309G}", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_clsid(c.in), c.out);
    }
}

// Validation hands back a copy of the target with its CLSID in canonical form, or the message of
// the check that refused it. The messages are compared word for word, so changing one in the
// validator means changing it here.
TEST(ValidateShellIconTarget, RefusesWithTheFirstFailingCheck)
{
    // Canonical spelling of an unprotected id. Accepted rows must return exactly this text, so the
    // first row, padded with spaces, also shows that the trimmed id reaches the result.
    const std::string app = "{11111111-2222-3333-4444-555555555555}";
    struct Case {
        ShellIconTarget target;
        std::string error;  // empty = accepted
    };
    // The protected id is given padded and in lower case, so the protected list has to be compared
    // after normalizing. HKCU takes just the default view and has its own message for "64", while
    // HKLM accepts "32" and refuses "wow" as an unknown view.
    const Case cases[] = {
        {{" {11111111-2222-3333-4444-555555555555} ", "HKCU", "default", ShellEntryKind::MyComputer}, ""},
        {{"{11111111-2222-3333-4444-55555555555}", "HKCU", "default", ShellEntryKind::MyComputer}, "CLSID 格式无效"},
        {{" {20d04fe0-3aea-1069-a2d8-08002b30309d} ", "HKCU", "default", ShellEntryKind::MyComputer},
         "系统外壳节点受保护，禁止修改"},
        {{app, "hkcu", "default", ShellEntryKind::MyComputer}, "不支持的注册表 Hive"},
        {{app, "HKCU", "64", ShellEntryKind::NavigationPane}, "当前版本只允许操作 HKCU 默认视图"},
        {{app, "HKLM", "32", ShellEntryKind::MyComputer}, ""},
        {{app, "HKLM", "wow", ShellEntryKind::MyComputer}, "不支持的 Registry View"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto checked = validate_shell_icon_target(c.target);
        if (c.error.empty()) {
            // ASSERT, not EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(checked->clsid, app);
        } else {
            // A target accepted by surprise becomes an empty string here, which cannot equal the
            // expected message, so the row fails without asking a success for its error.
            EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
        }
    }
}

// Decoding checks shape and types but not the id: "{A}" passes here although validation would
// refuse it. A decoded target therefore still has to go through validate_shell_icon_target.
TEST(ShellIconTargetJson, ReadsObjectsAndFourElementArrays)
{
    // Members are found by name, and the extra "name" member is ignored.
    auto object = decode_shell_icon_target(json::parse(
        R"({"clsid":"{A}","hive":"HKCU","registryView":"default","entryKind":"navigationPane","name":"x"})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->entryKind, ShellEntryKind::NavigationPane);
    // Array elements go by position: clsid, hive, view, kind. The kind may also be an object whose
    // single key names it, with null as its value.
    auto array = decode_shell_icon_target(json::parse(R"(["{A}","HKLM","32",{"myComputer":null}])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->registryView, "32");
    EXPECT_EQ(array->entryKind, ShellEntryKind::MyComputer);

    // The refused inputs are an object without entryKind, an array of three, a view given as the
    // number 32 instead of a string, and a kind with no matching enumerator.
    EXPECT_FALSE(decode_shell_icon_target(json::parse(R"({"clsid":"{A}","hive":"HKCU","registryView":"default"})")));
    EXPECT_FALSE(decode_shell_icon_target(json::parse(R"(["{A}","HKLM","32"])")));
    EXPECT_FALSE(decode_shell_icon_target(json::parse(R"(["{A}","HKLM",32,"myComputer"])")));
    EXPECT_FALSE(decode_shell_icon_target(json::parse(R"(["{A}","HKLM","32","desktop"])")));

    ShellIconTarget target{"{A}", "HKCU", "default", ShellEntryKind::MyComputer};
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(to_json(target).dump(), R"({"clsid":"{A}","hive":"HKCU","registryView":"default","entryKind":"myComputer"})");
}

// A target's root is a hive plus a view flag that goes into the access mask when a key is opened;
// its path is display text built separately.
TEST(ShellIconTargetKeys, MapRootsViewsAndPaths)
{
    ShellIconTarget node{"{11111111-2222-3333-4444-555555555555}", "HKLM", "32", ShellEntryKind::MyComputer};
    auto root = resolve_target_root(node);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->hive, platform::Hive::LocalMachine);
    EXPECT_EQ(root->view_flag, platform::access::kKeyWow64_32Key);
    node.hive = "hkcu";  // only validation insists on the exact spelling
    // The lower-case spelling lands on HKLM, so a target has to be validated before its root is
    // used; otherwise "hkcu" would lead to the machine's keys.
    EXPECT_EQ(resolve_target_root(node)->hive, platform::Hive::LocalMachine);
    node.registryView = "wow";
    // Unlike the hive, an unknown view is refused here too, with the same message as in
    // validation.
    EXPECT_EQ(resolve_target_root(node).error(), "不支持的 Registry View");

    ShellIconTarget a{"{1}", "HKLM", "64", ShellEntryKind::MyComputer}, b{"{1}", "HKLM", "32", ShellEntryKind::MyComputer};
    // The path text leaves the view out, so equal paths do not mean equal targets: registryView is
    // needed to tell the 64-bit node from the 32-bit one.
    EXPECT_EQ(target_reg_path(a), target_reg_path(b));
    EXPECT_EQ(target_reg_path(a), "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\{1}");
    // A navigation-pane target maps to its class key under Software\Classes\CLSID, not to a
    // NameSpace key.
    ShellIconTarget pane{"{1}", "HKCU", "default", ShellEntryKind::NavigationPane};
    EXPECT_EQ(target_reg_path(pane), "HKCU\\Software\\Classes\\CLSID\\{1}");
}

TEST(ShellIconTargetKeys, OpenTheNodeAndReadItsServer)
{
    FixtureMachine m;
    m.install();
    // The first id has a node and a LocalServer32 alone. The second has both server keys, with an
    // empty InProcServer32, to show which one is read first.
    ASSERT_TRUE(platform::load_machine_registry(R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{11111111-2222-3333-4444-555555555555}]
@="Cloud"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{11111111-2222-3333-4444-555555555555}\LocalServer32]
@="C:\\Cloud\\cloud.exe"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{22222222-2222-3333-4444-555555555555}\InProcServer32]
@=""

[HKEY_CURRENT_USER\Software\Classes\CLSID\{22222222-2222-3333-4444-555555555555}\LocalServer32]
@="C:\\never.exe"
)"));
    ShellIconTarget node{"{11111111-2222-3333-4444-555555555555}", "HKCU", "default", ShellEntryKind::MyComputer};
    auto key = open_target_key(node, platform::Hive::CurrentUser, platform::access::kKeyRead);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->read_string("").value(), "Cloud");
    // An id without a node. The fixed start of the message is compared and the rest is left open.
    node.clsid = "{99999999-2222-3333-4444-555555555555}";
    EXPECT_TRUE(open_target_key(node, platform::Hive::CurrentUser, platform::access::kKeyRead)
                    .error()
                    .starts_with("打开目标注册表节点失败: "));

    // read_server_path takes the CLSID key itself and looks for the server subkeys below it.
    auto clsid = [](std::string_view id) {
        return platform::open_key(platform::Hive::CurrentUser, std::string("Software\\Classes\\CLSID\\") + std::string(id),
                                  platform::access::kKeyRead)
            .value();
    };
    // There is no InProcServer32 under this id, so the lookup falls through to LocalServer32.
    EXPECT_EQ(read_server_path(clsid("{11111111-2222-3333-4444-555555555555}")), "C:\\Cloud\\cloud.exe");
    EXPECT_EQ(read_server_path(clsid("{22222222-2222-3333-4444-555555555555}")), "");  // an empty InProcServer32 wins
}


// match_known_shell_app returns a name from the known list or nothing. shell_app_name prefers that
// match and otherwise falls back to the trimmed entry name, unless the name says nothing about an
// application.
TEST(ShellAppNames, MatchKnownApplicationsByNameOrComponentStem)
{
    FixtureMachine m;
    m.install();
    struct Case {
        const char* clsid;
        const char* name;
        std::optional<std::string> component;
        std::optional<std::string> known;
        std::optional<std::string> application;
    };
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    // The first row matches by CLSID alone, the second by the file stem QuarkCloud. "115" counts
    // as a separate word between hyphens but not inside "abc115". Names starting with CLSID_ or
    // ThisPC, and blank ones, yield no application, while "  Cloud Box " is trimmed and kept.
    const Case cases[] = {
        {"{679f137c-3162-45da-be3c-2f9c3d093f64}", "anything", std::nullopt, "百度网盘", "百度网盘"},
        {other.c_str(), "My Drive", std::string("C:\\Program Files\\Quark\\QuarkCloud.dll"), "夸克网盘", "夸克网盘"},
        {other.c_str(), "WPS云盘", std::nullopt, "WPS", "WPS"},
        {other.c_str(), "abc115 drive", std::nullopt, std::nullopt, "abc115 drive"},
        {other.c_str(), "my-115-drive", std::nullopt, "115", "115"},
        {other.c_str(), "  CLSID_Something ", std::nullopt, std::nullopt, std::nullopt},
        {other.c_str(), "ThisPC folder", std::nullopt, std::nullopt, std::nullopt},
        {other.c_str(), "  Cloud Box ", std::nullopt, std::nullopt, "Cloud Box"},
        {other.c_str(), "   ", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_known_shell_app(c.clsid, c.name, c.component), c.known);
        EXPECT_EQ(shell_app_name(c.clsid, c.name, c.component), c.application);
    }
}

TEST(ShellAppNames, TellSystemComponentsAndResolveIndirectNames)
{
    FixtureMachine m;
    m.indirect_string("@shell32.dll,-9216", "Cloud Files");
    m.install();
    struct Case {
        const char* path;
        bool system;
    };
    // Environment variables, forward slashes and letter case must not hide a system path.
    // "C:\WindowsApps" starts with the same letters as the Windows folder but lies outside it, so
    // a bare prefix comparison would get that row wrong.
    const Case cases[] = {
        {"%SystemRoot%\\System32\\shell32.dll", true},
        {"%WINDIR%/system32/x.dll", true},
        {"C:\\Program Files\\Microsoft OneDrive\\FileSyncShell64.dll", true},
        {"%ProgramFiles%\\Common Files\\microsoft\\x.dll", true},
        {"C:\\Program Files\\Cloud\\cloud.dll", false},
        {"C:\\WindowsApps\\x.dll", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_system_component_path(c.path), c.system);
    }
    EXPECT_EQ(resolve_indirect_name("@shell32.dll,-9216"), "Cloud Files");
    // No string is registered for this reference, so it comes back unchanged, as plain text does.
    EXPECT_EQ(resolve_indirect_name("@shell32.dll,-1"), "@shell32.dll,-1");
    EXPECT_EQ(resolve_indirect_name("Plain"), "Plain");
}

}  // namespace
}  // namespace tolvaskern::scanner
