// Verdicts on what was opened: names compare as NTFS compares them, a name with trailing dots or
// spaces is the entry spelled so when one is, the program's own folders are out of reach of
// every deleting command, and attributes change only through the handle of the entry found.
#include "cleaner/enhanced_delete.h"
#include "cleaner/guarded_delete.h"
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "platform/name_pairs.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

namespace tolvaskern::cleaner {
namespace {

using test_support::call_command;
using test_support::FixtureMachine;

TEST(NameKey, UpperCasesEachUnitOneToOne)
{
    auto check = [](const test_support::NamePair& pair) {
        SCOPED_TRACE(std::string(pair.a) + " / " + std::string(pair.b));
        EXPECT_EQ(platform::name_key(pair.a) == platform::name_key(pair.b), pair.same);
        EXPECT_EQ(platform::equals_ignore_case(pair.a, pair.b), pair.same);
    };
    for (const auto& pair : test_support::kNamePairs) check(pair);
    // The Windows build's key is the system's table, checked against the system apart.
    if (!test_support::windows_fixture())
        for (const auto& pair : test_support::kTableDependentPairs) check(pair);
    EXPECT_EQ(platform::name_key("C:\\Users\\Tester"), "c:\\users\\tester");
}

// The folder holding a look-alike spelling is found only when the file system would find it,
// and then the verdict is on the stored names.
TEST(StoredNames, LookAlikeLettersReachNoProtectedPlace)
{
    FixtureMachine m;
    m.install();
    data_dir::reset_data_dir_for_tests();
    m.write_file("C:\\Users\\tester\\Documents\\thesis.docx", "keep");
    m.write_file("C:\\Users\\tester\\AppData\\Roaming\\Settings\\s.ini", "keep");
    m.write_file("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\config\\keep.txt", "keep");
    auto deleter = GuardedDelete::for_this_machine();
    for (std::string_view request : {"C:\\U\xC5\xBF" "ers\\tester", "C:\\USERS\\TESTER\\DOCUMENTS", "C:\\Users\\tester\\Document\xC5\xBF",
                                     "C:\\users\\tester\\appdata\\local\\TOLVASKERN", "C:\\Users\\tester\\AppData\\Local\\tolva\xC5\xBFkern"}) {
        SCOPED_TRACE(request);
        auto found = deleter.find(request);
        ASSERT_FALSE(found.has_value());
        EXPECT_NE(found.error().kind, GuardError::Kind::Malformed);
    }
    // A case variant is found, and named as stored.
    auto found = deleter.find("c:\\USERS\\tester\\appdata\\roaming\\SETTINGS\\S.INI");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->canonical.ends_with("\\tester\\AppData\\Roaming\\Settings\\s.ini")) << found->canonical;
    EXPECT_TRUE(m.exists("C:\\Users\\tester\\Documents\\thesis.docx"));
    data_dir::reset_data_dir_for_tests();
}

TEST(StoredNames, WhitelistHoldsAgainstCaseAndLookAlikeSpellings)
{
    FixtureMachine m;
    m.exe_path("C:\\Program Files\\tolvaskern\\tolvaskern.exe");
    m.install();
    data_dir::reset_data_dir_for_tests();
    m.write_file("C:\\Users\\tester\\AppData\\Roaming\\Settings\\s.ini", "keep");
    auto added = call_command("add_leftover_whitelist_entry", {{"path", "C:\\Users\\tester\\AppData\\Roaming\\Settings"}});
    ASSERT_TRUE(added.ok) << added.value;
    for (std::string request : {"C:\\Users\\tester\\AppData\\Roaming\\SETTINGS", "C:\\Users\\tester\\AppData\\Roaming\\Setting\xC5\xBF",
                                "C:\\Users\\tester\\AppData\\Roaming\\settings."}) {
        SCOPED_TRACE(request);
        (void)call_command("delete_leftover_folders", {{"paths", {request}}});
        (void)call_command("delete_leftovers_permanent", {{"paths", {request}}, {"allowExecutables", true}});
        ASSERT_TRUE(m.exists("C:\\Users\\tester\\AppData\\Roaming\\Settings\\s.ini"));
    }
    data_dir::reset_data_dir_for_tests();
}

// Folders whose names lower-case alike are two folders to the file system, and so two entries:
// adding, removing and both leftover deletions tell them apart as the guard does.
TEST(StoredNames, WhitelistTellsLookAlikeFoldersApart)
{
    FixtureMachine m;
    m.exe_path("C:\\Program Files\\tolvaskern\\tolvaskern.exe");
    m.install();
    data_dir::reset_data_dir_for_tests();
    const std::string root = "C:\\Users\\tester\\AppData\\Roaming\\";
    auto entries = [] { return call_command("list_leftover_whitelist").value; };
    // The stored folder name, exactly (Wine stores its profile folder as "users").
    auto stored_as = [](const json& entry, const std::string& name) {
        return entry["path"].get<std::string>().ends_with("\\Roaming\\" + name);
    };
    const std::pair<std::string, std::string> pairs[] = {
        {"Kept", "\xE2\x84\xAA" "ept"},                   // the Kelvin sign
        {"\xC3\x85pp", "\xE2\x84\xAB" "pp"},              // Å and the Angstrom sign
        {"\xCE\xA9mega", "\xE2\x84\xA6mega"},             // Ω and the Ohm sign
        {"Stra\xC3\x9F" "e", "Stra\xE1\xBA\x9E" "e"},    // ß and the capital ẞ
    };
    const std::pair<std::string, json (*)(const std::string&)> deletions[] = {
        {"delete_leftover_folders", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_leftovers_permanent", [](const std::string& p) { return json{{"paths", {p}}, {"allowExecutables", true}}; }},
    };
    for (const auto& [name, look_alike] : pairs) {
        SCOPED_TRACE(name);
        const std::string listed = root + name, other = root + look_alike;
        m.write_file(listed + "\\keep.txt", "keep");
        m.write_file(other + "\\data.txt", "data");
        ASSERT_TRUE(call_command("add_leftover_whitelist_entry", {{"path", listed}}).ok);

        // The look-alike's add is an entry of its own, which both deletions honour.
        auto added = call_command("add_leftover_whitelist_entry", {{"path", other}});
        ASSERT_TRUE(added.ok) << added.value;
        EXPECT_TRUE(stored_as(added.value, look_alike)) << added.value;
        EXPECT_EQ(entries().size(), 2u);
        for (const auto& [command, arguments] : deletions) {
            (void)call_command(command, arguments(other));
            EXPECT_TRUE(m.exists(other + "\\data.txt")) << command;
        }

        // Its removal takes its own entry only; a second removal finds none and says so.
        EXPECT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", other}}).ok);
        auto again = call_command("remove_leftover_whitelist_entry", {{"path", other}});
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.value, "卸载残留白名单中没有此路径: " + other);
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_TRUE(stored_as(entries()[0], name)) << entries();

        // Unlisted now, the look-alike goes with either deletion, and the listed folder stays.
        for (const auto& [command, arguments] : deletions) {
            m.write_file(other + "\\data.txt", "data");
            (void)call_command(command, arguments(other));
            EXPECT_FALSE(m.exists(other)) << command;
            (void)call_command(command, arguments(listed));
            EXPECT_TRUE(m.exists(listed + "\\keep.txt")) << command;
        }
        ASSERT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", listed}}).ok);
    }

    // The reverse: "AOΣ" and "Aoσ" are one folder to the file system, so removing either
    // spelling takes its entry, although full lower-casing makes the final Σ a "ς".
    m.make_folder(root + "Ao\xCF\x83");
    ASSERT_TRUE(call_command("add_leftover_whitelist_entry", {{"path", root + "AO\xCE\xA3"}}).ok);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(stored_as(entries()[0], "Ao\xCF\x83")) << entries();
    EXPECT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", root + "AO\xCE\xA3"}}).ok);
    EXPECT_TRUE(entries().empty());
    data_dir::reset_data_dir_for_tests();
}

// "old." and "old" side by side: a request for either removes that one and no other.
TEST(StoredNames, TrailingDotsAndSpacesNameTheEntrySpelledSo)
{
    FixtureMachine m;
    m.exe_path("C:\\Program Files\\tolvaskern\\tolvaskern.exe");
    m.install();
    data_dir::reset_data_dir_for_tests();
    // The start makes the data folder; the leftover roads read its whitelist there.
    m.make_folder(data_dir::get_data_dir());
    const std::string root = "C:\\Users\\tester\\AppData\\Roaming";
    auto make = [&] {
        m.write_file(root + "\\old\\keep.txt", "keep");
        m.write_file(root + "\\old.\\junk.txt", "junk");
        m.write_file(root + "\\old \\junk.txt", "junk");
        m.write_file(root + "\\notes.txt", "keep");
        m.write_file(root + "\\notes.txt.", "junk");
    };
    make();
    if (!m.exists(root + "\\old.\\junk.txt") || m.exists(root + "\\old.\\keep.txt"))
        GTEST_SKIP() << "this file system cannot keep names that end in a dot";

    struct Command {
        const char* name;
        json (*arguments)(const std::string& path);
        bool files;  // the command takes files as well as folders
    };
    const Command commands[] = {
        {"delete_files", [](const std::string& p) { return json{{"request", {{"paths", {p}}}}}; }, true},
        {"enhanced_delete_files", [](const std::string& p) { return json{{"paths", {p}}}; }, true},
        {"delete_leftover_folders", [](const std::string& p) { return json{{"paths", {p}}}; }, true},
        {"delete_leftovers_permanent", [](const std::string& p) { return json{{"paths", {p}}, {"allowExecutables", true}}; }, true},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        make();
        for (std::string name : {"old.", "old "}) {
            (void)call_command(command.name, command.arguments(root + "\\" + name));
            EXPECT_FALSE(m.exists(root + "\\" + name + "\\junk.txt")) << name;
        }
        (void)call_command(command.name, command.arguments(root + "\\notes.txt."));
        EXPECT_FALSE(m.exists(root + "\\notes.txt."));
        EXPECT_TRUE(m.exists(root + "\\old\\keep.txt"));
        EXPECT_TRUE(m.exists(root + "\\notes.txt"));
    }
    // Emptying "old." leaves "old" as it was.
    make();
    (void)call_command("cleanup_directory_contents", {{"path", root + "\\old."}});
    EXPECT_FALSE(m.exists(root + "\\old.\\junk.txt"));
    EXPECT_TRUE(m.exists(root + "\\old\\keep.txt"));
    data_dir::reset_data_dir_for_tests();
}

// Without an entry spelled so, Windows' reading applies: "old." is "old".
TEST(StoredNames, WithoutTheExactNameWindowsNormalisationApplies)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Temp\\old\\junk.tmp", "junk");
    auto deleter = GuardedDelete::for_this_machine();
    auto found = deleter.find("C:\\Users\\tester\\AppData\\Local\\Temp\\old. .");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->canonical.ends_with("\\tester\\AppData\\Local\\Temp\\old")) << found->canonical;
}

