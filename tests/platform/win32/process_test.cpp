// The Win32 process layer against a real child (tolvaskern_process_child.exe, built beside the
// tests): argument vectors through the Windows command line, both pipes, deadlines, exit codes.
#include "platform/process.h"

#include "platform/machine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/child_guard.h"
#include "support/text.h"

#include <chrono>
#include <thread>

namespace tolvaskern::platform {
namespace {

//! The error of a failed call; 0 when it succeeded.
template <class Result>
Win32Error error_of(const Result& result)
{
    // 0 matches none of the codes the tests expect, so a call that wrongly succeeds fails the
    // comparison too.
    return result ? 0 : result.error();
}

// Cuts the running executable's path at its last backslash, so the result doesn't depend on the
// current folder: C:\b\t.exe gives C:\b\tolvaskern_process_child.exe. Empty when the executable's
// own path can't be had.
std::string child_path()
{
    auto exe = current_executable_path();
    if (!exe) return {};
    return exe->substr(0, exe->find_last_of('\\')) + "\\tolvaskern_process_child.exe";
}

// Undoes the child's "args" output, where a NUL ends each argument rather than separating two.
// "a\0\0" therefore gives {"a", ""}, and no bytes at all give no arguments.
std::vector<std::string> split_nul(const std::string& bytes)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < bytes.size();) {
        const auto end = bytes.find('\0', start);
        // Without a closing NUL, end is npos and substr clamps the count, so a cut-off last
        // argument is kept and shows up in the comparison.
        parts.push_back(bytes.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// A failed start is recorded without stopping the test, and the caller goes on with a default
// ProcessOutput. Tests that expect a failure call run_process directly.
ProcessOutput run_child(std::vector<std::string> arguments, ProcessOptions options = {})
{
    auto output = run_process(child_path(), arguments, options);
    EXPECT_TRUE(output.has_value()) << "error " << output.error();
    return output.value_or(ProcessOutput{});
}

TEST(Win32Process, ArgumentVectorsReachTheChildUnchanged)
{
    // Backslashes are special to the Windows parsers only in front of a quote. An argument such as
    // `trail space\` needs quotes for its space, so its last backslash must be doubled or it would
    // escape the closing quote. The UTF-8 literals are split where a hex escape is followed by c
    // or d, which the escape would otherwise swallow as another digit.
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"with space", "tab\there"},
        {""},
        {"", "", ""},
        {"a\"b", "\"quoted\"", "\""},
        {"back\\slash", "trail\\", "trail space\\", "two\\\\"},
        {"a\\\"b", "a\\\\\"b c", "\\\\\"\\\\"},
        {"-x=\"a b\"", "/select,C:\\a b\\c.txt"},
        // No shell in between: its metacharacters and variables stay text.
        {"%PATH%", "^&|<>()", "!x!", "a & del b"},
        {"\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> full{"args"};
        full.insert(full.end(), arguments.begin(), arguments.end());
        ProcessOptions options;
        options.decoding = OutputDecoding::Raw;
        const auto output = run_child(full, options);
        // The child exits 3 when its wmain vector differs from that of CommandLineToArgvW, so 0
        // means both parsers agree. The check after it compares that vector with the one sent.
        EXPECT_EQ(output.exit_code, 0u) << windows_command_line("child", arguments) << ": the C runtime disagreed";
        std::vector<std::string> received = split_nul(output.stdout_bytes);
        EXPECT_EQ(received, arguments) << windows_command_line("child", arguments);
    }
}

TEST(Win32Process, BothStreamsAreDrainedTogether)
{
    // Far beyond a pipe's buffer on both streams: reading one after the other would deadlock.
    constexpr std::size_t kSize = 4 << 20;
    ProcessOptions options;
    // Turns a deadlock into a failed check instead of a test run that hangs.
    options.deadline = std::chrono::seconds(60);
    options.decoding = OutputDecoding::Raw;
    const auto output = run_child({"flood", std::to_string(kSize)}, options);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.exit_code, 0u);
    EXPECT_EQ(output.stdout_bytes.size(), kSize);
    EXPECT_EQ(output.stderr_bytes.size(), kSize);
    // The child writes only 'o' to stdout and only 'e' to stderr, so one foreign letter proves
    // that the streams were mixed.
    EXPECT_EQ(output.stdout_bytes.find('e'), std::string::npos);
    EXPECT_EQ(output.stderr_bytes.find('o'), std::string::npos);
}

TEST(Win32Process, ExitCodesComeBackWhole)
{
    // 256 would come back as 0 if codes were cut to a byte, and 0xC0000005 has the top bit set,
    // which a signed conversion would spoil. It travels as decimal 3221225477, which still fits
    // the child's 32-bit unsigned long.
    for (std::uint32_t code : {0u, 1u, 42u, 255u, 256u, 0xC0000005u}) {
        const auto output = run_child({"exit", std::to_string(code)});
        EXPECT_EQ(output.exit_code, code);
        EXPECT_FALSE(output.timed_out);
    }
}

TEST(Win32Process, DeadlineKillsTheWholeTree)
{
    ProcessOptions options;
    // Must be long enough for the child to start the grandchild and write its id, and far shorter
    // than their 60-second sleep.
    options.deadline = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    const auto output = run_child({"tree", "60000"}, options);
    // The bound lies well below 60 seconds, so a call that merely waited for the sleepers to
    // finish fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(output.timed_out);
    // Left alone, the child would return 0 after its sleep; 1 shows that it was ended from
    // outside.
    EXPECT_EQ(output.exit_code, 1u);
    // Relies on output written before the deadline being kept. strtoul stops at the newline and
    // gives 0 when there is no number.
    const auto grandchild = static_cast<DWORD>(std::strtoul(output.stdout_bytes.c_str(), nullptr, 10));
    ASSERT_NE(grandchild, 0u) << "the child wrote no process id: " << output.stdout_bytes;
    // The grandchild was in the child's job: it is gone too (or ends within moments).
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild)) {
        EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the grandchild outlived the deadline";
        CloseHandle(process);
    }
}

