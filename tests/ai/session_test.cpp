/*
 * Checks the stored chat history and the image attachments of the AI panel, from how names are
 * accepted to what is left on disk after a clear. A test that touches files first builds a
 * simulated machine, since the data folder is looked up on it. It then plants files or links and
 * acts either through the C++ functions or through `call_command`, which takes JSON arguments.
 * Results are judged twice: by the answer, and by reading the machine's files back. Error texts
 * and file bytes are compared literally, so a change of wording, key order or spacing in the code
 * under test shows up here.
 */
#include "ai/session.h"

#include "ai/config.h"
#include "data_dir/data_dir.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"
#include "support/log.h"
#include "support/os_error.h"
#include "../commands/command_call.h"
#include "../data_dir/data_dir_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvaskern;
using namespace tolvaskern::ai;
using test_support::call_command;
using test_support::DataDirMachine;
using test_support::RunMode;

namespace {

// The paths are spelled out here instead of being taken from `session_file_path`, so a wrong path
// in the code under test cannot agree with itself. They describe the default place below the data
// folder. Tests that move the AI folder with `set_ai_data_dir` have to build their own paths.
struct SessionMachine : DataDirMachine {
    SessionMachine() : DataDirMachine(RunMode::Installed) {}
    // The data folder is asked for at each call, so the answer follows the machine that is current
    // then.
    std::string sessions() { return data_dir::get_data_dir() + "\\ai\\sessions"; }
    std::string day_file(std::string_view module, std::string_view day)
    {
        return fmt::format("{}\\{}\\{}.jsonl", sessions(), module, day);
    }
};

// One stored user message, byte for byte as an append writes it, but without the newline, which
// the caller adds. The content goes in unescaped: a quote or backslash in it would make a damaged
// line. `at` is 1 unless given, while a message built in C++ without setting it is written with 0.
std::string line(std::string_view content, std::int64_t at = 1)
{
    return fmt::format(R"({{"role":"user","content":"{}","images":[],"at":{},"reasoningContent":null,"localToolOutput":false,"producedByProfile":null}})",
                       content, at);
}

// Keeps the order of the messages, so comparing the result checks sequence as well as selection.
std::vector<std::string> contents(const std::vector<AiSessionMessage>& messages)
{
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.content);
    return out;
}

}  // namespace