// The program's config, data and AI data folders, whatever a deleting command is asked.
TEST(StoredNames, ProgramsOwnFilesSurviveEveryDeletingCommand)
{
    FixtureMachine m;
    m.exe_path("C:\\Program Files\\tolvaskern\\tolvaskern.exe");
    m.install();
    data_dir::reset_data_dir_for_tests();
    const std::string app = "C:\\Users\\tester\\AppData\\Local\\tolvaskern";
    const std::vector<std::string> own = {
        app + "\\config\\keep.txt", app + "\\protect.key", app + "\\data\\logs\\app.log",
        app + "\\data\\ai\\sessions\\s.json", app + "\\data\\notes.txt",
    };
    for (const auto& file : own) m.write_file(file, "keep");
    std::vector<std::string> requests = own;
    for (std::string folder : {app + "\\config", app + "\\data\\ai", app + "\\data\\logs", app + "\\data", app,
                               std::string("C:\\Users\\tester\\AppData\\Local\\tolva\xC5\xBFkern")})
        requests.push_back(folder);
    const std::pair<const char*, json (*)(const std::string&)> commands[] = {
        {"delete_files", [](const std::string& p) { return json{{"request", {{"paths", {p}}}}}; }},
        {"enhanced_delete_files", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_leftover_folders", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_leftovers_permanent", [](const std::string& p) { return json{{"paths", {p}}, {"allowExecutables", true}}; }},
        {"cleanup_directory_contents", [](const std::string& p) { return json{{"path", p}}; }},
    };
    for (const auto& [name, arguments] : commands)
        for (const auto& request : requests) {
            SCOPED_TRACE(std::string(name) + " " + request);
            auto answer = call_command(name, arguments(request));
            for (const auto& file : own) ASSERT_TRUE(m.exists(file)) << file;
            // Never an answer of success for a refused item.
            if (answer.ok && answer.value.is_object())
                for (const char* count : {"success_count", "deleted_count"})
                    if (answer.value.contains(count)) { EXPECT_EQ(answer.value[count], 0) << answer.value.dump(); }
        }
    data_dir::reset_data_dir_for_tests();
}