TEST(Win32Process, StandardInputIsEmptyAndFolderAndEnvironmentApply)
{
    // The child counts until its input ends, so "0" means that stdin was at its end from the
    // start. An input left open would keep it reading.
    EXPECT_EQ(run_child({"stdin"}).stdout_text, "0");

    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    std::string folder = text::utf16_to_utf8(std::u16string(temp, temp + n));
    // GetTempPathW ends the path with a backslash, which the child's GetCurrentDirectoryW leaves
    // out except for a drive root. The length check keeps "C:\" whole.
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    ProcessOptions options;
    options.working_directory = folder;
    const auto cwd = run_child({"cwd"}, options);
    EXPECT_EQ(text::to_lower(cwd.stdout_text), text::to_lower(folder));

    ProcessOptions with_env;
    // The non-ASCII value has to survive the way into the UTF-16 environment and back to UTF-8.
    // For a variable it can't find, the child writes nothing, which also fails the comparison.
    with_env.environment = {{"TOLVASKERN_PROBE", "v\xc3\xa4rde med mellanslag"}, {"Path", "C:\\only"}};
    EXPECT_EQ(run_child({"env", "TOLVASKERN_PROBE"}, with_env).stdout_text, "v\xc3\xa4rde med mellanslag");
    // Names are compared without case: "Path" replaced PATH rather than adding a second entry.
    EXPECT_EQ(run_child({"env", "PATH"}, with_env).stdout_text, "C:\\only");
}

