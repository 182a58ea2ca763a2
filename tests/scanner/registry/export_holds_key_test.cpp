// A registry key is deleted only on an export that holds it as the registry does: on the roads
// that delete a key behind a reg.exe export (a context-menu verb, a This PC node, an orphaned
// registration), an export that ends cleanly at a line but lacks a subkey or a value, or holds
// other data, refuses the deletion, and so does a key written to after its export was compared.
#include "../shell_icons/shell_icons_fixture.h"
#include "platform/reg_file.h"
#include "scanner/registry/context_menu.h"
#include "scanner/registry/registry.h"
#include "scanner/registry/registry_backup.h"
#include "scanner/shell_icons/shell_icons_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tolvaskern::scanner::testing {
namespace {

constexpr std::string_view kVerb = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\*\shell\Gone]
"MUIVerb"="Gone Tool"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Gone\command]
@="\"C:\\Gone\\gone.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\*\shell\Gone\DropTarget]
"Clsid"="{55555555-5555-5555-5555-555555555555}"
"Flags"=dword:00000002
)";

//! One road that deletes a key behind its export, and the key it deletes.
struct Road {
    const char* name;
    platform::Hive hive;
    std::string path;       //!< below the hive
    std::string argument;   //!< the key as reg.exe is handed it
    std::string canonical;  //!< as the refusal names it
    //! Runs the road: its refusal, or nothing when it deleted.
    std::function<std::optional<std::string>()> run;
};

std::vector<Road> roads()
{
    const std::string node = std::string(kMyComputerNamespaceKey) + "\\" + kBaidu;
    const std::string verb = "Software\\Classes\\*\\shell\\Gone";
    return {
        {"shell icon removal", platform::Hive::CurrentUser, node, "HKCU\\" + node, "HKEY_CURRENT_USER\\" + node,
         [] {
             auto removed = remove_shell_icon_entry(ShellIconTarget{kBaidu, "HKCU", "default", ShellEntryKind::MyComputer}, 1);
             return removed ? std::nullopt : std::optional(removed.error());
         }},
        {"context-menu deletion", platform::Hive::CurrentUser, verb, "HKEY_CURRENT_USER\\" + verb,
         "HKEY_CURRENT_USER\\" + verb,
         [verb] {
             auto result = delete_context_menu_keys({{"HKCU||" + verb, "HKCU", verb}});
             return result.details.at(0).success ? std::nullopt : result.details.at(0).error;
         }},
    };
}

//! The lines of a .reg text (CR LF ends) and back.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}
std::string text_of(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

//! The export without the section starting at line `at` (up to the next section).
std::string without_section(const std::vector<std::string>& lines, std::size_t at)
{
    std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(at));
    auto next = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end(),
                             [](const std::string& line) { return line.starts_with("["); });
    kept.insert(kept.end(), next, lines.end());
    return text_of(kept);
}

std::size_t last_section(const std::vector<std::string>& lines)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("[")) at = i;
    return at;
}

//! The export with the key's one DWORD (2, in both fixtures) written as `data`.
std::string with_the_dword_as(std::string text, std::string_view data)
{
    text.replace(text.find("dword:00000002"), 14, data);
    return text;
}

//! The key and every key below it, with their values, as .reg text (as reg.exe exports it):
//! what must survive; "" once the key is gone.
std::string held(const Road& road)
{
    auto key = platform::open_key(road.hive, road.path, platform::access::kKeyRead);
    return key ? platform::export_reg_text(*key).value_or("") : std::string();
}

class ExportHoldsKey : public ShellIconMachine {
protected:
    void SetUp() override
    {
        ShellIconMachine::SetUp();
        ASSERT_TRUE(platform::load_machine_registry(kVerb));
        std::filesystem::remove(m.tools_path() + "/reg.exe");
        test_support::install_tool(kFakeTool, m.tools_path() + "/reg.exe");
    }

    std::vector<std::string> backups() const
    {
        std::vector<std::string> names;
        for (const auto* folder : {"reg_backups", "reg_backups\\shell_icons"})
            if (auto listing = platform::list_folder(platform::join_path(data_dir::get_data_dir(), folder)))
                for (const auto& entry : *listing)
                    if (entry.kind == platform::EntryKind::File) names.push_back(entry.name);
        return names;
    }
};

// Fault: the form check (header, sections under the key, values well formed) never asked whether
// the export holds the key: each of these ended with success and the key went with its subkeys.
TEST_F(ExportHoldsKey, AnExportThatDiffersFromTheKeyDeletesNothingOnEitherRoad)
{
    SKIP_ON_WINDOWS("the fake reg.exe writes through the drive map");
    struct Case {
        const char* name;
        std::function<std::string(const std::string& whole)> payload;
    };
    const Case cases[] = {
        {"cut after the key's first section",
         [](const std::string& whole) {
             auto lines = lines_of(whole);
             auto second = std::find_if(lines.begin() + 3, lines.end(), [](const std::string& l) { return l.starts_with("["); });
             return text_of({lines.begin(), second});
         }},
        {"a subkey's section dropped",
         [](const std::string& whole) {
             auto lines = lines_of(whole);
             return without_section(lines, last_section(lines));
         }},
        {"a value changed", [](const std::string& whole) { return with_the_dword_as(whole, "dword:00000003"); }},
        {"a value's type changed, its number kept",
         [](const std::string& whole) { return with_the_dword_as(whole, "hex(b):02,00,00,00,00,00,00,00"); }},
        {"a value more than the key holds",
         [](const std::string& whole) {
             auto lines = lines_of(whole);
             lines.insert(lines.begin() + 3, "\"Extra\"=\"planted\"");
             return text_of(lines);
         }},
        {"only the key's line and @=\"\"",
         [](const std::string& whole) {
             auto lines = lines_of(whole);
             return text_of({lines[0], "", lines[2], "@=\"\"", ""});
         }},
    };
    for (const auto& road : roads()) {
        write_tool_file("reg.exe.write", road.argument);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            // Each case on the key as the fixture made it, whatever an earlier one did.
            ASSERT_TRUE(platform::load_machine_registry(kUserMachine));
            ASSERT_TRUE(platform::load_machine_registry(kVerb));
            const std::string before = held(road);
            ASSERT_EQ(std::ranges::count(before, '['), 3) << before;
            const std::string payload = c.payload(before);
            ASSERT_NE(payload, before);
            write_tool_file("reg.exe.payload", platform::encode_reg_bytes(payload));
            const auto kept = backups().size();
            auto refused = road.run();
            EXPECT_EQ(refused, "注册表导出缺少待删键的完整内容: " + road.canonical);
            EXPECT_EQ(held(road), before);
            EXPECT_EQ(backups().size(), kept);
        }
    }
}

