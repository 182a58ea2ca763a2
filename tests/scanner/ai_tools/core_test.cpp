// AI tool caches over a fixture home: the name and guard tables, the bounded search with its
// skip names and links, deletion with refusals and failures, and the capped listing.
#include "scanner/ai_tools/core.h"
#include "commands/command_call.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

using namespace tolvaskern;
using namespace tolvaskern::scanner::ai_tools;
using namespace tolvaskern::test_support;

namespace {

// These have to agree with what resolve_user_roots() finds on the installed machine: the tests
// build their paths from them but scan and delete with the resolved roots.
constexpr const char* kHome = "C:\\Users\\tester";
constexpr const char* kRoaming = "C:\\Users\\tester\\AppData\\Roaming";
constexpr const char* kLocal = "C:\\Users\\tester\\AppData\\Local";

// The id has to be in the table, because the search result is dereferenced directly. The reference
// is valid only as long as the table lives.
const AiToolDefinition& tool(const std::vector<AiToolDefinition>& table, std::string_view id)
{
    return *std::ranges::find(table, id, &AiToolDefinition::id);
}

// GoogleTest creates a new fixture object for each test, so every test starts on a fresh machine
// with no tools on it.
class AiToolCaches : public ::testing::Test {
protected:
    void SetUp() override { machine_.install(); }
    // Writes a file of exactly the given number of bytes, so the sizes in a scan can be added up
    // by hand, and returns the path.
    std::string file(const std::string& path, std::size_t size)
    {
        machine_.write_file(path, std::string(size, 'x'));
        return path;
    }
    // Keeps the order of the scan, so a caller can check the sorting. The result is empty if the
    // tool has no group.
    std::vector<std::string> entry_paths(const AiToolCacheScan& scan, std::string_view id)
    {
        std::vector<std::string> out;
        for (const auto& group : scan.groups)
            if (group.tool_id == id)
                for (const auto& entry : group.entries) out.push_back(entry.path);
        return out;
    }
    FixtureMachine machine_;
};

}  // namespace

// The roots are given in the order roaming, local, home, so paths below the home folder begin with
// "H\". The names are checked by position: a tool inserted into the table moves every later index
// and changes the count.
TEST(AiToolTable, TwentyNineToolsWithTheirNames)
{
    auto table = ai_tool_definitions({"A", "L", "H"});
    ASSERT_EQ(table.size(), 29u);
    EXPECT_EQ(table[2].name, "DeepSeek（dsh）");
    EXPECT_EQ(table[14].name, "豆包（Doubao）");
    EXPECT_EQ(table[26].name, "Droid（Factory）");
    EXPECT_EQ(table[17].candidate_dirs, (std::vector<std::string>{"H\\.cache\\opencode", "H\\.local\\share\\opencode"}));
    EXPECT_EQ(table.back().id, "crush");
}

// Names are compared byte by byte: "Cache" and "cache" are both accepted, "CACHE" is not. Some
// names count for one tool only, such as statsig for Claude Code and downloads for Doubao. For
// Codex a prefix is enough, even with nothing after the final hyphen, but the name without
// ".previous-" is refused.
TEST(AiToolTable, CacheFolderNamesAreByteExact)
{
    auto table = ai_tool_definitions({"A", "L", "H"});
    struct Case { const char* name; const char* tool; bool cache; };
    const Case cases[] = {
        {"Cache", "cursor", true}, {"cache", "cursor", true}, {"CACHE", "cursor", false}, {"logs", "cursor", true},
        {"Logs", "cursor", false}, {"Log", "cursor", false}, {"GPUCache", "trae", true}, {"crash-reports", "kiro", true},
        {"statsig", "claude-code", true}, {"statsig", "cursor", false}, {"downloads", "doubao", true},
        {"downloads", "claude-code", false}, {"codex-primary-runtime.previous-", "codex", true},
        {"codex-primary-runtime.previous-2024", "codex", true}, {"codex-primary-runtime", "codex", false},
        {".tmp", "codex", true}, {"tmp", "gemini", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} / {}", c.name, c.tool));
        EXPECT_EQ(is_cache_folder_name(c.name, tool(table, c.tool)), c.cache);
    }
}