TEST(Win32Process, ProgramsAreFoundOrRefused)
{
    auto missing = run_process("tolvaskern-no-such-tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), win32::kFileNotFound);
    EXPECT_EQ(error_of(resolve_program("C:\\no\\such\\tool.exe")), win32::kFileNotFound);

    // A bare name comes from System32 (with or without ".exe").
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // n excludes the terminating NUL, so the range is exactly the path. Both sides are lowered
    // because file names on Windows ignore case.
    const std::string system32 = text::to_lower(text::utf16_to_utf8(std::u16string(system, system + n)));
    for (const char* name : {"cmd", "CMD.EXE"}) {
        auto found = resolve_program(name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(text::to_lower(*found), system32 + "\\cmd.exe");
    }

    // PATH may hold folders the user can write to: a program found only there is not a tool.
    const std::string folder = child_path().substr(0, child_path().find_last_of('\\')) + "\\path-only";
    const std::string probe = folder + "\\tolvaskern_path_probe.exe";
    // The Windows calls take wchar_t, which is 16 bits wide there, hence the casts. The named
    // strings keep the buffers alive for as long as the pointers are used.
    const auto wide_folder = text::utf8_to_utf16(folder);
    const auto wide_probe = text::utf8_to_utf16(probe);
    const auto wide_child = text::utf8_to_utf16(child_path());
    // The result is ignored because the folder may remain from an interrupted run. If it is really
    // absent, the copy fails, and a leftover probe is overwritten.
    CreateDirectoryW(reinterpret_cast<const wchar_t*>(wide_folder.c_str()), nullptr);
    ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(wide_child.c_str()),
                          reinterpret_cast<const wchar_t*>(wide_probe.c_str()), FALSE));
    wchar_t old_path[32767];
    const DWORD old_length = GetEnvironmentVariableW(L"PATH", old_path, 32767);
    const std::wstring new_path = std::wstring(reinterpret_cast<const wchar_t*>(wide_folder.c_str())) + L";" +
                                  std::wstring(old_path, old_length);
    SetEnvironmentVariableW(L"PATH", new_path.c_str());
    auto on_path = resolve_program("tolvaskern_path_probe");
    // The environment belongs to the whole process, so PATH is put back before the result is
    // checked. A null value removes the variable, as it was if no old value was read.
    SetEnvironmentVariableW(L"PATH", old_length ? old_path : nullptr);
    DeleteFileW(reinterpret_cast<const wchar_t*>(wide_probe.c_str()));
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(wide_folder.c_str()));
    EXPECT_EQ(error_of(on_path), win32::kFileNotFound);

    // A batch file would be run by cmd.exe, which parses the arguments again: refused.
    const std::string batch = child_path().substr(0, child_path().find_last_of('\\')) + "\\tolvaskern_probe.cmd";
    const auto wide = text::utf8_to_utf16(batch);
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    // The file has to exist: otherwise the call could fail with kFileNotFound, which says nothing
    // about batch files.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    auto refused = run_process(batch, {"a & echo b"});
    // Deleted before the assertions, since a failed ASSERT leaves the test at once.
    DeleteFileW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), win32::kBadExeFormat);
}

