// The guarded deleter: canonical forms, the protected places against every command that
// removes or empties, and folders swapped for links while a command runs.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/guarded_delete.h"
#include "cleaner/permanent_delete.h"
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/reboot_delete.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "scanner/hotspot/hotspot.h"
#include "scanner/leftovers/leftovers.h"
#include "scanner/leftovers/leftovers_whitelist.h"
#include "support/fixture_machine.h"
#include "support/flipper.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

namespace tolvaskern::cleaner {
namespace {

using test_support::call_command;
using test_support::FixtureMachine;
using test_support::Flipper;
namespace fs = std::filesystem;

// What a failed removal leaves is listed for marking through handles: the entry found and
// everything below it, names as stored, a link listed itself and never entered.
TEST(ListFound, ListsStoredNamesAndNeverEntersALink)
{
    // The folder is looked up in another case than it was written in, so matching names in the
    // result can only come from what is stored on disk. D:\Keep\k.txt lies behind the link and is
    // left out of the expected list: finding it listed would mean the link was entered.
    FixtureMachine m;
    m.drive('D');
    m.install();
    m.write_file("D:\\Left\\Sub\\a.txt", "a");
    m.write_file("D:\\Left\\b.txt", "b");
    m.write_file("D:\\Keep\\k.txt", "k");
    const bool links = !test_support::under_wine();
    if (links) m.make_link("D:\\Left\\Sub\\out", "D:\\Keep");
    using platform::EntryKind;
    using Listed = std::tuple<std::string, std::size_t, EntryKind>;
    // Turns each found entry into a tuple of path, depth and kind and sorts them, so the
    // comparison does not depend on the order in which list_found walks the tree.
    auto list = [](const GuardedEntry& entry) {
        std::vector<Listed> listed;
        for (auto& found : list_found(entry)) listed.emplace_back(found.path, found.depth, found.kind);
        std::ranges::sort(listed);
        return listed;
    };
    auto deleter = GuardedDelete::for_this_machine();
    auto folder = deleter.find("d:\\LEFT");
    ASSERT_TRUE(folder) << guard_error_text(folder.error());
    // Kept in the byte order that the sort gives: "Sub" comes before "b.txt" because capitals sort
    // before small letters. Depth counts from the entry found, which is 0.
    std::vector<Listed> expected = {
        {"D:\\Left", 0, EntryKind::Folder},
        {"D:\\Left\\Sub", 1, EntryKind::Folder},
        {"D:\\Left\\Sub\\a.txt", 2, EntryKind::File},
        {"D:\\Left\\b.txt", 1, EntryKind::File},
    };
    // Position 3 keeps the list sorted: after Sub\a.txt and before b.txt. The link has depth 2
    // like its neighbour, and nothing follows it from the folder it points to.
    if (links) expected.insert(expected.begin() + 3, {"D:\\Left\\Sub\\out", 2, EntryKind::Link});
    EXPECT_EQ(list(*folder), expected);
    // A file found directly is a list of one at depth 0, again under its stored name and not the
    // spelling asked for.
    auto file = deleter.find("D:\\left\\B.TXT");
    ASSERT_TRUE(file) << guard_error_text(file.error());
    EXPECT_EQ(list(*file), (std::vector<Listed>{{"D:\\Left\\b.txt", 0, EntryKind::File}}));
    // Stands at the end so that the checks on plain folders and files still run before the test
    // reports itself skipped.
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW), and a host-side link to a folder shows as a folder there "
                    "(reparse tag 0, opened through): the link was left out");
}

TEST(CanonicalPath, IsThePlaceWindowsOpens)
{
    struct Case { std::string_view text; std::optional<std::string> canonical; };
    // In the row with four "..", the first three take away x, u and Users; the fourth finds only
    // the root and changes nothing, so Windows lands directly below C:\. Trailing dots and spaces
    // fall away from a name, as in "Documents. .", but a name that is nothing but dots has no form
    // at all.
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Roaming\\.\\Kept", "C:\\Users\\u\\AppData\\Roaming\\Kept"},
        {"c:/users//u\\\\AppData/Roaming/Kept/", "C:\\users\\u\\AppData\\Roaming\\Kept"},
        {"C:\\Users\\u\\Documents. .", "C:\\Users\\u\\Documents"},
        {"C:\\Users\\u\\x\\..\\..\\..\\..\\Windows", "C:\\Windows"},  // never above the root
        {"\\\\?\\C:\\Users\\u", "C:\\Users\\u"},
        {"\\\\.\\d:\\Data", "D:\\Data"},
        {"C:\\", "C:\\"},
        {"C:x", std::nullopt},                        // drive-relative
        {"C:", std::nullopt},
        {"\\Windows", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"\\\\?\\UNC\\server\\share\\x", std::nullopt},
        {"C:\\Users\\u\\Documents\\...", std::nullopt},  // a name of dots only
        {"C:\\Users\\u\\a:b", std::nullopt},             // a stream
        {"C:\\Users\\u\\a\x01", std::nullopt},           // a control character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonical_path(c.text), c.canonical);
    }
}