// The key as the registry holds it, written otherwise (key names in another letter case, a DWORD
// as hex(4)): the deletion goes ahead behind it.
TEST_F(ExportHoldsKey, AnExportHoldingTheKeyInAnotherSpellingLetsTheDeletionGoAhead)
{
    SKIP_ON_WINDOWS("the fake reg.exe writes through the drive map");
    for (const auto& road : roads()) {
        SCOPED_TRACE(road.name);
        auto lines = lines_of(held(road));
        for (auto& line : lines)
            if (line.starts_with("[")) std::ranges::transform(line, line.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        const auto text = with_the_dword_as(text_of(lines), "hex(4):02,00,00,00");
        write_tool_file("reg.exe.write", road.argument);
        write_tool_file("reg.exe.payload", platform::encode_reg_bytes(text));
        const auto kept = backups().size();
        EXPECT_EQ(road.run(), std::nullopt);
        EXPECT_EQ(held(road), "");
        EXPECT_GT(backups().size(), kept);
    }
}

// ---- A key written to after its backup ----

constexpr std::string_view kOrphan = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\Applications\gone.exe\shell\open\command]
@="\"C:\\Gone\\gone.exe\" \"%1\""
)";

Road orphan_road()
{
    const std::string key = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\gone.exe";
    return {"orphaned registration", platform::Hive::CurrentUser, "Software\\Classes\\Applications\\gone.exe", key, key, [key] {
                auto result = delete_registry_entries_blocking({{key, "gone.exe", "C:\\Gone\\gone.exe", "gone", {}}});
                if (!result) return std::optional(result.error());
                return result->deleted_count == 1 ? std::nullopt : std::optional(result->errors.at(0));
            }};
}

//! What the key's own application does once the road has made its backup: set by each case.
std::function<void()> g_application_writes;
int g_writes = 0;

class KeyWrittenAfterBackup : public ShellIconMachine {
protected:
    void SetUp() override
    {
        ShellIconMachine::SetUp();
        detail::before_final_comparison_hook = [](std::string_view) {
            ++g_writes;
            if (g_application_writes) g_application_writes();
        };
    }
    void TearDown() override
    {
        detail::before_final_comparison_hook = nullptr;
        g_application_writes = nullptr;
        ShellIconMachine::TearDown();
    }
};

// Fault: the key was compared with its export, then opened again by name after the backup was
// written and deleted whole: values an application wrote meanwhile went with it, in no backup.
TEST_F(KeyWrittenAfterBackup, RefusesTheDeletionAndLeavesTheKeyWithWhatWasWritten)
{
    struct Case {
        const char* name;
        std::function<void(const Road&)> write;  //!< the application's write
        std::function<void(const Road&)> undo;   //!< takes it away again, for the check
    };
    auto open = [](const Road& road, std::string_view below = {}) {
        auto key = below.empty() ? platform::open_key(road.hive, road.path, platform::access::kKeyAllAccess)
                                 : platform::create_key(road.hive, road.path + std::string(below), platform::access::kKeyAllAccess);
        EXPECT_TRUE(key) << "the key is gone";
        return key;
    };
    const Case cases[] = {
        {"a value on the key",
         [&](const Road& road) {
             if (auto key = open(road)) { EXPECT_TRUE(key->set_string("Later", "x")); }
         },
         [&](const Road& road) {
             if (auto key = open(road)) { EXPECT_TRUE(key->delete_value("Later")); }
         }},
        {"a subkey with a value",
         [&](const Road& road) {
             if (auto key = open(road, "\\Later")) { EXPECT_TRUE(key->set_dword("N", 1)); }
         },
         [&](const Road& road) {
             if (auto key = open(road)) { EXPECT_TRUE(key->delete_tree("Later")); }
         }},
    };
    auto all = roads();
    all.push_back(orphan_road());
    for (const auto& road : all) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            // Each case on the keys as the fixture made them, whatever an earlier one did.
            for (auto text : {kUserMachine, kVerb, kOrphan}) ASSERT_TRUE(platform::load_machine_registry(text));
            const std::string before = held(road);
            ASSERT_NE(before, "");
            g_writes = 0;
            g_application_writes = [&] { c.write(road); };
            auto refused = road.run();
            g_application_writes = nullptr;
            EXPECT_EQ(g_writes, 1);
            EXPECT_TRUE(refused.value_or("").ends_with(export_lacks_key(road.canonical))) << refused.value_or("deleted");
            // Nothing was deleted: the key holds what it held and what was written.
            c.undo(road);
            EXPECT_EQ(held(road), before);
        }
    }
}

}  // namespace
}  // namespace tolvaskern::scanner::testing