// The day is checked for its shape only: 2024-13-45 is accepted though no calendar has it, while
// 2024-5-03 is refused for its missing digit. Module ids may have up to 64 characters, so 65 fail.
// The last case has both parts wrong and expects the module's error, which fixes the order of the
// two checks.
TEST(AiSessionNames, ModuleIdIsCheckedBeforeTheDay)
{
    SessionMachine m;
    struct Case { std::string module; std::string day; std::string error; };
    const std::string longest(64, 'a');
    const Case cases[] = {
        {longest, "2024-05-03", ""},
        {"junk-clean", "2024-13-45", ""},
        {std::string(65, 'a'), "2024-05-03", "非法的模块标识: " + std::string(65, 'a')},
        {"", "2024-05-03", "非法的模块标识: "},
        {"Junk-clean", "2024-05-03", "非法的模块标识: Junk-clean"},
        {"junk_clean", "2024-05-03", "非法的模块标识: junk_clean"},
        {"..", "2024-05-03", "非法的模块标识: .."},
        {"junk-clean", "2024-5-03", "非法的日期格式（应为 YYYY-MM-DD）: 2024-5-03"},
        {"junk-clean", "2024/05/03", "非法的日期格式（应为 YYYY-MM-DD）: 2024/05/03"},
        {"Bad", "bad", "非法的模块标识: Bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module + " " + c.day);
        auto path = session_file_path(c.module, c.day);
        // An empty `error` in the table marks a case that must succeed and give the default path.
        if (c.error.empty()) EXPECT_EQ(path.value(), m.day_file(c.module, c.day));
        else EXPECT_EQ(path.error(), c.error);
    }
}

TEST(AiSession, AppendWritesCompactLinesWithAllSevenKeysAndReadsThemBack)
{
    SessionMachine m;
    // A day that was never written reads as an empty list, not as an error.
    EXPECT_TRUE(load_ai_session("junk-clean", "2024-05-03").value().empty());
    EXPECT_FALSE(m.machine.exists(m.sessions()));  // loading creates nothing

    // The message as an object: keys left out get their defaults (no images, null, false), and the
    // unknown key `model` is ignored, so it must not reach the file. The quote and backslashes in
    // the content check the escaping.
    auto first = call_command("append_ai_session_message",
                              {{"moduleId", "junk-clean"}, {"date", "2024-05-03"},
                               {"message", {{"role", "user"}, {"content", "清理 \"C:\\x\""}, {"at", 1714700000000},
                                            {"model", "dropped"}}}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_TRUE(first.value.is_null());
    // The same message type as an array, matched by position: role, content, images, at,
    // reasoningContent, localToolOutput, producedByProfile. Reordering the fields would break
    // callers that use this form. The negative time shows that `at` is signed and not range
    // checked.
    auto second = call_command("append_ai_session_message",
                               {{"moduleId", "junk-clean"}, {"date", "2024-05-03"},
                                {"message", json::array({"assistant", "好的", {"ai-attach-1-0.jpg"}, -3, "想", true, "p_1"})}});
    ASSERT_TRUE(second.ok) << second.value.dump();

    // The whole file is compared, so this also proves that the second append added to the first
    // and that each message ends in one newline.
    EXPECT_EQ(m.machine.read_file(m.day_file("junk-clean", "2024-05-03")).value(),
              "{\"role\":\"user\",\"content\":\"清理 \\\"C:\\\\x\\\"\",\"images\":[],\"at\":1714700000000,"
              "\"reasoningContent\":null,\"localToolOutput\":false,\"producedByProfile\":null}\n"
              "{\"role\":\"assistant\",\"content\":\"好的\",\"images\":[\"ai-attach-1-0.jpg\"],\"at\":-3,"
              "\"reasoningContent\":\"想\",\"localToolOutput\":true,\"producedByProfile\":\"p_1\"}\n");

    auto loaded = call_command("load_ai_session", {{"moduleId", "junk-clean"}, {"date", "2024-05-03"}});
    ASSERT_TRUE(loaded.ok);
    // The answer serialises each message exactly as its file line.
    ASSERT_EQ(loaded.value.size(), 2u);
    // Comparing the dumped text, not the parsed values, makes key order part of the check.
    EXPECT_EQ(loaded.value[0].dump() + "\n" + loaded.value[1].dump() + "\n",
              m.machine.read_file(m.day_file("junk-clean", "2024-05-03")).value());
    EXPECT_EQ(loaded.value[1]["images"][0], "ai-attach-1-0.jpg");

    // `at` has no default, unlike the keys left out of the first append, so a message without it
    // is refused and the error names the field.
    auto bad = call_command("append_ai_session_message",
                            {{"moduleId", "junk-clean"}, {"date", "2024-05-03"}, {"message", {{"role", "user"}, {"content", "x"}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value.get<std::string>().find("missing field `at`"), std::string::npos);
}

TEST(AiSession, DayFilesSkipBlankAndDamagedLinesAndRefuseNonUtf8)
{
    SessionMachine m;
    m.machine.write_file(m.day_file("m", "2024-05-01"),
                         line("a") + "\r\n \t\r\n" + "{\"role\":\"user\"\n" + line("b") + "\n" +
                             R"({"role":"user","content":"c","at":3,"extra":1})" + "\n" +
                             R"({"role":"user","content":"d","at":1.5})" + "\n" +
                             R"({"role":"user","content":"e","at":4,"at":5})" + "\n" +
                             R"(["assistant","f",[],6])");
    // The filter has to let warnings through before the load, because the skipped lines are
    // reported only in the log. It is set back right after the load, ahead of the first assertion
    // that could leave the test.
    log::set_filter("warn");
    log::Capture capture;
    auto messages = load_ai_session("m", "2024-05-01");
    log::set_filter("");
    ASSERT_TRUE(messages.has_value());
    EXPECT_EQ(contents(*messages), (std::vector<std::string>{"a", "b", "c", "f"}));
    // "c" gave neither images nor the tool flag, so its defaults are checked here.
    EXPECT_TRUE((*messages)[2].images.empty());
    EXPECT_FALSE((*messages)[2].local_tool_output);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].message.find("跳过损坏的会话记录 " + m.day_file("m", "2024-05-01") + " 第 3 行: "), std::string::npos)
        << records[0].message;
    EXPECT_NE(records[1].message.find("第 6 行"), std::string::npos);
    EXPECT_NE(records[2].message.find("第 7 行"), std::string::npos);

    // Bytes that are not UTF-8 fail the whole day, even though the line before them is good. That
    // differs from a line of broken JSON, which costs only itself.
    m.machine.write_file(m.day_file("m", "2024-05-02"), line("ok") + "\n\xFF\n");
    auto refused = load_ai_session("m", "2024-05-02");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("读取会话文件失败 " + m.day_file("m", "2024-05-02") + ": ")) << refused.error();
}

// After a write cut short the file ends mid-line; the next message must start on its own line.
TEST(AiSession, AnAppendAfterACutShortLineStartsANewLine)
{
    // The planted file has one whole line and a fragment with no newline after it. An append that
    // simply wrote at the end would glue the new message to the fragment, and both would then be
    // skipped as one damaged line.
    SessionMachine m;
    const std::string path = m.day_file("m", "2024-05-01");
    m.machine.write_file(path, line("whole") + "\n" + R"({"role":"user","con)");
    AiSessionMessage message;
    message.role = "user";
    message.content = "after";
    ASSERT_TRUE(append_ai_session_message("m", "2024-05-01", message).has_value());
    EXPECT_EQ(contents(load_ai_session("m", "2024-05-01").value()), (std::vector<std::string>{"whole", "after"}));
    // The fragment stays in the file and only gains a newline. The time is 0 because the message
    // never set `at`.
    EXPECT_TRUE(m.machine.read_file(path)->ends_with("con\n" + line("after", 0) + "\n"));
}

TEST(AiSession, ClearingADayAndAModule)
{
    SessionMachine m;
    // Clearing what does not exist succeeds, for a day as for a module.
    EXPECT_TRUE(clear_ai_session("m", "2024-05-01").has_value());
    EXPECT_TRUE(clear_ai_module_session("m").has_value());
    m.machine.write_file(m.day_file("m", "2024-05-01"), line("a") + "\n");
    m.machine.write_file(m.day_file("m", "2024-05-02"), line("b") + "\n");
    // Something to lose behind the link: a clear that descended into it would delete this file.
    m.machine.write_file("D:\\outside\\keep.txt", "keep");
    m.machine.make_link(m.sessions() + "\\m\\link", "D:\\outside");
    // Remembered before any clear, so that the later check can ask for "unchanged" whether or not
    // the machine could make the link.
    const bool linked = m.machine.exists(m.sessions() + "\\m\\link");  // Wine makes none

    ASSERT_TRUE(clear_ai_session("m", "2024-05-01").has_value());
    EXPECT_FALSE(m.machine.exists(m.day_file("m", "2024-05-01")));
    EXPECT_TRUE(m.machine.exists(m.day_file("m", "2024-05-02")));
    auto cleared = call_command("clear_ai_module_session", {{"moduleId", "m"}});
    ASSERT_TRUE(cleared.ok);
    EXPECT_FALSE(m.machine.exists(m.day_file("m", "2024-05-02")));
    // The link is no day file: it stays, and so does the folder holding it; its target is untouched.
    EXPECT_EQ(m.machine.exists(m.sessions() + "\\m\\link"), linked);
    EXPECT_TRUE(m.machine.exists("D:\\outside\\keep.txt"));
    // A clear checks the module id as well; capitals are not allowed in it.
    EXPECT_EQ(clear_ai_module_session("M").error(), "非法的模块标识: M");
}

// A day file that is a link is removed itself, whether it names a file or nothing; what it names
// is never touched.
TEST(AiSession, ClearingADayThatIsALinkRemovesTheLinkOnly)
{
    SessionMachine m;
    m.machine.write_file("D:\\outside\\2024-05-01.jsonl", "mine");
    // The first target exists and the second does not, so a clear that looked through the link
    // would find a file in one case and nothing in the other.
    const struct {
        const char* day;
        const char* target;
    } links[] = {{"2024-05-01", "D:\\outside\\2024-05-01.jsonl"}, {"2024-05-02", "D:\\gone\\2024-05-02.jsonl"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.day);
        const std::string day = m.day_file("m", link.day);
        // The module folder must exist before a link can be placed in it.
        m.machine.make_folder(m.sessions() + "\\m");
        m.machine.make_link(day, link.target);
        // Asked of the link itself. A check that followed it would take the dangling second link
        // for no link at all and skip the test.
        if (!platform::file_metadata(day, platform::FollowLinks::No)) GTEST_SKIP() << "no links on this machine";
        auto cleared = call_command("clear_ai_session", {{"moduleId", "m"}, {"date", link.day}});
        ASSERT_TRUE(cleared.ok) << cleared.value;
        EXPECT_FALSE(platform::file_metadata(day, platform::FollowLinks::No).has_value()) << "the link stayed";
    }
    EXPECT_EQ(m.machine.read_file("D:\\outside\\2024-05-01.jsonl"), "mine");
    EXPECT_FALSE(m.machine.exists("D:\\gone"));
}

// The AI data folder is the user's choice, and a "sessions" folder there may hold the user's own
// files: clearing the history takes its day files, and its folders once nothing else is in them.
TEST(AiSession, ClearingTheHistoryLeavesEveryOtherFileInItsFolder)
{
    SessionMachine m;
    // The drive is added after the machine was built, so the machine is installed again before a
    // command is given a path on E.
    m.machine.drive('E');
    m.machine.install();
    ASSERT_TRUE(call_command("set_ai_data_dir", {{"dataDir", "E:\\Shared"}}).ok);
    // The chosen folder takes the place of the `ai` folder: sessions lie directly below it, with
    // no `ai` level between. `m.sessions()` would still name the default place, which is why the
    // paths below start from `s`.
    const std::string s = "E:\\Shared\\sessions";
    const std::string users[] = {
        s + "\\readme.txt",                    // beside the module folders
        s + "\\m\\notes.txt",                 // in a module folder
        s + "\\m\\2024-05-01.jsonl.bak",      // named almost like a day
        s + "\\m\\2024-5-01.jsonl",
        s + "\\m\\2024-05-09.JSONL",
        s + "\\m\\sub\\2024-05-03.jsonl",    // a day below a module's folder
        s + "\\Photos\\2024-05-01.jsonl",     // a folder no module id names
        s + "\\old_chats\\2024-05-01.jsonl",
    };
    // All of them hold the same text, so one comparison can tell later whether any was deleted or
    // overwritten.
    for (const auto& path : users) m.machine.write_file(path, "mine");
    auto write_day = [&](std::string_view module, std::string_view day) {
        m.machine.write_file(fmt::format("{}\\{}\\{}.jsonl", s, module, day), line("x") + "\n");
    };
    write_day("m", "2024-05-01");
    write_day("m", "2024-05-02");
    write_day("other", "2024-06-01");
    write_day("third", "2024-06-02");
    auto users_intact = [&] {
        for (const auto& path : users) EXPECT_EQ(m.machine.read_file(path), "mine") << path;
    };

    // Clearing one module takes its two days and leaves the other modules' days alone. The folder
    // of `m` cannot go, since user files are still in it.
    ASSERT_TRUE(call_command("clear_ai_module_session", {{"moduleId", "m"}}).ok);
    EXPECT_FALSE(m.machine.exists(s + "\\m\\2024-05-01.jsonl"));
    EXPECT_FALSE(m.machine.exists(s + "\\m\\2024-05-02.jsonl"));
    EXPECT_TRUE(m.machine.exists(s + "\\other\\2024-06-01.jsonl"));
    users_intact();

    auto items = call_command("list_clearable_data_items");
    ASSERT_TRUE(items.ok) << items.value.dump();
    EXPECT_EQ(items.value.back()["id"], "ai_sessions");
    // The days of `m` are gone by now, so the two files are the one day each of `other` and
    // `third`. The files in `users` would raise the count if they were taken for history.
    EXPECT_EQ(items.value.back()["file_count"], 2) << "only the history's own files count";

    auto chat = call_command("clear_selected_local_data", {{"itemIds", {"ai_sessions"}}});
    ASSERT_TRUE(chat.ok) << chat.value.dump();
    EXPECT_EQ(chat.value["deleted_files"], 2);
    EXPECT_FALSE(m.machine.exists(s + "\\other"));  // emptied, so removed
    EXPECT_FALSE(m.machine.exists(s + "\\third"));
    users_intact();

    // A new day is needed because the step before left no history for the full clear to remove.
    write_day("fourth", "2024-07-01");
    ASSERT_TRUE(call_command("clear_local_data").ok);
    EXPECT_FALSE(m.machine.exists(s + "\\fourth"));
    users_intact();
}

// A link below the program's own folders (at "ai", "sessions", a module's folder or a day file)
// leads to the user's files: no clear removes them and no append writes to them. A command that
// left a link alone fails and says why; a day-file link is removed itself, never followed.
TEST(AiSession, LinksBelowTheOwnFoldersAreNeverGoneThrough)
{
    // The failure trace prints the operation as its position in this list, from 0 for ClearItem to
    // 5 for Load.
    enum class Op { ClearItem, ClearAll, ClearModule, ClearDay, Append, Load };
    const std::string user = "C:\\Users\\tester\\Documents\\Chats";
    const std::string users_day = user + "\\sessions\\m\\2024-05-01.jsonl";
    // One row is one link position with one operation. ClearAll is expected to succeed at each
    // position, even where it leaves the link alone; the other operations report the refusal. A
    // new operation also needs a branch in the switch below.
    const struct {
        const char* below_ai;  // where the link stands, below the AI data folder ("" for the folder itself)
        Op op;
        bool succeeds;
    } cases[] = {
        {"", Op::ClearItem, false},            {"", Op::ClearAll, true},         {"", Op::ClearModule, false},
        {"", Op::ClearDay, false},             {"", Op::Append, false},          {"", Op::Load, false},
        {"\\sessions", Op::ClearItem, false},  {"\\sessions", Op::ClearAll, true}, {"\\sessions", Op::ClearModule, false},
        {"\\sessions", Op::ClearDay, false},   {"\\sessions", Op::Append, false},  {"\\sessions\\m", Op::ClearItem, false},
        {"\\sessions\\m", Op::ClearAll, true}, {"\\sessions\\m", Op::ClearModule, false}, {"\\sessions\\m", Op::ClearDay, false},
        {"\\sessions\\m", Op::Append, false},  {"\\sessions\\m", Op::Load, false},
        // A day-file link goes itself: the history is then clear, and the user's file stays.
        {"\\sessions\\m\\2024-05-01.jsonl", Op::ClearItem, true},
        {"\\sessions\\m\\2024-05-01.jsonl", Op::ClearAll, true},
        {"\\sessions\\m\\2024-05-01.jsonl", Op::ClearModule, true},
        {"\\sessions\\m\\2024-05-01.jsonl", Op::ClearDay, true},
        {"\\sessions\\m\\2024-05-01.jsonl", Op::Append, false},
        {"\\sessions\\m\\2024-05-01.jsonl", Op::Load, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("link at ai{}, operation {}", c.below_ai, static_cast<int>(c.op)));
        // A fresh machine for each row, so that a link or file from one row cannot affect the
        // next.
        SessionMachine m;
        const std::string ai = data_dir::get_data_dir() + "\\ai";
        const std::string link = ai + c.below_ai;
        m.machine.write_file(users_day, line("theirs") + "\n");
        m.machine.make_folder(*platform::path_parent(link));
        // The target repeats the path below `ai`, so whichever level is linked, following it ends
        // at the user's day file. A link at `\sessions\m`, for example, leads to
        // `Chats\sessions\m`, where `2024-05-01.jsonl` is waiting. Code that went through the link
        // would therefore change a file that is checked below.
        m.machine.make_link(link, user + c.below_ai);
        auto made = platform::file_metadata(link, platform::FollowLinks::No);
        // A skip leaves the whole test, not just this row.
        if (!made || !made->is_link()) GTEST_SKIP() << "no links on this machine";

        test_support::CommandAnswer outcome;
        switch (c.op) {
        case Op::ClearItem: {
            outcome = call_command("clear_selected_local_data", {{"itemIds", {"ai_sessions"}}});
            ASSERT_TRUE(outcome.ok);
            // This command answers ok even when an item could not be cleared and lists it in
            // `failed_items`. The flag is rewritten from that list so that one `succeeds` column
            // fits all operations.
            outcome.ok = outcome.value["failed_items"].empty();
            break;
        }
        case Op::ClearAll: outcome = call_command("clear_local_data"); break;
        case Op::ClearModule: outcome = call_command("clear_ai_module_session", {{"moduleId", "m"}}); break;
        case Op::ClearDay: outcome = call_command("clear_ai_session", {{"moduleId", "m"}, {"date", "2024-05-01"}}); break;
        case Op::Append:
            outcome = call_command("append_ai_session_message",
                                   {{"moduleId", "m"}, {"date", "2024-05-01"}, {"message", {{"role", "user"}, {"content", "x"}, {"at", 1}}}});
            break;
        case Op::Load: outcome = call_command("load_ai_session", {{"moduleId", "m"}, {"date", "2024-05-01"}}); break;
        }
        EXPECT_EQ(outcome.ok, c.succeeds) << outcome.value.dump();
        // Success alone would not show that nothing was deleted through the link, so the counts
        // must be zero too.
        if (c.op == Op::ClearAll) { EXPECT_EQ(outcome.value, json::array({0, 0})); }
        EXPECT_EQ(m.machine.read_file(users_day), line("theirs") + "\n");
        // A rewrite through a temporary file would leave its trace beside the user's file, so that
        // name is checked as well.
        EXPECT_FALSE(m.machine.exists(user + "\\sessions\\m\\2024-05-01.jsonl.tmp"));
        // Two outcomes for the link: removed where the operation succeeded on a day-file link,
        // still there where it was refused. ClearAll is left out because its success does not tell
        // which of the two happened.
        if (c.succeeds && c.op != Op::ClearAll && c.op != Op::Load) {
            EXPECT_FALSE(platform::file_metadata(link, platform::FollowLinks::No).has_value()) << "the day link stayed";
        } else if (!c.succeeds) {
            EXPECT_TRUE(platform::file_metadata(link, platform::FollowLinks::No).has_value()) << "the link is left alone";
        }
    }
}

// The folder is judged before an append as before every clearing run: a data folder made a link
// to the user's Documents since it was taken receives no history.
TEST(AiSession, AnAppendIsJudgedLikeEveryClearingRun)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    DataDirMachine m(RunMode::Installed);
    const std::string chosen = "D:\\Safe\\J";
    const std::string documents = "C:\\Users\\tester\\Documents";
    m.machine.make_folder(chosen);
    // The folder is chosen by writing the config file directly, while it is still an ordinary
    // folder.
    m.machine.write_file(std::string(test_support::kInstalledRoot) + "\\config\\config.json",
                         json{{"data_dir", chosen}, {"data_dir_mode", nullptr}}.dump(2));
    // This lookup matters for the order of events: the folder is accepted as a real one first and
    // swapped for a link only afterwards.
    ASSERT_EQ(data_dir::get_data_dir(), chosen);
    // `std::filesystem` works on the real disk, so the simulated path has to be translated with
    // `host`.
    std::filesystem::remove_all(m.machine.host(chosen));
    m.machine.make_link(chosen, documents);

    AiSessionMessage message;
    message.role = "user";
    message.content = "x";
    auto appended = append_ai_session_message("diary", "2026-10-10", message);
    ASSERT_FALSE(appended);
    // The clear command's answer serves as the expected text, so both operations must refuse with
    // the same words. The error is wrapped in `json` because the command answers with a JSON
    // value.
    EXPECT_EQ(json(appended.error()), call_command("clear_ai_session", {{"moduleId", "diary"}, {"date", "2026-10-10"}}).value);
    EXPECT_FALSE(m.machine.exists(documents + "\\ai"));
}

// The program never makes a second name for a day file: one that has one is someone else's too.
TEST(AiSession, ADayFileWithASecondNameIsNotAppendedTo)
{
    SessionMachine m;
    const std::string theirs = "C:\\Users\\tester\\Documents\\notes.txt";
    m.machine.write_file(theirs, "mine");
    m.machine.make_folder(m.sessions() + "\\diary");
    // A hard link, not a symbolic one: both names are the same file, and a check for links alone
    // would see an ordinary day file. Bytes appended under the one name would appear in the user's
    // notes under the other.
    std::filesystem::create_hard_link(m.machine.host(theirs), m.machine.host(m.day_file("diary", "2026-10-10")));

    AiSessionMessage message;
    message.role = "user";
    message.content = "x";
    auto appended = append_ai_session_message("diary", "2026-10-10", message);
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().starts_with("打开会话文件失败 " + m.day_file("diary", "2026-10-10") + ": "))
        << appended.error();
    EXPECT_EQ(m.machine.read_file(theirs), "mine");
}

// On Linux the history is its user's alone: folders 0700, day files 0600, whatever the umask.
TEST(AiSession, TheHistoryIsItsUsersAlone)
{
    SKIP_ON_WINDOWS("modes are the simulated machine's; Windows files inherit their folder's access list");
    SessionMachine m;
    AiSessionMessage message;
    message.role = "user";
    message.content = "x";
    // One append on a machine without history creates the folders and the file whose modes are
    // checked next.
    ASSERT_TRUE(append_ai_session_message("diary", "2026-10-10", message));
    using std::filesystem::perms;
    auto mode = [&](const std::string& path) { return std::filesystem::status(m.machine.host(path)).permissions() & perms::all; };
    const std::string ai = data_dir::get_data_dir() + "\\ai";
    // The data folder itself is held to the rule too, not just the folders below it.
    for (const auto& folder : {data_dir::get_data_dir(), ai, ai + "\\sessions", ai + "\\sessions\\diary"})
        EXPECT_EQ(mode(folder), perms::owner_all) << folder;
    EXPECT_EQ(mode(m.day_file("diary", "2026-10-10")), perms::owner_read | perms::owner_write);
}

// Answers of success only where the clear happened: metadata that cannot be read, and day-named
// entries that are not the history's files.
TEST(AiSession, ClearsThatLeaveSomethingFail)
{
    SKIP_ON_WINDOWS("faults are injected by the simulated machine");
    const std::string module = "\\ai\\sessions\\m";
    const std::string day = module + "\\2024-05-01.jsonl";
    // Each row makes one metadata query fail, on the entry itself or on a folder above it, and
    // names the command that has to report it.
    const struct {
        const char* what;
        std::string fault_at;  // below the data directory
        const char* command;
    } cases[] = {
        {"day file metadata", day, "clear_ai_session"},
        {"module folder metadata", module, "clear_ai_module_session"},
        {"module folder metadata", module, "clear_selected_local_data"},
        {"sessions folder metadata", "\\ai\\sessions", "clear_selected_local_data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} for {}", c.what, c.command));
        SessionMachine m;
        const std::string data = data_dir::get_data_dir();
        m.machine.write_file(data + day, line("kept") + "\n");
        // The fault is installed after the day file is written, so the setup itself does not run
        // into it.
        m.machine.fault(data + c.fault_at, "metadata", 5).install();
        json args = {{"moduleId", "m"}, {"date", "2024-05-01"}};
        if (std::string_view(c.command) == "clear_ai_module_session") args = {{"moduleId", "m"}};
        if (std::string_view(c.command) == "clear_selected_local_data") args = {{"itemIds", {"ai_sessions"}}};
        auto outcome = call_command(c.command, args);
        if (std::string_view(c.command) == "clear_selected_local_data") {
            // The selective clear reports trouble per item: the call is ok, but one item is listed
            // as failed and none counts as cleared. The other commands fail as a whole.
            ASSERT_TRUE(outcome.ok);
            ASSERT_EQ(outcome.value["failed_items"].size(), 1u) << outcome.value.dump();
            EXPECT_EQ(outcome.value["cleared_items"], 0);
        } else {
            EXPECT_FALSE(outcome.ok) << outcome.value.dump();
        }
        EXPECT_EQ(m.machine.read_file(data + day), line("kept") + "\n");
    }
}

