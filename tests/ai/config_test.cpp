/*
 * Exercises loading, saving and migrating the AI settings file, along with the stored data folder
 * and the fetched model list. Each test sets up an AiMachine, puts a settings file in place by
 * hand or through save_ai_config, and then checks both what load_ai_config returns and the text
 * left on disk. Keys are plain in memory and sealed behind a "dpapi:" prefix in the file, so many
 * checks look at both sides. Saves go through a staging file named after the process id, which the
 * failure and sweep tests rely on. The clock, the log filter and the machine's faults are shared
 * state, so they have to be in place before the call they affect.
 */
#include "ai/config.h"

#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/protect.h"
#include "platform/win_path.h"
#include "support/log.h"
#include "support/text.h"
#include "support/running_process.h"
#include "../data_dir/data_dir_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::ai;
using test_support::DataDirMachine;
using test_support::RunMode;

namespace {

struct AiMachine : DataDirMachine {
    // Info records of the AI module are let through as well, so that a log::Capture can see more
    // than warnings. The destructor clears the filter so that the setting does not carry over to
    // the next test.
    AiMachine() : DataDirMachine(RunMode::Installed) { log::set_filter("warn,tolvaskern_lib::ai=info"); }
    ~AiMachine() { log::set_filter(""); }
    // Bypasses save_ai_config, which allows broken, legacy or hand-sealed content that a save
    // would never produce.
    void write_settings(std::string_view text) { machine.write_file(ai_settings_path(), text); }
    std::string settings() { return machine.read_file(ai_settings_path()).value_or("<none>"); }
    std::string ai_folder() { return data_dir::get_data_dir() + "\\ai"; }
};

// Builds the stored form of a key by hand: the prefix, then two lower-case hex digits per sealed
// byte, so a byte of 10 becomes "0a". The zero padding matters, because an odd number of digits
// cannot be read back.
std::string protected_form(std::string_view key)
{
    auto sealed = platform::protect_data(key).value();
    std::string hex;
    for (unsigned char b : sealed) hex += fmt::format("{:02x}", b);
    return "dpapi:" + hex;
}

AiProfile profile(std::string id, std::string provider, std::string key = "")
{
    AiProfile p;
    p.id = std::move(id);
    p.provider_id = std::move(provider);
    p.api_key = std::move(key);
    return p;
}

}  // namespace

