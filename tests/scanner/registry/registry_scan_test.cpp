// Orphaned registrations under HKCR\Applications: which count as orphaned, grouping, the cap
// and order, and their deletion behind one backup under Documents.
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "scanner/registry/registry.h"
#include "scanner/registry/registry_scoring.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace tolvaskern::scanner {
namespace {

using test_support::FixtureMachine;

// The reason given when a test that depends on a denied deletion is skipped.
constexpr const char* kNoAccessChecks =
    "access lists are not enforced, so the machine's keys are writable without elevation";

//! The error of an expected, or "" when it holds a value.
template <typename T>
std::string error_of(const std::expected<T, std::string>& value)
{
    // The success arm must not touch error(), which exists only when there is no value.
    return value ? std::string() : value.error();
}


//! One registration's .reg section: HKLM's classes (HKCR shows them) with an open command.
std::string registration(std::string_view name, std::string_view command, std::string_view root = "HKEY_LOCAL_MACHINE\\SOFTWARE")
{
    // Escapes the command as a .reg string, a backslash before each backslash and quote: "C:\A"
    // with its quotes becomes \"C:\\A\".
    std::string escaped;
    for (char c : command) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    // The command goes into the default value of the open command's key. The blank line at the end
    // lets several sections be joined with a plain +.
    return fmt::format("[{}\\Classes\\Applications\\{}\\shell\\open\\command]\r\n@=\"{}\"\r\n\r\n", root, name, escaped);
}

// Base of the registry tests: an elevated machine on which one program, here.exe, is present.
// Derived fixtures call this SetUp first and then load their registrations.
class RegistryMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.elevated(true);
        // Named, so that backups land in the test user's folder on a real machine too.
        machine.known_folder("Documents", "C:\\Users\\tester\\Documents");
        // A program whose presence can be neither confirmed nor denied, used by locked.exe below.
        machine.fault("C:\\Locked\\app.exe", "metadata", 5);
        // A program path left relative (an unset variable) is looked up from here, as Windows does.
        machine.set("current_dir", "C:\\Program Files\\tolvaskern");
        machine.share_with_children().install();
        // The only program written here, so a registration that names it is a live one.
        machine.write_file("C:\\Program Files\\Here\\here.exe", "MZ");
    }
    // Adds to what is already loaded: derived fixtures call it again and still find their earlier
    // keys.
    void load(const std::string& sections)
    {
        // A failed assertion returns from this helper only. Called from SetUp it still keeps the
        // test body from running; called from a test body it does not stop the test.
        ASSERT_TRUE(platform::load_machine_registry("Windows Registry Editor Version 5.00\r\n\r\n" + sections));
    }
    FixtureMachine machine;
};