TEST(AiSession, DayNamedEntriesThatAreNotFilesGoOrTheClearFails)
{
    // Both commands have to treat such entries alike, though they report a failure in different
    // ways.
    for (const char* command : {"clear_ai_module_session", "clear_selected_local_data"}) {
        SCOPED_TRACE(command);
        SessionMachine m;
        const std::string module = m.sessions() + "\\m";
        m.machine.write_file("D:\\outside\\2024-05-02.jsonl", line("theirs") + "\n");
        m.machine.make_folder(module);
        // One link leads nowhere and one to a real file; both are named like days and both must
        // go.
        m.machine.make_link(module + "\\2024-05-01.jsonl", "D:\\gone\\2024-05-01.jsonl");
        m.machine.make_link(module + "\\2024-05-02.jsonl", "D:\\outside\\2024-05-02.jsonl");
        if (!platform::file_metadata(module + "\\2024-05-02.jsonl", platform::FollowLinks::No)) GTEST_SKIP() << "no links on this machine";
        json args = std::string_view(command) == "clear_ai_module_session" ? json{{"moduleId", "m"}}
                                                                         : json{{"itemIds", {"ai_sessions"}}};
        auto cleared = call_command(command, args);
        ASSERT_TRUE(cleared.ok) << cleared.value.dump();
        if (std::string_view(command) == "clear_selected_local_data") {
            EXPECT_TRUE(cleared.value["failed_items"].empty());
        }
        // The links went themselves: nothing named as that day is left to be read as chat.
        EXPECT_TRUE(load_ai_session("m", "2024-05-02")->empty());
        EXPECT_FALSE(platform::file_metadata(module + "\\2024-05-01.jsonl", platform::FollowLinks::No).has_value());
        EXPECT_EQ(m.machine.read_file("D:\\outside\\2024-05-02.jsonl"), line("theirs") + "\n");

        // A folder named as a day is no file of the history: it stays, and the clear says so.
        m.machine.write_file(module + "\\2024-05-03.jsonl\\mine.txt", "mine");
        // The same command with the same arguments now has to fail, so the difference comes from
        // the folder named as a day alone.
        auto refused = call_command(command, args);
        if (std::string_view(command) == "clear_selected_local_data") {
            ASSERT_TRUE(refused.ok);
            EXPECT_EQ(refused.value["failed_items"].size(), 1u) << refused.value.dump();
        } else {
            EXPECT_FALSE(refused.ok);
        }
        EXPECT_EQ(m.machine.read_file(module + "\\2024-05-03.jsonl\\mine.txt"), "mine");
    }
}

