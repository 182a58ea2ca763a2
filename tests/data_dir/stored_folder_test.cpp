// A folder the program keeps its files in is judged where it leads whenever it is used: a stored
// choice (config.json, the older version's config.json, ai_settings.json) as the setters judge a
// new one, and again before each clearing, so a folder made a link to a protected place since it
// was chosen is left alone.
#include "data_dir/data_dir.h"
#include "data_dir/data_dir_machine.h"
#include "platform/win_path.h"
#include "../commands/command_call.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {

constexpr const char* kDocuments = "C:\\Users\\tester\\Documents";
constexpr const char* kDefaultData = "C:\\Users\\tester\\AppData\\Local\\tolvaskern\\data";

std::string config_text(std::string_view folder)
{
    return json{{"data_dir", folder}, {"data_dir_mode", nullptr}}.dump(2);
}

std::string ai_settings_text(std::string_view folder)
{
    return json{{"activeProfileId", ""}, {"profiles", json::array()}, {"dataDir", folder}}.dump(2);
}

// The user's own files in a folder, under the names the program clears by.
const char* const kUserFiles[] = {"wallpaper.png", "install_history.json", "logs\\minutes.json",
                                  "sessions\\diary\\2026-10-10.jsonl"};

void put_user_files(const DataDirMachine& m, std::string_view folder)
{
    for (const char* name : kUserFiles) m.machine.write_file(platform::join_path(folder, name), "mine");
}

void expect_user_files(const DataDirMachine& m, std::string_view folder)
{
    for (const char* name : kUserFiles)
        EXPECT_EQ(m.machine.read_file(platform::join_path(folder, name)), "mine") << name;
}

// Every clearing road of the data folder and the AI data folder.
void clear_everything()
{
    (void)call_command("clear_wallpaper");
    (void)call_command("clear_selected_local_data", {{"itemIds", {"logs", "install_history", "ai_sessions"}}});
    (void)call_command("clear_ai_module_session", {{"moduleId", "diary"}});
    (void)call_command("clear_ai_session", {{"moduleId", "diary"}, {"date", "2026-10-10"}});
}

}  // namespace

TEST(StoredFolderChoice, AStoredDataFolderThatIsRefusedIsNotUsed)
{
    struct Row {
        std::string file;
        std::string folder;
        std::optional<std::string> kind;  // nothing: accepted
    };
    const std::string config = std::string(kInstalledRoot) + "\\config\\config.json";
    const std::string legacy = std::string(kInstalledRoot) + "\\config.json";
    const Row rows[] = {
        {config, kDocuments, "protected"},
        {config, "C:\\Users\\tester", "protected"},
        {config, "\\\\127.1\\C$\\Users\\tester\\Documents", "protected"},
        {config, "\\\\0x7f000001\\c$\\Users\\tester\\Documents", "protected"},
        {config, "\\\\localhost.localdomain\\C$\\Users\\tester\\Documents", "admin_share"},
        {config, "C:\\Users\\tester\\Documents::$DATA", "bad_name"},
        // Not full paths: refused as any other, the file left for the user to correct.
        {config, "\\Users\\tester\\Documents", "not_full"},
        {config, "C:Users\\tester\\Documents", "not_full"},
        {config, "\\??\\C:\\Users\\tester\\Documents", "not_full"},
        {config, "%USERPROFILE%\\Documents", "not_full"},
        {legacy, kDocuments, "protected"},
        {config, "C:\\Users\\tester\\Documents\\tolvaskern", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file + " " + row.folder);
        DataDirMachine m(RunMode::Installed);
        m.machine.write_file(row.file, config_text(row.folder));
        put_user_files(m, kDocuments);

        const std::string used = data_dir::get_data_dir();
        auto report = call_command("get_storage_location_info");
        ASSERT_TRUE(report.ok);
        if (!row.kind) {
            EXPECT_EQ(used, row.folder);
            EXPECT_TRUE(report.value["stored_data_directory_refusal"].is_null());
            continue;
        }
        EXPECT_EQ(used, kDefaultData);
        clear_everything();
        expect_user_files(m, kDocuments);
        // Left for the user to correct, and shown to them.
        EXPECT_EQ(m.machine.read_file(row.file), config_text(row.folder));
        EXPECT_EQ(report.value["stored_data_directory_refusal"],
                  (json{{"folder", row.folder}, {"file", row.file}, {"kind", *row.kind}}));
    }
}