TEST(AiConfigStore, WritesEveryKeyInOrderPrettyWithRawUtf8AndNoFinalNewline)
{
    AiMachine m;
    AiStoredConfig config;
    config.active_profile_id = "p1";
    AiProfile p = profile("p1", "zhipu", "sk-secret-0123456789");
    p.name = "智谱";
    p.models = {"glm-4"};
    p.models_fetched_at = -5;
    config.profiles.push_back(p);
    ASSERT_TRUE(save_ai_config(config).has_value());

    std::string text = m.settings();
    auto key_at = text.find("\"apiKey\": \"dpapi:");
    ASSERT_NE(key_at, std::string::npos) << text;
    // The sealed bytes cannot be predicted, so the value is cut out of the file and pasted into
    // the expected text. The 11 is the length of "apiKey": " with its quotes, colon and space,
    // which puts the start on the first character of the value.
    std::string stored_key = text.substr(key_at + 11, text.find('"', key_at + 11) - key_at - 11);
    // The allowed set holds the letters of the prefix, the colon and the lower-case hex digits, so
    // a plain key would show up here through letters such as "s" or "k".
    EXPECT_EQ(stored_key.find_first_not_of("dpi:0123456789abcdef"), std::string::npos) << stored_key;
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    std::string expected = "{\n  \"activeProfileId\": \"p1\",\n  \"profiles\": [\n    {\n      \"id\": \"p1\",\n"
                           "      \"name\": \"智谱\",\n      \"providerId\": \"zhipu\",\n      \"baseUrl\": \"\",\n"
                           "      \"model\": \"\",\n      \"apiKey\": \"" + stored_key + "\",\n      \"models\": [\n"
                           "        \"glm-4\"\n      ],\n      \"modelsFetchedAt\": -5,\n      \"reasoningEffort\": \"\"\n"
                           "    }\n  ],\n  \"dataDir\": \"\"\n}";
    EXPECT_EQ(text, expected);

    // A successful save must leave no staging file behind, since that file holds the sealed key as
    // well.
    EXPECT_FALSE(m.machine.exists(fmt::format("{}\\ai_settings.{}.tmp", m.ai_folder(), platform::current_process_id())));

    auto loaded = load_ai_config();
    ASSERT_EQ(loaded.profiles.size(), 1u);
    EXPECT_EQ(loaded.profiles[0].api_key, "sk-secret-0123456789");
    EXPECT_EQ(loaded.profiles[0].name, "智谱");

    // Stands after the other checks because a skip ends the test, and those should run on every
    // platform.
    SKIP_ON_WINDOWS("mode bits are the simulated machine's; on Windows the file gets an owner-only access list");
    struct stat st {};
    ASSERT_EQ(::stat(m.machine.host(ai_settings_path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AiConfigStore, UnusableFilesGiveTheDefaultsWithTheirWarning)
{
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file
        const char* warning;              // "" = no record at all
    };
    // An absent file is normal and stays silent, as does a legacy file with just a model and a
    // base URL, which is not worth migrating. Unreadable text, invalid JSON and a wrong structure
    // have different warnings; a duplicate key counts as invalid JSON, not as a structural error.
    const Case cases[] = {
        {"no file", std::nullopt, ""},
        {"not JSON", "{not json", "AI 配置不是合法 JSON，已回退默认值"},
        {"profiles null", R"({"profiles":null})", "AI 配置解析失败，已回退默认值"},
        {"profile without id", R"({"profiles":[{"name":"x"}]})", "missing field `id`"},
        {"fractional fetch time", R"({"profiles":[{"id":"a","modelsFetchedAt":1.5}]})", "AI 配置解析失败"},
        {"duplicate key", R"({"profiles":[],"dataDir":"a","dataDir":"b"})", "AI 配置不是合法 JSON"},
        {"not UTF-8", std::string("{\"profiles\":[],\"dataDir\":\"\xFF\"}"), "读取 AI 配置失败，已回退默认值"},
        {"legacy with only model and base URL", R"({"model":"m","baseUrl":"https://x"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiMachine m;
        if (c.text) m.write_settings(*c.text);
        // Capturing starts after the file is written, so the records checked below come from the
        // load and not from the setup.
        log::Capture capture;
        auto config = load_ai_config();
        EXPECT_TRUE(config.profiles.empty());
        EXPECT_EQ(config.active_profile_id, "");
        EXPECT_EQ(config.data_dir, "");
        if (*c.warning) {
            EXPECT_TRUE(capture.contains(c.warning));
            if (c.text) { EXPECT_TRUE(capture.contains(ai_settings_path())); }
        } else {
            EXPECT_TRUE(capture.records().empty());
        }
        EXPECT_EQ(m.settings(), c.text.value_or("<none>"));  // never rewritten
        EXPECT_EQ(ai_data_dir(), m.ai_folder());
    }
}

TEST(AiConfigStore, StoredKeysThatCannotBeOpenedReadAsEmpty)
{
    AiMachine m;
    // fmt reads doubled braces as literal ones; the single {} receives the upper-cased sealed key.
    // The five profiles are an odd number of hex digits, valid hex that was never sealed, a blank
    // key, an upper-case sealed key and a plain key.
    m.write_settings(fmt::format(
        R"({{"profiles":[{{"id":"odd","apiKey":"dpapi:abc"}},{{"id":"junk","apiKey":"dpapi:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00"}},)"
        R"({{"id":"blank","apiKey":"   "}},{{"id":"upper","apiKey":"{}"}},{{"id":"plain","apiKey":"sk-plain"}}]}})",
        [] {
            auto form = protected_form("sk-UPPER");
            // Starts at 6, the length of "dpapi:", because only the hex digits may change case; an
            // altered prefix would make the value look like a plain key.
            for (std::size_t i = 6; i < form.size(); ++i) form[i] = static_cast<char>(std::toupper(form[i]));
            return form;
        }()));
    log::Capture capture;
    auto config = load_ai_config();
    ASSERT_EQ(config.profiles.size(), 5u);
    EXPECT_EQ(config.profiles[0].api_key, "");
    EXPECT_EQ(config.profiles[1].api_key, "");
    EXPECT_EQ(config.profiles[2].api_key, "   ");
    EXPECT_EQ(config.profiles[3].api_key, "sk-UPPER");  // either letter case is read
    EXPECT_EQ(config.profiles[4].api_key, "sk-plain");
    // Two different causes are logged: "abc" cannot be split into bytes, while the 32 bytes of the
    // second profile decode but do not open. In both cases the profile itself survives and loses
    // just its key.
    EXPECT_TRUE(capture.contains("API Key 密文格式非法，按未配置处理"));
    EXPECT_TRUE(capture.contains("DPAPI 解密 API Key 失败（可能换了用户或机器），按未配置处理"));
}

TEST(AiConfigStore, BlankAndDpapiLookingKeysAreWrittenAsTyped)
{
    AiMachine m;
    AiStoredConfig config;
    // Neither value is sealed on saving: a blank one holds no secret, and one that already starts
    // with the prefix is taken as a stored form. The second therefore does not survive a reload,
    // because "zz" is not hex.
    config.profiles = {profile("a", "openai", "   "), profile("b", "openai", "dpapi:zz-typed")};
    ASSERT_TRUE(save_ai_config(config).has_value());
    EXPECT_NE(m.settings().find("\"apiKey\": \"   \""), std::string::npos);
    EXPECT_NE(m.settings().find("\"apiKey\": \"dpapi:zz-typed\""), std::string::npos);
    auto loaded = load_ai_config();
    EXPECT_EQ(loaded.profiles[0].api_key, "   ");
    EXPECT_EQ(loaded.profiles[1].api_key, "");  // read back as a malformed sealed key
}

TEST(AiConfigStore, KeysSealedUnderAnotherUsersKeyReadAsEmpty)
{
    SKIP_ON_WINDOWS("the user's protection key is chosen by the simulated machine's profile; Windows keeps its own");
    AiMachine m;
    m.machine.set("protect_key", m.machine.root() + "/first.key").install();
    ASSERT_TRUE(save_ai_config({"a", {profile("a", "openai", "sk-first-user-key")}, ""}).has_value());
    // Proves that the key opens under the first protection key, so the empty result after the
    // switch can only come from the change of key.
    EXPECT_EQ(load_ai_config().profiles[0].api_key, "sk-first-user-key");
    m.machine.set("protect_key", m.machine.root() + "/second.key").install();
    log::Capture capture;
    EXPECT_EQ(load_ai_config().profiles[0].api_key, "");
    EXPECT_TRUE(capture.contains("DPAPI 解密 API Key 失败"));
}

// Writing the key in the clear when protection fails would leave a secret at rest unprotected.
TEST(AiConfigStore, AFailedProtectionFailsTheSaveAndKeepsThePreviousFile)
{
    AiMachine m;
    ASSERT_TRUE(save_ai_config({"a", {profile("a", "openai", "sk-old-key-0000")}, ""}).has_value());
    // The fault is installed after a good save, so there is a previous file whose exact text can
    // be compared.
    const std::string before = m.settings();
    m.machine.fault("", "protect", 5).install();
    auto saved = save_ai_config({"a", {profile("a", "openai", "sk-new-key-1111")}, ""});
    ASSERT_FALSE(saved.has_value());
    // The error is returned to the caller and says that nothing was saved, so a failed protection
    // cannot pass for success.
    EXPECT_TRUE(saved.error().starts_with("DPAPI 加密 API Key 失败，未保存: ")) << saved.error();
    EXPECT_EQ(m.settings(), before);
    EXPECT_EQ(m.settings().find("sk-new-key"), std::string::npos);
}

TEST(AiConfigStore, SaveFailuresNameTheirPathAndKeepThePreviousFile)
{
    SKIP_ON_WINDOWS("injected file-system faults are the simulated machine's");
    AiMachine m;
    ASSERT_TRUE(save_ai_config({}).has_value());
    const std::string before = m.settings();
    // Has to match the name the save builds, process id included; otherwise the fault would hit no
    // file and the save would succeed.
    const std::string temp = fmt::format("{}\\ai_settings.{}.tmp", m.ai_folder(), platform::current_process_id());
    m.machine.fault(temp, "write", 5).install();
    auto written = save_ai_config({"x", {}, ""});
    ASSERT_FALSE(written.has_value());
    // The message names the staging file, since that is where the write failed. The settings file
    // was not touched at that point, so its old text remains.
    EXPECT_TRUE(written.error().starts_with("写入 AI 配置失败 " + temp + ": ")) << written.error();
    EXPECT_EQ(m.settings(), before);
    // The fault strikes as a full disk does, after the staging file was made: it goes again.
    EXPECT_FALSE(m.machine.exists(temp));
}

TEST(AiConfigStore, ASaveSweepsStagingFilesOfProcessesThatNoLongerRun)
{
    AiMachine m;
    ASSERT_TRUE(save_ai_config({}).has_value());
    // A save killed before its rename leaves its staging file, a sealed key inside.
    const std::uint32_t gone = test_support::kProcessThatNoLongerRuns;
    // Our own staging file is the save's to replace: any other process that runs now.
    const std::uint32_t alive = test_support::another_running_process();
    // These preconditions keep a wrong guess about the processes from looking like a fault in the
    // sweep.
    ASSERT_NE(alive, 0u);
    ASSERT_FALSE(platform::process_is_running(gone));
    ASSERT_TRUE(platform::process_is_running(alive));
    // The owner is generic so that it takes a process id as well as "x1", which is no number and
    // so names no process.
    const auto staged = [&](auto owner) { return fmt::format("{}\\ai_settings.{}.tmp", m.ai_folder(), owner); };
    for (const auto& name : {staged(gone), staged(alive), staged("x1"), m.ai_folder() + "\\notes.tmp"})
        m.machine.write_file(name, "{\"apiKey\": \"dpapi:00\"}");

    ASSERT_TRUE(save_ai_config({}).has_value());
    // Of the four files only the one with a dead owner goes. A live owner, an owner that is not a
    // number and a foreign name are each reason enough to leave a file alone.
    EXPECT_FALSE(m.machine.exists(staged(gone)));
    EXPECT_TRUE(m.machine.exists(staged(alive))) << "a running process may be saving right now";
    EXPECT_TRUE(m.machine.exists(staged("x1")));
    EXPECT_TRUE(m.machine.exists(m.ai_folder() + "\\notes.tmp"));
}

TEST(AiConfigStore, StartUpSweepsStagingFilesOfProcessesThatNoLongerRun)
{
    AiMachine m;
    sweep_stale_ai_settings_staging();  // no folder yet: nothing to do, nothing made
    EXPECT_FALSE(m.machine.exists(m.ai_folder()));
    const std::string gone = m.ai_folder() + "\\ai_settings.2000000000.tmp";
    const std::string ours = fmt::format("{}\\ai_settings.{}.tmp", m.ai_folder(), platform::current_process_id());
    // Both files are empty, so the number in the name is all the sweep can go by. Unlike the sweep
    // during a save, this one leaves our own staging file in place.
    m.machine.write_file(gone, "");
    m.machine.write_file(ours, "");
    sweep_stale_ai_settings_staging();
    EXPECT_FALSE(m.machine.exists(gone));
    EXPECT_TRUE(m.machine.exists(ours)) << "this process may be saving right now";
    EXPECT_FALSE(m.machine.exists(ai_settings_path())) << "a sweep saves nothing";
}

TEST(AiConfigStore, LegacyFileIsMigratedOnceAndWrittenBackProtected)
{
    AiMachine m;
    // The old layout has the provider, key and models at the top level and no profiles list. The
    // number 1 among the models is dropped, while the strings around it are kept in order.
    m.write_settings(R"({"providerId":"deepseek","apiKey":"sk-legacy-123456","model":"deepseek-chat",)"
                     R"("models":["a",1,"b"],"modelsFetchedAt":42,"dataDir":"E:\\chats"})");
    log::Capture capture;
    auto config = load_ai_config();
    ASSERT_EQ(config.profiles.size(), 1u);
    const auto& p = config.profiles[0];
    EXPECT_EQ(p.id, "p_migrated");
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.api_key, "sk-legacy-123456");
    EXPECT_EQ(p.models, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.models_fetched_at, 42);
    EXPECT_EQ(config.active_profile_id, "p_migrated");
    EXPECT_EQ(config.data_dir, "E:\\chats");
    EXPECT_TRUE(capture.contains("检测到旧版 AI 配置，已迁移为单档案结构"));

    // Loading has rewritten the file by itself, without a call to save_ai_config, and the key that
    // stood there in plain text is now sealed.
    std::string text = m.settings();
    EXPECT_TRUE(text.starts_with("{\n  \"activeProfileId\": \"p_migrated\",\n  \"profiles\": [")) << text;
    EXPECT_NE(text.find("\"apiKey\": \"dpapi:"), std::string::npos);
    EXPECT_EQ(text.find("sk-legacy"), std::string::npos);
    // The second load reads the new layout, so it also proves that the key sealed during migration
    // can be opened again.
    EXPECT_EQ(load_ai_config().profiles[0].api_key, "sk-legacy-123456");
}

// A reader without the lock must not overwrite a change that a locked command is making.
TEST(AiConfigStore, AReaderMigratesInMemoryOnlyWhileTheLockIsTaken)
{
    AiMachine m;
    const std::string legacy = R"({"providerId":"openai","apiKey":"sk-legacy-abcdef"})";
    m.write_settings(legacy);
    {
        std::lock_guard held(ai_config_lock());
        AiStoredConfig seen;
        // The main thread holds the lock until after join(), so a reader that waited for it would
        // hang here for good. The load may only try the lock and, when that fails, return the
        // migrated profile without writing.
        std::thread reader([&] { seen = load_ai_config(); });
        reader.join();
        EXPECT_EQ(seen.profiles.at(0).api_key, "sk-legacy-abcdef");
        EXPECT_EQ(m.settings(), legacy);
    }
    // A holder of the lock migrates and writes as usual.
    {
        std::lock_guard held(ai_config_lock());
        // LockState::Held tells the load that its caller already owns the lock, so it may write
        // the migrated file, which the reader above could not.
        load_ai_config(LockState::Held);
    }
    EXPECT_NE(m.settings().find("p_migrated"), std::string::npos);
}

TEST(AiConfigStore, DataDirIsStoredUntrimmedAndResolvedTrimmed)
{
    AiMachine m;
    auto saved = update_ai_data_dir(" E:\\AI data ");
    ASSERT_TRUE(saved.has_value());
    // The setting comes back exactly as typed, spaces included; trimming happens only when
    // ai_data_dir resolves it. An empty setting resolves to the default folder.
    EXPECT_EQ(load_ai_config().data_dir, " E:\\AI data ");
    EXPECT_EQ(ai_data_dir(), "E:\\AI data");
    ASSERT_TRUE(update_ai_data_dir("").has_value());
    EXPECT_EQ(ai_data_dir(), m.ai_folder());
}

// The history is cleared from the AI data folder again: a place the deletion guard protects, or
// a folder holding one, is no home for it, however it is spelled.
TEST(AiConfigStore, ADataDirInAProtectedPlaceIsRefusedAndTheSettingKept)
{
    AiMachine m;
    m.machine.drive('E');
    m.machine.install();
    // Gives the setting a known value first, so each refusal below can be shown to have left it
    // unchanged.
    ASSERT_TRUE(update_ai_data_dir("E:\\AI").has_value());
    const std::string refused[] = {
        "C:\\", "E:\\", "C:\\Windows", "C:\\Windows\\System32", "C:\\Program Files", "C:\\Users",
        "C:\\Users\\tester", "C:\\Users\\tester\\Documents", "c:/users/TESTER/documents/", " C:\\Users\\tester\\Desktop ",
        "C:\\Users\\tester\\Documents.", "\\\\?\\C:\\Users\\tester\\Downloads", "C:\\Users\\someone else",
        "C:\\Users\\tester\\AppData\\Local", "C:\\Users\\tester\\Documents\\..\\Pictures",
    };
    for (const auto& folder : refused) {
        SCOPED_TRACE(folder);
        auto saved = update_ai_data_dir(folder);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().starts_with("AI 数据目录不能设为受保护的位置")) << saved.error();
        // The message quotes the folder trimmed but otherwise as typed, not in its resolved form,
        // so users recognise what they entered.
        EXPECT_NE(saved.error().find(std::string(text::trim_unicode_white_space(folder))), std::string::npos);
        EXPECT_EQ(load_ai_config().data_dir, "E:\\AI");
    }
    // The folder in use and the default one in the data folder are the program's own, not refused.
    const std::string in_data = platform::join_path(data_dir::get_data_dir(), "ai");
    // A subfolder of Documents is accepted although Documents itself is refused. E:\Chats appears
    // twice on purpose: the second time it is already the folder in use. The empty string goes
    // back to the default.
    for (const std::string& folder : std::vector<std::string>{"C:\\Users\\tester\\Documents\\AI chats", "E:\\Chats", "E:\\Chats", in_data, ""}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(update_ai_data_dir(folder).has_value());
        EXPECT_EQ(load_ai_config().data_dir, folder);
    }
}

TEST(AiConfigStore, ADataDirLinkedToAProtectedPlaceIsRefused)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    AiMachine m;
    m.machine.make_folder("C:\\Users\\tester\\Documents");
    // D:\Chats looks harmless by name; it can be refused only if the link is followed to Documents
    // before the check.
    m.machine.make_link("D:\\Chats", "C:\\Users\\tester\\Documents");
    auto saved = update_ai_data_dir("D:\\Chats");
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("AI 数据目录不能设为受保护的位置")) << saved.error();
}

