/*
 * Runs child programs through the platform's process calls and checks what reaches them and what
 * comes back: quoting, decoding of output, deadlines, environment and clean-up of children. Most
 * tests install a FixtureMachine with a tools folder, put a fake tool there under a real tool's
 * name, and steer it by files written beside it before the run. The fake records its arguments in
 * a log and the variables it was asked about in another file, which the tests read back
 * afterwards. Where Windows itself supplies the answer, a test takes another branch or is skipped.
 */
#include "platform/process.h"

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/win_path.h"
#include "support/fixture_machine.h"
#include "support/json.h"
#include "support/scoped_env.h"
#include "support/tool_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using tolvaskern::test_support::FixtureMachine;
namespace fs = std::filesystem;

namespace {

// One program plays every tool. Under its installed name it looks for files beside it: ".stdout",
// ".stderr" and ".exit" give its reply, ".sleep" holds it up, ".env" lists variables to report,
// and a number, as in ".2.stdout", gives the reply for that call only.
const std::string kFakeTool = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/fake_tool";

//! Installs the fake tool in the fixture's tools folder under `name`; returns the host path.
std::string install_fake(const FixtureMachine& m, const std::string& name)
{
    const std::string path = m.tools_path() + "/" + name;
    test_support::install_tool(kFakeTool, path);
    return path;
}

// Binary mode keeps line ends and zero bytes as given. The temporary stream closes at the end of
// the statement, so the file is complete before a tool is started to read it.
void write(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}


// The log holds one line for each run, a JSON array of that run's arguments, so the number of
// elements is the number of runs.
std::vector<json> logged_calls(const std::string& tool_path)
{
    std::vector<json> calls;
    for (const auto& line : test_support::whole_lines(tool_path + ".log")) calls.push_back(json::parse(line));
    return calls;
}

//! A run's standard output, or "error N" when it did not start: a failed comparison says the
//! code, which the Wine suite runner looks for (its error 1359 is run again).
std::string stdout_of(const std::expected<ProcessOutput, Win32Error>& run)
{
    return run ? run->stdout_text : "error " + std::to_string(run.error());
}

// A detached launch gives no result to wait on, so the log is the sign that the program really
// ran. False means that no line turned up.
bool wait_for_logged_call(const std::string& tool_path)
{
    return !test_support::wait_for_lines(tool_path + ".log").empty();
}

}  // namespace

TEST(QuoteWindowsArgument, FollowsTheStandardParserRules)
{
    struct Case { std::string_view argument, quoted; };
    // Quotes are put around an argument only when it is empty or holds a space or a tab. A quote
    // inside is escaped either way: a\"b has no space, so it stays unquoted but becomes a\\\"b,
    // its backslash doubled and the quote given one of its own.
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},            // backslash before a quote: doubled, then \"
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash before the closing quote
        {"C:\\dir\\", "C:\\dir\\"},          // unquoted: backslashes stay as they are
        {"\"C:\\My Files\\a.txt\"", "\"\\\"C:\\My Files\\a.txt\\\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
    }
    // The empty argument has to survive as "": dropped, it would move "a b" into its place.
    EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "a b"}), "cmd /C start \"\" \"a b\"");
}

