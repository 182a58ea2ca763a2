/*
 * Checks the recycle bin, shell change notices, indirect strings, elevated relaunch and the
 * open-for-user calls against a simulated machine. A test describes drives, faults or canned
 * answers on a FixtureMachine and calls install() before the platform functions run, since these
 * take no machine argument and find the installed one by themselves. Results are then judged from
 * outside: the bin's files are read back through host paths and decoded here, and the open log is
 * parsed line by line. Later changes to a profile are followed by another install().
 */
#include "platform/shell.h"

#include "platform/process.h"

#include "support/fixture_machine.h"
#include "support/json.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using tolvaskern::test_support::FixtureMachine;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSid = "S-1-5-21-1000-2000-3000-1001";

// The decoded fields of one "$I" file: the path the item had before the move, its size in bytes,
// and the deletion time in whole Unix seconds.
struct InfoFile {
    std::string original_path;
    std::uint64_t size = 0;
    std::int64_t deleted_time = 0;
};

// Builds a little-endian number by starting at its highest byte and shifting down to the lowest:
// bytes 02 01 with width 2 give 1, then 1 * 256 + 2 = 258. Nothing is bounds-checked, so the
// caller must know that offset + width lies within the bytes. The cast keeps bytes above 0x7F from
// being sign-extended into the result.
std::uint64_t le(const std::string& bytes, std::size_t offset, int width)
{
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
    return value;
}

//! Reads a "$I" file the way the recycle-bin scan does (version 2 only; the path ends at the first
//! NUL or after its recorded length).
std::optional<InfoFile> read_info_file(const std::string& host_path)
{
    std::ifstream in(host_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The fixed header is 28 bytes: version at 0, size at 8, time at 16, path length at 24. The
    // length test has to come first, because le() would otherwise read past the end of a short or
    // missing file.
    if (bytes.size() < 28 || le(bytes, 0, 8) != 2) return std::nullopt;
    // The length counts UTF-16 units, not bytes, hence the doubling below. Held in 64 bits, 2 *
    // units cannot overflow even for the largest 4-byte count.
    const std::uint64_t units = le(bytes, 24, 4);
    if (units == 0 || bytes.size() < 28 + 2 * units) return std::nullopt;
    InfoFile info;
    std::uint64_t length = 0;
    while (length < units && le(bytes, 28 + 2 * length, 2) != 0) ++length;
    info.original_path = decode_utf16(std::string_view(bytes).substr(28, 2 * length), ByteOrder::LittleEndian);
    info.size = le(bytes, 8, 8);
    const std::uint64_t ticks = le(bytes, 16, 8);
    // The stored time counts 100-nanosecond ticks from 1601, and 11644473600 seconds lie between
    // 1601 and 1970. A tick count of epoch + 10000000 therefore becomes Unix second 1, while times
    // before 1970 become 0 instead of wrapping below zero.
    const std::uint64_t epoch = 11644473600ull * 10000000ull;
    info.deleted_time = ticks >= epoch ? static_cast<std::int64_t>(ticks / 10000000 - 11644473600ull) : 0;
    return info;
}

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Parses one JSON value per line. A file that cannot be opened gives an empty vector, so callers
// must check the count before indexing.
std::vector<json> read_lines(const std::string& path)
{
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

}  // namespace

TEST(RecycleBin, MovedFileIsFoundThroughItsInfoFile)
{
    SKIP_ON_WINDOWS("the shell files items under the real user's SID, not the fixture's; the Win32 bin has its "
                    "own tests (win32/shell_test)");
    FixtureMachine m;
    m.drive('D').install();
    m.write_file("D:\\Some\\Report.final.txt", "twelve bytes");
    // The clock is read on both sides of the move, so the recorded time can be checked as a range.
    // Both ends are cut to whole seconds like the decoded time, which keeps the comparison valid
    // when all three fall in the same second.
    const auto before = unix_now();
    auto item = move_to_recycle_bin("d:\\some\\report.final.TXT");  // found as NTFS would find it
    ASSERT_TRUE(item.has_value()) << item.error();
    const auto after = unix_now();

    const std::string folder = std::string("D:\\$Recycle.Bin\\") + std::string(kSid);
    EXPECT_EQ(recycle_bin_folder('d'), folder);
    const std::regex names(std::regex_replace(folder, std::regex(R"([\\$.])"), R"(\$&)") +
                           R"(\\\$([IR])([A-Z0-9]{6}\.txt))");
    std::smatch info_match, content_match;
    ASSERT_TRUE(std::regex_match(item->info_path, info_match, names)) << item->info_path;
    ASSERT_TRUE(std::regex_match(item->content_path, content_match, names)) << item->content_path;
    EXPECT_EQ(info_match[1], "I");
    EXPECT_EQ(content_match[1], "R");
    EXPECT_EQ(info_match[2], content_match[2]);

    const auto info = read_info_file(m.host(item->info_path));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->original_path, "D:\\Some\\Report.final.txt");  // the names as stored
    EXPECT_EQ(info->size, 12u);
    EXPECT_GE(info->deleted_time, before);
    EXPECT_LE(info->deleted_time, after);
    EXPECT_EQ(m.read_file(item->content_path), "twelve bytes");
    EXPECT_FALSE(m.exists("D:\\Some\\Report.final.txt"));

    // Names outside ASCII, including one beyond the BMP, survive the UTF-16 round trip.
    m.write_file("D:\\报告\\\xF0\x9F\x98\x80", "");
    // The emoji needs a surrogate pair, two UTF-16 units for one character, so a length counted in
    // characters would cut the path short. The file is also empty, which must not stop the move.
    auto wide = move_to_recycle_bin("D:\\报告\\\xF0\x9F\x98\x80");
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(read_info_file(m.host(wide->info_path))->original_path, "D:\\报告\\\xF0\x9F\x98\x80");
}

