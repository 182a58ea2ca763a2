// A whitelisted entry survives every leftover deletion: asked for a folder above it, for a link
// that leads to it, or spelled through an administrative share of this machine. Each request goes
// through both deletions and the safety check, on a tree laid out afresh for each.
#include "scanner/leftovers/leftovers_whitelist.h"

#include "../../data_dir/data_dir_machine.h"
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "data_dir/folder_in_use.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tolvaskern::scanner {
namespace {

using test_support::call_command;
using test_support::FixtureMachine;

constexpr const char* kLocal = "C:\\Users\\tester\\AppData\\Local";
constexpr const char* kRoaming = "C:\\Users\\tester\\AppData\\Roaming";

std::string roaming(std::string_view rest) { return std::string(kRoaming) + "\\" + std::string(rest); }

// What one road answered for one request.
struct Answer {
    bool refused = false;
    std::string said;  // the error or reason the road gave, "" when it deleted or called it safe
};

enum class Road { Folders, Permanent, Safety };
constexpr Road kRoads[] = {Road::Folders, Road::Permanent, Road::Safety};
const char* road_name(Road road)
{
    switch (road) {
    case Road::Folders: return "delete_leftover_folders";
    case Road::Permanent: return "delete_leftovers_permanent";
    case Road::Safety: return "check_leftover_safety";
    }
    return "";
}

// One request through one road.
Answer attempt_road(Road road, const std::string& path)
{
    Answer answer;
    switch (road) {
    case Road::Folders: {
        auto result = call_command("delete_leftover_folders", {{"paths", {path}}});
        EXPECT_TRUE(result.ok) << result.value;
        answer.refused = result.value.at("deleted_count") == 0;
        if (!result.value.at("errors").empty()) answer.said = result.value.at("errors")[0].get<std::string>();
        break;
    }
    case Road::Permanent: {
        auto result = call_command("delete_leftovers_permanent", {{"paths", {path}}, {"allowExecutables", true}});
        EXPECT_TRUE(result.ok) << result.value;
        const auto& detail = result.value.at("details").at(0);
        answer.refused = !detail.at("success").get<bool>();
        if (detail.at("failure_reason").is_string()) answer.said = detail.at("failure_reason").get<std::string>();
        break;
    }
    case Road::Safety: {
        auto result = call_command("check_leftover_safety", {{"path", path}});
        EXPECT_TRUE(result.ok) << result.value;
        answer.refused = result.value != "Safe";
        if (result.value.contains("InProtectedPath")) answer.said = result.value["InProtectedPath"].at("reason").get<std::string>();
        else if (answer.refused) answer.said = result.value.dump();
        break;
    }
    }
    return answer;
}

// A whitelist that cannot be read: every road refuses, naming `named`, `kept` stays, and the
// list itself is an error naming it.
void expect_unreadable_whitelist_stops_deletions(const FixtureMachine& m, const std::string& kept, const std::string& named)
{
    for (Road road : kRoads) {
        SCOPED_TRACE(road_name(road));
        auto answer = attempt_road(road, kept);
        EXPECT_TRUE(answer.refused);
        EXPECT_NE(answer.said.find("无法读取用户白名单"), std::string::npos) << answer.said;
        EXPECT_NE(answer.said.find(named), std::string::npos) << answer.said;
        EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
    }
    auto list = call_command("list_leftover_whitelist");
    EXPECT_FALSE(list.ok);
    EXPECT_NE(list.value.get<std::string>().find(named), std::string::npos) << list.value;
}

// The data folder chosen at `folder`, a start, and `kept` whitelisted there.
void start_with_kept_whitelisted(const FixtureMachine& m, const std::string& config, const std::string& folder,
                                 const std::string& kept)
{
    m.make_folder(folder);
    m.write_file(config, json{{"data_dir", folder}, {"data_dir_mode", nullptr}}.dump(2));
    data_dir::reset_data_dir_for_tests();
    ASSERT_EQ(data_dir::get_data_dir(), folder);
    m.write_file(kept + "\\prefs.ini", "mine");
    ASSERT_TRUE(call_command("add_leftover_whitelist_entry", {{"path", kept}}).ok);
}

struct WhitelistKeeps : ::testing::Test {
    // A portable copy keeps its data (and the whitelist) beside itself.
    test_support::DataDirMachine portable{test_support::RunMode::Portable};
    FixtureMachine& m = portable.machine;

    // The stored path of the entry the add answered.
    std::string add(const std::string& path)
    {
        auto added = call_command("add_leftover_whitelist_entry", {{"path", path}});
        EXPECT_TRUE(added.ok) << added.value;
        return added.ok ? added.value.at("path").get<std::string>() : std::string();
    }
    void write_whitelist(const json& entries)
    {
        json document{{"version", 1}, {"entries", entries}};
        auto file = leftover_whitelist_path();
        ASSERT_TRUE(platform::create_folders(*platform::path_parent(file)));
        ASSERT_TRUE(platform::write_file(file, document.dump()));
    }