TEST(DecodeOutput, ConsoleRuleTable)
{
    FixtureMachine m;
    // The two pages differ on purpose, so that decoding through the ANSI page instead of the OEM
    // one would give other text and fail.
    m.set("oem_code_page", 936).set("ansi_code_page", 1252).install();
    struct Case { std::string name; std::string bytes; std::string text; };
    // Strings with zero bytes carry their length, since a plain literal would end at the first
    // zero. The cases follow the order of the rule: UTF-16 by its mark or by where the zeros fall,
    // then valid UTF-8, then the OEM code page. With the mark, FE FF 00 41 00 42 00 is seven
    // bytes, so the last one has no partner and is dropped.
    const Case cases[] = {
        {"empty", "", ""},
        {"utf16le with mark", std::string("\xFF\xFE" "O\0K\0", 6), "OK"},
        {"utf16le by zero bytes", std::string("O\0K\0", 4), "OK"},
        {"utf16be with mark, odd byte dropped", std::string("\xFE\xFF\0A\0B\0", 7), "AB"},
        {"utf16be by zero bytes", std::string("\0A\0B", 4), "AB"},
        {"unpaired surrogate", std::string("\xFF\xFE\x00\xD8" "A\0", 6), "\xEF\xBF\xBD" "A"},
        {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"ascii without zeros", "ABCDEFGH", "ABCDEFGH"},
        {"single byte", "A", "A"},
        {"valid utf8", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"gbk through the oem page", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    // On Windows the console code page is the system's (GetOEMCP), not the profile's 936.
    const bool gbk_console = oem_code_page() == 936;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only Windows may leave this case out. On Linux the profile's page must be in force, so a
        // wrong page there fails the comparison.
        if (c.name == "gbk through the oem page" && !gbk_console && test_support::windows_fixture()) continue;
        EXPECT_EQ(decode_output(c.bytes, OutputDecoding::Console), c.text);
    }
    if (!gbk_console) SKIP_ON_WINDOWS("the console code page is the system's " << oem_code_page() << ", not 936: the GBK case was left out");
}

TEST(DecodeOutput, PoliciesDifferOnlyWhereTheyShould)
{
    FixtureMachine m;
    m.set("oem_code_page", 437).install();
    if (oem_code_page() != 437) SKIP_ON_WINDOWS("the console code page is the system's " << oem_code_page() << ", not 437");
    const std::string cp437 = "\x82t\x82";  // "été" in the console code page
    EXPECT_EQ(decode_output(cp437, OutputDecoding::Console), "\xC3\xA9t\xC3\xA9");
    // 0x82 is a continuation byte with no lead byte before it, so as UTF-8 each one becomes U+FFFD
    // while the "t" between them stays.
    EXPECT_EQ(decode_output(cp437, OutputDecoding::Utf16OrUtf8), "\xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_EQ(decode_output(cp437, OutputDecoding::Utf8Lossy), "\xEF\xBF\xBDt\xEF\xBF\xBD");
    EXPECT_EQ(decode_output(cp437, OutputDecoding::Raw), cp437);
    // Lossy UTF-8 replaces a truncated sequence once, overlong forms and surrogates per byte.
    EXPECT_EQ(utf8_lossy("a\xE4\xB8z"), "a\xEF\xBF\xBDz");
    // The edges of UTF-8: C0 AF is an overlong "/", ED A0 80 is the surrogate U+D800, F4 90 80 80
    // is U+110000, one past the last code point, and F4 8F BF BF is U+10FFFF, the last one
    // allowed.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
    EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
    // An unknown code page gives no value, so the caller can tell it from text that decoded to
    // nothing.
    EXPECT_FALSE(decode_code_page("abc", 99999).has_value());
}

TEST(CodePages, ComeFromTheProfileElseTheLocale)
{
    // The pair is the OEM page, then the ANSI page. Russian shows the order, 866 and 1251, while
    // Chinese uses one page for both. A locale without a language, such as C.UTF-8, gets the same
    // pages as English.
    EXPECT_EQ(code_pages_for_locale("zh_CN.UTF-8"), std::make_pair(936u, 936u));
    EXPECT_EQ(code_pages_for_locale("zh_TW.UTF-8"), std::make_pair(950u, 950u));
    EXPECT_EQ(code_pages_for_locale("ru_RU.UTF-8"), std::make_pair(866u, 1251u));
    EXPECT_EQ(code_pages_for_locale("en_US.UTF-8"), std::make_pair(437u, 1252u));
    EXPECT_EQ(code_pages_for_locale("C.UTF-8"), std::make_pair(437u, 1252u));
    FixtureMachine m;
    m.set("oem_code_page", 866).set("ansi_code_page", 1251).install();
    // Placed after the locale table, which is plain mapping and holds on both platforms; only the
    // profile's own pages are left out on Windows.
    SKIP_ON_WINDOWS("the code pages are the system's there (GetOEMCP, GetACP), not the profile's");
    EXPECT_EQ(oem_code_page(), 866u);
    EXPECT_EQ(ansi_code_page(), 1251u);
}

TEST(RunProcess, PassesArgumentsUnchangedAndReplaysOutput)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "pnputil.exe");
    write(tool + ".stdout", "out");
    write(tool + ".stderr", "err");
    write(tool + ".exit", "3");
    // Each argument would change if the command went through a shell or were joined carelessly:
    // the space would split, the empty one vanish, $(touch x) run, and the quotes be eaten.
    const std::vector<std::string> args{"/enum-drivers", "two words", "", "$(touch x) ; echo", "\"q\""};
    // A full Windows path still finds the fake in the tools folder.
    ProcessOptions options;
    options.creation_flags = kCreateNoWindow;
    auto run = run_process("C:\\Windows\\System32\\pnputil.exe", args, options);
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    EXPECT_EQ(run->exit_code, 3u);
    EXPECT_EQ(run->stdout_text, "out");
    EXPECT_EQ(run->stderr_text, "err");
    EXPECT_FALSE(run->timed_out);
    const auto calls = logged_calls(tool);
    ASSERT_EQ(calls.size(), 1u);
    // Compared as a whole array, so a lost, split or reordered argument fails as well as an
    // altered one.
    EXPECT_EQ(calls[0], json(args));
}