// A machine whose program runs portable from D:\Apps\tolvaskern (its data in ...\data), with a
// canary file in every protected place.
struct ProtectedPlacesFixture : ::testing::Test {
    FixtureMachine m;
    struct Place {
        std::string path;
        // True for the temporary folders: their contents may go, but the folder itself must stay.
        bool may_be_emptied = false;
        bool own = false;  // one of the program's own folders: nothing in it is deletable either
    };
    // Both the table's answers and the commands are checked against this list. Every entry gets a
    // canary file in SetUp, so a place added here is covered by each test that loops over the
    // list, and it must have a canonical form because the tests dereference that without asking.
    std::vector<Place> places = {
        {"C:\\"}, {"C:\\Windows"}, {"C:\\Program Files"}, {"C:\\Program Files (x86)"}, {"C:\\ProgramData"},
        {"C:\\Users"}, {"C:\\Users\\tester"}, {"C:\\Users\\other"}, {"C:\\Users\\tester\\AppData"},
        {"C:\\Users\\tester\\AppData\\Local"}, {"C:\\Users\\tester\\AppData\\LocalLow"},
        {"C:\\Users\\tester\\AppData\\Roaming"}, {"C:\\Users\\tester\\AppData\\Local\\Microsoft"},
        {"C:\\Users\\tester\\AppData\\Roaming\\Microsoft"}, {"C:\\Users\\other\\AppData\\Roaming\\Microsoft"},
        {"C:\\Users\\tester\\Desktop"}, {"C:\\Users\\tester\\Documents"}, {"C:\\Users\\tester\\Downloads"},
        {"C:\\Users\\tester\\Pictures"}, {"C:\\Users\\tester\\Music"}, {"C:\\Users\\tester\\Videos"},
        {"C:\\Users\\tester\\Favorites"}, {"C:\\Users\\tester\\Contacts"}, {"C:\\Users\\tester\\Saved Games"},
        {"C:\\Users\\tester\\OneDrive"}, {"C:\\Users\\tester\\.ssh"}, {"D:\\"}, {"D:\\Apps"},
        {"D:\\Apps\\tolvaskern"}, {"D:\\Apps\\tolvaskern\\data", false, true},
        {"C:\\Users\\tester\\AppData\\Local\\tolvaskern", false, true}, {"D:\\Apps\\tolvaskern\\config", false, true},
        {"D:\\Apps\\tolvaskern\\data\\ai", false, true},
        {"C:\\Users\\tester\\AppData\\Local\\Temp", true}, {"C:\\Windows\\Temp", true},
    };

    // The program file and its portable marker are written before the data folder is reset, so
    // that a later lookup meets the portable layout. The canaries come last, one directly inside
    // each place.
    void SetUp() override
    {
        m.drive('D').set("exe_path", "D:\\Apps\\tolvaskern\\tolvaskern.exe");
        m.install();
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.exe", "MZ");
        m.write_file("D:\\Apps\\tolvaskern\\tolvaskern.portable", "portable");
        data_dir::reset_data_dir_for_tests();
        for (const auto& place : places) m.write_file(canary(place.path), "canary");
    }
    // Resets the data folder again so that a choice made for this machine does not reach the next
    // test.
    void TearDown() override { data_dir::reset_data_dir_for_tests(); }

    static std::string canary(const std::string& place) { return platform::join_path(place, "canary.txt"); }
};

