// Stored files survive a crash: a child process writes one kind of stored file in a loop
// through the program's own code and is killed (SIGKILL; TerminateProcess on Windows) at random
// moments. Afterwards the
// file holds one whole write (the old content or the new), is never missing, the staging files
// left behind are hidden names no reader takes for data, and the registry store opens with the
// imported tree all there or all gone.
#include "../../tools/crash_writer/crash_writer.h"

#include "data_dir/data_dir.h"
#include "logger/cleanup_log.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "scanner/leftovers/leftovers_whitelist.h"
#include "support/fixture_machine.h"
#include "support/json_reader.h"
#include "data_dir/data_dir_machine.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/process.h"
#include "platform/win32/win_text.h"
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#ifndef _WIN32
#include <fcntl.h>
#endif
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

using namespace tolvaskern;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

const std::string kWriter = std::string(TOLVASKERN_BUILD_DIR) + "/test_tools/crash_writer";
constexpr int kRounds = 12;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

//! Starts the writer, waits until it has reported 0 to 2 completed writes (so that most kills
//! land past the first write however slow the machine is), lets it run a random moment more,
//! kills it with SIGKILL and reaps it. The child shares the fixture's machine.
#ifdef _WIN32
void run_and_kill(const std::string& kind, const std::string& target, std::mt19937& random, int max_ms = 30)
{
    using platform::win::wide;
    constexpr UINT kKilled = 0xDEAD;  // the exit code TerminateProcess gives it
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE report = nullptr, report_end = nullptr;
    ASSERT_TRUE(CreatePipe(&report, &report_end, &inheritable, 0));
    SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);
    std::string program = kWriter + ".exe";
    std::ranges::replace(program, '/', '\\');
    std::wstring command = wide(platform::windows_command_line(program, {kind, target}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = report_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(wide(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    const DWORD start_error = started ? 0 : GetLastError();  // before CloseHandle can change it
    CloseHandle(report_end);
    if (!started) CloseHandle(report);
    ASSERT_TRUE(started) << "cannot start " << program << ": error " << start_error;
    CloseHandle(info.hThread);
    int writes = std::uniform_int_distribution<int>(0, 2)(random);
    char c = 0;
    DWORD n = 0;
    while (writes > 0 && ReadFile(report, &c, 1, &n, nullptr) && n == 1)
        if (c == '\n') --writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_ms)(random)));
    TerminateProcess(info.hProcess, kKilled);
    CloseHandle(report);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    // Killed, not ended on its own: an early exit means the writer failed.
    ASSERT_EQ(code, kKilled) << kind << " writer exited with " << code;
}
#else
void run_and_kill(const std::string& kind, const std::string& target, std::mt19937& random, int max_ms = 30)
{
    std::vector<std::string> args{kWriter, kind, target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kWriter.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    ASSERT_EQ(spawned, 0);
    int writes = std::uniform_int_distribution<int>(0, 2)(random);
    for (char c; writes > 0 && ::read(report[0], &c, 1) == 1;)
        if (c == '\n') --writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_ms)(random)));
    ::kill(pid, SIGKILL);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Killed, not ended on its own: an early exit means the writer failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << kind << " writer exited with " << WEXITSTATUS(status);
}
#endif

//! The number k of a whole stored_content, or -1 when the bytes are none of them.
long long whole_write(const std::string& bytes, std::size_t size)
{
    unsigned long long k = 0;
    if (std::sscanf(bytes.c_str(), "stored-file %llu\n", &k) != 1) return -1;
    return bytes == crash_test::stored_content(k, size) ? static_cast<long long>(k) : -1;
}

//! Entries of a folder other than `keep`: each must be a staging file (".<name>.<pid>.<n>.tmp"),
//! which no reader lists as data.
void expect_only_staging_files_besides(const fs::path& folder, const std::function<bool(const std::string&)>& keep)
{
    static const std::regex staging(R"(\..+\.[0-9]+\.[0-9]+\.tmp)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (keep(name)) continue;
        EXPECT_TRUE(std::regex_match(name, staging)) << "left behind: " << name;
        EXPECT_FALSE(logger::is_cleanup_log_name(name)) << name;
    }
}

std::mt19937 seeded_random()
{
    const auto seed = static_cast<std::uint32_t>(std::random_device{}());
    std::cerr << "crash test seed " << seed << "\n";
    return std::mt19937(seed);
}

}  // namespace

TEST(CrashSafety, ReplacedFileIsAlwaysOneWholeWrite)
{
    FixtureMachine m;
    m.share_with_children().install();
    const std::string file = "C:\\Data\\store.bin";
    m.write_file(file, crash_test::stored_content(0, crash_test::kContentBytes));
    auto random = seeded_random();
    long long highest = 0;
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("replace", file, random);
        const auto k = whole_write(slurp(m.host(file)), crash_test::kContentBytes);
        ASSERT_GE(k, 0) << "torn or missing after round " << round;
        highest = std::max(highest, k);
    }
    EXPECT_GT(highest, 0) << "the writer never completed a write: the test proved nothing";
    expect_only_staging_files_besides(m.host("C:\\Data"), [](const std::string& name) { return name == "store.bin"; });
}