TEST(AiSessionRange, ReadsWholeDaysNewestFirstUpToTheLimit)
{
    SessionMachine m;
    // Contents carry the day and a counter: `substr(8)` takes "02" from "2024-05-02", so the
    // messages read "02#0", "02#1". A wrong order or a missing day is then visible in the failure
    // text.
    auto write_day = [&](std::string_view day, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line(fmt::format("{}#{}", day.substr(8), i)) + "\n";
        m.machine.write_file(m.day_file("m", day), text);
    };
    write_day("2024-05-01", 3);
    write_day("2024-05-02", 2);
    write_day("2024-05-03", 4);
    m.machine.write_file(m.sessions() + "\\m\\notes.txt", "x");
    // Capitals in the extension, or a date without its zeros, do not make a day file. The range
    // ending on 2024-04-30 would return "upper" if the first of these counted.
    m.machine.write_file(m.sessions() + "\\m\\2024-04-01.JSONL", line("upper") + "\n");
    m.machine.write_file(m.sessions() + "\\m\\2024-4-1.jsonl", line("short") + "\n");

    // Days are taken whole, from the end date backwards, until the limit is reached. With limit 4
    // up to 05-02, that day gives 2, which is too few, so 05-01 is added with its 3: five
    // messages, oldest first. With limit 2 the first day is enough, and `more` tells that an older
    // one remains.
    struct Case { std::string end; std::uint64_t max; std::vector<std::string> contents; bool more; };
    const Case cases[] = {
        {"2024-05-02", 4, {"01#0", "01#1", "01#2", "02#0", "02#1"}, false},
        {"2024-05-02", 2, {"02#0", "02#1"}, true},
        {"2024-05-02", 0, {"02#0", "02#1"}, true},  // 0 works as 1
        {"2024-05-03", 1000, {"01#0", "01#1", "01#2", "02#0", "02#1", "03#0", "03#1", "03#2", "03#3"}, false},
        {"2024-04-30", 5, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.end, c.max));
        auto range = load_ai_session_range("m", c.end, c.max);
        ASSERT_TRUE(range.has_value()) << range.error();
        EXPECT_EQ(contents(range->messages), c.contents);
        EXPECT_EQ(range->has_more, c.more);
    }
    // A module without a folder gives an empty range, not an error.
    EXPECT_EQ(load_ai_session_range("nothing-here", "2024-05-03", 4).value().messages.size(), 0u);
    EXPECT_EQ(load_ai_session_range("m", "2024-5-3", 4).error(), "非法的日期格式（应为 YYYY-MM-DD）: 2024-5-3");
}