TEST_F(ProtectedPlacesFixture, TableNamesEveryPlace)
{
    auto table = ProtectedTable::for_this_machine();
    for (const auto& place : places) {
        SCOPED_TRACE(place.path);
        auto canonical = *canonical_path(place.path);
        EXPECT_TRUE(table.removal_hit(canonical));
        // Removing and emptying are separate questions: the two temporary folders are hit for
        // removal but not for emptying, and the other places are hit for both.
        EXPECT_EQ(table.emptying_hit(canonical).has_value(), !place.may_be_emptied);
        // What lies below stays deletable (below C:\Users, each name is a profile's root), but
        // not in the program's own folders.
        if (place.path != "C:\\Users") { EXPECT_EQ(table.removal_hit(canary(canonical)).has_value(), place.own); }
    }
    // Neighbours of the places stay free: an application's folder below Local may be removed, a
    // project below Documents may be emptied, and an entry of Temp may be removed although Temp
    // itself may not.
    EXPECT_FALSE(table.removal_hit("C:\\Users\\tester\\AppData\\Local\\SomeApp"));
    EXPECT_FALSE(table.emptying_hit("C:\\Users\\tester\\Documents\\Project"));
    EXPECT_EQ(table.removal_hit("C:\\Users\\tester\\AppData\\Local\\Temp\\x"), std::nullopt);
}

// A folder's verdict lets its entries skip the table only where the table refuses none of them:
// every place's folder, folders near the places, and every place's own name as an entry.
TEST_F(ProtectedPlacesFixture, FolderVerdictClearsOnlyWhatTheTableClears)
{
    auto table = ProtectedTable::for_this_machine();
    std::vector<std::string> folders = {
        "C:\\Users\\tester\\AppData\\Local\\Temp\\victim", "C:\\Users\\tester\\AppData\\Local\\SomeApp",
        "C:\\Users\\other\\Documents\\x", "C:\\Users\\other\\AppData", "C:\\Users\\other\\AppData\\Roaming",
        "C:\\Users\\tester\\Saved Games\\x", "D:\\Apps\\other", "D:\\Data", "C:\\Windows\\Temp\\x",
        "C:\\users\\TESTER\\appdata",
    };
    std::vector<std::string> names = {"a.tmp", "canary.txt"};
    for (const auto& place : places) {
        // A drive root such as "C:\" is three characters long and has no parent folder or name of
        // its own to add.
        if (place.path.size() <= 3) continue;
        // Each place adds its parent, itself and its name in two cases. C:\Users\tester\Desktop,
        // for example, adds the folders C:\Users\tester and C:\Users\tester\Desktop and the names
        // Desktop and DESKTOP, so every name is tried in every cleared folder and not just where
        // it belongs.
        folders.push_back(*platform::path_parent(place.path));
        folders.push_back(place.path);
        names.push_back(platform::path_file_name(place.path));
        std::string upper = platform::path_file_name(place.path);
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        names.push_back(upper);
    }
    std::size_t cleared = 0;
    for (const auto& folder : folders) {
        auto canonical = *canonical_path(folder);
        // Declining to clear a folder is never an error here, since its entries then go through
        // the table one by one. Only a clearance makes a promise, and that is what gets checked.
        if (!table.clears_entries_of(canonical)) continue;
        ++cleared;
        for (const auto& name : names) EXPECT_FALSE(table.removal_hit(canonical + "\\" + name)) << canonical << " " << name;
    }
    // Without this, a verdict that cleared nothing would pass the loop without testing anything.
    EXPECT_GT(cleared, 0u);
    EXPECT_TRUE(table.clears_entries_of("C:\\Users\\tester\\AppData\\Local\\Temp\\victim"));
    // These must be held back because places lie below them: AppData holds Local, for instance,
    // and D:\Apps\tolvaskern holds data and config.
    for (const char* held : {"C:\\Users", "C:\\Users\\other", "C:\\Users\\tester\\AppData", "D:\\Apps\\tolvaskern", "C:\\"})
        EXPECT_FALSE(table.clears_entries_of(held)) << held;
}