TEST(RunProcess, DrainsBothStreamsWithoutDeadlock)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "dism.exe");
    // Far beyond a pipe's buffer on both streams: a reader that drains one stream at a time hangs.
    write(tool + ".stdout", std::string(3 << 20, 'o'));
    write(tool + ".stderr", std::string(3 << 20, 'e'));
    ProcessOptions options;
    options.decoding = OutputDecoding::Raw;
    auto run = run_process("dism.exe", {}, options);
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    // 3 << 20 is 3145728 bytes. The sizes are taken from the byte fields, so no decoding can
    // change the count.
    EXPECT_EQ(run->stdout_bytes.size(), 3u << 20);
    EXPECT_EQ(run->stderr_bytes.size(), 3u << 20);
}

TEST(RunProcess, ToolsResolveByNameWithOrWithoutExeAndCallSpecificReplies)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "reg.exe");
    write(tool + ".stdout", "general");
    // Answers the second call only. The calls are counted together however the name is spelled, so
    // the three runs below must stay in this order: general, second, then general again.
    write(tool + ".2.stdout", "second");
    EXPECT_EQ(stdout_of(run_process("reg", {})), "general");
    EXPECT_EQ(stdout_of(run_process("REG.EXE", {})), "second");
    EXPECT_EQ(stdout_of(run_process("reg.exe", {})), "general");
    std::string native = tool;  // the tools folder's path is written with "/" on both platforms
    if (test_support::windows_fixture()) std::ranges::replace(native, '/', '\\');
    EXPECT_EQ(resolve_program("reg").value(), native);
}

TEST(RunProcess, MissingToolFailsToStartWithCode2)
{
    FixtureMachine m;
    m.tools().install();
    // Code 2 is Windows' "file not found". A full path to a missing tool gives the same code as a
    // bare name, and a detached launch reports it too, so callers can test for one number.
    EXPECT_EQ(run_process("no-such-tool-here.exe", {}).error(), 2u);
    EXPECT_EQ(launch_detached("no-such-tool-here.exe", {}).error(), 2u);
    EXPECT_EQ(run_process("C:\\Windows\\System32\\no-such-tool.exe", {}).error(), 2u);
}

TEST(RunProcess, DeadlineKillsTheChild)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "powershell.exe");
    // Long enough that the run can end early only by the deadline below, which is 100
    // milliseconds.
    write(tool + ".sleep", "30000");
    write(tool + ".stdout", "never");
    ProcessOptions options;
    options.deadline = std::chrono::milliseconds(100);
    auto run = run_process("powershell.exe", {}, options);
    // Running out of time is not a failure to start: the result has a value, with timed_out set
    // and exit code 1. Callers must look at timed_out, since a tool may also end with 1 by itself.
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_code, 1u);
    // The child was killed while it slept, before it wrote its reply.
    EXPECT_EQ(run->stdout_text, "");
}

TEST(RunProcess, StandardInputIsEmptyAndWorkingFolderApplies)
{
    FixtureMachine m;
    m.make_folder("C:\\Work");
    m.install();
    ProcessOptions options;
    options.working_directory = "C:\\Work";
    if (test_support::windows_fixture()) {
        // With no argument, cd prints the current folder. This branch checks the working folder
        // only, not standard input.
        auto run = run_process("cmd.exe", {"/c", "cd"}, options);
        ASSERT_TRUE(run.has_value()) << "error " << run.error();
        EXPECT_EQ(run->stdout_text, "C:\\Work\r\n");
        return;
    }
    // cat ends at once only if its input is at end of file; an input left open would make the run
    // hang. Anything it did read would stand before the folder that pwd prints, so one comparison
    // covers both.
    auto run = run_process("sh", {"-c", "cat; pwd"}, options);
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    // The child is a host program, so it reports the host folder behind C:\Work.
    EXPECT_EQ(run->stdout_text, m.host("C:\\Work") + "\n");
}