TEST(AiSessionRange, CutsADayMoreThanTwiceTheLimitToTheNewestMessages)
{
    SessionMachine m;
    auto write_day = [&](std::string_view day, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line(std::to_string(i)) + "\n";
        m.machine.write_file(m.day_file("m", day), text);
    };
    // Ten messages are more than twice the limit of 4, so the day is cut to its newest four, "6"
    // to "9", and `hasMore` becomes true although no older day exists.
    write_day("2024-05-01", 10);
    auto range = call_command("load_ai_session_range", {{"moduleId", "m"}, {"endDate", "2024-05-01"}, {"maxMessages", 4}});
    ASSERT_TRUE(range.ok);
    EXPECT_EQ(range.value["messages"].size(), 4u);
    EXPECT_EQ(range.value["messages"][0]["content"], "6");
    EXPECT_EQ(range.value["hasMore"], true);
    // Overwrites the same day with exactly twice the limit. Eight is not more than eight, so the
    // day comes back whole and nothing remains.
    write_day("2024-05-01", 8);
    auto whole = load_ai_session_range("m", "2024-05-01", 4).value();
    EXPECT_EQ(whole.messages.size(), 8u);
    EXPECT_FALSE(whole.has_more);
    // A damaged day fails the whole range.
    m.machine.write_file(m.day_file("m", "2024-05-01"), "\xFE");
    EXPECT_TRUE(load_ai_session_range("m", "2024-05-01", 4).error().starts_with("读取会话文件失败"));
}