// No machine is installed and nothing exists on disk, so the answer rests on the text alone. The
// part up to the tool's folder is compared without regard to case, the last component exactly.
// There is no depth limit here, while the scan stops at four levels. A path with "." or ".." is
// refused even if it would resolve to a managed folder.
TEST(AiToolTable, ManagedCacheDirIsALexicalTest)
{
    const UserRoots roots{kRoaming, kLocal, kHome};
    struct Case { const char* path; bool managed; };
    const Case cases[] = {
        {"C:\\Users\\tester\\.claude\\projects\\x\\y\\logs", true},   // any depth below the candidate
        {"c:\\USERS\\Tester\\.CLAUDE\\logs", true},                    // leading components in another case
        {"C:/Users/tester/.claude/logs", true},                        // either separator
        {"C:\\Users\\tester\\.claude", false},                         // the candidate itself
        {"C:\\Users\\tester\\.claude\\Logs", false},                   // the name must match exactly
        {"C:\\Users\\tester\\.claude\\..\\.claude\\logs", false},
        {"C:\\Users\\tester\\.claude\\.\\logs", false},                 // dropped by the parser, still refused
        {"C:\\Users\\tester\\logs", false},                            // outside every candidate
        {"C:\\Users\\tester\\.claude\\downloads", false},              // Doubao's name only
        {"C:\\Users\\tester\\AppData\\Local\\Doubao\\downloads", true},
        {"C:\\Users\\tester\\.cache\\claude\\statsig", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_managed_cache_dir(roots, c.path), c.managed);
    }
}

TEST_F(AiToolCaches, ScanFindsCacheFoldersOneToFourLevelsDownAndNothingElse)
{
    SKIP_ON_WINDOWS("the test keeps \"Logs\" and \"logs\" side by side, which a case-insensitive file system cannot");
    const std::string claude = std::string(kHome) + "\\.claude";
    file(claude + "\\statsig\\s.json", 10);
    file(claude + "\\projects\\p\\q\\logs\\deep.log", 5);           // four levels down: found
    file(claude + "\\a\\b\\c\\d\\cache\\too-deep.bin", 7);           // five levels down: not found
    file(claude + "\\Logs\\x\\Cache\\inner.bin", 3);                  // "Logs" is searched into
    file(claude + "\\sessions\\history.jsonl", 900);                  // not a cache
    // The skip names hold only while searching for caches. Once a cache is found everything below
    // it is counted, as with node_modules inside logs two lines on.
    file(claude + "\\plugins\\p\\GPUCache\\decoy", 100);              // skip names are not entered
    file(claude + "\\node_modules\\m\\Cache\\decoy", 100);
    file(claude + "\\logs\\node_modules\\counted.log", 4);            // inside a cache: counted
    file(claude + "\\logs\\Cache\\nested.bin", 6);                    // a cache in a cache counts once
    file(claude + "\\Cache\\empty-file", 0);                          // only empty files: size 0
    machine_.make_folder(claude + "\\GPUCache\\only\\folders");       // no files: not reported
    machine_.make_folder(std::string(kHome) + "\\elsewhere\\logs");
    file(std::string(kHome) + "\\elsewhere\\logs\\x.log", 50);
    // If the link were followed, the 50 bytes of x.log would raise Claude Code's total from 28 to
    // 78 and put it ahead of Cursor.
    machine_.make_link(claude + "\\cache", std::string(kHome) + "\\elsewhere\\logs");  // a junction named like a cache
    file(std::string(kRoaming) + "\\Cursor\\extensions\\e\\Cache\\decoy", 10);
    file(std::string(kRoaming) + "\\Cursor\\Code Cache\\js\\a", 40);
    file(std::string(kRoaming) + "\\Cursor\\statsig\\logs\\b", 2);   // statsig is Claude's only

    auto scan = scan_tool_caches(resolve_user_roots());
    ASSERT_EQ(scan.groups.size(), 2u);
    EXPECT_EQ(scan.groups[0].tool_id, "cursor");  // 42 bytes before Claude Code's 28: largest first
    auto claude_paths = entry_paths(scan, "claude-code");
    // logs (4 + 6) and statsig both hold 10 bytes, so ordering by size does not fix their places.
    // The paths are sorted here, with capitals before small letters as in byte order.
    std::ranges::sort(claude_paths);
    EXPECT_EQ(claude_paths, (std::vector<std::string>{
                                claude + "\\Cache",
                                claude + "\\Logs\\x\\Cache",
                                claude + "\\logs",
                                claude + "\\projects\\p\\q\\logs",
                                claude + "\\statsig",
                            }));
    // This list is not sorted by the test: the 40 bytes of Code Cache must come before the 2 bytes
    // of logs.
    EXPECT_EQ(entry_paths(scan, "cursor"),
              (std::vector<std::string>{std::string(kRoaming) + "\\Cursor\\Code Cache",
                                        std::string(kRoaming) + "\\Cursor\\statsig\\logs"}));
    const auto& group = scan.groups[1];
    // 10 + 5 + 3 + 4 + 6 + 0 = 28 bytes. The empty file adds nothing to the size but is one of the
    // six files.
    EXPECT_EQ(group.total_size, 28u);
    EXPECT_EQ(group.file_count, 6u);
    EXPECT_EQ(group.entries.front().size, 10u);  // largest first
    EXPECT_EQ(group.entries.back().size, 0u);
    EXPECT_EQ(scan.total_size, 28u + 42u);
    EXPECT_EQ(scan.total_files, 6u + 2u);
}