TEST_F(ProtectedPlacesFixture, NoCommandRemovesOrEmptiesAPlace)
{
    struct Command {
        const char* name;
        json (*arguments)(const std::string& path);
        // Tells whether the command claims to have removed something. Most commands can answer ok
        // and still report a count of zero, so for them ok alone is not success;
        // cleanup_directory_contents is judged by ok only.
        bool (*succeeded)(const test_support::CommandAnswer& answer);
    };
    const Command commands[] = {
        {"delete_files", [](const std::string& p) { return json{{"request", {{"paths", {p}}}}}; },
         [](const test_support::CommandAnswer& a) { return a.ok && a.value["success_count"] != 0; }},
        {"enhanced_delete_files", [](const std::string& p) { return json{{"paths", {p}}}; },
         [](const test_support::CommandAnswer& a) { return a.ok && a.value["success_count"] != 0; }},
        {"delete_leftover_folders", [](const std::string& p) { return json{{"paths", {p}}}; },
         [](const test_support::CommandAnswer& a) { return a.ok && a.value["deleted_count"] != 0; }},
        {"delete_leftovers_permanent", [](const std::string& p) { return json{{"paths", {p}}, {"allowExecutables", true}}; },
         [](const test_support::CommandAnswer& a) { return a.ok && a.value["success_count"] != 0; }},
        {"cleanup_directory_contents", [](const std::string& p) { return json{{"path", p}}; },
         [](const test_support::CommandAnswer& a) { return a.ok; }},
    };
    for (const auto& command : commands) {
        // The string_view makes this compare text; two plain char pointers would be compared by
        // address.
        const bool emptying = command.name == std::string_view("cleanup_directory_contents");
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(command.name) + " " + place.path);
            if (emptying && place.may_be_emptied) {
                // A temporary folder is emptied and kept (the system's own is refused by the
                // clean-up's own rules).
                auto answer = call_command(command.name, command.arguments(place.path));
                if (place.path.ends_with("Local\\Temp")) { EXPECT_TRUE(command.succeeded(answer)) << answer.value; }
                EXPECT_TRUE(m.exists(place.path));
                // Emptying may have taken the canary, and every later step asserts that all
                // canaries exist, so it is put back before moving on.
                m.write_file(canary(place.path), "canary");
                continue;
            }
            // A spelling Windows opens as the place itself.
            for (const auto& spelling : {place.path, place.path + (place.path.size() > 3 ? ". " : "")}) {
                // The second spelling adds a dot and a space, which Windows drops: "C:\Users. "
                // opens C:\Users. A drive root gets no suffix and is simply tried twice.
                auto answer = call_command(command.name, command.arguments(spelling));
                EXPECT_FALSE(command.succeeded(answer)) << spelling << ": " << answer.value;
                // Looks at all the places after each call, not only the one named, so damage to a
                // parent or a neighbour shows at once and under the right command.
                for (const auto& other : places) ASSERT_TRUE(m.exists(canary(other.path))) << canary(other.path);
            }
        }
    }
}

// The whitelist and the allowed roots read one form: a whitelisted folder is refused however
// its path is spelled.
TEST_F(ProtectedPlacesFixture, WhitelistedFolderIsRefusedInEverySpelling)
{
    m.write_file("C:\\Users\\tester\\AppData\\Roaming\\Kept\\settings.ini", "keep");
    auto file = scanner::leftover_whitelist_path();
    // The whitelist's folder may not exist yet on a fresh fixture machine, and writing the file
    // needs it.
    ASSERT_TRUE(platform::create_folders(*platform::path_parent(file)));
    ASSERT_TRUE(platform::write_file(
        file, R"({"version":1,"entries":[{"path":"C:\\Users\\tester\\AppData\\Roaming\\Kept","addedAt":"2024-01-01T00:00:00+00:00"}]})"));
    for (std::string spelling : {"C:\\Users\\tester\\AppData\\Roaming\\.\\Kept", "C:\\Users\\tester\\AppData\\Roaming\\\\Kept",
                                 "C:\\Users\\tester\\AppData\\Roaming\\Kept.", "c:/users/tester/appdata/roaming//KEPT "}) {
        SCOPED_TRACE(spelling);
        auto result = scanner::leftovers::delete_leftover_paths({spelling});
        EXPECT_EQ(result.deleted_count, 0u);
        ASSERT_EQ(result.errors.size(), 1u);
        // The message quotes the path as the caller spelled it, not the canonical form that was
        // matched against the whitelist.
        EXPECT_EQ(result.errors[0], "路径受用户白名单保护: " + spelling);
        auto permanent = call_command("delete_leftovers_permanent", {{"paths", {spelling}}, {"allowExecutables", true}});
        EXPECT_EQ(permanent.value["success_count"], 0) << permanent.value;
    }
    EXPECT_TRUE(m.exists("C:\\Users\\tester\\AppData\\Roaming\\Kept\\settings.ini"));
}