TEST(AiSession, HistoryFollowsTheAiDataFolder)
{
    SessionMachine m;
    m.machine.drive('E');
    m.machine.install();
    // From here on, append, range and clear must all use the new folder without being told of it.
    ASSERT_TRUE(call_command("set_ai_data_dir", {{"dataDir", "E:\\AI"}}).ok);
    ASSERT_TRUE(call_command("append_ai_session_message",
                             {{"moduleId", "m"}, {"date", "2024-05-01"}, {"message", {{"role", "user"}, {"content", "x"}, {"at", 1}}}})
                    .ok);
    EXPECT_TRUE(m.machine.exists("E:\\AI\\sessions\\m\\2024-05-01.jsonl"));
    auto range = call_command("load_ai_session_range", {{"moduleId", "m"}, {"endDate", "2024-05-01"}, {"maxMessages", 40}});
    EXPECT_EQ(range.value["messages"][0]["content"], "x");
    ASSERT_TRUE(call_command("clear_ai_module_session", {{"moduleId", "m"}}).ok);
    // The only day was removed, so the emptied module folder goes with it.
    EXPECT_FALSE(m.machine.exists("E:\\AI\\sessions\\m"));
}

TEST(AiAttachmentBase64, DecodesLenientlyAndRefusesOtherAlphabets)
{
    // `nullopt` means the text was refused, an empty string that it was decoded to nothing. A
    // single "a" is the second kind: its 6 bits do not fill a byte.
    struct Case { std::string text; std::optional<std::string> bytes; };
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVs\nbG8=\r\n", "hello"},
        {"aG Vs\tbG\f8", "hello"},
        {"aG=Vs=bG8", "hello"},  // "=" inside is dropped like padding
        {"aGVsb", "hel"},        // 5 characters: 3 bytes
        {"a", ""},
        {"", ""},
        {"aGV-bG8", std::nullopt},
        {"aGV_bG8", std::nullopt},
        {"data:image/jpeg;base64,aGVsbG8=", std::nullopt},
        {"aGVsbG8\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_lenient_base64(c.text), c.bytes);
    }
    // Encoding is strict where decoding is lenient: the output is padded to a multiple of four
    // characters.
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("h"), "aA==");
    EXPECT_EQ(encode_base64("he"), "aGU=");
    EXPECT_EQ(encode_base64("hel"), "aGVs");
}