TEST(RecycleBin, FolderRecordsTheSizeOfItsFilesWithoutFollowingLinks)
{
    SKIP_ON_WINDOWS("the shell files items under the real user's SID, not the fixture's; the Win32 bin has its "
                    "own tests (win32/shell_test)");
    FixtureMachine m;
    m.drive('D').install();
    m.write_file("D:\\Outside\\big.bin", std::string(1000, 'x'));
    m.write_file("D:\\Project\\a.txt", "12345");
    m.write_file("D:\\Project\\sub\\b.txt", "123");
    fs::create_directory_symlink(m.host("D:\\Outside"), m.host("D:\\Project\\link"));

    auto item = move_to_recycle_bin("D:\\Project");
    ASSERT_TRUE(item.has_value()) << item.error();
    // 5 bytes of a.txt plus 3 of sub\b.txt. Following the link would add the 1000 bytes outside
    // and give 1008.
    EXPECT_EQ(item->size, 8u);
    EXPECT_EQ(read_info_file(m.host(item->info_path))->size, 8u);
    EXPECT_TRUE(fs::is_directory(m.host(item->content_path)));
    // A folder's item gets no extension. The search starts at the last backslash because
    // "$Recycle.Bin" earlier in the path has a dot of its own.
    EXPECT_EQ(item->content_path.substr(item->content_path.rfind('\\')).find('.'), std::string::npos);

    // Emptying removes the link, never what it points at.
    ASSERT_TRUE(empty_recycle_bin('D').has_value());
    EXPECT_TRUE(fs::is_empty(m.host(recycle_bin_folder('D'))));
    EXPECT_EQ(m.read_file("D:\\Outside\\big.bin"), std::string(1000, 'x'));
}

