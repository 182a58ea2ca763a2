/*
 * Drives the AI profile commands by name and checks the JSON view or error text they answer. Tests
 * that touch settings build a ProfileMachine first, whose installed-mode data directory and fixed
 * clock let ids, fetch times and paths be compared as exact values. Calls that must succeed go
 * through save, which hands back the view; calls that must be refused go through error_of, which
 * hands back the message. Steps within a test build on each other: profiles saved earlier stay in
 * the settings, and later checks find them by array position.
 */
#include "ai/config.h"

#include "command_call.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "../data_dir/data_dir_machine.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using test_support::call_command;
using test_support::DataDirMachine;
using test_support::RunMode;

namespace {

// Must be constructed before the first command of a test that depends on the time, since the clock
// is installed process-wide and not passed to the commands.
struct ProfileMachine : DataDirMachine {
    ProfileMachine() : DataDirMachine(RunMode::Installed)
    {
        // The clock member is declared further down but already exists here, because member
        // initializers run before the constructor body.
        platform::install_clock(clock);
    }
    // Runs while the clock member is still alive, so the installed clock is taken out before its
    // owner here lets go of it.
    ~ProfileMachine() { platform::install_clock(nullptr); }
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        std::chrono::system_clock::time_point{} + std::chrono::seconds(1700000000));
};

// A refusal is recorded but does not stop the test, so the caller may go on with an error value in
// place of the view.
json save(json profile)
{
    auto answer = call_command("save_ai_profile", {{"profile", std::move(profile)}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
}

// The opposite of save: success counts as the failure.
std::string error_of(const std::string& command, json args)
{
    auto answer = call_command(command, std::move(args));
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    // A string is returned bare, because dump would put quotes round it and spoil an exact
    // comparison. Another type is dumped so that a mismatch still shows what came back.
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

}  // namespace

TEST(AiProfileCommands, ListsTheEightPresetsInOrder)
{
    auto answer = call_command("list_ai_providers");
    ASSERT_TRUE(answer.ok);
    std::vector<std::string> ids;
    for (const auto& preset : answer.value) {
        ids.push_back(preset["id"]);
        // Comparing two booleans checks both directions: anthropic must have this protocol and no
        // other preset may have it. The next line does the same for ollama and the local flag.
        EXPECT_EQ(preset["protocol"] == "anthropic", preset["id"] == "anthropic");
        EXPECT_EQ(preset["local"].get<bool>(), preset["id"] == "ollama");
        EXPECT_EQ(preset["defaultModel"], "");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "openai", "moonshot", "dashscope", "zhipu", "anthropic",
                                             "ollama", "custom"}));
    // Comparing the dumped text also pins the order of the keys, which a field-by-field check
    // would let slip.
    EXPECT_EQ(answer.value[6].dump(), R"({"id":"ollama","name":"本地 Ollama","protocol":"openAi","baseUrl":"http://127.0.0.1:11434/v1","defaultModel":"","local":true})");
    EXPECT_EQ(answer.value[7]["baseUrl"], "");
}

TEST(AiProfileCommands, ANewProfileGetsAClockIdIsActiveAndShowsOnlyAMaskedKey)
{
    ProfileMachine m;
    // An empty id asks for a new profile. The name is left out too, so it is filled from the
    // provider's display name.
    json view = save({{"id", ""}, {"providerId", "openai"}, {"apiKey", "sk-test-0123456789"}});
    ASSERT_EQ(view["profiles"].size(), 1u);
    const json& p = view["profiles"][0];
    // The id is "p_" plus the clock's seconds, which is why the clock has to stand still.
    EXPECT_EQ(p["id"], "p_1700000000");
    EXPECT_EQ(view["activeProfileId"], "p_1700000000");
    EXPECT_EQ(p["name"], "OpenAI");
    // First three and last four characters of the trimmed key, with four stars between them
    // however long the hidden part is.
    EXPECT_EQ(p["apiKeyMasked"], "sk-****6789");
    EXPECT_EQ(p["hasApiKey"], true);
    // Searches the whole view, so the key may not slip out through some other field either.
    EXPECT_EQ(view.dump().find("sk-test-0123456789"), std::string::npos);
    EXPECT_EQ(view["resolvedDataDir"], data_dir::get_data_dir() + "\\ai");
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    // Order matters here as well: the view must list its keys in this sequence.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "providerId", "baseUrl", "model", "apiKeyMasked", "hasApiKey",
                                              "models", "modelsFetchedAt", "reasoningEffort"}));

    // Same second: the counter suffix.
    view = save(json::array({"", "", "deepseek"}));
    EXPECT_EQ(view["profiles"][1]["id"], "p_1700000000_2");
    // Creating a profile also makes it the active one, taking over from the first.
    EXPECT_EQ(view["activeProfileId"], "p_1700000000_2");
    view = save({{"id", ""}, {"providerId", "custom"}});
    EXPECT_EQ(view["profiles"][2]["id"], "p_1700000000_3");
    EXPECT_EQ(view["profiles"][2]["name"], "自定义（OpenAI 兼容）");

    // After a "restart" the stored key still masks the same.
    auto again = call_command("get_ai_config");
    EXPECT_EQ(again.value["profiles"][0]["apiKeyMasked"], "sk-****6789");
}