TEST(RunProcess, ExtraEnvironmentReachesTheChild)
{
    FixtureMachine m;
    m.install();
    ProcessOptions options;
    options.environment = {{"TK_PROBE", "yes"}};
    if (test_support::windows_fixture()) {
        // cmd leaves the name of an unknown variable as it is, so without the addition the output
        // would be %TK_PROBE% itself.
        auto run = run_process("cmd.exe", {"/c", "echo %TK_PROBE%"}, options);
        ASSERT_TRUE(run.has_value()) << "error " << run.error();
        EXPECT_EQ(run->stdout_text, "yes\r\n");
        return;
    }
    auto run = run_process("sh", {"-c", "printf %s \"$TK_PROBE\""}, options);
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    EXPECT_EQ(run->stdout_text, "yes");
}

//! What the fake tool saw of the variables it was asked about, "NAME=value" or "NAME unset" a
//! line, for the runs since the last call.
std::vector<std::string> variables_seen(const std::string& tool)
{
    // The file is removed after reading, so the next call sees later runs only. Call it when the
    // run has finished, or lines still to be written are missed or counted with the next run.
    auto lines = test_support::whole_lines(tool + ".env-seen");
    fs::remove(tool + ".env-seen");
    return lines;
}

// What a program of the user's can set for every process the user starts, and what each would
// make an elevated PowerShell or .NET tool do: load a profiler or an assembly, run any script.
const std::vector<std::pair<std::string, std::string>> kUsersVariables = {
    {"COMPlus_ETWEnabled", "0"},
    {"APPDOMAIN_MANAGER_ASM", "Planted, Version=1.0.0.0"},
    {"PSExecutionPolicyPreference", "Bypass"},
};

TEST(RunProcess, AnElevatedRunsToolsSeeNoVariableOfTheUsers)
{
    FixtureMachine m;
    // The policy variable is put in the machine's profile as well as in our own environment below,
    // so an elevated run must keep it out from both sources.
    m.tools().elevated(true).env("PSExecutionPolicyPreference", "Bypass").install();
    const auto tool = install_fake(m, "dism.exe");
    test_support::ScopedEnvironment users(kUsersVariables);
    ProcessOptions options;
    // What the caller asks for explicitly is passed on even when elevated. It is the one variable
    // of the first four that the tool should see then.
    options.environment = {{"COR_ENABLE_PROFILING", "0"}};
    // The fake reports the variables in the order listed here, so the places in "seen" below
    // depend on it.
    write(tool + ".env", "COMPlus_ETWEnabled\nAPPDOMAIN_MANAGER_ASM\nPSExecutionPolicyPreference\nCOR_ENABLE_PROFILING\n"
                         "SystemRoot\n");

    auto elevated = run_process("dism.exe", {}, options);
    ASSERT_TRUE(elevated.has_value()) << "error " << elevated.error();
    auto seen = variables_seen(tool);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              (std::vector<std::string>{"COMPlus_ETWEnabled unset", "APPDOMAIN_MANAGER_ASM unset",
                                        "PSExecutionPolicyPreference unset", "COR_ENABLE_PROFILING=0"}));
    // The machine's Windows folder, as its file system spells it on Windows ("C:\windows" under Wine).
    EXPECT_TRUE(equals_ignore_case(seen[4], "SystemRoot=" + known_folder_path(KnownFolder::Windows).value()))
        << seen[4];
    // Started and left to run on its own, a tool gets the same.
    ASSERT_TRUE(launch_detached("dism.exe", {}, options).has_value());
    // The log already holds the line of the first run, so the detached one is the second. Both
    // waits are needed because the launch returns before the tool is done, and its five lines must
    // all be there before they are read.
    ASSERT_EQ(test_support::wait_for_lines(tool + ".log", 2).size(), 2u);
    ASSERT_EQ(test_support::wait_for_lines(tool + ".env-seen", 5).size(), 5u);
    EXPECT_EQ(variables_seen(tool).at(0), "COMPlus_ETWEnabled unset");

    // Unelevated, the tool inherits ours as before.
    m.elevated(false).install();
    // Same tool, same options and same environment; only the elevation differs. The variables now
    // arrive, which shows that they were really set during the elevated runs and were held back
    // there.
    auto plain = run_process("dism.exe", {}, options);
    ASSERT_TRUE(plain.has_value()) << "error " << plain.error();
    seen = variables_seen(tool);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
              (std::vector<std::string>{"COMPlus_ETWEnabled=0", "APPDOMAIN_MANAGER_ASM=Planted, Version=1.0.0.0",
                                        "PSExecutionPolicyPreference=Bypass", "COR_ENABLE_PROFILING=0"}));
}