TEST(StoredFolderChoice, ChoosingTheFolderInUseCorrectsARefusedConfiguration)
{
    DataDirMachine m(RunMode::Installed);
    const std::string config = std::string(kInstalledRoot) + "\\config\\config.json";
    m.machine.write_file(config, config_text(kDocuments));
    ASSERT_EQ(data_dir::get_data_dir(), kDefaultData);
    ASSERT_TRUE(call_command("set_data_directory", {{"path", kDefaultData}}).ok);
    EXPECT_EQ(m.machine.read_file(config), config_text(kDefaultData));
    EXPECT_TRUE(call_command("get_storage_location_info").value["stored_data_directory_refusal"].is_null());
}

TEST(StoredFolderChoice, AStoredAiDataFolderThatIsRefusedIsNotUsed)
{
    struct Row {
        std::string folder;
        std::optional<std::string> kind;
    };
    const Row rows[] = {
        {kDocuments, "protected"},
        {" C:\\Users\\tester\\Documents ", "protected"},
        {"\\\\127.1\\C$\\Users\\tester\\Documents", "protected"},
        {"\\\\2130706433\\C$\\Users\\tester\\Documents", "protected"},
        {"\\\\0177.0.0.1\\C$\\Users\\tester\\Documents", "protected"},
        {"\\\\0--ffff-7f00-1.ipv6-literal.net\\C$\\Users\\tester\\Documents", "protected"},
        {"\\\\localhost.localdomain\\C$\\Users\\tester\\Documents", "admin_share"},
        {"\\\\10.1.2.3\\ADMIN$\\Temp", "admin_share"},
        {"Documents", "not_full"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        DataDirMachine m(RunMode::Installed);
        const std::string settings = std::string(kDefaultData) + "\\ai\\ai_settings.json";
        m.machine.write_file(settings, ai_settings_text(row.folder));
        put_user_files(m, kDocuments);

        clear_everything();
        expect_user_files(m, kDocuments);
        EXPECT_EQ(m.machine.read_file(settings), ai_settings_text(row.folder));
        auto view = call_command("get_ai_config");
        ASSERT_TRUE(view.ok);
        EXPECT_EQ(view.value["resolvedDataDir"], std::string(kDefaultData) + "\\ai");
        EXPECT_EQ(view.value["dataDirRefusal"], *row.kind);
        // The setter says the same.
        EXPECT_FALSE(call_command("set_ai_data_dir", {{"dataDir", row.folder}}).ok);
    }
}

// A link is judged by where it leads, also while that place is missing, and the folder is judged
// again when it is used: made later, or made a link later, it is refused then.
TEST(StoredFolderChoice, AFolderIsJudgedWhereItLeadsWhenItIsUsed)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    enum class Which { Data, Ai };
    struct Row {
        const char* what;
        Which which;
        bool link_first;  // the link is there when chosen (to a missing place); else made later
        std::string target;
    };
    const Row rows[] = {
        {"AI folder: a link to a protected place that appears later", Which::Ai, true, kDocuments},
        {"AI folder: a folder made a link to a protected place later", Which::Ai, false, kDocuments},
        {"data folder: a link to a protected place that appears later", Which::Data, true, "C:\\Users\\tester\\Desktop"},
        {"data folder: a folder made a link to the Desktop later", Which::Data, false, "C:\\Users\\tester\\Desktop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DataDirMachine m(RunMode::Installed);
        const std::string chosen = "D:\\Safe\\J";
        std::filesystem::remove_all(m.machine.host(row.target));
        if (row.link_first) {
            m.machine.make_link(chosen, row.target);
            // Judged by where it leads: refused while the place is still missing.
            const char* setter = row.which == Which::Ai ? "set_ai_data_dir" : "set_data_directory";
            const char* key = row.which == Which::Ai ? "dataDir" : "path";
            EXPECT_FALSE(call_command(setter, {{key, chosen}}).ok);
        } else {
            m.machine.make_folder(chosen);
        }
        // Stored as an earlier version accepted it.
        if (row.which == Which::Ai) {
            m.machine.write_file(std::string(kDefaultData) + "\\ai\\ai_settings.json", ai_settings_text(chosen));
        } else {
            m.machine.write_file(std::string(kInstalledRoot) + "\\config\\config.json", config_text(chosen));
        }
        if (!row.link_first) {
            (void)data_dir::get_data_dir();  // taken while it was a plain folder
            std::filesystem::remove_all(m.machine.host(chosen));
            m.machine.make_link(chosen, row.target);
        }
        put_user_files(m, row.target);

        clear_everything();
        expect_user_files(m, row.target);
        if (row.which == Which::Data && !row.link_first) {
            auto cleared = call_command("clear_selected_local_data", {{"itemIds", {"logs"}}});
            ASSERT_TRUE(cleared.ok);
            EXPECT_EQ(cleared.value["cleared_items"], 0);
            EXPECT_EQ(cleared.value["failed_items"].size(), 1u);
            EXPECT_FALSE(call_command("clear_wallpaper").ok);
            EXPECT_EQ(call_command("get_storage_location_info").value["current_data_directory_refusal"], "protected");
        }
    }
}

// A chain of links is followed to its end as the system follows it; one longer than the
// judgement follows is refused, never judged by its own name: the system may reach a protected
// place through it once its end is made.
TEST(StoredFolderChoice, AChainOfLinksLongerThanTheJudgementFollowsIsRefused)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    const std::string end = "C:\\Users\\tester\\Desktop";
    struct Row {
        int links;
        const char* kind;
    };
    const Row rows[] = {{3, "protected"}, {32, "protected"}, {34, "unknown"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.links);
        DataDirMachine m(RunMode::Installed);
        std::filesystem::remove_all(m.machine.host(end));
        auto link = [](int i) { return "D:\\Chain\\L" + std::to_string(i); };
        m.machine.make_folder("D:\\Chain");
        for (int i = 0; i < row.links; ++i) m.machine.make_link(link(i), i + 1 < row.links ? link(i + 1) : end);
        const std::string config = std::string(kInstalledRoot) + "\\config\\config.json";
        m.machine.write_file(config, config_text(link(0)));

        EXPECT_EQ(data_dir::get_data_dir(), kDefaultData);
        EXPECT_EQ(call_command("get_storage_location_info").value["stored_data_directory_refusal"]["kind"], row.kind);
        EXPECT_FALSE(call_command("set_data_directory", {{"path", link(0)}}).ok);
    }
}

// Below a protected place is the user's choice, also through a link.
TEST(StoredFolderChoice, AFolderBelowAProtectedPlaceStaysAllowed)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine m(RunMode::Installed);
    const std::string inside = std::string(kDocuments) + "\\Chats";
    m.machine.make_link("D:\\Safe\\J", inside);  // missing yet
    ASSERT_TRUE(call_command("set_ai_data_dir", {{"dataDir", "D:\\Safe\\J"}}).ok);
    m.machine.write_file(inside + "\\sessions\\diary\\2026-10-10.jsonl", "{}\n");
    auto cleared = call_command("clear_ai_module_session", {{"moduleId", "diary"}});
    EXPECT_TRUE(cleared.ok);
    EXPECT_FALSE(m.machine.exists(inside + "\\sessions\\diary\\2026-10-10.jsonl"));
    EXPECT_TRUE(call_command("get_ai_config").value["dataDirRefusal"].is_null());
}