TEST(AiProfileCommands, RefusesUnknownProvidersAndBadBaseUrlsWithoutWriting)
{
    ProfileMachine m;
    // Provider ids are matched with case: "OpenAI" is the display name, "openai" the id.
    EXPECT_EQ(error_of("save_ai_profile", {{"profile", {{"id", ""}, {"providerId", "OpenAI"}}}}), "未知的服务商: OpenAI");
    EXPECT_EQ(error_of("save_ai_profile", {{"profile", {{"id", ""}, {"providerId", "openai"}, {"baseUrl", " HTTPS://x "}}}}),
              "接口地址必须以 http:// 或 https:// 开头: HTTPS://x");
    // Nothing was saved before this point, so a settings file here would mean a refused profile
    // had reached the disk.
    EXPECT_FALSE(m.machine.exists(ai::ai_settings_path()));
    // An unknown id that is not empty is used as given for the new profile. Trimming serves only
    // the check: the base URL is stored with its leading blanks.
    json view = save({{"id", "mine"}, {"providerId", "openai"}, {"baseUrl", "  https://proxy.example/v1"}});
    EXPECT_EQ(view["profiles"][0]["id"], "mine");
    EXPECT_EQ(view["profiles"][0]["baseUrl"], "  https://proxy.example/v1");
}