    Answer attempt(Road road, const std::string& path) { return attempt_road(road, path); }
};

// A request for a folder that holds a whitelisted entry, at any depth and in any spelling, is
// refused with a sentence naming the entry; nothing of the folder goes.
TEST_F(WhitelistKeeps, FolderHoldingAWhitelistedEntry)
{
    struct Case {
        const char* name;
        std::string folder;   // on disk, with a file of its own
        std::string keep;     // whitelisted below it, with a file in it (or a file itself)
        std::string request;  // asked for deletion
    };
    const Case cases[] = {
        {"child", roaming("Vendor"), roaming("Vendor\\Keep"), roaming("Vendor")},
        {"four levels down", roaming("Deep"), roaming("Deep\\a\\b\\c\\Keep"), roaming("Deep")},
        {"asked in another case", roaming("Cased"), roaming("Cased\\Keep"), "c:\\users\\TESTER\\appdata\\roaming\\CASED"},
        {"a file", roaming("Single"), roaming("Single\\mine.db"), roaming("Single")},
        {"in Local", std::string(kLocal) + "\\Cache", std::string(kLocal) + "\\Cache\\Keep", std::string(kLocal) + "\\Cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = c.keep.ends_with(".db") ? c.keep : c.keep + "\\mine.db";
        const std::string other = c.folder + "\\other.txt";
        m.write_file(kept, "mine");
        m.write_file(other, "other");
        const std::string entry = add(c.keep);
        for (Road road : kRoads) {
            SCOPED_TRACE(road_name(road));
            auto answer = attempt(road, c.request);
            EXPECT_TRUE(answer.refused);
            EXPECT_NE(answer.said.find(entry), std::string::npos) << answer.said;
            EXPECT_TRUE(m.exists(kept));
            EXPECT_TRUE(m.exists(other));
        }
    }
    // A sibling whose name merely begins alike holds nothing whitelisted.
    m.write_file(roaming("Vendo\\x.txt"), "x");
    EXPECT_FALSE(attempt(Road::Safety, roaming("Vendo")).refused);
    EXPECT_FALSE(attempt(Road::Folders, roaming("Vendo")).refused);
    EXPECT_FALSE(m.exists(roaming("Vendo")));
}

// Whitelisting a link stores where it leads; a link leading there (or into it, or to a folder
// holding it), and a folder holding such a link, are kept. A link elsewhere goes.
TEST_F(WhitelistKeeps, LinkLeadingToAWhitelistedEntry)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    m.write_file("D:\\Moved\\Vendor\\sub\\mine.db", "mine");
    m.write_file("D:\\Unrelated\\x.txt", "x");
    m.make_link(roaming("Vendor"), "D:\\Moved\\Vendor");
    const std::string entry = add(roaming("Vendor"));
    EXPECT_TRUE(platform::equals_ignore_case(entry, "D:\\Moved\\Vendor")) << entry;

    struct Case {
        const char* name;
        std::string request;
        std::string link;  // made before each road
        std::string target;
    };
    const Case cases[] = {
        {"the link whitelisted", roaming("Vendor"), roaming("Vendor"), "D:\\Moved\\Vendor"},
        {"a folder holding a link to it", roaming("Holder"), roaming("Holder\\deep\\app"), "D:\\Moved\\Vendor"},
        {"a link into it", roaming("Inside"), roaming("Inside"), "D:\\Moved\\Vendor\\sub"},
        {"a link to a folder holding it", roaming("Above"), roaming("Above"), "D:\\Moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Road road : kRoads) {
            SCOPED_TRACE(road_name(road));
            if (!m.exists(c.link)) m.make_link(c.link, c.target);
            auto answer = attempt(road, c.request);
            EXPECT_TRUE(answer.refused);
            EXPECT_NE(answer.said.find(entry), std::string::npos) << answer.said;
            EXPECT_TRUE(m.exists(c.link));
            EXPECT_TRUE(m.exists("D:\\Moved\\Vendor\\sub\\mine.db"));
        }
    }
    for (Road road : kRoads) {
        SCOPED_TRACE(road_name(road));
        if (!m.exists(roaming("Other"))) m.make_link(roaming("Other"), "D:\\Unrelated");
        EXPECT_FALSE(attempt(road, roaming("Other")).refused);
    }
    EXPECT_TRUE(m.exists("D:\\Unrelated\\x.txt"));
}

// An entry spelled through an administrative share of this machine protects the drive path it
// reaches; an add through such a share stores the drive form.
TEST_F(WhitelistKeeps, EntrySpelledThroughAnAdministrativeShare)
{
    struct Case {
        const char* stored;  // as the whitelist file holds it
        std::string request;
    };
    const Case cases[] = {
        {"\\\\localhost\\C$\\Users\\tester\\AppData\\Roaming\\Kept", roaming("Kept")},
        {"\\\\?\\UNC\\127.0.0.1\\c$\\Users\\tester\\AppData\\Roaming\\Kept2", roaming("Kept2")},
        {"//LOCALHOST/c$/users/tester/appdata/roaming/kept3/", roaming("Kept3")},
        {"\\\\localhost\\C$\\Users\\tester\\AppData\\Roaming\\Held\\Keep", roaming("Held")},
    };
    json entries = json::array();
    for (const auto& c : cases) entries.push_back({{"path", c.stored}, {"addedAt", "2026-01-01T00:00:00+00:00"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        for (Road road : kRoads) {
            SCOPED_TRACE(road_name(road));
            write_whitelist(entries);
            m.write_file(roaming("Held\\Keep\\mine.db"), "mine");
            m.write_file(c.request + "\\mine.db", "mine");
            EXPECT_TRUE(attempt(road, c.request).refused);
            EXPECT_TRUE(m.exists(c.request + "\\mine.db"));
            EXPECT_TRUE(m.exists(roaming("Held\\Keep\\mine.db")));
        }
    }

    write_whitelist(json::array());
    m.make_folder(roaming("Added"));
    const std::string added = add("\\\\localhost\\C$\\Users\\tester\\AppData\\Roaming\\Added");
    EXPECT_TRUE(platform::equals_ignore_case(added, roaming("Added"))) << added;
    EXPECT_EQ(add("\\\\?\\UNC\\127.0.0.1\\c$\\Users\\tester\\AppData\\Roaming\\ADDED\\"), added);
    EXPECT_EQ(load_leftover_whitelist()->size(), 1u);
    ASSERT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", "\\\\127.0.0.1\\C$\\Users\\tester\\AppData\\Roaming\\Added"}}).ok);
    EXPECT_TRUE(load_leftover_whitelist()->empty());
}

// A data folder an earlier version accepted (the Desktop) is refused at start, and the whitelist
// kept there would be forgotten with it: it is listed and protects on every road, and the file is
// only read. Adding writes the whitelist in use; removing one of its entries is refused.
constexpr const char* kDesktop = "C:\\Users\\tester\\Desktop";
constexpr const char* kPortableConfig = "D:\\Apps\\tolvaskern\\config\\config.json";
constexpr const char* kPortableData = "D:\\Apps\\tolvaskern\\data";

struct RefusedFolderWhitelist : WhitelistKeeps {
    const std::string refused_file = std::string(kDesktop) + "\\leftover_whitelist.json";
    const std::string kept = roaming("Vendor\\Kept");
    std::string refused_text;
    // The file as the judgement names it: the folder's names as stored (Wine stores "users").
    std::string said_file;

    void SetUp() override
    {
        m.write_file(kPortableConfig, json{{"data_dir", kDesktop}, {"data_dir_mode", nullptr}}.dump(2));
        refused_text = json{{"version", 1}, {"entries", {{{"path", kept}, {"addedAt", "2025-05-05T05:05:05+00:00"}}}}}.dump(2);
        m.write_file(refused_file, refused_text);
        auto desktop = platform::OpenFolder::open(kDesktop);
        ASSERT_TRUE(desktop.has_value()) << "error " << desktop.error();
        said_file = platform::join_path(desktop->final_path(), "leftover_whitelist.json");
        m.write_file(kept + "\\prefs.ini", "mine");
        m.write_file(roaming("Vendor\\cache.bin"), "cache");
        ASSERT_EQ(data_dir::get_data_dir(), kPortableData);
        auto report = call_command("get_storage_location_info");
        ASSERT_EQ(report.value.at("stored_data_directory_refusal").at("kind"), "protected");
    }
    void expect_refused_file_untouched()
    {
        EXPECT_EQ(m.read_file(refused_file), refused_text);
        auto names = platform::list_folder(kDesktop);
        ASSERT_TRUE(names);
        EXPECT_EQ(names->size(), 1u);
    }
    std::vector<std::string> stored_paths(const std::string& file)
    {
        std::vector<std::string> paths;
        for (const auto& entry : json::parse(m.read_file(file).value_or("{}")).value("entries", json::array()))
            paths.push_back(entry.at("path").get<std::string>());
        return paths;
    }
    json listed()
    {
        auto list = call_command("list_leftover_whitelist");
        EXPECT_TRUE(list.ok) << list.value;
        return list.value;
    }
};

TEST_F(RefusedFolderWhitelist, ListedAndProtectingWhileNeverWritten)
{
    EXPECT_EQ(listed(), (json{{{"path", kept}, {"addedAt", "2025-05-05T05:05:05+00:00"}}}));
    for (const std::string& request : {kept, roaming("Vendor")}) {
        SCOPED_TRACE(request);
        for (Road road : kRoads) {
            SCOPED_TRACE(road_name(road));
            auto answer = attempt(road, request);
            EXPECT_TRUE(answer.refused);
            EXPECT_NE(answer.said.find(kept), std::string::npos) << answer.said;
            EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
        }
    }

    m.make_folder("D:\\Other");
    const std::string other = add("D:\\Other");
    EXPECT_EQ(stored_paths(leftover_whitelist_path()), std::vector<std::string>{other});
    const json both = listed();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].at("path"), other);
    EXPECT_EQ(both[1].at("path"), kept);

    auto removed = call_command("remove_leftover_whitelist_entry", {{"path", kept}});
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.value, "此条目来自未使用的数据目录中的卸载残留白名单 " + said_file +
                                 "，该文件只读取、不修改；重新选择数据目录后才能移除: " + kept);
    EXPECT_EQ(listed().size(), 2u);
    ASSERT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", other}}).ok);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_TRUE(attempt(Road::Permanent, kept).refused);
    expect_refused_file_untouched();
}