// A read-only file reached through a folder that is a link keeps its attribute: clearing it
// goes through the handle of the entry found, and none is found through a link.
TEST(StoredNames, AttributesAreNeverClearedThroughALink)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.install();
    data_dir::reset_data_dir_for_tests();
    const std::string kept = "C:\\Users\\tester\\Documents\\ro.txt";
    m.write_file(kept, "keep");
    m.make_read_only(kept);
    m.make_link("C:\\Users\\tester\\AppData\\Local\\Temp\\flip", "C:\\Users\\tester\\Documents");
    const std::string request = "C:\\Users\\tester\\AppData\\Local\\Temp\\flip\\ro.txt";
    for (bool ownership : {false, true}) {
        EnhancedDeleteEngine engine;
        engine.take_ownership = ownership;
        auto result = enhanced_delete(engine, {request});
        EXPECT_EQ(result.success_count, 0u);
    }
    (void)call_command("delete_leftovers_permanent", {{"paths", {"C:\\Users\\tester\\AppData\\Local\\Temp\\flip"}}, {"allowExecutables", true}});
    EXPECT_TRUE(m.exists(kept));
    auto attributes = platform::get_attributes(kept);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_TRUE(*attributes & platform::file_attribute::kReadOnly);
    data_dir::reset_data_dir_for_tests();
}

// Through the handle, a read-only file the request names is still removed.
TEST(StoredNames, ReadOnlyFileIsClearedThroughItsFolder)
{
    FixtureMachine m;
    m.install();
    const std::string file = "C:\\Users\\tester\\AppData\\Local\\Temp\\ro.tmp";
    m.write_file(file, "junk");
    m.make_read_only(file);
    EnhancedDeleteEngine engine;
    auto result = enhanced_delete(engine, {file});
    EXPECT_EQ(result.success_count, 1u);
    EXPECT_FALSE(m.exists(file));
}

}  // namespace
}  // namespace tolvaskern::cleaner