TEST(AiAttachments, SaveNamesFromClockAndCounterAndReadBackAsADataUrl)
{
    SessionMachine m;
    // With a fixed time the name's middle part is known in advance: 1714700000123.
    auto clock = std::make_shared<platform::ManualClock>(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1714700000123));
    platform::install_clock(clock);
    // The media type says PNG, but the name must end in `.jpg` and the data URL below must say
    // JPEG: the argument changes neither. The newline inside the base64 text is dropped in
    // decoding.
    auto first = call_command("save_ai_attachment", {{"dataBase64", "/9j/\n4A=="}, {"mediaType", "image/png"}});
    auto second = call_command("save_ai_attachment", {{"dataBase64", ""}, {"mediaType", "image/jpeg"}});
    // The manual clock is replaced before the first assertion, since a failed ASSERT would leave
    // the test with it still installed.
    platform::install_clock(nullptr);
    ASSERT_TRUE(first.ok && second.ok);
    std::string name = first.value;
    ASSERT_TRUE(name.starts_with("ai-attach-1714700000123-") && name.ends_with(".jpg")) << name;
    // The counter starts at position 24: 10 characters of "ai-attach-", 13 digits of time and a
    // hyphen. `stoull` stops at the dot of ".jpg". Only the step of one between the names is
    // checked, because the counter's starting value is not fixed here.
    std::uint64_t n1 = std::stoull(name.substr(24)), n2 = std::stoull(second.value.get<std::string>().substr(24));
    EXPECT_EQ(n2, n1 + 1);
    const std::string folder = data_dir::get_data_dir() + "\\ai\\attachments\\";
    EXPECT_EQ(m.machine.read_file(folder + name).value(), std::string("\xFF\xD8\xFF\xE0", 4));
    EXPECT_EQ(m.machine.read_file(folder + second.value.get<std::string>()).value(), "");

    auto read = call_command("read_ai_attachment", {{"name", name}});
    EXPECT_EQ(read.value, "data:image/jpeg;base64,/9j/4A==");
    // A well-formed name with no file behind it reads as an empty string, and so does a folder.
    EXPECT_EQ(call_command("read_ai_attachment", {{"name", "ai-attach-0-999.jpg"}}).value, "");
    m.machine.make_folder(folder + "a-folder");
    EXPECT_EQ(call_command("read_ai_attachment", {{"name", "a-folder"}}).value, "");
}