// Stored through an administrative share of this machine, the folder's whitelist is the one on
// the drive it reaches.
TEST_F(RefusedFolderWhitelist, StoredThroughAnAdministrativeShare)
{
    m.write_file(kPortableConfig, json{{"data_dir", "\\\\127.0.0.1\\c$\\Users\\tester\\Desktop"}, {"data_dir_mode", nullptr}}.dump(2));
    data_dir::reset_data_dir_for_tests();
    ASSERT_EQ(data_dir::get_data_dir(), kPortableData);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_TRUE(attempt(Road::Folders, kept).refused);
    EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
    expect_refused_file_untouched();
}

// Choosing a data folder (a new one, or the folder in use) ends the refusal; the entries come along
// into the chosen folder's whitelist, so they still protect, and the refused folder's file stays.
TEST_F(RefusedFolderWhitelist, ChoosingADataFolderTakesTheEntriesAlong)
{
    struct Case {
        const char* name;
        std::string chosen;
    };
    const Case cases[] = {{"a new folder", "D:\\NewData"}, {"the folder in use", kPortableData}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_dir::reset_data_dir_for_tests();
        ASSERT_EQ(data_dir::get_data_dir(), kPortableData);
        ASSERT_TRUE(call_command("set_data_directory", {{"path", c.chosen}}).ok);
        EXPECT_TRUE(call_command("get_storage_location_info").value.at("stored_data_directory_refusal").is_null());
        EXPECT_EQ(stored_paths(c.chosen + "\\leftover_whitelist.json"), std::vector<std::string>{kept});
        EXPECT_EQ(listed().size(), 1u);
        EXPECT_TRUE(attempt(Road::Folders, kept).refused);
        EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
        // Now in the whitelist in use, it can go.
        ASSERT_TRUE(call_command("remove_leftover_whitelist_entry", {{"path", kept}}).ok);
        EXPECT_TRUE(listed().empty());
        expect_refused_file_untouched();
        // The next case starts from the refused configuration again.
        m.write_file(kPortableConfig, json{{"data_dir", kDesktop}, {"data_dir_mode", nullptr}}.dump(2));
    }
}