TEST(AiConfigStore, FetchedModelsGoToTheActiveOrFirstProfile)
{
    AiMachine m;
    // Pins the time to 1700000000 seconds after the epoch, so the stored fetch time can be
    // compared exactly. It also shows that the time is stored in seconds.
    auto clock = std::make_shared<platform::ManualClock>(std::chrono::system_clock::time_point{} + std::chrono::seconds(1700000000));
    platform::install_clock(clock);
    ASSERT_TRUE(store_fetched_models({"x"}).has_value());
    EXPECT_EQ(m.settings(), "<none>");  // no profiles: nothing written

    // The active id "nobody" matches neither profile, so the models must go to the first one, "a",
    // and leave "b" empty. They keep the order in which they were fetched and are not sorted.
    ASSERT_TRUE(save_ai_config({"nobody", {profile("a", "openai"), profile("b", "openai")}, ""}).has_value());
    ASSERT_TRUE(store_fetched_models({"m2", "m1"}).has_value());
    auto config = load_ai_config();
    EXPECT_EQ(config.profiles[0].models, (std::vector<std::string>{"m2", "m1"}));
    EXPECT_EQ(config.profiles[0].models_fetched_at, 1700000000);
    EXPECT_TRUE(config.profiles[1].models.empty());
    // Takes the fixed clock out again so that later tests do not run at a frozen time.
    platform::install_clock(nullptr);
}