// A machine without tools gives no groups, not empty ones. Without USERPROFILE the home becomes
// the default profile, and without APPDATA the roaming folder is built below that home.
TEST_F(AiToolCaches, ScanFallsBackToTheDefaultProfileAndFindsNothingWithoutTools)
{
    EXPECT_TRUE(scan_tool_caches(resolve_user_roots()).groups.empty());
    machine_.unset_env("USERPROFILE").unset_env("APPDATA");
    // The machine is installed a second time so that the removed variables take effect.
    machine_.install();
    auto roots = resolve_user_roots();
    EXPECT_EQ(roots.home, "C:\\Users\\Default");
    EXPECT_EQ(roots.app_data, "C:\\Users\\Default\\AppData\\Roaming");
    file("C:\\Users\\Default\\.claude\\logs\\a.log", 3);
    EXPECT_EQ(scan_tool_caches(roots).total_files, 1u);
}

// A path is checked for scope before anything is deleted, and a refusal or failure does not stop
// the rest: statsig comes last, after seven failures, and is still removed. Failures are listed in
// the order of the input.
TEST_F(AiToolCaches, DeletionRemovesManagedFoldersAndRefusesTheRest)
{
    const std::string claude = std::string(kHome) + "\\.claude";
    file(claude + "\\logs\\a.log", 3);
    file(claude + "\\statsig\\b", 3);
    file(claude + "\\settings.json", 3);
    file(std::string(kHome) + "\\Outside\\logs\\keep.log", 3);
    // The skip stands here because the links made next are needed for two of the refusals.
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    machine_.make_link(claude + "\\linked\\logs", std::string(kHome) + "\\Outside\\logs");
    machine_.make_link(claude + "\\hop", std::string(kHome) + "\\Outside");
    file(std::string(kRoaming) + "\\Cursor\\GPUCache\\held", 3);
    file(std::string(kRoaming) + "\\Cursor\\GPUCache\\a-first", 3);
    // The result is kept in a variable so that the file is still held while the deletion runs.
    auto held = machine_.lock_file(std::string(kRoaming) + "\\Cursor\\GPUCache\\held");

    const std::vector<std::string> paths = {
        "C:\\USERS\\TESTER\\.claude\\logs",  // leading components in another case
        claude + "\\logs",                   // sent twice: the second finds nothing
        claude,                              // the tool's own folder
        claude + "\\settings.json",
        claude + "\\Statsig",                // not a cache name in this case
        claude + "\\linked\\logs",           // the cache folder is itself a link
        claude + "\\hop\\logs",              // reached through a junction below the candidate
        std::string(kRoaming) + "\\Cursor\\GPUCache",
        claude + "\\statsig",
    };
    auto result = delete_tool_cache_dirs(resolve_user_roots(), paths);
    // Deleted are logs, through its first spelling, and statsig. The other seven of the nine paths
    // fail: the repeated logs, five that are out of scope, and GPUCache with its held file.
    EXPECT_EQ(result.deleted, 2u);
    ASSERT_EQ(result.failed.size(), 7u);
    EXPECT_EQ(result.failed[0].path, claude + "\\logs");
    // The second logs is still in scope but already gone, so it must fail for another reason than
    // the refused paths.
    EXPECT_NE(result.failed[0].reason, kOutOfScope);
    for (std::size_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE(result.failed[i].path);
        EXPECT_EQ(result.failed[i].reason, kOutOfScope);
    }
    EXPECT_EQ(result.failed[6].path, std::string(kRoaming) + "\\Cursor\\GPUCache");
    EXPECT_NE(result.failed[6].reason, kOutOfScope);

    EXPECT_FALSE(machine_.exists(claude + "\\logs"));
    EXPECT_FALSE(machine_.exists(claude + "\\statsig"));
    EXPECT_TRUE(machine_.exists(claude + "\\settings.json"));
    // Both the link named logs and the path through hop lead to this file's folder. It survives
    // only if neither is followed.
    EXPECT_TRUE(machine_.exists(std::string(kHome) + "\\Outside\\logs\\keep.log"));
    EXPECT_TRUE(machine_.exists(std::string(kRoaming) + "\\Cursor\\GPUCache\\held"));
}