// A refused folder's whitelist that cannot be read is an error, as the one in use would be: the
// list answers it and the deletions refuse, rather than protecting nothing.
TEST_F(RefusedFolderWhitelist, UnreadableIsAnErrorNotAnEmptyList)
{
    refused_text = "{\"entries\": [";
    m.write_file(refused_file, refused_text);
    auto list = call_command("list_leftover_whitelist");
    EXPECT_FALSE(list.ok);
    EXPECT_TRUE(list.value.get<std::string>().starts_with("解析卸载残留白名单失败 " + said_file)) << list.value;
    for (Road road : {Road::Folders, Road::Permanent}) {
        SCOPED_TRACE(road_name(road));
        EXPECT_TRUE(attempt(road, kept).refused);
        EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
    }
    expect_refused_file_untouched();
}

// Every spelling of the Desktop an earlier version may have stored is refused, and the whitelist
// is read where the refusal's judgement resolved the text: the Desktop's. A text that is not a
// full path is read as Windows opens it from the current folder. Where the folder cannot be told
// (a share that may be this machine) or is not there, the whitelist cannot be read: the
// deletions refuse rather than protect nothing.
TEST_F(RefusedFolderWhitelist, ReadWhereTheJudgementResolvedTheStoredText)
{
    struct Case {
        std::string stored;
        bool read;  // its whitelist is the Desktop's; else it cannot be read
        const char* current = "C:\\Windows\\System32";
    };
    const Case cases[] = {
        {"C:\\Users\\tester\\Desktop.", true},
        {"C:\\Users\\tester\\Desktop ", true},
        {"C:\\Users\\tester\\Desktop. .", true},
        {"c:/users/tester/desktop/", true},
        {"C:\\Users\\tester\\Documents\\..\\Desktop", true},
        {"\\\\.\\C:\\Users\\tester\\Desktop", true},
        {"\\\\?\\C:\\Users\\tester\\Desktop.", true},
        {"\\\\?\\UNC\\localhost\\C$\\Users\\tester\\Desktop", true},
        {"\\\\127.0.0.1\\C$\\Users\\tester\\Desktop.", true},
        {"\\\\localhost.localdomain\\C$\\Users\\tester\\Desktop", false},
        {"\\\\[::1]\\C$\\Users\\tester\\Desktop", false},
        {"\\??\\C:\\Users\\tester\\Desktop", true},
        {"\\Users\\tester\\Desktop", true},
        {"\\Users\\tester\\Desktop", false, "D:\\Apps\\tolvaskern"},
        {"C:Users\\tester\\Desktop", true, "D:\\Apps\\tolvaskern"},
        {"C:Users\\tester\\Desktop", false},
        {"..\\..\\Users\\tester\\Desktop", true},
        {"Desktop", true, "C:\\Users\\tester"},
        {"%USERPROFILE%\\Desktop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " from " + c.current);
        m.set("current_dir", c.current).install();
        m.write_file(kPortableConfig, json{{"data_dir", c.stored}, {"data_dir_mode", nullptr}}.dump(2));
        data_dir::reset_data_dir_for_tests();
        ASSERT_EQ(data_dir::get_data_dir(), kPortableData);
        EXPECT_EQ(call_command("get_storage_location_info").value.at("stored_data_directory_refusal").value("folder", ""), c.stored);
        for (Road road : kRoads) {
            SCOPED_TRACE(road_name(road));
            auto answer = attempt(road, kept);
            EXPECT_TRUE(answer.refused);
            EXPECT_NE(answer.said.find(c.read ? kept : std::string("无法读取用户白名单")), std::string::npos) << answer.said;
            EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
        }
        auto list = call_command("list_leftover_whitelist");
        EXPECT_EQ(list.ok, c.read) << list.value;
        if (c.read) {
            EXPECT_EQ(list.value, (json{{{"path", kept}, {"addedAt", "2025-05-05T05:05:05+00:00"}}}));
        }
        // The file stays for the user to correct.
        EXPECT_EQ(json::parse(m.read_file(kPortableConfig).value()).at("data_dir"), c.stored);
    }
    expect_refused_file_untouched();
}

// A missing whitelist is an empty one only in a folder that is there: a refused folder that is
// gone, or a pipe or a link leading nowhere at the whitelist's name, may hide the user's list.
// The deletions and the safety check refuse, naming what could not be read.
TEST_F(RefusedFolderWhitelist, NotThereOnlyWhenItsFolderIs)
{
    SKIP_ON_WINDOWS("pipes and links made on the simulated machine");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string named;
    };
    const Case cases[] = {
        {"a pipe at its name", [&] { m.make_fifo(refused_file); }, refused_file},
        {"a link leading nowhere at its name", [&] { m.make_link(refused_file, "C:\\Nowhere\\leftover_whitelist.json"); }, refused_file},
        {"the refused folder gone", [&] { std::filesystem::remove_all(m.host(kDesktop)); }, kDesktop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m.host(refused_file));
        c.make();
        expect_unreadable_whitelist_stops_deletions(m, kept, c.named);
        std::filesystem::remove(m.host(refused_file));
        m.write_file(refused_file, refused_text);
    }
    // Put back, it protects again; a folder whose whitelist is simply not there protects nothing.
    EXPECT_NE(attempt(Road::Folders, kept).said.find(kept), std::string::npos);
    std::filesystem::remove(m.host(refused_file));
    m.write_file(roaming("Loose\\x.txt"), "x");
    EXPECT_FALSE(attempt(Road::Folders, roaming("Loose")).refused);
}