TEST(Win32Process, TheProfilesToolsFolderComesFirst)
{
    // A test's fake tool wins over the system's own, by name with or without ".exe".
    const std::string child = child_path();
    const std::string tools = child.substr(0, child.find_last_of('\\')) + "\\tools-under-test";
    const auto wide_tools = text::utf8_to_utf16(tools);
    const auto wide_fake = text::utf8_to_utf16(tools + "\\cmd.exe");
    const auto wide_child = text::utf8_to_utf16(child);
    CreateDirectoryW(reinterpret_cast<const wchar_t*>(wide_tools.c_str()), nullptr);
    ASSERT_TRUE(CopyFileW(reinterpret_cast<const wchar_t*>(wide_child.c_str()),
                          reinterpret_cast<const wchar_t*>(wide_fake.c_str()), FALSE));
    const auto previous = machine();
    // Starting from a copy changes the tools folder alone and leaves the other settings as they
    // were.
    MachineProfile profile = *previous;
    profile.tools = tools;
    install_machine(profile);
    auto found = resolve_program("cmd");
    // The fake cmd.exe is a copy of the test child, so exit code 7 shows that the copy really ran,
    // beyond its path being found.
    auto ran = run_process("CMD.exe", {"exit", "7"});
    // The old profile returns before the first ASSERT on the results, so a failure there can't
    // leave later tests with the fake tools.
    install_machine(*previous);
    DeleteFileW(reinterpret_cast<const wchar_t*>(wide_fake.c_str()));
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(wide_tools.c_str()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(text::to_lower(*found), text::to_lower(tools + "\\cmd.exe"));
    ASSERT_TRUE(ran.has_value()) << "error " << ran.error();
    EXPECT_EQ(ran->exit_code, 7u);
}

TEST(Win32Process, StartedChildHandsOverItsPipesAndCanBeKilled)
{
    // The child writes 73 full rounds of 4096 bytes to each stream and a last one of 992, which
    // makes 300000.
    auto child = start_process(child_path(), {"flood", "300000"});
    ASSERT_TRUE(child.has_value()) << "error " << child.error();
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    ASSERT_TRUE(out && err);
    // Each pipe can be taken once; a second request gets nothing.
    EXPECT_FALSE(child->take_stdout().has_value());
    std::size_t err_total = 0;
    // stderr is drained on its own thread while this one drains stdout. Read in turn, the child
    // could block on the full pipe nobody is reading, and neither stream would end.
    std::thread err_reader([&] {
        char buffer[8192];
        while (auto n = err->read(buffer, sizeof buffer)) {
            if (*n == 0) break;
            err_total += *n;
        }
    });
    std::size_t out_total = 0;
    char buffer[8192];
    while (auto n = out->read(buffer, sizeof buffer)) {
        if (*n == 0) break;
        out_total += *n;
    }
    // err_total is a plain integer written by the reader, so it may be read only after the join.
    err_reader.join();
    EXPECT_EQ(out_total, 300000u);
    EXPECT_EQ(err_total, 300000u);
    // The fallback 99 keeps a failed wait from passing as exit code 0.
    EXPECT_EQ(child->wait().value_or(99), 0u);
    EXPECT_EQ(child->try_wait().value_or(std::nullopt), std::optional<std::uint32_t>(0u));

    auto started = start_process(child_path(), {"sleep", "60000"});
    ASSERT_TRUE(started.has_value()) << "error " << started.error();
    test_support::GuardedChild sleeper(std::move(*started));
    // An empty optional means still running. A failed call turns into 7 and so can't be mistaken
    // for it.
    EXPECT_EQ(sleeper->try_wait().value_or(7u), std::nullopt);
    ASSERT_TRUE(sleeper->kill().has_value());
    EXPECT_EQ(sleeper->wait().value_or(99), 1u);
    EXPECT_EQ(error_of(sleeper->kill()), win32::kAccessDenied);  // as TerminateProcess once it has ended

    auto launched = launch_detached(child_path(), {"sleep", "10"});
    EXPECT_TRUE(launched.has_value()) << "error " << launched.error();
    EXPECT_EQ(error_of(launch_detached("tolvaskern-no-such-tool", {})), win32::kFileNotFound);
}

TEST(Win32Decoding, CodePagesConvertThroughTheSystem)
{
    EXPECT_EQ(oem_code_page(), GetOEMCP());
    EXPECT_EQ(ansi_code_page(), GetACP());
    EXPECT_EQ(decode_code_page("caf\x82", 437).value_or(""), "caf\xc3\xa9");
    EXPECT_EQ(decode_code_page("caf\xe9", 1252).value_or(""), "caf\xc3\xa9");
    EXPECT_EQ(decode_code_page("\xd6\xd0\xce\xc4", 936).value_or(""), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(decode_code_page("\x8f\xe0", 866).value_or(""), "\xd0\x9f\xd1\x80");
    // The explicit length is needed because a plain literal would end at its first NUL. Code page
    // 1200 is little-endian UTF-16, so the four bytes are two characters.
    EXPECT_EQ(decode_code_page(std::string_view("a\0b\0", 4), 1200).value_or(""), "ab");
    EXPECT_FALSE(decode_code_page("abc", 12345).has_value());
    EXPECT_FALSE(decode_code_page("", 1252).has_value());
}

TEST(Win32Decoding, ConsoleOutputOfAChildIsReadInTheOemCodePage)
{
    // "Größe" as the console's OEM code page writes it: not UTF-8, so the console rule decodes it.
    const std::string oem_bytes = "Gr\x94\xe1" "e";
    // The expectation comes from this machine's own OEM code page, so the test holds whatever that
    // page is.
    const auto expected = decode_code_page(oem_bytes, oem_code_page());
    ASSERT_TRUE(expected.has_value());
    const auto output = run_child({"hex", "4772" "94" "e1" "65"});
    EXPECT_EQ(output.stdout_bytes, oem_bytes);
    EXPECT_EQ(output.stdout_text, *expected);
    // In these two pages 0x94 is ö and 0xE1 is ß; others may map them differently, so the literal
    // text is checked only here.
    if (oem_code_page() == 437 || oem_code_page() == 850) {
        EXPECT_EQ(output.stdout_text, "Gr\xc3\xb6\xc3\x9f" "e");
    }

    // UTF-16 output (as "cmd /u" writes it) is recognised before any code page.
    const auto utf16 = run_child({"hex", "48006900"});
    // The bytes 48 00 69 00 carry no byte order mark, so the text has to be recognised from its
    // content.
    EXPECT_EQ(utf16.stdout_text, "Hi");
}

}  // namespace
}  // namespace tolvaskern::platform
