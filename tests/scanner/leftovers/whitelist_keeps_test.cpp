// A whitelisted entry survives every leftover deletion: asked for a folder above it, for a link
// that leads to it, or spelled through an administrative share of this machine. Each request goes
// through both deletions and the safety check, on a tree laid out afresh for each.
#include "scanner/leftovers/leftovers_whitelist.h"

#include "../../data_dir/data_dir_machine.h"
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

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

    Answer attempt(Road road, const std::string& path)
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