TEST(RecycleBin, EmptyingTouchesOnlyTheUsersBinOnThatDrive)
{
    SKIP_ON_WINDOWS("the shell files items under the real user's SID, not the fixture's; the Win32 bin has its "
                    "own tests (win32/shell_test)");
    FixtureMachine m;
    m.drive('D').drive('E').install();
    m.write_file("D:\\a.txt", "a");
    m.write_file("E:\\b.txt", "b");
    // Another user's SID folder on the same drive, which emptying drive D must leave untouched.
    m.write_file("D:\\$Recycle.Bin\\S-1-5-21-9-9-9-500\\$IABCDEF.txt", "someone else's");
    ASSERT_TRUE(move_to_recycle_bin("D:\\a.txt").has_value());
    auto on_e = move_to_recycle_bin("E:\\b.txt");
    ASSERT_TRUE(on_e.has_value());

    ASSERT_TRUE(empty_recycle_bin('D').has_value());
    EXPECT_TRUE(fs::is_empty(m.host(recycle_bin_folder('D'))));
    EXPECT_TRUE(m.exists("D:\\$Recycle.Bin\\S-1-5-21-9-9-9-500\\$IABCDEF.txt"));
    EXPECT_TRUE(m.exists(on_e->content_path));

    ASSERT_TRUE(empty_all_recycle_bins().has_value());
    EXPECT_FALSE(m.exists(on_e->content_path));
    EXPECT_TRUE(empty_recycle_bin('C').has_value());  // no bin yet: already empty

    // A bin folder spelled as older systems spell it is the same folder.
    m.make_folder(std::string("E:\\$RECYCLE.BIN\\") + std::string(kSid));
    fs::remove_all(m.host("E:\\$Recycle.Bin"));
    m.write_file("E:\\c.txt", "c");
    auto upper = move_to_recycle_bin("E:\\c.txt");
    ASSERT_TRUE(upper.has_value());
    EXPECT_TRUE(fs::exists(m.host(std::string("E:\\$RECYCLE.BIN\\") + std::string(kSid))));
    EXPECT_FALSE(fs::exists(m.host("E:\\$Recycle.Bin")));
    // Q is no drive of this machine and is an error, unlike C above, which exists and merely has
    // no bin.
    EXPECT_FALSE(empty_recycle_bin('Q').has_value());
}

TEST(RecycleBin, ShellEmptyAnswersLikeTheShell)
{
    SKIP_ON_WINDOWS("the shell files items under the real user's SID, not the fixture's; the Win32 bin has its "
                    "own tests (win32/shell_test)");
    FixtureMachine m;
    m.drive('D').install();
    constexpr auto flags = kSherbNoConfirmation | kSherbNoProgressUi | kSherbNoSound;
    // The shell-style call reports an empty bin as an invalid argument, whereas empty_recycle_bin
    // counts it as success. Callers cannot swap one for the other without handling this
    // difference.
    EXPECT_EQ(shell_empty_recycle_bin("D:\\", flags), kEInvalidArg);  // nothing in it yet
    m.write_file("D:\\a.txt", "a");
    auto item = move_to_recycle_bin("D:\\a.txt");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(shell_empty_recycle_bin("d:\\", flags), kSOk);
    EXPECT_FALSE(m.exists(item->content_path));
    EXPECT_EQ(shell_empty_recycle_bin("D:\\", flags), kEInvalidArg);
    // Win32 errors come back wrapped as an HRESULT, 0x80070000 plus the code: 3 (path not found)
    // gives 0x80070003, and the fault with code 5 below gives 0x80070005.
    EXPECT_EQ(shell_empty_recycle_bin("Q:\\", flags), 0x80070003u);

    m.fault("D:\\", "empty", 5).install();
    m.write_file("D:\\b.txt", "b");
    ASSERT_TRUE(move_to_recycle_bin("D:\\b.txt").has_value());
    EXPECT_EQ(shell_empty_recycle_bin("D:\\", flags), 0x80070005u);
}