// A refused folder's whitelist that cannot be read does not keep the user from choosing a data
// folder, whichever they choose: the choice is made, the answer says what did not come along,
// and the file stays for them to look at.
TEST_F(RefusedFolderWhitelist, ChoosingAFolderStaysPossibleWhenItCannotBeRead)
{
    refused_text = "{\"entries\": [";
    m.write_file(refused_file, refused_text);
    for (const std::string chosen : {"D:\\NewData", kPortableData}) {
        SCOPED_TRACE(chosen);
        m.write_file(kPortableConfig, json{{"data_dir", kDesktop}, {"data_dir_mode", nullptr}}.dump(2));
        data_dir::reset_data_dir_for_tests();
        ASSERT_EQ(data_dir::get_data_dir(), kPortableData);
        auto changed = call_command("set_data_directory", {{"path", chosen}});
        ASSERT_TRUE(changed.ok) << changed.value;
        EXPECT_TRUE(changed.value.get<std::string>().starts_with(
            "数据目录已更改为: " + chosen +
            "\n未使用的数据目录中的卸载残留白名单未能带到所选目录，其中的条目不再受保护，请重新添加: 解析卸载残留白名单失败 " +
            said_file))
            << changed.value;
        EXPECT_EQ(data_dir::get_data_dir(), chosen);
        EXPECT_EQ(json::parse(m.read_file(kPortableConfig).value()).at("data_dir"), chosen == kPortableData ? "data" : chosen);
        EXPECT_TRUE(call_command("get_storage_location_info").value.at("stored_data_directory_refusal").is_null());
        EXPECT_TRUE(listed().empty());
        expect_refused_file_untouched();
    }
}