TEST_F(AiToolCaches, ListingIsCappedAndRefusesOtherFolders)
{
    const std::string cache = std::string(kRoaming) + "\\Cursor\\Cache";
    for (int i = 0; i < 3; ++i) file(fmt::format("{}\\sub{}\\f{}", cache, i, i), 1 + i);
    // The link leads to the home folder, which holds the cache itself. Exactly three files in the
    // listing show that it is not entered.
    machine_.make_link(cache + "\\link", std::string(kHome));
    auto listed = list_cache_files(cache);
    EXPECT_EQ(listed.files.size(), 3u);
    EXPECT_FALSE(listed.truncated);

    // This is the tool's own folder and not a cache in it, so the command fails and its value is
    // the message with the path.
    auto answer = call_command("list_ai_cache_files", {{"path", std::string(kRoaming) + "\\Cursor"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "不是 AI 工具缓存目录: " + std::string(kRoaming) + "\\Cursor");
    // The name is that of a managed cache, but the folder was not made in this test. That is an
    // empty listing, not an error.
    auto missing = call_command("list_ai_cache_files", {{"path", std::string(kRoaming) + "\\Cursor\\GPUCache"}});
    ASSERT_TRUE(missing.ok) << missing.value.dump();
    EXPECT_EQ(missing.value, json::parse(R"({"files":[],"truncated":false})"));
    auto empty = call_command("delete_ai_tool_caches", {{"paths", json::array()}});
    EXPECT_EQ(empty.value.dump(), R"({"deleted":0,"failed":[]})");

    // One file over the cap: the cap's worth of files and the truncation flag.
    SKIP_UNDER_WINE("each new name in a folder is matched against all its entries regardless of case, so the cap's 50,001 files take many minutes");
    // The checks above have already run by the time the skip under Wine is reached, so only the
    // cap goes untested there.
    const std::string big = std::string(kHome) + "\\.gemini\\logs";
    machine_.make_folder(big);
    // The loop includes the cap itself, which makes one file more than fits. With exactly the
    // cap's number of files the listing would not have to be cut. The files are empty to keep this
    // cheap.
    for (std::size_t i = 0; i <= kMaxListedFiles; ++i) file(fmt::format("{}\\{}", big, i), 0);
    auto capped = list_cache_files(big);
    EXPECT_EQ(capped.files.size(), kMaxListedFiles);
    EXPECT_TRUE(capped.truncated);
}