// An attachment larger than a save accepts was not stored by the program: it is refused at once,
// naming it, rather than read (a sparse file of 2 GB costs no disk). One at the limit is read.
TEST(AiAttachments, ReadsNoFileLargerThanASaveAccepts)
{
    SessionMachine m;
    const std::string folder = data_dir::get_data_dir() + "\\ai\\attachments\\";
    struct Case {
        const char* name;
        std::uint64_t size;
        bool read;
    };
    const Case cases[] = {
        {"at-the-limit.jpg", kMaxAttachmentBytes, true},
        {"one-byte-over.jpg", kMaxAttachmentBytes + 1, false},
        {"two-gigabytes.jpg", 2ull << 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.machine.write_file(folder + c.name, "");
        // Growing an empty file sets its size without writing any content, so each case is about
        // size alone.
        std::filesystem::resize_file(m.machine.host(folder + c.name), c.size);
        auto read = read_ai_attachment(c.name);
        ASSERT_EQ(read.has_value(), c.read);
        // Base64 takes 4 characters for every 3 bytes begun: 8388608 bytes make 2796203 groups, so
        // 11184812 characters after the prefix.
        if (c.read) EXPECT_EQ(read->size(), std::string("data:image/jpeg;base64,").size() + (c.size + 2) / 3 * 4);
        else EXPECT_TRUE(read.error().starts_with("读取附件失败 " + folder + c.name + ": 文件大于 8388608 字节")) << read.error();
    }
}

// A pipe at an attachment's name is no picture: refused as every entry that is not a file is,
// on what the open found, and never waited on (nothing writes to it).
TEST(AiAttachments, APipeAtTheNameIsRefusedWithoutWaiting)
{
    SKIP_ON_WINDOWS("no pipes in a folder on Windows");
    SessionMachine m;
    const std::string folder = data_dir::get_data_dir() + "\\ai\\attachments\\";
    m.machine.make_folder(folder);
    // Opening a pipe for reading normally waits until someone opens it for writing. Here nobody
    // does, so a plain open would hang the test instead of failing it.
    m.machine.make_fifo(folder + "ai-attach-1-0.jpg");
    auto read = call_command("read_ai_attachment", {{"name", "ai-attach-1-0.jpg"}});
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, fmt::format("读取附件失败 {}ai-attach-1-0.jpg: {}", folder, describe_os_error(win32::kAccessDenied)));
}

TEST(AiAttachments, RefusesBadTextOversizedDataAndBadNames)
{
    SessionMachine m;
    // The text must be bare base64. A data URL, the form in which `read_ai_attachment` answers, is
    // not accepted back.
    EXPECT_EQ(save_ai_attachment("data:image/jpeg;base64,AAAA", "image/jpeg").error(), "base64 内容非法");
    // The limit counts decoded bytes: this text is about a third longer than the limit and still
    // passes, while one more byte of data is refused.
    const std::string exact = encode_base64(std::string(kMaxAttachmentBytes, 'x'));
    EXPECT_TRUE(save_ai_attachment(exact, "image/jpeg").has_value());
    EXPECT_EQ(save_ai_attachment(encode_base64(std::string(kMaxAttachmentBytes + 1, 'x')), "image/jpeg").error(),
              "附件过大（8388609 字节）");

    struct Case { std::string name; bool allowed; };
    // Names may have up to 96 characters. Capitals, separators and colons are refused, and so is
    // ".." anywhere in the name, while single dots are fine.
    const Case cases[] = {
        {std::string(96, 'a'), true}, {"a.b_c-d.jpg", true}, {std::string(97, 'a'), false}, {"", false},
        {"A.jpg", false}, {"a\\b", false}, {"..", false}, {"a..b", false}, {"a/b", false}, {"c:x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_ai_attachment(c.name);
        // No such file exists, so an empty answer, not an error, shows that the name passed the
        // check.
        if (c.allowed) EXPECT_EQ(read.value(), "");
        else EXPECT_EQ(read.error(), "非法的附件名: " + c.name);
    }
}