TEST(AiProfileCommands, ProfileArgumentIsReadStrictly)
{
    ProfileMachine m;
    struct Case { json profile; const char* fragment; };
    // Null is not read as an absent field, and 1.5 is not rounded to an integer. In the array form
    // an empty array lacks even the id, and the last case adds "extra" to the nine places a
    // profile has, giving length 10.
    const Case cases[] = {
        {json::object({{"name", "x"}}), "missing field `id`"},
        {{{"id", ""}, {"providerId", nullptr}}, "invalid type: null, expected a string"},
        {{{"id", ""}, {"providerId", "openai"}, {"modelsFetchedAt", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
        {json::array(), "invalid length 0"},
        {json::array({"", "", "openai", "", "", "", json::array(), 0, "", "extra"}), "invalid length 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.dump());
        auto error = error_of("save_ai_profile", {{"profile", c.profile}});
        EXPECT_NE(error.find("save_ai_profile"), std::string::npos) << error;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
    // Keys of a view sent back are ignored.
    json view = save({{"id", ""}, {"providerId", "openai"}, {"apiKeyMasked", "****"}, {"hasApiKey", true}});
    EXPECT_EQ(view["profiles"][0]["hasApiKey"], false);
}

TEST(AiProfileCommands, EditingKeepsKeyModelsAndActiveProfileByTheRules)
{
    ProfileMachine m;
    save({{"id", "a"}, {"providerId", "openai"}, {"apiKey", "sk-aaaa-0000-1111"}});
    save({{"id", "b"}, {"providerId", "openai"}});
    // Creating b made it active. The switch back matters because the fetched models stored next go
    // to the active profile.
    ASSERT_TRUE(call_command("set_active_ai_profile", {{"profileId", "a"}}).ok);
    ASSERT_TRUE(ai::store_fetched_models({"gpt-x", "gpt-y"}).has_value());

    // Empty key, same provider and base URL: key and models stay, whatever models are sent.
    json view = save({{"id", "a"}, {"providerId", "openai"}, {"name", "Edited"}, {"apiKey", " "}, {"models", {"bogus"}}});
    const json* a = &view["profiles"][0];
    EXPECT_EQ((*a)["name"], "Edited");
    EXPECT_EQ((*a)["apiKeyMasked"], "sk-****1111");
    EXPECT_EQ((*a)["models"], json({"gpt-x", "gpt-y"}));
    EXPECT_EQ((*a)["modelsFetchedAt"], 1700000000);
    EXPECT_EQ(view["activeProfileId"], "a");

    // A new base URL empties the list, also with an empty key field.
    view = save({{"id", "a"}, {"providerId", "openai"}, {"baseUrl", "https://other/v1"}});
    // Assigning view replaced the old tree, so the pointer has to be taken again.
    a = &view["profiles"][0];
    EXPECT_EQ((*a)["models"], json::array());
    EXPECT_EQ((*a)["modelsFetchedAt"], 0);
    EXPECT_EQ((*a)["hasApiKey"], true);

    // Saving b never changes the active profile.
    view = save({{"id", "b"}, {"providerId", "deepseek"}});
    EXPECT_EQ(view["activeProfileId"], "a");
}

TEST(AiProfileCommands, DeleteClearAndActivate)
{
    ProfileMachine m;
    save({{"id", "a"}, {"providerId", "openai"}, {"apiKey", "sk-aaaa-0000-1111"}});
    save({{"id", "b"}, {"providerId", "openai"}});
    save({{"id", "c"}, {"providerId", "openai"}});  // active

    // Only the key goes; the profile itself stays at position 0.
    auto cleared = call_command("clear_ai_profile_key", {{"profileId", "a"}});
    ASSERT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.value["profiles"][0]["hasApiKey"], false);
    EXPECT_EQ(cleared.value["profiles"][0]["apiKeyMasked"], "");
    EXPECT_EQ(error_of("clear_ai_profile_key", {{"profileId", "zz"}}), "要清除密钥的服务商配置不存在: zz");
    EXPECT_EQ(error_of("set_active_ai_profile", {{"profileId", "zz"}}), "要切换的服务商配置不存在: zz");

    auto deleted = call_command("delete_ai_profile", {{"profileId", "c"}});
    // Deleting the active profile hands the role to the first one left, here a of a and b.
    EXPECT_EQ(deleted.value["activeProfileId"], "a");
    // Unlike clearing or activating, deleting an unknown id succeeds and leaves the list as it
    // was.
    deleted = call_command("delete_ai_profile", {{"profileId", "nobody"}});
    ASSERT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.value["profiles"].size(), 2u);
    call_command("delete_ai_profile", {{"profileId", "a"}});
    deleted = call_command("delete_ai_profile", {{"profileId", "b"}});
    EXPECT_EQ(deleted.value["activeProfileId"], "");
    EXPECT_EQ(deleted.value["profiles"], json::array());
}

TEST(AiProfileCommands, MaskCountsUnicodeScalarsOfTheTrimmedKey)
{
    struct Case { const char* key; const char* mask; };
    // Eleven characters are hidden completely, twelve show the first three and last four. The
    // Chinese keys have 11 and 12 characters too but three times as many UTF-8 bytes, so counting
    // bytes would fail them. The ideographic space U+3000 is trimmed like an ordinary blank.
    const Case cases[] = {
        {"", ""}, {" \t ", ""}, {"abc", "****"}, {"12345678901", "****"}, {"123456789012", "123****9012"},
        {"  123456789012\u3000", "123****9012"}, {"密钥密钥密钥密钥密钥密", "****"}, {"密钥密钥密钥密钥密钥密钥", "密钥密****密钥密钥"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ai::mask_api_key(c.key), c.mask);
    }
}

TEST(AiProfileCommands, DataDirFollowsIntoTheViewAndTheLocalDataListing)
{
    ProfileMachine m;
    m.machine.drive('E');
    // Drive E was added after construction, so the machine is installed again before a command
    // uses it.
    m.machine.install();
    auto view = call_command("set_ai_data_dir", {{"dataDir", " E:\\AI "}});
    ASSERT_TRUE(view.ok);
    // The setting is kept as typed, while the resolved path is trimmed.
    EXPECT_EQ(view.value["dataDir"], " E:\\AI ");
    EXPECT_EQ(view.value["resolvedDataDir"], "E:\\AI");
    auto items = call_command("list_clearable_data_items");
    ASSERT_TRUE(items.ok);
    EXPECT_EQ(items.value.back()["id"], "ai_sessions");
    EXPECT_EQ(items.value.back()["path"], "E:\\AI\\sessions");

    // An empty setting goes back to the default folder under the data directory.
    view = call_command("set_ai_data_dir", {{"dataDir", ""}});
    EXPECT_EQ(view.value["resolvedDataDir"], data_dir::get_data_dir() + "\\ai");
}