TEST_F(RegistryMachine, ListsOnlyRegistrationsWhoseProgramIsGone)
{
    SKIP_ON_WINDOWS("injected file-system faults (access denied on a program's metadata) are the simulated machine's");
    // Nine registrations for three entries. old.exe and OLD2.exe name one program in different
    // case and become one entry; unknown.exe and var.exe make the other two. here.exe has its
    // program, locked.exe cannot be judged, and the sys, explorer and dll registrations have to
    // stay out of the list too.
    load(registration("old.exe", "\"C:\\Program Files\\Old\\app.exe\" \"%1\"") +
         registration("here.exe", "\"C:\\Program Files\\Here\\here.exe\" \"%1\"") +
         registration("sys.exe", "%SystemRoot%\\system32\\gone.exe %1") +
         registration("explorer.exe", "D:\\old\\explorer.exe /n") +
         registration("dll.exe", "rundll32.exe shell32.dll,Foo") +
         registration("OLD2.exe", "\"c:\\program files\\old\\APP.EXE\" %1") +
         registration("var.exe", "%ProgramFiles%\\X\\x.exe") +
         registration("unknown.exe", "%UNKNOWN%\\x.exe") +
         // Access refused is no proof that the program is gone.
         registration("locked.exe", "\"C:\\Locked\\app.exe\""));
    // Kept in a variable because its cache counter is read after the scan.
    RegistryScanner scanner;
    auto result = scanner.scan();
    // Counts entries, not keys: four orphaned keys make three entries. The test stops here on
    // another number, as the entries are indexed below.
    ASSERT_EQ(result.total_count, 3u);
    EXPECT_FALSE(result.truncated);
    const auto& old = result.entries[0];
    EXPECT_EQ(old.name, "old.exe");
    EXPECT_EQ(old.path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\old.exe");
    // The spelling of the first registration found is kept, not that of OLD2.exe.
    EXPECT_EQ(old.associated_path, "C:\\Program Files\\Old\\app.exe");
    EXPECT_EQ(old.issue, "关联的可执行文件不存在: C:\\Program Files\\Old\\app.exe");
    // The entry's own key is in `path`; the further keys of the same program are listed here.
    EXPECT_EQ(old.related_paths, std::vector<std::string>{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\OLD2.exe"});
    EXPECT_EQ(result.entries[1].name, "unknown.exe");
    // An unset variable stays in the path as it is. The path is then relative and looked up from
    // current_dir, where no such file exists.
    EXPECT_EQ(result.entries[1].associated_path, "%UNKNOWN%\\x.exe");
    EXPECT_EQ(result.entries[2].associated_path, "C:\\Program Files\\X\\x.exe");  // from the environment
    // The cache is keyed without regard to case, so the second spelling of app.exe needs no look
    // at the disk.
    EXPECT_EQ(scanner.cache_hits(), 1u);  // APP.EXE found in the cache
}

// Windows parses the path before it opens the program: a name's final dots and blanks go.
TEST_F(RegistryMachine, JudgesAProgramPathAsWindowsOpensIt)
{
    // "Here." and "Here " both open the folder Here, so their program exists. A check of the
    // literal spelling would list two working registrations for deletion.
    load(registration("dotted.exe", "\"C:\\Program Files\\Here.\\here.exe\" \"%1\"") +
         registration("blank.exe", "\"C:\\Program Files\\Here \\here.exe\"") +
         registration("gone.exe", "\"C:\\Program Files\\Gone.\\gone.exe\" \"%1\""));
    auto result = RegistryScanner().scan();
    ASSERT_EQ(result.total_count, 1u);
    EXPECT_EQ(result.entries[0].name, "gone.exe");
    // The path is reported as the registration writes it, with the dot; only the check for the
    // file uses the parsed form.
    EXPECT_EQ(result.entries[0].associated_path, "C:\\Program Files\\Gone.\\gone.exe");
}

TEST_F(RegistryMachine, KeepsTheFirstTwoHundredAndSortsByNameBytes)
{
    std::string sections;
    // Each registration names a program of its own, so none are grouped and 250 keys would give
    // 250 entries.
    for (int i = 0; i < 250; ++i) sections += registration(fmt::format("p{:03}.exe", i), fmt::format("C:\\Gone\\{}.exe", i));
    load(sections + registration("c.exe", "C:\\Gone\\c.exe") + registration("B.exe", "C:\\Gone\\b.exe") +
         registration("a.exe", "C:\\Gone\\a.exe"));
    auto result = RegistryScanner().scan();
    // 253 orphans are cut to 200, and total_count is the number kept, not the number found.
    EXPECT_EQ(result.total_count, 200u);
    EXPECT_TRUE(result.truncated);
    // Enumeration is in name order without regard to case (a, B, c, p000, ...); the answer is
    // sorted by bytes, capitals first.
    EXPECT_EQ(result.entries[0].name, "B.exe");
    EXPECT_EQ(result.entries[1].name, "a.exe");
    EXPECT_EQ(result.entries[2].name, "c.exe");
    // The cut comes before the sort: a, B and c take three places of the 200 and leave 197 for
    // p000 to p196.
    EXPECT_EQ(result.entries.back().name, "p196.exe");
}

TEST_F(RegistryMachine, AnswersEmptyWithoutApplications)
{
    // Nothing was loaded, so there is no Applications key on either side. That counts as an empty
    // result, not as an error.
    auto result = RegistryScanner().scan();
    EXPECT_TRUE(result.entries.empty());
    EXPECT_FALSE(result.truncated);
}

TEST(ExtractCommandExecutable, TakesTheQuotedPathOrTheFirstToken)
{
    FixtureMachine m;
    // With the variable unset, the case that uses %ProgramFiles% shows that a default value stands
    // in for it.
    m.unset_env("ProgramFiles");
    m.install();
    struct Case {
        const char* command;
        std::optional<std::string> program;
    };
    // The quoted path may hold blanks, while an unquoted command ends at its first one. A comma
    // after the path is cut off. Relative names, network paths and .bat files give no program,
    // while a .dll does. For "x.exe" C:\y.exe the quoted name is refused and the fallback looks at
    // the first token only, so the later C:\y.exe is not picked up by mistake.
    const Case cases[] = {
        {"  \"C:\\A B\\x.exe\" %1", "C:\\A B\\x.exe"},
        {"C:\\x.exe,", "C:\\x.exe"},
        {"%ProgramFiles%\\X\\x.exe", "C:\\Program Files\\X\\x.exe"},
        {"%SystemRoot%\\system32\\x.dll", "C:\\Windows\\system32\\x.dll"},
        {"rundll32.exe shell32.dll", std::nullopt},
        {"\\\\server\\share\\x.exe", std::nullopt},
        {"C:\\x.bat", std::nullopt},
        {"%A%x.exe", std::nullopt},
        {"\"x.exe\" C:\\y.exe", std::nullopt},  // a rejected quoted path falls back to its first token
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Compares two optionals, so a case of nullopt passes only when no program was found.
        EXPECT_EQ(extract_command_executable(c.command), c.program);
    }
}

// An elevated run's own environment is the user's, which any program of theirs can change: a
// registration of the machine's is judged by the machine's variables, the user's own by theirs.
class MachineVariables : public RegistryMachine {
protected:
    // Where Windows keeps the variables that apply to the whole machine, relative to
    // HKEY_LOCAL_MACHINE.
    static constexpr std::string_view kSessionEnvironment =
        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    void SetUp() override
    {
        RegistryMachine::SetUp();
        // The process's own ProgramFiles now differs from the machine's, which the load below sets
        // to C:\Program Files. Which of the two was used can be read off each result.
        machine.env("ProgramFiles", "C:\\nowhere").install();
        // Exists only below the user's value: mine.exe counts as live when judged by the user's
        // variable and as orphaned when judged by the machine's.
        machine.write_file("C:\\nowhere\\Mine\\mine.exe", "MZ");
        // live.exe is the counterpart of mine.exe, as its program exists only below the machine's
        // value. gone.exe and lost.exe are missing under either value, and plain.exe uses no
        // variable, so it is listed in each of the tests.
        load(fmt::format("[HKEY_LOCAL_MACHINE\\{}]\r\n\"ProgramFiles\"=\"C:\\\\Program Files\"\r\n\r\n",
                         kSessionEnvironment) +
             registration("live.exe", "\"%ProgramFiles%\\Here\\here.exe\" \"%1\"") +
             registration("gone.exe", "\"%ProgramFiles%\\Gone\\gone.exe\" \"%1\"") +
             registration("plain.exe", "C:\\Gone\\plain.exe") +
             registration("mine.exe", "%ProgramFiles%\\Mine\\mine.exe", "HKEY_CURRENT_USER\\Software") +
             registration("lost.exe", "%ProgramFiles%\\Lost\\lost.exe", "HKEY_CURRENT_USER\\Software"));
    }
    //! "key -> program" of each listed registration.
    static std::vector<std::string> listed(const RegistryScanResult& result)
    {
        // Shows the side of the registry and the expanded program together, so one comparison
        // checks both.
        std::vector<std::string> out;
        for (const auto& entry : result.entries) out.push_back(entry.path + " -> " + entry.associated_path);
        return out;
    }
    static constexpr std::string_view kUser = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\";
    static constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\";
};

TEST_F(MachineVariables, JudgeTheMachinesRegistrationsInAnElevatedRun)
{
    const auto scan = RegistryScanner().scan();
    // The order is by name, so a user's key can stand between two of the machine's. live.exe and
    // mine.exe are absent, each found through the variable of its own side.
    EXPECT_EQ(listed(scan), (std::vector<std::string>{
                                fmt::format("{}gone.exe -> C:\\Program Files\\Gone\\gone.exe", kMachine),
                                fmt::format("{}lost.exe -> C:\\nowhere\\Lost\\lost.exe", kUser),
                                fmt::format("{}plain.exe -> C:\\Gone\\plain.exe", kMachine)}));
    // The scan's entries go on unchanged, which shows that the deletion accepts keys of both sides
    // in one call.
    auto deleted = delete_registry_entries_blocking(scan.entries);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->deleted_count, 3u);
    EXPECT_TRUE(platform::open_key(platform::Hive::LocalMachine, "SOFTWARE\\Classes\\Applications\\live.exe",
                                   platform::access::kKeyRead));
}

TEST_F(MachineVariables, AreTheUsersInAnUnelevatedRun)
{
    // Installed again so that the change takes effect. From here the process's own environment
    // serves both sides.
    machine.elevated(false).install();
    // live.exe is listed now: its path expands to C:\nowhere\Here\here.exe, which does not exist.
    // gone.exe has moved below C:\nowhere for the same reason.
    EXPECT_EQ(listed(RegistryScanner().scan()),
              (std::vector<std::string>{fmt::format("{}gone.exe -> C:\\nowhere\\Gone\\gone.exe", kMachine),
                                        fmt::format("{}live.exe -> C:\\nowhere\\Here\\here.exe", kMachine),
                                        fmt::format("{}lost.exe -> C:\\nowhere\\Lost\\lost.exe", kUser),
                                        fmt::format("{}plain.exe -> C:\\Gone\\plain.exe", kMachine)}));
}

// Unread, the machine's variables leave every machine registration named through one unjudged:
// never judged through the user's instead.
TEST_F(MachineVariables, ThatCannotBeReadLeaveTheirRegistrationsUnjudged)
{
    SKIP_ON_WINDOWS("the system's environment block is made by the system there");
    {
        // Asks only for the right to change the access list. The block closes the handle before
        // the variables are read.
        auto key = platform::open_key(platform::Hive::LocalMachine, kSessionEnvironment, platform::access::kWriteDac);
        ASSERT_TRUE(key.has_value()) << "error " << key.error();
        // The list first denies reading to everyone and then gives administrators full access. The
        // denial comes first and so wins for an elevated run as well.
        ASSERT_TRUE(key->set_security(platform::security_info::kDacl,
                                      platform::parse_sddl("D:(D;;KR;;;WD)(A;;KA;;;BA)").value()));
    }
    // Confirms the premise: if the variables could still be read, the expectation below would test
    // something else.
    ASSERT_FALSE(platform::machine_environment().has_value());
    // gone.exe and live.exe need the machine's ProgramFiles and drop out, although gone.exe really
    // is orphaned. plain.exe has nothing to expand and lost.exe uses the user's value, so both can
    // still be judged.
    EXPECT_EQ(listed(RegistryScanner().scan()),
              (std::vector<std::string>{fmt::format("{}lost.exe -> C:\\nowhere\\Lost\\lost.exe", kUser),
                                        fmt::format("{}plain.exe -> C:\\Gone\\plain.exe", kMachine)}));
}

// ---- Deletion ----

const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

// Three registrations that make two entries, as old.exe and OLD2.exe name the same program in
// different case.
class RegistryDeletion : public RegistryMachine {
protected:
    void SetUp() override
    {
        RegistryMachine::SetUp();
        load(registration("old.exe", "C:\\Gone\\old.exe") + registration("OLD2.exe", "C:\\Gone\\OLD.exe") +
             registration("other.exe", "C:\\Gone\\other.exe"));
    }
    // Looks through the merged view, so it answers true while either side still has the key. Tests
    // that have to tell the sides apart use ClassesSides::side_has.
    static bool exists(std::string_view name)
    {
        return platform::open_key(platform::Hive::ClassesRoot, fmt::format("Applications\\{}", name),
                                  platform::access::kKeyRead)
            .has_value();
    }
    // Empty when the folder cannot be listed, which includes the case that no backup ever made it.
    std::vector<std::string> backups() const
    {
        std::vector<std::string> names;
        if (auto listing = platform::list_folder(registry_backup_dir()))
            for (const auto& entry : *listing) names.push_back(entry.name);
        return names;
    }
};

TEST_F(RegistryDeletion, BacksUpThenRemovesEveryKeyOfAnEntry)
{
    auto scan = RegistryScanner().scan();
    ASSERT_EQ(scan.entries.size(), 2u);
    auto result = delete_registry_entries_blocking(scan.entries);
    ASSERT_TRUE(result) << result.error();
    // Counts entries: two deleted entries stand for three removed keys.
    EXPECT_EQ(result->deleted_count, 2u);
    EXPECT_TRUE(result->failed_entries.empty());
    EXPECT_FALSE(exists("old.exe") || exists("OLD2.exe") || exists("other.exe"));
    EXPECT_EQ(registry_backup_dir(), "C:\\Users\\tester\\Documents\\tolvaskern\\RegistryBackups");
    EXPECT_TRUE(result->backup_path.starts_with(registry_backup_dir() + "\\tolvaskern_registry_backup_"));
    // The backup has to name the keys under HKEY_LOCAL_MACHINE, where they really are, and also
    // OLD2.exe, which is only a related path of its entry.
    auto text = platform::decode_reg_bytes(platform::read_file(result->backup_path).value()).value();
    for (auto name : {"old.exe", "OLD2.exe", "other.exe"})
        EXPECT_NE(text.find(fmt::format("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\{}]", name)), std::string::npos) << name;
    // Loading the backup brings back even the key that was deleted as a related path.
    ASSERT_TRUE(platform::load_machine_registry(text));
    EXPECT_TRUE(exists("OLD2.exe"));
}

TEST_F(RegistryDeletion, ReportsEntriesThatFailOneByOne)
{
    auto entries = RegistryScanner().scan().entries;
    // A copy, so that its path can be changed without touching the scan's entry.
    auto other = entries[1];
    ASSERT_EQ(other.name, "other.exe");
    // The merged view's name for the key: exported, never deleted through.
    other.path = "HKEY_CLASSES_ROOT\\Applications\\other.exe";
    // The backup succeeds for both entries, so the call as a whole succeeds and the bad path shows
    // up only in the lists of failures.
    auto result = delete_registry_entries_blocking({entries[0], other});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted_count, 1u);
    EXPECT_EQ(result->failed_entries, std::vector<std::string>{other.path});
    EXPECT_EQ(result->errors,
              std::vector<std::string>{fmt::format("删除 {0} 失败: 路径不在 HKCU 或 HKLM 的 Software\\Classes\\Applications 下: {0}", other.path)});
    // A path that is refused before any attempt to delete it is not a denied access.
    EXPECT_EQ(result->permission_denied_count, 0u);
    EXPECT_TRUE(exists("other.exe"));
}

TEST_F(RegistryDeletion, DeletesNothingWithoutABackup)
{
    // An empty list fails at the backup step, so the sentence is the backup's own behind the
    // deletion's prefix.
    EXPECT_EQ(error_of(delete_registry_entries_blocking({})), "创建备份失败: 没有需要备份的注册表条目，已拒绝删除");

    // Makes the folder in which a reg.exe of the test's own can take the place of the usual one.
    machine.tools();
    machine.install();
    test_support::install_tool(kFakeTool, machine.tools_path() + "/reg.exe");
    std::FILE* f = std::fopen((machine.tools_path() + "/reg.exe.exit").c_str(), "w");
    // The tool will end with exit code 1, which the backup takes as an export that was not
    // completed.
    std::fputs("1", f);
    std::fclose(f);
    auto entries = RegistryScanner().scan().entries;
    auto result = delete_registry_entries_blocking(entries);
    EXPECT_TRUE(error_of(result).starts_with("创建备份失败: 注册表未完整导出，已拒绝删除")) << error_of(result);
    // The keys are still there, since the deletion starts only after a complete backup.
    EXPECT_TRUE(exists("old.exe") && exists("OLD2.exe") && exists("other.exe"));
    EXPECT_TRUE(backups().empty());
}

TEST_F(RegistryDeletion, CountsAccessDeniedOnlyForKeyDeletions)
{
    SKIP_UNDER_WINE(kNoAccessChecks);
    // The registrations were loaded while the machine was elevated; only the scan and the deletion
    // run without it.
    machine.elevated(false);
    machine.install();
    auto entries = RegistryScanner().scan().entries;
    auto result = delete_registry_entries_blocking(entries);
    // The call still succeeds: reading the keys for the backup is allowed, and each denied
    // deletion is reported for its own entry.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted_count, 0u);
    EXPECT_EQ(result->failed_entries.size(), 2u);
    EXPECT_EQ(result->errors.size(), 2u);
    // Each deletion is denied on the machine's side, which is not writable without elevation.
    EXPECT_EQ(result->permission_denied_count, 2u);
    EXPECT_TRUE(exists("old.exe"));
}

// The user's classes and the machine's are two registrations: HKCR shows the user's overlay over
// the machine's key, and a program of the user's can write the overlay. Each side is judged by
// its own command and backed up and deleted as its own key.
class ClassesSides : public RegistryDeletion {
protected:
    void SetUp() override
    {
        RegistryDeletion::SetUp();
        // Three names, each present on both sides. live.exe has its program on the machine's side
        // and an orphaned command on the user's; hidden.exe is the reverse. bare.exe is orphaned
        // on the machine's side, while the user's key gives it a friendly name but no command.
        // SupportedTypes exists only below the machine's live.exe, so it shows later whether that
        // key was touched or exported.
        load(registration("live.exe", "\"C:\\Program Files\\Here\\here.exe\" \"%1\"") +
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\live.exe\\SupportedTypes]\r\n\".txt\"=\"\"\r\n\r\n" +
             registration("live.exe", "C:\\Gone\\overlay.exe", "HKEY_CURRENT_USER\\Software") +
             registration("hidden.exe", "C:\\Gone\\hidden.exe") +
             registration("hidden.exe", "C:\\Program Files\\Here\\here.exe", "HKEY_CURRENT_USER\\Software") +
             registration("bare.exe", "C:\\Gone\\bare.exe") +
             "[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\bare.exe]\r\n\"FriendlyAppName\"=\"Bare\"\r\n\r\n");
    }
    static constexpr std::string_view kUser = "HKEY_CURRENT_USER\\Software\\Classes\\Applications\\";
    static constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Applications\\";
    // Opens one side directly and not through HKCR, where a key deleted on one side could still be
    // seen through the other. `key` may go on to a subkey.
    static bool side_has(platform::Hive hive, std::string_view key)
    {
        const auto base = hive == platform::Hive::CurrentUser ? "Software\\Classes\\Applications\\" : "SOFTWARE\\Classes\\Applications\\";
        return platform::open_key(hive, fmt::format("{}{}", base, key), platform::access::kKeyRead).has_value();
    }
};