// The permanent road removes only what the leftover scan could have reported.
TEST_F(ProtectedPlacesFixture, PermanentLeftoverRoadKeepsToTheLeftoverRoots)
{
    // Two of these lie outside the leftover roots altogether. The third is below Local but one
    // level too deep: Local\Vendor may be removed, as the end of the test shows, while
    // Local\Vendor\App may not be named by itself.
    for (const char* path : {"C:\\PerfLogs", "D:\\Data", "C:\\Users\\tester\\AppData\\Local\\Vendor\\App"}) {
        m.write_file(platform::join_path(path, "x.txt"), "x");
        auto answer = call_command("delete_leftovers_permanent", {{"paths", {path}}, {"allowExecutables", true}});
        EXPECT_EQ(answer.value["success_count"], 0) << path;
        EXPECT_EQ(answer.value["details"][0]["failure_reason"], std::string("系统保护路径: 路径不在允许的目录内: ") + path);
        EXPECT_TRUE(m.exists(platform::join_path(path, "x.txt"))) << path;
    }
    // The counterpart that must succeed, so the refusals above cannot come from a command that
    // refuses everything. Vendor still holds App from the loop, yet the count is 1 because it
    // counts the path asked for.
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Vendor\\x.txt", "x");
    auto answer = call_command("delete_leftovers_permanent", {{"paths", {"C:\\Users\\tester\\AppData\\Local\\Vendor"}}});
    EXPECT_EQ(answer.value["success_count"], 1) << answer.value;
}

// With the tool's own folder a link into Documents, nothing is deleted through it.
TEST_F(ProtectedPlacesFixture, AiToolFolderThatIsALinkIsRefused)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    // Through the link, .claude\logs is this very folder, so a deletion that followed it would
    // take notes.txt.
    m.write_file("C:\\Users\\tester\\Documents\\work\\logs\\notes.txt", "mine");
    m.make_link("C:\\Users\\tester\\.claude", "C:\\Users\\tester\\Documents\\work");
    auto answer = call_command("delete_ai_tool_caches", {{"paths", {"C:\\Users\\tester\\.claude\\logs"}}});
    // The refusal shows as a count of zero in a successful answer, not as a failed command.
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["deleted"], 0) << answer.value;
    EXPECT_TRUE(m.exists("C:\\Users\\tester\\Documents\\work\\logs\\notes.txt"));
}

// Each command runs many times while a folder on its way (above the target, or below the folder
// it empties) flips between a folder and a link to Documents\victim; no victim file is ever lost.
TEST_F(ProtectedPlacesFixture, FolderFlippingToALinkNeverLeadsADeletionOutside)
{
    SKIP_ON_WINDOWS("flips folders through host paths");
    const std::string victim = "C:\\Users\\tester\\Documents\\victim";
    std::vector<std::string> victims;
    // The victim's files bear the same names as the junk in the flipping folder, including
    // sub\junk0.tmp, so a deletion led through the link would find a file to take. The list keeps
    // the host paths that write_file returns, for checking with fs::exists.
    for (int i = 0; i < 20; ++i) victims.push_back(m.write_file(fmt::format("{}\\junk{}.tmp", victim, i), "mine"));
    m.write_file(victim + "\\sub\\junk0.tmp", "mine");
    const std::string temp = "C:\\Users\\tester\\AppData\\Local\\Temp";
    const std::string flip = temp + "\\race\\flip";
    const std::string local = "C:\\Users\\tester\\AppData\\Local";

    // Replaces what the last run deleted. It must be called only while the flipper is not running,
    // or the junk could be written through the link into the victim.
    auto refill = [&] {
        for (int i = 0; i < 20; ++i) m.write_file(fmt::format("{}\\junk{}.tmp", flip, i), "junk");
        m.write_file(flip + "\\sub\\junk0.tmp", "junk");
        m.write_file(local + "\\RaceApp\\sub\\junk0.tmp", "junk");
    };
    struct Run {
        const char* what;
        std::function<void()> body;
        std::string flipping;  // the folder that flips
    };
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) files.push_back(fmt::format("{}\\junk{}.tmp", flip, i));
    files.push_back(flip + "\\sub");
    // The flipping folder sits below the target for the first and last command, which walk down
    // into it, and above the targets for the two in between, which are handed paths that pass
    // through it.
    const std::vector<Run> runs = {
        {"cleanup_directory_contents", [&] { (void)scanner::clear_directory_contents(temp + "\\race"); }, flip},
        {"delete_files", [&] { (void)safe_delete_paths(files); }, flip},
        {"enhanced_delete_files", [&] {
             EnhancedDeleteEngine engine;
             (void)enhanced_delete(engine, files);
         }, flip},
        {"delete_leftover_folders", [&] { (void)scanner::leftovers::delete_leftover_paths({local + "\\RaceApp"}); },
         local + "\\RaceApp\\sub"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        Flipper flipper(m.host(run.flipping), m.host(victim));
        // The moment of a swap cannot be chosen, so the run is repeated to let swaps fall at many
        // different points of the deletion.
        for (int iteration = 0; iteration < 150; ++iteration) {
            refill();
            flipper.run();
            run.body();
            // Flipping stops before anything is checked, so the checks and the next refill see a
            // tree that holds still.
            flipper.pause();
            for (const auto& file : victims) ASSERT_TRUE(fs::exists(file)) << file << " lost at iteration " << iteration;
            ASSERT_TRUE(m.exists(victim + "\\sub\\junk0.tmp")) << "lost at iteration " << iteration;
        }
        // Proves that the folder really was swapped during the runs; otherwise intact victims
        // would say nothing.
        EXPECT_GT(flipper.flips(), 0u);
    }
}