TEST(CrashSafety, EveryNewSessionFileIsWholeOrAbsent)
{
    FixtureMachine m;
    m.share_with_children().install();
    m.make_folder("C:\\Logs");
    auto random = seeded_random();
    for (int round = 0; round < kRounds; ++round) {
        m.make_folder("C:\\Logs");
        fs::remove_all(m.host("C:\\Logs"));
        m.make_folder("C:\\Logs");
        run_and_kill("sessions", "C:\\Logs", random);
        for (const auto& entry : fs::directory_iterator(m.host("C:\\Logs"))) {
            const auto name = entry.path().filename().string();
            if (!name.starts_with("session-")) continue;
            EXPECT_GE(whole_write(slurp(entry.path()), crash_test::kContentBytes / 8), 0) << name << " is torn";
        }
        expect_only_staging_files_besides(m.host("C:\\Logs"), [](const std::string& n) { return n.starts_with("session-"); });
    }
}

TEST(CrashSafety, ConfigurationAndWhitelistReadBackWhole)
{
    DataDirMachine d(RunMode::Installed);
    d.machine.share_with_children().install();
    auto random = seeded_random();

    ASSERT_TRUE(data_dir::save_data_dir_config("C:\\Data\\dir-0").has_value());
    const auto config = data_dir::config_file_path().value();
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("config", "C:\\Data", random);
        auto read = data_dir::read_data_dir_config(config);
        ASSERT_TRUE(read.has_value()) << "config.json torn or missing after round " << round << ": "
                                      << slurp(d.machine.host(config));
        EXPECT_TRUE(read->data_dir.starts_with("C:\\Data\\dir-")) << read->data_dir;
        // The last good copy is replaced the same way: a kill leaves the old copy or the new one.
        auto backup = data_dir::read_data_dir_config(data_dir::config_backup_path(config));
        ASSERT_TRUE(backup.has_value()) << "config.json.bak torn or missing after round " << round;
        EXPECT_TRUE(backup->data_dir.starts_with("C:\\Data\\dir-")) << backup->data_dir;
    }
    const auto config_host = d.machine.host(config);
    expect_only_staging_files_besides(config_host.substr(0, config_host.find_last_of("/\\")), [](const std::string& name) {
        return name == "config.json" || name == "config.json.bak";
    });

    const std::string whitelist = "C:\\Data\\leftover_whitelist.json";
    ASSERT_TRUE(scanner::save_leftover_whitelist(whitelist, {}).has_value());
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("whitelist", whitelist, random);
        auto document = json_reader::parse(slurp(d.machine.host(whitelist)));
        ASSERT_TRUE(document.has_value()) << "whitelist torn after round " << round;
        auto entries = scanner::decode_leftover_whitelist(*document);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        for (std::size_t i = 0; i < entries->size(); ++i) EXPECT_EQ((*entries)[i].path, fmt::format("C:\\Keep\\{}", i));
    }
}

TEST(CrashSafety, RegistryImportAndDeleteAreAllOrNothing)
{
    SKIP_ON_WINDOWS("a registry store of its own at a path is the simulation's; there the writer would import into "
                    "the real HKCU, past the fixture's redirection");
    FixtureMachine m;
    m.share_with_children().install();
    const std::string db = m.root() + "/crash-registry.db";
    auto random = seeded_random();
    int seen_whole = 0, seen_gone = 0;
    for (int round = 0; round < kRounds * 2; ++round) {
        run_and_kill("registry", db, random);
        auto store = platform::RegistryStore::open(db, platform::Token{"S-1-5-21-1000-2000-3000-1001", true, false});
        ASSERT_TRUE(store.has_value()) << "the store does not open after round " << round;
        auto key = (*store)->open_key(platform::Hive::CurrentUser, "Software\\Crash", platform::access::kKeyRead);
        if (!key) {
            ++seen_gone;
            continue;
        }
        ++seen_whole;
        auto values = key->enum_values();
        ASSERT_TRUE(values.has_value());
        ASSERT_EQ(values->size(), static_cast<std::size_t>(crash_test::kRegistryValues + 1)) << "half an import";
        auto subkeys = key->enum_subkeys();
        ASSERT_TRUE(subkeys.has_value());
        EXPECT_EQ(subkeys->size(), static_cast<std::size_t>(crash_test::kRegistrySubkeys)) << "half a delete or import";
        // Every value of one round: none mixed from two imports.
        const auto round_value = std::find_if(values->begin(), values->end(), [](const auto& v) { return v.name == "Round"; });
        ASSERT_NE(round_value, values->end());
        const std::uint32_t k = round_value->data[0] | (round_value->data[1] << 8) | (round_value->data[2] << 16) |
                                (std::uint32_t(round_value->data[3]) << 24);
        for (const auto& value : *values) {
            if (value.name != "Round") {
                EXPECT_EQ(value.data, platform::encode_sz(fmt::format("round {} value {}", k, value.name.substr(5))));
            }
        }
    }
    std::cerr << "registry: tree whole " << seen_whole << " times, gone " << seen_gone << " times\n";
}