// The fixture's premise: HKCR shows the user's overlay, so through it the overlay's command
// would have judged both names, and the machine's orphan under an overlay would not be seen.
TEST_F(ClassesSides, TheMergedViewShowsTheOverlayInstead)
{
    SKIP_ON_WINDOWS("the fixture redirects HKCR to a scratch key of its own, which merges nothing");
    // A missing key and a missing value both give an empty text, which would fail the comparisons
    // below.
    auto command = [](std::string_view name) {
        auto key = platform::open_key(platform::Hive::ClassesRoot, fmt::format("Applications\\{}\\shell\\open\\command", name),
                                      platform::access::kKeyRead);
        return key ? key->read_string("").value_or("") : std::string();
    };
    EXPECT_EQ(command("live.exe"), "C:\\Gone\\overlay.exe");
    // Through this view hidden.exe looks fine, while its machine side names a program that is
    // gone.
    EXPECT_EQ(command("hidden.exe"), "C:\\Program Files\\Here\\here.exe");
}

TEST_F(ClassesSides, JudgesEachSideByItsOwnCommand)
{
    auto result = RegistryScanner().scan();
    std::vector<std::string> paths;
    for (const auto& entry : result.entries) paths.push_back(entry.path);
    // Each shared name appears once, with its orphaned side. bare.exe is listed although a user's
    // key without a command lies over it. OLD2.exe has no line, being a related path of old.exe.
    EXPECT_EQ(paths, (std::vector<std::string>{fmt::format("{}bare.exe", kMachine), fmt::format("{}hidden.exe", kMachine),
                                               fmt::format("{}live.exe", kUser), fmt::format("{}old.exe", kMachine),
                                               fmt::format("{}other.exe", kMachine)}));
    const auto live = std::ranges::find(result.entries, std::string("live.exe"), &RegistryEntry::name);
    // Has to hold before `live` is read in the next line.
    ASSERT_NE(live, result.entries.end());
    EXPECT_EQ(live->associated_path, "C:\\Gone\\overlay.exe");
}