// A failed permanent removal marks what is left for the next start while a folder inside flips
// between itself and a link to Documents\victim: nothing of the victim is ever marked.
TEST_F(ProtectedPlacesFixture, MarksForTheNextStartNeverFollowAFolderFlippingToALink)
{
    SKIP_ON_WINDOWS("flips folders through host paths; the marks would land in the real machine's registry");
    // Marks go to a value below the local machine hive, which takes administrator rights to write.
    // SetUp has already installed the machine, so it is installed again with the new setting.
    m.elevated(true);
    m.install();
    const std::string victim = "C:\\Users\\tester\\Documents\\victim";
    // Named "keep" where the app's own files are "junk" and "held", so a search for that one word
    // in the marks tells the victim's files apart.
    for (int i = 0; i < 20; ++i) m.write_file(fmt::format("{}\\keep{}.txt", victim, i), "mine");
    const std::string app = "C:\\Users\\tester\\AppData\\Local\\RaceApp";
    m.write_file(app + "\\held.dat", "held");
    auto lock = m.lock_file(app + "\\held.dat");  // the removal always fails there
    // Reads the list of pending marks and deletes it, so each iteration sees only its own. Returns
    // empty text when no victim's name is in the list, and otherwise the whole list for the
    // failure message.
    auto marked_victims = [] {
        auto key = platform::open_key(platform::Hive::LocalMachine, platform::kSessionManagerKey,
                                      platform::access::kKeyRead | platform::access::kKeySetValue);
        if (!key) return std::string();
        auto value = key->query_value(platform::kPendingFileRenameOperations);
        (void)key->delete_value(platform::kPendingFileRenameOperations);
        if (!value) return std::string();
        std::string text = platform::decode_utf16le(value->data.data(), value->data.size());
        // The value is a run of strings separated by null characters; line breaks make it readable
        // when printed.
        std::ranges::replace(text, '\0', '\n');
        // Reached through the link, the victim's files would be marked under the link's name.
        return text.find("keep") == std::string::npos ? std::string() : text;
    };
    const PermanentDeleteEngine engine{scanner::load_leftover_whitelist(), true};
    Flipper flipper(m.host(app + "\\sub"), m.host(victim));
    for (int iteration = 0; iteration < 150; ++iteration) {
        for (int i = 0; i < 20; ++i) m.write_file(fmt::format("{}\\sub\\junk{}.tmp", app, i), "junk");
        flipper.run();
        auto result = permanent_delete_paths(engine, {app}, true);
        flipper.pause();
        // The locked file must lead to marking in every iteration; without that, an empty answer
        // about the victim would prove nothing.
        ASSERT_EQ(result.reboot_pending_count, 1u) << "iteration " << iteration;
        auto victims = marked_victims();
        ASSERT_EQ(victims, "") << "iteration " << iteration;
    }
    EXPECT_GT(flipper.flips(), 0u);
}

}  // namespace
}  // namespace tolvaskern::cleaner
