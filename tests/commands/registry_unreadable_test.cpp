// A registry that cannot be read is an error every registry-reading scan answers, never an empty
// list that looks like a clean machine: a store locked by another process, one damaged on disk,
// and a file that is no database at all.
#include "command_call.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sqlite3.h>  // to hold the store's lock as another process would
#endif

namespace tolvaskern::commands {
namespace {

using test_support::call_command;
using test_support::FixtureMachine;

constexpr const char* kScans[] = {"scan_context_menu", "scan_registry_redundancy", "scan_shell_icons",
                                  "scan_uninstall_leftovers"};

// Enough keys that the tables span many pages, so damage in the middle hits them.
std::string many_keys()
{
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < 300; ++i)
        text += fmt::format("[HKEY_CURRENT_USER\\Software\\Classes\\*\\shell\\Tool{0}\\command]\n@=\"C:\\\\Tools\\\\tool{0}.exe %1\"\n\n", i);
    return text;
}

void expect_every_scan_refuses(const std::string& state, const std::string& cause)
{
    for (const char* scan : kScans) {
        SCOPED_TRACE(fmt::format("{} with a {} registry", scan, state));
        auto answer = call_command(scan);
        EXPECT_FALSE(answer.ok) << answer.value.dump().substr(0, 300);
        ASSERT_TRUE(answer.value.is_string());
        const auto sentence = answer.value.get<std::string>();
        EXPECT_TRUE(sentence.starts_with("读取注册表失败: ")) << sentence;
        EXPECT_TRUE(sentence.ends_with(cause)) << sentence;
    }
}

#ifndef _WIN32
//! A second connection holding an exclusive lock, as another process writing would.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                    "UPDATE keys SET sddl = sddl WHERE id = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    ~HeldLock()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};
#endif

TEST(UnreadableRegistry, AStoreLockedByAnotherProcessIsAnErrorForEveryScan)
{
    SKIP_ON_WINDOWS("the simulated registry's database");
#ifndef _WIN32
    FixtureMachine setup;
    setup.install();
    ASSERT_TRUE(platform::load_machine_registry(many_keys(), platform::View::Bit64));
    FixtureMachine machine;
    machine.install();
    // A copy of a whole store (write-ahead log included) at a path the program has not opened:
    // the other process holds it first, as when the program starts beside it.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (std::filesystem::exists(setup.registry_path() + suffix))
            std::filesystem::copy_file(setup.registry_path() + suffix, machine.registry_path() + suffix);
    {
        HeldLock lock(machine.registry_path());
        expect_every_scan_refuses("locked", "(os error 32)");
    }
    // Once the other process lets go, the next scan reads it.
    auto after = call_command("scan_context_menu");
    ASSERT_TRUE(after.ok) << after.value.dump().substr(0, 300);
    EXPECT_EQ(after.value["entries"].size(), 300u);
#endif
}

TEST(UnreadableRegistry, ADamagedOrForeignFileIsAnErrorForEveryScan)
{
    SKIP_ON_WINDOWS("the simulated registry's database");
    struct Case {
        const char* state;
        std::function<void(const std::string& path)> spoil;
    };
    const Case cases[] = {
        {"damaged",
         [](const std::string& path) {
             // Pages in the middle overwritten: the header and schema are whole, the tables are not.
             const auto size = std::filesystem::file_size(path);
             ASSERT_GT(size, 16u * 4096u);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
             const std::string junk(4 * 4096, '\xA5');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"garbage",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(20000, 'x');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const std::string folder = std::filesystem::temp_directory_path() / fmt::format("tolvaskern-reg-{}-{}", c.state, ::testing::UnitTest::GetInstance()->random_seed());
        std::filesystem::create_directories(folder);
        const std::string built = folder + "/registry.db";
        {
            // Built and closed apart from the machine's cached store, so the write-ahead log is
            // folded into the file before it is spoiled.
            auto store = platform::RegistryStore::open(built, platform::Token{"S-1-5-21-1000-2000-3000-1001", true, true});
            ASSERT_TRUE(store);
            ASSERT_TRUE(platform::load_reg_text(**store, many_keys(), platform::View::Bit64));
        }
        ASSERT_FALSE(std::filesystem::exists(built + "-wal"));
        c.spoil(built);
        FixtureMachine machine;
        machine.install();
        std::filesystem::copy_file(built, machine.registry_path());
        std::filesystem::remove_all(folder);
        expect_every_scan_refuses(c.state, "(os error 1015)");
    }
}

}  // namespace
}  // namespace tolvaskern::commands