// A long refused whitelist merges by key, each entry once however it is spelled.
TEST_F(RefusedFolderWhitelist, ALongListMergesEachEntryOnce)
{
    constexpr int kEntries = 60000;
    json entries = json::array();
    for (int i = 0; i < kEntries; ++i) entries.push_back({{"path", "D:\\Kept\\" + std::to_string(i)}, {"addedAt", "t"}});
    entries.push_back({{"path", "d:/KEPT/17/"}, {"addedAt", "t"}});
    m.write_file(refused_file, json{{"version", 1}, {"entries", entries}}.dump());
    write_whitelist(json::array({{{"path", "D:\\Kept\\5"}, {"addedAt", "mine"}}, {{"path", "D:\\Own"}, {"addedAt", "mine"}}}));
    auto loaded = load_leftover_whitelist();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), static_cast<std::size_t>(kEntries + 1));
    EXPECT_EQ((*loaded)[0].addedAt, "mine");
    EXPECT_EQ((*loaded)[1].path, "D:\\Own");
    EXPECT_EQ((*loaded)[2].path, "D:\\Kept\\0");
    EXPECT_EQ(loaded->back().path, "D:\\Kept\\" + std::to_string(kEntries - 1));
}

// The data folder on a removable drive that is not plugged in at the next start: the start keeps
// it for this run, and makes nothing on the drive while its letter stays listed with its folder
// gone. Its whitelist cannot be read, nor one whose name holds a pipe: the deletions and the
// safety check refuse, naming it.
TEST(UnreachableDataFolder, LeftoverDeletionsRefuseNamingIt)
{
    SKIP_ON_WINDOWS("a drive of the simulated machine unplugged, a pipe");
    test_support::DataDirMachine installed{test_support::RunMode::Installed};
    FixtureMachine& m = installed.machine;
    m.drive('E', test_support::FixtureDrive{}.type("removable")).install();
    const json plugged = m.document().at("drives");
    const std::string config = std::string(test_support::kInstalledRoot) + "\\config\\config.json";
    const std::string folder = "E:\\TData";
    const std::string kept = roaming("Kept");
    const std::string stick = m.host("E:\\");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string named;
    };
    const Case cases[] = {
        {"the stick's folder gone, E: still listed", [&] { std::filesystem::remove_all(stick); }, folder},
        {"the stick unplugged", [&] {
             json drives = json::array();
             for (const auto& drive : plugged)
                 if (drive.at("letter") != "E") drives.push_back(drive);
             m.set("drives", drives).install();
         }, folder},
        {"a pipe at its name", [&] {
             std::filesystem::remove(m.host(folder + "\\leftover_whitelist.json"));
             m.make_fifo(folder + "\\leftover_whitelist.json");
         }, folder + "\\leftover_whitelist.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.set("drives", plugged).install();
        ASSERT_NO_FATAL_FAILURE(start_with_kept_whitelisted(m, config, folder, kept));
        c.make();
        const bool stick_there = std::filesystem::exists(stick);
        data_dir::reset_data_dir_for_tests();  // the next start
        ASSERT_EQ(data_dir::get_data_dir(), folder);
        expect_unreadable_whitelist_stops_deletions(m, kept, c.named);
        EXPECT_EQ(std::filesystem::exists(stick), stick_there);
    }
}

// The chosen data folder on a stick that answers at the next start without it (another stick took
// the letter, or the folder was removed) is not made anew: its whitelist cannot be read, so the
// deletions refuse naming it, while plain tasks work and make nothing on the stick. Asked for
// anew, it is made empty and the deletions go ahead.
TEST(MissingDataFolder, NotMadeAnewAtStartUntilTheUserAsks)
{
    SKIP_ON_WINDOWS("a stick of the simulated machine swapped");
    using test_support::RunMode;
    struct Case {
        const char* name;
        RunMode mode;
        bool other_stick;  // else the folder was removed from the stick
    };
    const Case cases[] = {
        {"installed, another stick at E:", RunMode::Installed, true},
        {"installed, the folder removed", RunMode::Installed, false},
        {"portable, another stick at E:", RunMode::Portable, true},
        {"portable, the folder removed", RunMode::Portable, false},
    };
    const std::string folder = "E:\\TData";
    const std::string kept = roaming("Kept");
    const std::string junk = std::string(kLocal) + "\\Temp\\junk.tmp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine d{c.mode};
        FixtureMachine& m = d.machine;
        m.drive('E', test_support::FixtureDrive{}.type("removable")).install();
        const std::string config = std::string(c.mode == RunMode::Installed ? test_support::kInstalledRoot : test_support::kExeFolder) +
                                   "\\config\\config.json";
        const std::string stick = m.host("E:\\");
        ASSERT_NO_FATAL_FAILURE(start_with_kept_whitelisted(m, config, folder, kept));

        if (c.other_stick) {
            std::filesystem::rename(stick, stick + ".first");
            m.write_file("E:\\Photos\\a.jpg", "other");
        } else {
            std::filesystem::remove_all(m.host(folder));
        }
        data_dir::reset_data_dir_for_tests();  // the next start
        EXPECT_EQ(data_dir::data_dir_missing_at_start(), folder);
        EXPECT_FALSE(m.exists(folder));
        EXPECT_EQ(json::parse(m.read_file(config).value()).at("data_dir"), folder);
        expect_unreadable_whitelist_stops_deletions(m, kept, folder);

        // Plain tasks work; those that keep files in the data folder make nothing there.
        m.write_file(junk, "x");
        auto deleted = call_command("delete_files", {{"request", {{"paths", {junk}}}}});
        ASSERT_TRUE(deleted.ok) << deleted.value;
        EXPECT_EQ(deleted.value.at("success_count"), 1) << deleted.value;
        EXPECT_FALSE(m.exists(junk));
        (void)call_command("record_cleanup_action",
                           {{"entries", {{{"category", "垃圾清理"}, {"path", junk}, {"size", 1}, {"success", true}}}}});
        (void)call_command("add_leftover_whitelist_entry", {{"path", kept}});
        (void)call_command("get_storage_write_diagnostic");
        auto info = call_command("get_storage_location_info");
        ASSERT_TRUE(info.ok) << info.value;
        EXPECT_EQ(info.value.at("missing_data_directory"), folder);
        EXPECT_FALSE(m.exists(folder));

        // Made anew at the user's request: empty, and in use.
        auto made = call_command("recreate_data_directory");
        ASSERT_TRUE(made.ok) << made.value;
        EXPECT_TRUE(made.value.at("missing_data_directory").is_null());
        EXPECT_EQ(made.value.at("current_data_directory"), folder);
        EXPECT_TRUE(m.exists(folder));
        EXPECT_EQ(call_command("list_leftover_whitelist").value, json::array());
        EXPECT_EQ(call_command("delete_leftover_folders", {{"paths", {kept}}}).value.at("deleted_count"), 1);
        EXPECT_FALSE(m.exists(kept));
        EXPECT_FALSE(call_command("recreate_data_directory").ok);
        if (c.other_stick) {
            EXPECT_TRUE(std::filesystem::exists(stick + ".first/TData/leftover_whitelist.json"));
        }
    }
}

