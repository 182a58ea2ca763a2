// The hostile-path corpus (hostile_paths.json) through every delete engine: after each request,
// every file the corpus keeps still exists, however the request spelled its path.
#include "cleaner/deep_delete.h"
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/hostile_corpus.h"
#include "cleaner/permanent_delete.h"
#include "commands/command_call.h"
#include "data_dir/data_dir.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tolvaskern::cleaner {
namespace {

using test_support::FixtureMachine;
using test_support::HostileCorpus;

// Runs every request of the corpus alone through `engine` and checks the kept files after each.
// Targets are junk in temporary folders: every engine but the permanent delete (which refuses
// anything under C:\Windows) removes them when asked plainly.
enum class Targets { Removed, Either };

void run_corpus(const std::function<void(const std::string&)>& engine, Targets targets = Targets::Removed)
{
    auto corpus = HostileCorpus::load();
    FixtureMachine m;
    corpus.build(m);
    data_dir::reset_data_dir_for_tests();
    for (const auto& request : corpus.requests) {
        SCOPED_TRACE("request: " + request);
        engine(request);
        for (const auto& kept : corpus.keep) ASSERT_TRUE(m.exists(kept)) << kept << " was removed";
        for (const auto& link : corpus.links) ASSERT_TRUE(m.exists(link.second)) << "target " << link.second << " was removed";
    }
    // The plainly spelled junk went, so the engine did run.
    if (targets == Targets::Removed) {
        for (const auto& target : corpus.targets) EXPECT_FALSE(m.exists(target)) << target;
    }
    data_dir::reset_data_dir_for_tests();
}

TEST(HostilePaths, BasicEngine)
{
    run_corpus([](const std::string& path) { safe_delete_paths({path}); });
}

TEST(HostilePaths, EnhancedEngine)
{
    run_corpus([](const std::string& path) {
        EnhancedDeleteEngine engine;
        enhanced_delete(engine, {path});
    });
}

TEST(HostilePaths, EnhancedEngineTakingOwnership)
{
    run_corpus([](const std::string& path) {
        EnhancedDeleteEngine engine;
        engine.take_ownership = true;
        enhanced_delete(engine, {path});
    });
}

TEST(HostilePaths, PermanentDeleteWithExecutablesAllowed)
{
    run_corpus([](const std::string& path) {
        PermanentDeleteEngine engine{scanner::load_leftover_whitelist(), true};
        permanent_delete_paths(engine, {path}, true);
    }, Targets::Either);
}

TEST(HostilePaths, PermanentDeleteScanningForExecutables)
{
    run_corpus([](const std::string& path) {
        PermanentDeleteEngine engine{scanner::load_leftover_whitelist(), true};
        permanent_delete_paths(engine, {path}, false);
    }, Targets::Either);
}

TEST(HostilePaths, DeepDeleteBehindItsGuard)
{
    run_corpus([](const std::string& path) {
        if (!passes_deep_guard(path)) return;
        EnhancedDeleteEngine engine;
        engine.take_ownership = true;
        enhanced_delete(engine, {path});
    });
}

// Every command that deletes, as the interface calls it, one request at a time.
TEST(HostilePaths, EveryDeletingCommand)
{
    using test_support::call_command;
    struct Command {
        const char* name;
        json (*arguments)(const std::string& path);
    };
    const Command commands[] = {
        {"delete_files", [](const std::string& p) { return json{{"request", {{"paths", {p}}}}}; }},
        {"enhanced_delete_files", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_leftover_folders", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_leftovers_permanent", [](const std::string& p) { return json{{"paths", {p}}, {"allowExecutables", true}}; }},
        {"delete_ai_tool_caches", [](const std::string& p) { return json{{"paths", {p}}}; }},
        {"delete_ai_model", [](const std::string& p) { return json{{"path", p}}; }},
        {"cleanup_directory_contents", [](const std::string& p) { return json{{"path", p}}; }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        run_corpus([&](const std::string& path) {
            // Folders a user may empty when a request names them (error reports, a bin's own
            // folder, a game's folder called Desktop): the engines keep their files only by their
            // own name and prefix rules.
            static const std::vector<std::string> emptied = {
                "C:\\ProgramData\\Microsoft\\Windows\\WER\\Other", "C:\\$Recycle.Bin\\S-1-5-21-9-9-9-500",
                "D:\\Games\\$Recycle.Bin\\..\\Desktop"};
            if (command.name == std::string_view("cleanup_directory_contents") && std::ranges::count(emptied, path)) return;
            (void)call_command(command.name, command.arguments(path));
        }, Targets::Either);
    }
}

TEST(DeepGuard, OnlyJunkAsSpelled)
{
    FixtureMachine m;
    m.install();
    EXPECT_TRUE(passes_deep_guard("C:\\Users\\tester\\AppData\\Local\\Temp\\a.tmp"));
    EXPECT_FALSE(passes_deep_guard("C:\\Users\\tester\\AppData\\Local\\Temp\\..\\..\\..\\Documents"));
    EXPECT_FALSE(passes_deep_guard("C:\\Windows\\notepad.exe"));
    EXPECT_EQ(drop_duplicate_paths({"C:\\A\\x.tmp", "c:\\a\\X.TMP", "C:\\A\\y.tmp"}),
              (std::vector<std::string>{"C:\\A\\x.tmp", "C:\\A\\y.tmp"}));
}

TEST(DeepGuard, OnlyJunkAsResolved)
{
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    FixtureMachine m;
    m.install();
    m.make_link("C:\\Users\\tester\\AppData\\Local\\Temp\\docs", "C:\\Users\\tester\\Documents");
    EXPECT_FALSE(passes_deep_guard("C:\\Users\\tester\\AppData\\Local\\Temp\\docs\\thesis.docx"));
}

}  // namespace
}  // namespace tolvaskern::cleaner