TEST(RunProcess, AnElevatedRunsToolsGetTheMachinesVariablesBesideTheSimulationsOwn)
{
    SKIP_ON_WINDOWS("the machine's variables are the system's own there, which a test leaves alone");
    FixtureMachine m;
    // The profile is shared with the children here, which is why the tool is expected to see
    // TOLVASKERN_MACHINE at the end of its list.
    m.tools().elevated(true).share_with_children().install();
    const auto tool = install_fake(m, "reg.exe");
    {
        // The machine's variables live under this key. The handle goes out of scope with the
        // block, before the tool is started.
        auto key = create_key(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                              access::kKeyAllAccess);
        ASSERT_TRUE(key.has_value()) << "error " << key.error();
        // Plain strings are set first, so an expandable value may name one written after it.
        ASSERT_TRUE(key->set_string("TEMP", "%SystemRoot%\\TEMP", ValueType::ExpandSz));
        // Goes through two steps: %TEMP% stands for the machine's TEMP, itself written as
        // %SystemRoot%\TEMP, so the tool should see C:\Windows\TEMP.
        ASSERT_TRUE(key->set_string("TMP", "%TEMP%", ValueType::ExpandSz));
        ASSERT_TRUE(key->set_string("ComSpec", "%SystemRoot%\\system32\\cmd.exe", ValueType::ExpandSz));
        ASSERT_TRUE(key->set_string("Path", "%SystemRoot%\\system32;%SystemRoot%", ValueType::ExpandSz));
        // One name the machine knows and one that belongs to the user. %ProgramFiles% is replaced,
        // while %LOCALAPPDATA% has no value in the machine's set and stays in the text as written.
        ASSERT_TRUE(key->set_string("PSModulePath", "%ProgramFiles%\\WindowsPowerShell\\Modules;%LOCALAPPDATA%\\M",
                                    ValueType::ExpandSz));
        ASSERT_TRUE(key->set_string("PATHEXT", ".COM;.EXE"));
    }
    // The user's TEMP and LOCALAPPDATA, in the profile and in our own environment: neither counts.
    test_support::ScopedEnvironment users({{"TEMP", "C:\\Users\\tester\\AppData\\Local\\Temp"},
                                           {"LOCALAPPDATA", "C:\\Users\\tester\\AppData\\Local"}});
    // Names differ by case on Linux, so "Path" and "PATH" are asked for separately: the first must
    // be unset and the second must be the host's.
    write(tool + ".env", "SystemRoot\nSystemDrive\nTEMP\nTMP\nComSpec\nPATHEXT\nPSModulePath\nLOCALAPPDATA\nPath\n"
                         "PATH\nTOLVASKERN_MACHINE\n");
    auto run = run_process("reg.exe", {});
    ASSERT_TRUE(run.has_value()) << "error " << run.error();
    // The machine's Path gives way to the host's, which the stand-ins run on.
    EXPECT_EQ(variables_seen(tool),
              (std::vector<std::string>{
                  "SystemRoot=C:\\Windows", "SystemDrive=C:", "TEMP=C:\\Windows\\TEMP", "TMP=C:\\Windows\\TEMP",
                  "ComSpec=C:\\Windows\\system32\\cmd.exe", "PATHEXT=.COM;.EXE",
                  "PSModulePath=C:\\Program Files\\WindowsPowerShell\\Modules;%LOCALAPPDATA%\\M", "LOCALAPPDATA unset",
                  "Path unset", "PATH=" + std::string(std::getenv("PATH")), "TOLVASKERN_MACHINE=" + m.profile_path()}));
}

TEST(RunProcess, AnElevatedRunStartsNoToolWhenTheMachinesVariablesCannotBeRead)
{
    SKIP_ON_WINDOWS("the system's environment block is made by the system there");
    FixtureMachine m;
    m.tools().elevated(true).install();
    const auto tool = install_fake(m, "icacls.exe");
    // Written after install(), so the profile already names this file. 8192 bytes of "x" are no
    // registry database, and reading the machine's variables from it fails.
    write(m.registry_path(), std::string(8192, 'x'));
    auto run = run_process("icacls.exe", {});
    EXPECT_FALSE(run.has_value());
    // With no variables to give, the run must fail before the tool is started, not fall back to
    // the user's environment. The missing log shows that the tool did not run even briefly.
    EXPECT_FALSE(fs::exists(tool + ".log"));
}