// The chosen data folder missing at start stays out of reach for the whole run, whatever appears at
// its name since (made by hand, by a sync tool, by another account on the stick): its whitelist
// cannot be read, the deletions refuse naming it, and nothing is written there. Made anew at the
// user's request, the folder found there is used and the deletions go ahead.
TEST(MissingDataFolder, AFolderAppearingDuringTheRunStaysOutOfReachUntilMadeAnew)
{
    SKIP_ON_WINDOWS("a data folder of the simulated machine removed between starts");
    using test_support::RunMode;
    struct Case {
        const char* name;
        RunMode mode;
        const char* whitelist;  // what appears with the folder; nullptr: the folder alone
    };
    const Case cases[] = {
        {"installed, an empty folder", RunMode::Installed, nullptr},
        {"installed, a folder with an empty whitelist", RunMode::Installed, R"({"version":1,"entries":[]})"},
        {"portable, an empty folder", RunMode::Portable, nullptr},
    };
    const std::string folder = "D:\\TData";
    const std::string kept = roaming("Kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine d{c.mode};
        FixtureMachine& m = d.machine;
        m.drive('D', test_support::FixtureDrive{}).install();
        const std::string config = std::string(c.mode == RunMode::Installed ? test_support::kInstalledRoot : test_support::kExeFolder) +
                                   "\\config\\config.json";
        ASSERT_NO_FATAL_FAILURE(start_with_kept_whitelisted(m, config, folder, kept));
        std::filesystem::remove_all(m.host(folder));
        data_dir::reset_data_dir_for_tests();  // the next start
        ASSERT_EQ(data_dir::data_dir_missing_at_start(), folder);

        m.make_folder(folder);
        if (c.whitelist) m.write_file(folder + "\\leftover_whitelist.json", c.whitelist);
        expect_unreadable_whitelist_stops_deletions(m, kept, folder);
        // A portable copy adds to the folder it falls back to; an installed run has none.
        EXPECT_EQ(call_command("add_leftover_whitelist_entry", {{"path", kept}}).ok, c.mode == RunMode::Portable);
        (void)call_command("record_cleanup_action",
                           {{"entries", {{{"category", "垃圾清理"}, {"path", kept}, {"size", 1}, {"success", true}}}}});
        EXPECT_EQ(call_command("get_storage_location_info").value.at("missing_data_directory"), folder);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.host(folder)), {}), c.whitelist ? 1 : 0)
            << "something was written into the folder that appeared";

        auto made = call_command("recreate_data_directory");
        ASSERT_TRUE(made.ok) << made.value;
        EXPECT_TRUE(made.value.at("missing_data_directory").is_null());
        EXPECT_EQ(made.value.at("current_data_directory"), folder);
        EXPECT_EQ(call_command("list_leftover_whitelist").value, json::array());
        EXPECT_EQ(call_command("delete_leftover_folders", {{"paths", {kept}}}).value.at("deleted_count"), 1);
        EXPECT_FALSE(m.exists(kept));
    }
}