TEST(RecycleBin, RefusalsAndErrors)
{
    FixtureMachine m;
    m.drive('D').fault("D:\\faulty.txt", "recycle", 5).install();
    m.write_file("D:\\faulty.txt", "x");
    m.write_file("D:\\locked.txt", "x");
    // The codes tell the refusals apart: 2 for a missing file, 87 for a drive root, 3 for an
    // unknown drive or a relative path.
    EXPECT_EQ(move_to_recycle_bin("D:\\missing.txt").error(), 2u);
    EXPECT_EQ(move_to_recycle_bin("D:\\").error(), 87u);
    EXPECT_EQ(move_to_recycle_bin("Q:\\x").error(), 3u);
    EXPECT_EQ(move_to_recycle_bin("relative\\x").error(), 3u);
    // Profile faults and the bin's own files on the drive are the simulation's.
    if (!test_support::windows_fixture()) {
        EXPECT_EQ(move_to_recycle_bin("D:\\faulty.txt").error(), 5u);
        EXPECT_TRUE(m.exists("D:\\faulty.txt"));
        auto item = move_to_recycle_bin("D:\\locked.txt");
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(move_to_recycle_bin(item->content_path).error(), 5u);  // the bin cannot hold itself
    }
    EXPECT_EQ(move_to_recycle_bin("D:\\$Recycle.Bin").error(), 5u);

    m.write_file("D:\\in-use.txt", "x");
    {
        // The lock lasts until the end of this block. The same file is moved successfully
        // afterwards, which shows that the lock was the sole cause of error 32 (sharing
        // violation).
        auto lock = m.lock_file("D:\\in-use.txt");
        EXPECT_EQ(move_to_recycle_bin("D:\\in-use.txt").error(), 32u);
    }
    // Under Wine the bin is the trash of whichever home Wine was started with.
    if (!test_support::under_wine()) {
        EXPECT_TRUE(move_to_recycle_bin("D:\\in-use.txt").has_value());
    }
}

TEST(ShellChangeNotification, IsCountedAndLoggedAtDebugLevel)
{
    // The filter must let debug messages of this module through before the notice is sent, or the
    // capture would have nothing to find. It is reset at the end because it outlives the test.
    log::set_filter("tolvaskern_lib::platform::shell=debug");
    log::Capture capture;
    const auto before = shell_change_notification_count();
    notify_shell_change(kShcneAssocChanged, kShcnfIdList);
    EXPECT_EQ(shell_change_notification_count(), before + 1);
    EXPECT_TRUE(capture.contains("0x8000000"));
    log::set_filter("");
}

TEST(IndirectStrings, ComeFromTheProfile)
{
    FixtureMachine m;
    m.indirect_string("@shell32.dll,-21769", "桌面").install();
    EXPECT_EQ(load_indirect_string("@shell32.dll,-21769").value(), "桌面");
    // The lookup ignores the case of the reference; an index the profile does not list is error 2.
    EXPECT_EQ(load_indirect_string("@SHELL32.DLL,-21769").value(), "桌面");
    EXPECT_EQ(load_indirect_string("@shell32.dll,-1").error(), 2u);
}

TEST(Relaunch, ProfileAnswersForTests)
{
    FixtureMachine m;
    m.set("relaunch_result", 5).install();
    EXPECT_EQ(relaunch_elevated("/bin/true", "/"), 5);
    // Setting the value again and reinstalling replaces the earlier answer, and both numbers come
    // back unchanged.
    m.set("relaunch_result", 42).install();
    EXPECT_EQ(relaunch_elevated("/bin/true", "/"), 42);
}

TEST(Relaunch, WithoutADesktopNoPromptCanBeShown)
{
    SKIP_ON_WINDOWS("a desktop is the process's window station there, not DISPLAY");
    FixtureMachine m;
    m.install();
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
        // variable that was not set is not saved, so it stays unset afterwards.
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    // These checks are EXPECT and not ASSERT on purpose: an early return would leave the
    // environment without its display variables for later tests.
    EXPECT_FALSE(desktop_present());
    EXPECT_EQ(relaunch_elevated("/bin/true", "/"), 2);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(OpenForUser, WritesTheOpenLogWhenTheProfileNamesOne)
{
    FixtureMachine m;
    const std::string log_path = m.root() + "/open.log";
    m.set("open_log", log_path).install();
    ASSERT_TRUE(open_folder("C:\\Users").has_value());
    ASSERT_TRUE(select_in_folder("C:\\Users\\tester\\a.txt").has_value());
    ASSERT_TRUE(open_with_default("https://example.com/a b").has_value());
    const auto lines = read_lines(log_path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (json{{"action", "open_folder"}, {"target", "C:\\Users"}}));
    EXPECT_EQ(lines[1], (json{{"action", "select"}, {"target", "C:\\Users\\tester\\a.txt"}}));
    EXPECT_EQ(lines[2], (json{{"action", "open"}, {"target", "https://example.com/a b"}}));
}