TEST_F(ClassesSides, DeletesAndBacksUpEachSideAsItsOwnKey)
{
    auto scan = RegistryScanner().scan();
    std::vector<RegistryEntry> chosen;
    for (const auto& entry : scan.entries)
        if (entry.name == "live.exe" || entry.name == "hidden.exe") chosen.push_back(entry);
    // One entry for each name, because only one side of each is orphaned.
    ASSERT_EQ(chosen.size(), 2u);
    auto result = delete_registry_entries_blocking(chosen);
    ASSERT_TRUE(result) << result.error();
    // The errors may be empty even when the count is wrong, so the first one is read only if there
    // is one.
    EXPECT_EQ(result->deleted_count, 2u) << (result->errors.empty() ? "" : result->errors[0]);

    // The user's overlay went; the machine's registration below it stays whole.
    EXPECT_FALSE(side_has(platform::Hive::CurrentUser, "live.exe"));
    // A deletion through HKCR could have hit this key in place of the overlay.
    EXPECT_TRUE(side_has(platform::Hive::LocalMachine, "live.exe\\shell\\open\\command"));
    EXPECT_TRUE(side_has(platform::Hive::LocalMachine, "live.exe\\SupportedTypes"));
    // The machine's orphan went; the user's own registration of the name stays.
    EXPECT_FALSE(side_has(platform::Hive::LocalMachine, "hidden.exe"));
    EXPECT_TRUE(side_has(platform::Hive::CurrentUser, "hidden.exe\\shell\\open\\command"));

    // The backup must hold exactly the sides that were deleted; a key taken from the merged view
    // would restore something else.
    auto text = platform::decode_reg_bytes(platform::read_file(result->backup_path).value()).value();
    EXPECT_NE(text.find(fmt::format("[{}live.exe]", kUser)), std::string::npos);
    EXPECT_NE(text.find(fmt::format("[{}hidden.exe]", kMachine)), std::string::npos);
    // No section may name the merged view, as loading it back would not say which side a key
    // belongs to.
    EXPECT_EQ(text.find("HKEY_CLASSES_ROOT"), std::string::npos);
    EXPECT_EQ(text.find("SupportedTypes"), std::string::npos);  // the machine's key was not the user's
}

}  // namespace
}  // namespace tolvaskern::scanner
