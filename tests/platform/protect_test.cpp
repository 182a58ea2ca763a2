/*
 * Seals bytes with protect_data and expects unprotect_data to give back exactly those bytes, while
 * changed, cut or foreign data and a broken key file must come back as errors. Each test sets up a
 * FixtureMachine and calls install() before it seals anything, because the two functions take no
 * machine argument. Where the system itself keeps the key, checks on the key file are left out by
 * an early return or a skip.
 */
#include "platform/protect.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tolvaskern::platform;
using tolvaskern::test_support::FixtureMachine;

namespace {

// Wine's data protection keeps its keys under HKCU, which the fixture redirects to a scratch
// key; where sealing fails there, the test cannot go on.
#define SKIP_IF_WINE_CANNOT_SEAL()                                                                        \
    if (auto probe = protect_data("probe"); !probe)                                                       \
    SKIP_UNDER_WINE("CryptProtectData fails under the fixture's redirected HKCU (error " << probe.error() << ")")

}  // namespace

TEST(Protect, RoundTripsWithAPrivateKeyInsideTheUsersDataFolder)
{
    FixtureMachine m;
    m.install();
    SKIP_IF_WINE_CANNOT_SEAL();
    // The length is given because the embedded NUL would otherwise end the string after "sk-". The
    // text is 15 bytes long, so the 16th is the literal's own closing NUL, and the round trip has
    // to keep both.
    const std::string secret("sk-\0binary\xFF key", 16);
    auto sealed = protect_data(secret);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->find("sk-"), std::string::npos);
    EXPECT_NE(protect_data(secret).value(), *sealed);  // a fresh nonce each time
    EXPECT_EQ(unprotect_data(*sealed).value(), secret);
    EXPECT_EQ(unprotect_data(protect_data("").value()).value(), "");

    const std::string key = protect_key_path();
    if (tolvaskern::test_support::windows_fixture()) {
        EXPECT_EQ(key, "");  // the system keeps the user's key
        return;
    }
    EXPECT_TRUE(key.starts_with(m.root())) << key;  // hermetic: the fixture's LOCALAPPDATA
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST(Protect, TamperedTruncatedOrForeignDataFailsWithInvalidData)
{
    FixtureMachine m;
    m.install();
    SKIP_IF_WINE_CANNOT_SEAL();
    const auto sealed = protect_data("api key").value();
    std::vector<std::size_t> accepted;  // offsets whose change still opened
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        SCOPED_TRACE(i);
        auto tampered = sealed;
        // Flipping the lowest bit guarantees a different byte whatever the value was, and a fresh
        // copy keeps it to one change per round.
        tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
        auto opened = unprotect_data(tampered);
        if (opened) {
            accepted.push_back(i);
            continue;
        }
        EXPECT_EQ(opened.error(), 13u);
    }
    if (!tolvaskern::test_support::under_wine()) {
        // The streamed message is evaluated only when the expectation fails, so accepted[0] is not
        // read from an empty vector.
        EXPECT_TRUE(accepted.empty()) << accepted.size() << " changed bytes still opened, the first at " << accepted[0];
    }
    EXPECT_EQ(unprotect_data(sealed.substr(0, sealed.size() - 1)).error(), 13u);
    EXPECT_EQ(unprotect_data("").error(), 13u);
    if (!accepted.empty())
        SKIP_UNDER_WINE("CryptUnprotectData does not check " << accepted.size() << " of the blob's header bytes (offsets "
                                                             << accepted.front() << " to " << accepted.back()
                                                             << ", the master key's GUID among them)");

    // Another user's key: the same bytes no longer open. (A key file is the simulation's: Windows
    // keeps the key itself.)
    if (tolvaskern::test_support::windows_fixture()) return;
    m.set("protect_key", m.root() + "/other-user.key").install();
    EXPECT_EQ(unprotect_data(sealed).error(), 13u);
}

TEST(Protect, BrokenKeyFileIsRefusedNotReplaced)
{
    SKIP_ON_WINDOWS("the system keeps the data protection key; there is no key file");
    FixtureMachine m;
    const std::string key = m.root() + "/short.key";
    // The temporary stream closes at the end of the statement, so all 9 bytes are on disk before
    // the key is used.
    std::ofstream(key) << "too short";
    m.set("protect_key", key).install();
    EXPECT_FALSE(protect_data("x").has_value());
    // Still 9 bytes, not a new 32-byte key: replacing the file would make everything sealed with
    // the old key unreadable.
    EXPECT_EQ(std::filesystem::file_size(key), 9u);
}

TEST(Protect, InjectedFaults)
{
    FixtureMachine m;
    m.fault("", "protect", 5).install();
    EXPECT_EQ(protect_data("x").error(), 5u);
}

TEST(Protect, ConcurrentFirstUsersAgreeOnOneKey)
{
    FixtureMachine m;
    m.install();
    SKIP_IF_WINE_CANNOT_SEAL();
    // Sized before the threads start, so each one writes its own element and nothing reallocates
    // under them.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&sealed, i] { sealed[i] = protect_data("k" + std::to_string(i)).value_or(""); });
    for (auto& t : threads) t.join();
    // A failed seal left "" here, which does not open and becomes "?", so it cannot pass for "k0".
    for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(unprotect_data(sealed[i]).value_or("?"), "k" + std::to_string(i));
}