TEST(LaunchDetached, ReapsItsChildren)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "explorer.exe");
    auto launched = launch_detached("explorer", {"/select,", "C:\\x"});
    ASSERT_TRUE(launched.has_value()) << "error " << launched.error();
    if (test_support::windows_fixture()) {
        // No zombies there: a process handle is closed, not reaped. It must still have run.
        ASSERT_TRUE(wait_for_logged_call(tool));
        EXPECT_EQ(logged_calls(tool).at(0), json({"/select,", "C:\\x"}));
        return;
    }
    // Once it has run, the child must vanish: unreaped, it would stay in /proc as a zombie.
    auto children_named = [](std::string_view name) {
        // Counts our own children by walking /proc, where a child that has ended but was not
        // waited for still has an entry.
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto pid = entry.path().filename().string();
            // Process folders have names of digits only; others, such as "self", are passed over.
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            // The name stands in parentheses and may itself hold spaces or parentheses, so the
            // last ")" marks its end. A process that vanished before it could be read leaves empty
            // text and is skipped.
            const auto open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            int parent = 0;
            // Starts past the ")" and its space, drops the state letter and reads the parent. From
            // "812 (explorer.exe) Z 400" it gets 400.
            std::sscanf(text.c_str() + close + 2, "%*c %d", &parent);
            // The kernel cuts process names to 15 characters; "explorer.exe" has 12, so it can be
            // compared whole.
            if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == name) ++count;
        }
        return count;
    };
    // Must come before the count: a child that has not started under its name yet would also give
    // zero, and the test would pass without showing anything.
    ASSERT_TRUE(wait_for_logged_call(tool));
    bool clean = false;
    // Reaping happens some time after the child ends, so this polls: at most 6000 rounds of 10
    // milliseconds, about a minute, ending as soon as the child is gone.
    for (int attempt = 0; attempt < 6000 && !clean; ++attempt) {
        clean = children_named("explorer.exe") == 0;
        if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(clean);
    EXPECT_EQ(logged_calls(tool).at(0), json({"/select,", "C:\\x"}));
}

TEST(FakeTool, WritesItsPayloadToTheFileNamedAfterASwitch)
{
    FixtureMachine m;
    m.tools().install();
    const auto tool = install_fake(m, "pnputil.exe");
    // Names the switch whose next argument is the file to write. The fake finds it by name, so the
    // second run below may pass it in another position.
    write(tool + ".write", "/output-file\n");
    write(tool + ".payload", "<PnpUtil/>");
    write(tool + ".2.payload", "<Second/>");
    const std::string report = "C:\\Users\\tester\\AppData\\Local\\Temp\\report.xml";
    ProcessOptions options;
    // The report's path is a Windows one. The variable tells the fake which profile describes the
    // drives.
    options.environment = {{"TOLVASKERN_MACHINE", m.profile_path()}};
    auto first = run_process("pnputil.exe", {"/enum-drivers", "/output-file", report}, options);
    ASSERT_TRUE(first.has_value()) << "error " << first.error();
    ASSERT_EQ(first->exit_code, 0u);
    EXPECT_EQ(m.read_file(report), "<PnpUtil/>");
    auto second = run_process("pnputil.exe", {"/output-file", report}, options);
    ASSERT_TRUE(second.has_value()) << "error " << second.error();
    // The second payload alone: the file is written anew, not appended to.
    EXPECT_EQ(m.read_file(report), "<Second/>");
}

TEST(CurrentExecutable, IsAWindowsPathOnAMappedDriveElseTheHostPath)
{
    SKIP_ON_WINDOWS("drives mapped onto host folders are the simulation's");
    FixtureMachine m;
    m.install();
    // The link gives the host path of the running test program, the value to compare with.
    const auto host = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(current_executable_path().value(), host);  // outside the fixture's drives
    // Changes the fixture's description only. The edited document is installed by hand below,
    // because E: has to point to a folder outside the fixture.
    m.drive('E');
    // Map E: onto the folder holding the test program.
    auto document = m.document();
    for (auto& drive : document["drives"])
        if (drive["letter"] == "E") drive["root"] = fs::path(host).parent_path().string();
    install_machine(parse_machine_profile(document).value());
    // The drive's root stands for the program's whole folder, so only the file name is left after
    // "E:\".
    EXPECT_EQ(current_executable_path().value(), "E:\\" + fs::path(host).filename().string());
}