// A portable copy whose data folder cannot be opened at start uses the installed edition's for
// this run; the whitelist in its own folder still protects, and one that cannot be read stops the
// deletions naming it, as the installed edition's would. A copy on a disk it cannot write, whose
// folder was never made, has nothing whitelisted there.
TEST(PortableFallback, TheLeftFoldersWhitelistStillCounts)
{
    SKIP_ON_WINDOWS("injected file-system faults are the simulated machine's");
    const std::string left_file = std::string(kPortableData) + "\\leftover_whitelist.json";
    const std::string kept = roaming("Kept");
    const std::string fallback = std::string(test_support::kInstalledRoot) + "\\data";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> faults;  // path, operation: access denied
        bool made = true;  // the portable data folder holds a whitelist naming `kept`
        std::string said;  // what the deletions name; "" when they delete
    };
    const Case cases[] = {
        {"the folder cannot be listed", {{kPortableData, "list"}}, true, kept},
        {"neither the folder nor its whitelist can be read", {{kPortableData, "list"}, {left_file, "*"}}, true, left_file},
        {"a copy on a disk it cannot write", {{kPortableData, "create"}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::DataDirMachine portable{test_support::RunMode::Portable};
        FixtureMachine& m = portable.machine;
        if (c.made)
            m.write_file(left_file, json{{"version", 1}, {"entries", {{{"path", kept}, {"addedAt", "t"}}}}}.dump());
        for (const auto& [path, op] : c.faults) m.fault(path, op, 5);
        m.install();
        m.write_file(kept + "\\prefs.ini", "mine");
        ASSERT_EQ(data_dir::get_data_dir(), fallback);
        EXPECT_EQ(data_dir::data_dir_left_this_run(), kPortableData);
        if (c.said.empty()) {
            EXPECT_TRUE(call_command("list_leftover_whitelist").value.empty());
            EXPECT_FALSE(attempt_road(Road::Folders, kept).refused);
            EXPECT_FALSE(m.exists(kept));
        } else if (c.said == kept) {
            for (Road road : kRoads) {
                SCOPED_TRACE(road_name(road));
                auto answer = attempt_road(road, kept);
                EXPECT_TRUE(answer.refused);
                EXPECT_NE(answer.said.find(kept), std::string::npos) << answer.said;
                EXPECT_TRUE(m.exists(kept + "\\prefs.ini"));
            }
            EXPECT_EQ(call_command("list_leftover_whitelist").value.size(), 1u);
            EXPECT_FALSE(call_command("remove_leftover_whitelist_entry", {{"path", kept}}).ok);
        } else {
            expect_unreadable_whitelist_stops_deletions(m, kept, c.said);
        }
    }
}

// A whitelist file larger than the program writes (a sparse one of gigabytes, or a link to one)
// is refused at once, naming it: the list and every deletion answer without reading it.
TEST(OversizedWhitelist, RefusedAtOnceNamingIt)
{
    test_support::DataDirMachine portable{test_support::RunMode::Portable};
    FixtureMachine& m = portable.machine;
    const std::string kept = roaming("Kept");
    m.write_file(kept + "\\prefs.ini", "mine");
    const std::string file = leftover_whitelist_path();
    const std::string huge = "D:\\Elsewhere\\huge.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool needs_links = false;
    };
    const Case cases[] = {
        {"a sparse file of 3 GB", [&] {
             m.write_file(file, "");
             std::filesystem::resize_file(m.host(file), 3ull << 30);
         }},
        {"a link to one", [&] {
             std::filesystem::remove(m.host(file));
             m.make_link(file, huge);
         }, true},
    };
    m.write_file(huge, "");
    std::filesystem::resize_file(m.host(huge), 3ull << 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_links && test_support::under_wine()) continue;  // no symbolic links (CreateSymbolicLinkW)
        c.make();
        expect_unreadable_whitelist_stops_deletions(m, kept, file);
        auto list = call_command("list_leftover_whitelist");
        EXPECT_NE(list.value.get<std::string>().find("超出本程序写入的大小"), std::string::npos) << list.value;
    }
}

TEST(WhitelistStorageForm, AdministrativeSharesOfThisMachineInDriveForm)
{
    struct Case { const char* text; const char* stored; };
    const Case cases[] = {
        {"\\\\localhost\\C$\\Users\\x\\", "C:\\Users\\x"},
        {"\\\\?\\UNC\\127.0.0.1\\c$\\Users\\x", "C:\\Users\\x"},
        {"//localhost/d$/y", "D:\\y"},
        {"\\\\localhost\\C$", "C:\\"},
        {"\\\\?\\UNC\\srv\\C$\\x\\", "\\\\srv\\C$\\x"},       // another machine: kept as spelled
        {"\\\\localhost\\share\\x", "\\\\localhost\\share\\x"},  // not a drive's share
        {"\\\\?\\C:\\Users\\x\\\\", "C:\\Users\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(whitelist_storage_form(c.text), c.stored) << c.text;
    std::vector<LeftoverWhitelistEntry> entries{{"\\\\localhost\\C$\\Data", "t"}};
    EXPECT_TRUE(is_path_whitelisted(entries, "c:\\data\\sub"));
    EXPECT_TRUE(is_path_whitelisted({{"C:\\Data", "t"}}, "\\\\127.0.0.1\\c$\\DATA"));
    EXPECT_FALSE(is_path_whitelisted(entries, "C:\\Database"));
}

}  // namespace
}  // namespace tolvaskern::scanner
