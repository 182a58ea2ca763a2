// The Win32 file facilities against the real system (run under Wine in CI): the codes the
// subsystems rely on, links kept as links, walks, and concurrent writers.
#include "platform/drive_map.h"
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/reboot_delete.h"
#include "platform/volume.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <source_location>
#include <stdexcept>
#include <thread>

using namespace tolvaskern;
using namespace tolvaskern::platform;

namespace {

// Copies UTF-16 units one by one into wchar_t. Both are 16 bits wide on Windows, so surrogate
// pairs pass through unchanged.
std::wstring wide(std::string_view utf8)
{
    auto utf16 = text::utf8_to_utf16(utf8);
    return std::wstring(utf16.begin(), utf16.end());
}

// The value, or a failure naming the code where the call was made.
template <typename T>
T must(std::expected<T, Win32Error> result, std::source_location where = std::source_location::current())
{
    if (!result) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "failed with " << result.error();
        // There is no value to return, so the exception ends the test at this point; GoogleTest
        // catches it and reports it beside the failure added above.
        throw std::runtime_error("call failed");
    }
    return std::move(*result);
}

// Wine's ntdll exports this function and the one in Windows does not, so finding it tells the two
// apart. The tests use the answer to relax or skip checks that Wine cannot meet.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A fresh folder under %TEMP%, removed with everything in it afterwards.
class Win32Fs : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // The process id separates test programs running at the same time, and the counter
        // separates the tests within one process. Process 4321 would use tolvaskern-fs-4321-0,
        // then tolvaskern-fs-4321-1.
        static std::atomic<int> counter{0};
        std::u16string utf16(reinterpret_cast<const char16_t*>(temp));
        root_ = join_path(text::utf16_to_utf8(utf16), "tolvaskern-fs-" + std::to_string(GetCurrentProcessId()) + "-" +
                                                          std::to_string(counter++));
        ASSERT_TRUE(create_folders(root_));
    }
    void TearDown() override
    {
        // Read-only entries would stop the removal: clear them first.
        walk(root_, {}, [](const WalkEntry& e) {
            // Setting NORMAL replaces the whole attribute set, so read-only and hidden disappear
            // in one call.
            if (e.kind != EntryKind::Link) SetFileAttributesW(wide(e.path).c_str(), FILE_ATTRIBUTE_NORMAL);
            return WalkControl::Continue;
        });
        EXPECT_TRUE(remove_tree(root_));
    }
    std::string at(std::string_view relative) const { return join_path(root_, relative); }
    // Writes a file below the root, creating its parent folders first. A failed ASSERT returns
    // from this helper only, not from the test that called it, so the test goes on after the
    // failure is recorded.
    void put(std::string_view relative, std::string_view bytes)
    {
        auto path = at(relative);
        ASSERT_TRUE(create_folders(*path_parent(path)));
        ASSERT_TRUE(write_file(path, bytes));
    }
    // A symbolic link, or a reason why none can be made here.
    std::optional<std::string> make_link(std::string_view link, const std::string& target, bool folder)
    {
        // The flag lets an account without the symbolic link privilege create links where the
        // system permits it. Folder links need their own flag because Windows fixes the kind of a
        // link when it is made.
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        if (!CreateSymbolicLinkW(wide(at(link)).c_str(), wide(target).c_str(), flags))
            return "CreateSymbolicLinkW failed with " + std::to_string(GetLastError()) +
                   (under_wine() ? " (Wine)" : " (unprivileged creation not allowed)");
        // A reported success is not enough: the attributes are read back and must carry the
        // reparse point bit. Otherwise the link tests would run against something that is no link.
        // Callers turn the returned text into a skip.
        const DWORD attributes = GetFileAttributesW(wide(at(link)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::string(under_wine() ? "Wine: " : "") + "CreateSymbolicLinkW reported success but made no link";
        return std::nullopt;
    }

    std::string root_;
};

// A handle that shares nothing, as another program holding a file open exclusively.
struct Held {
    HANDLE handle;
    // Share mode 0 makes other opens for reading, writing or deleting fail with error 32 until the
    // handle is closed. If the open fails, the handle is INVALID_HANDLE_VALUE, which the test has
    // to check.
    explicit Held(const std::string& path)
        : handle(CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Held() { CloseHandle(handle); }
};

}  // namespace

TEST_F(Win32Fs, ErrorCodesAreTheOnesTheCallersCheck)
{
    put("file.txt", "x");
    put("full\\inner.txt", "y");
    put("other.txt", "z");
    ASSERT_TRUE(create_folder(at("empty")));

    // One refused call: its label for messages, the result it gave, and the code it should have
    // given.
    struct Case {
        const char* what;
        std::expected<void, Win32Error> result;
        Win32Error code;
    };
    // Drops the value and keeps the error, so that calls returning a file, a listing or text fit
    // into the same table as those returning nothing.
    auto void_of = [](auto&& r) -> std::expected<void, Win32Error> {
        if (r) return {};
        return std::unexpected(r.error());
    };
    // The calls run here, in the order written, while the table is being built; the loop below
    // merely compares. Similar refusals have different codes: an existing name is 183 for
    // create_folder and rename but 80 for copies and new files, and a missing file is 2 where a
    // missing folder on the way is 3.
    const std::vector<Case> cases = {
        {"create_folder on an existing name", create_folder(at("empty")), 183},
        {"create_folder below a missing folder", create_folder(at("missing\\x")), 3},
        {"rename onto an existing name", rename_path(at("file.txt"), at("other.txt"), ReplaceExisting::No), 183},
        {"copy onto an existing name", copy_file(at("file.txt"), at("other.txt"), ReplaceExisting::No), 80},
        {"NewFile over an existing name", void_of(NewFile::create(at("file.txt"))), 80},
        {"NewFile in a missing folder", void_of(NewFile::create(at("missing\\new.txt"))), 3},
        {"remove_folder of a non-empty folder", remove_folder(at("full")), 145},
        {"remove_folder of a file", remove_folder(at("file.txt")), 267},
        {"list_folder of a file", void_of(list_folder(at("file.txt"))), 267},
        {"remove_file of a folder", remove_file(at("empty")), 5},
        {"read_file of a missing file", void_of(read_file(at("nope.txt"))), 2},
        {"read_file in a missing folder", void_of(read_file(at("missing\\nope.txt"))), 3},
        {"metadata of a missing file", void_of(file_metadata(at("nope.txt"), FollowLinks::No)), 2},
        {"write_new_file over an existing name", write_new_file(at("file.txt"), "new"), 80},
    };
    for (const auto& c : cases) {
        // This must be an ASSERT, because asking a successful result for its error is undefined.
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error(), c.code) << c.what;
    }
    // Nothing was changed by the refusals.
    EXPECT_EQ(read_file(at("other.txt")).value(), "z");
    EXPECT_EQ(read_file(at("file.txt")).value(), "x");
    EXPECT_TRUE(rename_path(at("file.txt"), at("other.txt"), ReplaceExisting::Yes));
    EXPECT_EQ(read_file(at("other.txt")).value(), "x");
}

TEST_F(Win32Fs, ReadOnlyAndHeldFilesRefuseChange)
{
    put("ro.txt", "keep");
    ASSERT_TRUE(set_attributes(at("ro.txt"), file_attribute::kReadOnly | file_attribute::kHidden));
    // The mask keeps the read-only, hidden and system bits (1, 2 and 4), so an archive bit added
    // by the file system does not disturb the comparison.
    EXPECT_EQ(get_attributes(at("ro.txt")).value() & 0x7u, file_attribute::kReadOnly | file_attribute::kHidden);
    EXPECT_EQ(remove_file(at("ro.txt")).error(), 5u);
    EXPECT_EQ(write_file(at("ro.txt"), "x").error(), 5u);
    EXPECT_EQ(replace_file(at("ro.txt"), "x").error(), 5u);
    EXPECT_EQ(read_file(at("ro.txt")).value(), "keep");
    // The call sets the complete attribute set: giving hidden alone is what clears read-only.
    ASSERT_TRUE(set_attributes(at("ro.txt"), file_attribute::kHidden));
    // A hidden file can still be rewritten in place (CREATE_ALWAYS alone would refuse it).
    EXPECT_TRUE(write_file(at("ro.txt"), "changed"));
    EXPECT_TRUE(replace_file(at("ro.txt"), "replaced"));
    EXPECT_EQ(read_file(at("ro.txt")).value(), "replaced");
    // replace_file has to carry the old file's attributes over to the new content, or the file
    // would become visible.
    EXPECT_TRUE(get_attributes(at("ro.txt")).value() & file_attribute::kHidden);
    EXPECT_TRUE(remove_file(at("ro.txt")));

    put("held.txt", "busy");
    {
        Held held(at("held.txt"));
        ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
        // Deleting and renaming both need delete access, which a holder that shares nothing
        // refuses. Once the block ends and the handle is closed, the same removal works.
        EXPECT_EQ(remove_file(at("held.txt")).error(), 32u);
        EXPECT_EQ(rename_path(at("held.txt"), at("moved.txt"), ReplaceExisting::No).error(), 32u);
        // Attribute reads do not need the file's data: metadata is still there.
        EXPECT_EQ(file_metadata(at("held.txt"), FollowLinks::No).value().size, 4u);
    }
    EXPECT_TRUE(remove_file(at("held.txt")));
}

TEST_F(Win32Fs, MetadataTimesAndFolders)
{
    put("a\\b\\c.bin", std::string(3000, 'q'));
    auto m = file_metadata(at("a\\b\\c.bin"), FollowLinks::No).value();
    EXPECT_TRUE(m.is_file());
    EXPECT_EQ(m.size, 3000u);
    EXPECT_NE(m.file_id, 0u);
    EXPECT_EQ(m.reparse_tag, 0u);
    auto folder = file_metadata(at("a"), FollowLinks::Yes).value();
    EXPECT_TRUE(folder.is_folder());
    EXPECT_EQ(folder.size, 0u);
    EXPECT_TRUE(folder.attributes & file_attribute::kDirectory);

    // A whole hour can be stored exactly in the file time's 100-nanosecond steps, so the value
    // read back must be equal and not just close.
    const auto when = std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5};
    ASSERT_TRUE(set_last_write_time(at("a\\b\\c.bin"), when));
    EXPECT_EQ(file_metadata(at("a\\b\\c.bin"), FollowLinks::No).value().last_write_time, when);

    EXPECT_TRUE(path_exists(at("a\\b")));
    EXPECT_TRUE(is_folder(at("a\\b")));
    EXPECT_TRUE(is_regular_file(at("a\\b\\c.bin")));
    EXPECT_FALSE(path_exists(at("a\\zzz")));
    // Forward slashes and dots are resolved before the long form is built.
    EXPECT_EQ(read_file(at("a/./b/../b/c.bin")).value().size(), 3000u);

    // create_folders succeeds on an existing folder and refuses a file's name.
    EXPECT_TRUE(create_folders(at("a\\b")));
    EXPECT_EQ(create_folders(at("a\\b\\c.bin")).error(), 183u);

    auto space = disk_space(at("a")).value();
    EXPECT_GT(space.total_bytes, 0u);
    EXPECT_LE(space.free_bytes, space.total_bytes);
    EXPECT_GT(space.cluster_size, 0u);
}

TEST_F(Win32Fs, LongPathsWork)
{
    // Every round adds 41 characters, a separator and 40 letters: 1 + 7 * 41 = 288 is still below
    // 300, so the loop ends at 329. That exceeds the classic 260-character limit even without the
    // root, while each name stays well below the limit for a single component.
    std::string deep = "d";
    while (deep.size() < 300) deep += "\\" + std::string(40, 'n');
    put(deep + "\\leaf.txt", "far");
    EXPECT_EQ(read_file(at(deep + "\\leaf.txt")).value(), "far");
    EXPECT_GT(at(deep).size(), 260u);
    EXPECT_TRUE(remove_tree(at("d")));
    EXPECT_FALSE(path_exists(at("d")));
}

TEST_F(Win32Fs, ListingsAndTheStreamingClasses)
{
    put("dir\\one.txt", "1");
    put("dir\\two.txt", "22");
    put("dir\\sub\\three.txt", "333");
    auto sized = list_folder_sized(at("dir")).value();
    // Collected in a map by name, because the order of the listing is not part of what is checked.
    // The folder "sub" counts as size 0 although it holds a file of 3 bytes.
    std::map<std::string, std::pair<EntryKind, std::uint64_t>> seen;
    for (auto& e : sized) seen[e.name] = {e.kind, e.size};
    EXPECT_EQ(seen, (std::map<std::string, std::pair<EntryKind, std::uint64_t>>{
                        {"one.txt", {EntryKind::File, 1}}, {"sub", {EntryKind::Folder, 0}}, {"two.txt", {EntryKind::File, 2}}}));
    EXPECT_EQ(list_folder(at("dir")).value().size(), 3u);

    // The writes are 2, 6 and 2 bytes long, below and above the 4 given here, and must still come
    // out joined and in order.
    auto writer = WriteFile::create(at("w.txt"), 4).value();
    ASSERT_TRUE(writer.write("ab"));
    ASSERT_TRUE(writer.write("cdefgh"));
    ASSERT_TRUE(writer.write("ij"));
    ASSERT_TRUE(writer.sync());
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(read_file(at("w.txt")).value(), "abcdefghij");

    auto reader = ReadFile::open(at("w.txt")).value();
    EXPECT_EQ(reader.size(), 10u);
    char buffer[8] = {};
    EXPECT_EQ(reader.read(buffer, 3).value(), 3u);
    EXPECT_EQ(reader.read_at(6, buffer + 3, 8).value(), 4u);
    EXPECT_EQ(std::string(buffer, 7), "abcghij");
    // The positional read left the sequential position where it was.
    EXPECT_EQ(reader.read(buffer, 2).value(), 2u);
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(ReadFile::open(at("dir")).error(), 5u);

    {
        auto append = AppendFile::open(at("log.txt")).value();
        // An empty file has no last byte, which is a successful answer of nullopt and not an
        // error. The open also created the file, as it did not exist before.
        EXPECT_EQ(append.last_byte().value(), std::nullopt);
        ASSERT_TRUE(append.write("line\n"));
        EXPECT_EQ(append.last_byte().value(), std::optional<char>('\n'));
        ASSERT_TRUE(append_file(at("log.txt"), "more"));  // shared for writing meanwhile
        // The last byte is looked up in the file on each call, so it includes what another writer
        // has added since. The "!" below likewise lands after "more" instead of overwriting it.
        EXPECT_EQ(append.last_byte().value(), std::optional<char>('e'));
        ASSERT_TRUE(append.write("!"));
    }
    EXPECT_EQ(read_file(at("log.txt")).value(), "line\nmore!");

    {
        auto fresh = NewFile::create(at("new.bin")).value();
        ASSERT_TRUE(fresh.write("abc"));
        ASSERT_TRUE(fresh.flush());
    }
    EXPECT_EQ(read_file(at("new.bin")).value(), "abc");
    ASSERT_TRUE(copy_file(at("new.bin"), at("copy.bin"), ReplaceExisting::No));
    EXPECT_EQ(read_file(at("copy.bin")).value(), "abc");
}

TEST_F(Win32Fs, ConcurrentWritersOfANewFileNeverMixOrLoseContent)
{
    constexpr int kWriters = 8;
    std::vector<std::string> contents;
    // Each writer has a letter of its own, so content mixed from two of them could not equal any
    // one of these strings.
    for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));
    std::array<std::expected<void, Win32Error>, kWriters> results;
    {
        // The threads join when this block ends, so the results are complete before they are read.
        // Each thread writes its own array element, which is why no lock is needed.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kWriters; ++i)
            threads.emplace_back([&, i] { results[i] = write_new_file(at("race.bin"), contents[i]); });
    }
    // Index of the one writer that succeeded, -1 until it is found. The others must fail with 80
    // (file exists), and the file must hold the winner's whole content.
    int won = -1;
    for (int i = 0; i < kWriters; ++i) {
        if (results[i]) {
            EXPECT_EQ(won, -1) << "two writers both succeeded";
            won = i;
        } else {
            EXPECT_EQ(results[i].error(), 80u);
        }
    }
    ASSERT_NE(won, -1);
    EXPECT_EQ(read_file(at("race.bin")).value(), contents[won]);
    // No staging file is left behind.
    EXPECT_EQ(list_folder(root_).value().size(), 1u);
}

TEST_F(Win32Fs, OwnerOnlyFileHasAProtectedDaclOfOneEntry)
{
    // The file exists beforehand with ordinary rights, so the call has to restrict an existing
    // name and not just a newly created one.
    put("secret.bin", "old");
    ASSERT_TRUE(write_owner_only_file(at("secret.bin"), "s3cret"));
    EXPECT_EQ(read_file(at("secret.bin")).value(), "s3cret");
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The returned list points into the descriptor. Only the descriptor is freed, and the list
    // must not be read after that.
    ASSERT_EQ(GetNamedSecurityInfoW(wide(at("secret.bin")).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    ASSERT_NE(dacl, nullptr);
    if (under_wine() && dacl->AceCount != 1) {
        LocalFree(descriptor);
        GTEST_SKIP() << "Wine: the file's access list is not kept (it answers one made from the Unix mode)";
    }
    EXPECT_EQ(dacl->AceCount, 1u);
    // The protected bit stops entries from being inherited from the parent folder; without it the
    // single entry could be joined by the folder's own.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    LocalFree(descriptor);
}

TEST_F(Win32Fs, LinksAreLinksAndRemovalsNeverFollowThem)
{
    put("target\\inside.txt", "precious");
    put("file.txt", "f");
    if (auto why = make_link("dirlink", at("target"), true)) GTEST_SKIP() << *why;
    if (auto why = make_link("filelink", at("file.txt"), false)) GTEST_SKIP() << *why;

    auto link = must(file_metadata(at("dirlink"), FollowLinks::No));
    EXPECT_TRUE(link.is_link());
    EXPECT_EQ(link.reparse_tag, kReparseTagSymlink);
    EXPECT_TRUE(link.attributes & file_attribute::kReparsePoint);
    EXPECT_TRUE(must(file_metadata(at("dirlink"), FollowLinks::Yes)).is_folder());
    EXPECT_TRUE(must(file_metadata(at("filelink"), FollowLinks::No)).is_link());
    // Following the link gives the size of the target's content, the single byte "f".
    EXPECT_EQ(must(file_metadata(at("filelink"), FollowLinks::Yes)).size, 1u);

    auto listed = must(list_folder(root_));
    // A name that is not listed gives Other, so the comparison below fails cleanly instead of
    // dereferencing the end iterator.
    auto kind_of = [&](std::string_view name) {
        auto it = std::ranges::find(listed, name, &FolderEntry::name);
        return it == listed.end() ? EntryKind::Other : it->kind;
    };
    EXPECT_EQ(kind_of("dirlink"), EntryKind::Link);
    EXPECT_EQ(kind_of("filelink"), EntryKind::Link);

    EXPECT_EQ(must(final_path(at("dirlink\\inside.txt"))), must(final_path(at("target\\inside.txt"))));
    auto stored = read_link_target(at("dirlink"));
    if (stored) EXPECT_EQ(must(final_path(*stored)), must(final_path(at("target"))));
    else if (under_wine()) EXPECT_EQ(stored.error(), 50u);  // Wine lacks the control call on some versions
    else ADD_FAILURE() << "read_link_target failed with " << stored.error();
    // 4390 is the system's code for a file that is not a reparse point.
    EXPECT_EQ(read_link_target(at("file.txt")).error(), 4390u);

    // Walks list the link and never enter it unless asked.
    std::vector<std::string> plain;
    ASSERT_TRUE(walk(root_, {}, [&](const WalkEntry& e) {
        plain.push_back(e.name);
        return WalkControl::Continue;
    }));
    EXPECT_EQ(std::ranges::count(plain, "inside.txt"), 1);
    WalkOptions follow;
    follow.follow = FollowLinks::Yes;
    std::vector<std::string> followed;
    ASSERT_TRUE(walk(root_, follow, [&](const WalkEntry& e) {
        followed.push_back(e.name);
        return WalkControl::Continue;
    }));
    // The file is met twice, once in "target" and once more through "dirlink"; the plain walk
    // above met it once.
    EXPECT_EQ(std::ranges::count(followed, "inside.txt"), 2);

    // Removing a tree holding the link leaves the target's content alone.
    ASSERT_TRUE(create_folder(at("doomed")));
    if (auto why = make_link("doomed\\inner", at("target"), true)) GTEST_SKIP() << *why;
    ASSERT_TRUE(remove_tree(at("doomed")));
    EXPECT_EQ(must(read_file(at("target\\inside.txt"))), "precious");
    // remove_file takes the folder link as well, though it refuses a real folder with error 5.
    // What goes is the link itself, as the reads below confirm.
    ASSERT_TRUE(remove_file(at("dirlink")));
    ASSERT_TRUE(remove_file(at("filelink")));
    EXPECT_EQ(must(read_file(at("target\\inside.txt"))), "precious");
    EXPECT_EQ(must(read_file(at("file.txt"))), "f");
}

TEST_F(Win32Fs, WalksVisitParentsFirstAndHonourTheirControls)
{
    put("t\\a.txt", "a");
    put("t\\B\\b.txt", "b");
    put("t\\B\\C\\c.txt", "c");
    put("t\\D\\d.txt", "d");
    const std::string t = at("t");
    // Renders an entry as its depth and its path below t: the root becomes "0 " with nothing after
    // the space, and t\B\C becomes "2 \B\C".
    auto rel = [&](const WalkEntry& e) { return std::to_string(e.depth) + " " + e.path.substr(t.size()); };

    WalkOptions sorted;
    sorted.sort_by_name = true;
    std::vector<std::string> order;
    ASSERT_TRUE(walk(t, sorted, [&](const WalkEntry& e) {
        order.push_back(rel(e));
        return WalkControl::Continue;
    }));
    // Names are compared with capitals before small letters, so B and D come before a.txt, and C
    // before b.txt. The contents of a folder follow directly after it, before its next sibling.
    EXPECT_EQ(order, (std::vector<std::string>{"0 ", "1 \\B", "2 \\B\\C", "3 \\B\\C\\c.txt", "2 \\B\\b.txt", "1 \\D",
                                               "2 \\D\\d.txt", "1 \\a.txt"}));

    // At depth 1 the folders are still reported but not entered, so neither B nor D shows its
    // contents.
    sorted.max_depth = 1;
    sorted.metadata = true;
    order.clear();
    ASSERT_TRUE(walk(t, sorted, [&](const WalkEntry& e) {
        EXPECT_TRUE(e.metadata.has_value());
        order.push_back(rel(e));
        return e.name == "B" ? WalkControl::SkipFolder : WalkControl::Continue;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"0 ", "1 \\B", "1 \\D", "1 \\a.txt"}));

    sorted.max_depth = SIZE_MAX;
    order.clear();
    ASSERT_TRUE(walk(t, sorted, [&](const WalkEntry& e) {
        order.push_back(rel(e));
        return e.name == "C" ? WalkControl::Stop : WalkControl::Continue;
    }));
    // Stop ends the walk right after C was reported, so c.txt is not seen. Stopping early still
    // counts as success for the caller.
    EXPECT_EQ(order.back(), "2 \\B\\C");

    EXPECT_EQ(walk(at("missing"), {}, [](const WalkEntry&) { return WalkControl::Continue; }).error(), 2u);
}

TEST_F(Win32Fs, ParallelWalkSeesEverythingOnceFolderFirstAndAppliesTheFilter)
{
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 5; ++j) put("p\\f" + std::to_string(i) + "\\s" + std::to_string(j) + "\\x.txt", "x");
    put("p\\skip\\hidden\\y.txt", "y");
    put("p\\drop\\z.txt", "z");
    const std::string p = at("p");
    // The visitor must run on the calling thread however the folders are listed, which is what
    // allows it to use "seen" without a lock.
    const DWORD visitor = GetCurrentThreadId();
    std::set<std::string> seen;
    std::atomic<bool> wrong_thread{false};
    WalkOptions options;
    options.metadata = true;
    auto result = walk_parallel(
        p, options, [](std::vector<WalkEntry>& listing) { std::erase_if(listing, [](auto& e) { return e.name == "drop"; }); },
        [&](const WalkEntry& e) {
            if (GetCurrentThreadId() != visitor) wrong_thread = true;
            // The parent must have been reported earlier. The root is exempt because its own
            // parent lies outside the walk.
            if (e.depth > 0) {
                EXPECT_TRUE(seen.contains(*path_parent(e.path))) << e.path;
            }
            // insert reports false for a path already present, so this also catches an entry
            // delivered twice.
            EXPECT_TRUE(seen.insert(e.path).second) << e.path;
            return e.name == "skip" ? WalkControl::SkipFolder : WalkControl::Continue;
        });
    ASSERT_TRUE(result);
    EXPECT_FALSE(wrong_thread);
    // 1 root, 20 folders f* with 1 + 5 * 2 = 11 entries each, and "skip": 1 + 220 + 1 = 222.
    // "skip" itself is counted because SkipFolder holds back its contents alone, while "drop" was
    // filtered out before the visitor could see it.
    EXPECT_EQ(seen.size(), 1u + 20 * (1 + 5 * 2) + 1);  // root, f*, s*, x.txt, skip
    EXPECT_FALSE(seen.contains(join_path(p, "drop")));
    EXPECT_FALSE(seen.contains(join_path(p, "skip\\hidden")));

    int visited = 0;
    ASSERT_TRUE(walk_parallel(p, {}, {}, [&](const WalkEntry&) {
        // Exactly 5 visits are expected, so nothing already listed may reach the visitor after
        // Stop.
        return ++visited == 5 ? WalkControl::Stop : WalkControl::Continue;
    }));
    EXPECT_EQ(visited, 5);
    // A filter that drops the root yields nothing.
    visited = 0;
    ASSERT_TRUE(walk_parallel(p, {}, [](std::vector<WalkEntry>& l) { l.clear(); }, [&](const WalkEntry&) {
        ++visited;
        return WalkControl::Continue;
    }));
    EXPECT_EQ(visited, 0);
}

TEST_F(Win32Fs, PathPatternsExpandInNameOrder)
{
    put("u\\alice\\AppData\\x", "1");
    put("u\\bob\\AppData\\x", "1");
    put("u\\carol\\Other\\x", "1");
    put("u\\file.txt", "1");
    // carol has no AppData and file.txt is not a folder, so both are left out without an error.
    // Each match is a result of its own and has to be unwrapped.
    auto matches = expand_path_pattern(at("u\\*\\AppData")).value();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].value(), at("u\\alice\\AppData"));
    EXPECT_EQ(matches[1].value(), at("u\\bob\\AppData"));
    EXPECT_FALSE(expand_path_pattern("relative\\*").has_value());
}

TEST_F(Win32Fs, OpenFolderDeletesWhatItJudgedAndOnlyThat)
{
    put("box\\a.txt", "aaa");
    put("box\\Case.txt", "c");
    put("box\\ro.txt", "r");
    put("box\\held.txt", "h");
    put("box\\sub\\x", "x");
    ASSERT_TRUE(set_attributes(at("box\\ro.txt"), file_attribute::kReadOnly));
    EXPECT_EQ(OpenFolder::open(at("box\\a.txt")).error(), 267u);
    EXPECT_EQ(OpenFolder::open(at("nothing")).error(), 2u);

    // The intended order is to open the folder, look at an entry, then pass that same state to
    // remove_entry, which compares it with what is there now.
    auto folder = OpenFolder::open(at("box")).value();
    EXPECT_EQ(folder.final_path(), final_path(at("box")).value());
    auto a = folder.entry("a.txt").value();
    EXPECT_EQ(a.kind, EntryKind::File);
    EXPECT_EQ(a.size, 3u);
    // Windows itself would find Case.txt under this name, but entry() insists on the stored
    // spelling. Separators and wildcards are refused with 123, so a name cannot reach outside the
    // folder or match several entries.
    EXPECT_EQ(folder.entry("case.txt").error(), 2u);  // only the stored spelling
    EXPECT_EQ(folder.entry("a\\b").error(), 123u);
    EXPECT_EQ(folder.entry("a?").error(), 123u);
    EXPECT_EQ(folder.entry("missing").error(), 2u);

    ASSERT_TRUE(folder.remove_entry("a.txt", a));
    EXPECT_FALSE(path_exists(at("box\\a.txt")));

    auto ro = folder.entry("ro.txt").value();
    EXPECT_TRUE(ro.read_only);
    // A read-only file is refused with 5 and keeps its attribute, and a subfolder is refused with
    // the same code even though its state is current.
    EXPECT_EQ(folder.remove_entry("ro.txt", ro).error(), 5u);
    EXPECT_EQ(folder.remove_entry("sub", folder.entry("sub").value()).error(), 5u);

    // Taken before the file is replaced below, so that it describes a file which no longer exists.
    auto held_state = folder.entry("held.txt").value();
    {
        Held held(at("box\\held.txt"));
        EXPECT_EQ(folder.remove_entry("held.txt", held_state).error(), 32u);
    }
    // Another file put in its place since it was judged is left alone.
    ASSERT_TRUE(remove_file(at("box\\held.txt")));
    put("box\\held.txt", "newcomer");
    // The file system may give the new file the id of the deleted one. The check is made only when
    // the ids differ, as the id is what tells the two files apart.
    if (file_metadata(at("box\\held.txt"), FollowLinks::No).value().file_id != held_state.file_id) {
        EXPECT_FALSE(folder.remove_entry("held.txt", held_state));
        EXPECT_EQ(read_file(at("box\\held.txt")).value(), "newcomer");
    }
}

TEST_F(Win32Fs, OpenFolderFindsItsEntriesThroughItsHandleNotItsPath)
{
    put("box\\a.txt", "aaa");
    put("box\\b.txt", "bb");
    // Merely having the folder open does not stop it from being renamed, unlike hold_path and
    // hold_for_tool further down.
    auto folder = OpenFolder::open(at("box")).value();
    // The folder moves away and another takes its name: the open one is still the first.
    ASSERT_TRUE(rename_path(at("box"), at("moved"), ReplaceExisting::No));
    put("box\\a.txt", "newcomer");
    put("box\\only_new.txt", "n");

    auto a = folder.entry("a.txt").value();
    EXPECT_EQ(a.kind, EntryKind::File);
    // 3 bytes is the size of "aaa" in the moved folder. Looking the entry up by path would find
    // "newcomer" with 8.
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(a.file_id, file_metadata(at("moved\\a.txt"), FollowLinks::No).value().file_id);
    EXPECT_EQ(folder.entry("only_new.txt").error(), 2u);
    EXPECT_EQ(folder.entry("B.TXT").error(), 2u);  // the stored spelling only, as before
    EXPECT_EQ(folder.entry("b.txt").value().size, 2u);
    ASSERT_TRUE(folder.remove_entry("a.txt", a));
    // Wine removes a file marked for deletion by the name its folder had when opened, and only
    // when that name still holds the same file: here it removes nothing.
    if (!under_wine()) {
        EXPECT_FALSE(path_exists(at("moved\\a.txt")));
    }
    // The file of the same name at the old path must survive, since the removal was meant for the
    // folder that moved.
    EXPECT_EQ(read_file(at("box\\a.txt")).value(), "newcomer");
}

// While the way to an entry is held, no folder on it can be renamed (so none can be swapped
// for a junction); the entry itself stays free, and so does everything once it is let go.
TEST_F(Win32Fs, HeldPathKeepsEveryFolderOnTheWayInPlace)
{
    put("box\\inner\\a.txt", "a");
    auto inner = OpenFolder::open(at("box\\inner")).value();
    {
        auto held = inner.hold_path("a.txt", 0);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->verbatim_path(), "\\\\?\\" + inner.final_path() + "\\a.txt");
        EXPECT_FALSE(rename_path(at("box\\inner"), at("box\\moved"), ReplaceExisting::No));
        EXPECT_FALSE(rename_path(at("box"), at("moved"), ReplaceExisting::No));
        // Renamed there and back, so the entry is shown to be free while both folders above it are
        // blocked.
        ASSERT_TRUE(rename_path(at("box\\inner\\a.txt"), at("box\\inner\\b.txt"), ReplaceExisting::No));
        ASSERT_TRUE(rename_path(at("box\\inner\\b.txt"), at("box\\inner\\a.txt"), ReplaceExisting::No));
    }
    // "inner" is still open here, so it was the hold that blocked the rename and not the open
    // folder.
    EXPECT_TRUE(rename_path(at("box"), at("moved"), ReplaceExisting::No));
}

// A tool's folder is held with the way to it, whatever handle of it the caller keeps, and named to
// the tool by its final path.
TEST_F(Win32Fs, HeldForAToolTheFolderAndItsWayStayInPlace)
{
    put("box\\inner\\tool\\x.txt", "x");
    put("box\\inner\\file.txt", "f");
    auto inner = OpenFolder::open(at("box\\inner")).value();
    // Only a folder can be held for a tool; a file is refused with 267, the code for a name that
    // is not a directory.
    EXPECT_EQ(inner.hold_for_tool("file.txt").error(), 267u);
    {
        auto held = inner.hold_for_tool("tool");
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->path(), inner.final_path() + "\\tool");
        // Here the named folder itself is pinned along with the way to it, whereas hold_path
        // leaves its final entry free.
        EXPECT_FALSE(rename_path(at("box\\inner\\tool"), at("box\\inner\\moved"), ReplaceExisting::No));
        EXPECT_FALSE(rename_path(at("box"), at("moved"), ReplaceExisting::No));
    }
    EXPECT_TRUE(rename_path(at("box\\inner\\tool"), at("box\\inner\\moved"), ReplaceExisting::No));
}

TEST(Win32Drives, LettersInfoAndIdentityPaths)
{
    auto letters = drive_letters();
    ASSERT_NE(std::ranges::find(letters, 'C'), letters.end());
    // Lower case is accepted, and the answer carries the letter in upper case.
    auto c = find_drive('c');
    ASSERT_TRUE(c);
    EXPECT_EQ(c->letter, 'C');
    EXPECT_EQ(c->type, DriveType::Fixed);
    auto info = drive_info('C').value();
    EXPECT_EQ(info.root_path, "C:\\");
    EXPECT_FALSE(info.file_system.empty());
    EXPECT_EQ(info.capacity_error, 0u);
    EXPECT_GT(info.total_bytes, 0u);
    EXPECT_FALSE(volume_file_system('C').value().empty());
    EXPECT_FALSE(list_drives().empty());

    // Searches from Z down to D for a letter without a drive. If all of them are taken it stays 0
    // and the checks for a missing drive are left out.
    char unused = 0;
    for (char l = 'Z'; l > 'C'; --l)
        if (std::ranges::find(letters, l) == letters.end()) {
            unused = l;
            break;
        }
    if (unused) {
        EXPECT_FALSE(find_drive(unused));
        EXPECT_EQ(drive_info(unused).error(), 3u);
        EXPECT_EQ(volume_file_system(unused).error(), 3u);
    }
    // On Windows the host path and the Windows path are the same, so the conversion returns its
    // input, but it still rejects relative paths with 3 and forbidden characters with 123.
    EXPECT_EQ(to_host_path("C:\\Users\\x").value(), "C:\\Users\\x");
    EXPECT_EQ(to_host_path("relative\\x").error(), 3u);
    EXPECT_EQ(to_host_path("C:\\bad|name").error(), 123u);
    EXPECT_EQ(to_windows_path("C:\\Users").value(), "C:\\Users");
    EXPECT_FALSE(to_windows_path("Users"));
}

TEST(Win32Volume, OpensDriveVolumesAndInsistsOnWholeSectors)
{
    EXPECT_EQ(Volume::open("C:\\").error(), 123u);
    EXPECT_EQ(Volume::open("\\\\.\\CC").error(), 123u);
    auto volume = Volume::open("\\\\.\\c:");
    // Opening a raw volume usually needs elevation, so a refusal here says nothing about the code
    // and skips the test. The two malformed paths above are checked first because they need no
    // rights.
    if (!volume) GTEST_SKIP() << "\\\\.\\C: cannot be opened here (" << volume.error() << ")";
    std::vector<std::byte> buffer(1024);
    // Neither offset 100 nor a length of 100 is a multiple of the 512-byte sector, and each alone
    // is enough for error 87.
    EXPECT_EQ(volume->read_at(100, buffer).error(), 87u);
    EXPECT_EQ(volume->read_at(0, std::span(buffer).first(100)).error(), 87u);
    auto read = volume->read_at(0, buffer);
    if (!read && under_wine())
        GTEST_SKIP() << "Wine: the drive's device is not readable (" << read.error() << ")";
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 1024u);
}

TEST_F(Win32Fs, DeleteOnRebootIsRecordedForExistingPathsOnly)
{
    EXPECT_EQ(schedule_delete_on_reboot(at("missing.txt")).error(), 2u);
    put("later.txt", "x");
    auto scheduled = schedule_delete_on_reboot(at("later.txt"));
    if (!scheduled && scheduled.error() == 5u) GTEST_SKIP() << "not elevated: the Session Manager key is closed";
    ASSERT_TRUE(scheduled);
    // Windows keeps the request as a pair of strings, the first the NT form of the path.
    const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    // The value is read in two steps: the first call gives the size in bytes, the second fills a
    // buffer of that size. Hence the division by the size of wchar_t.
    DWORD size = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr,
                           nullptr, &size),
              static_cast<LONG>(ERROR_SUCCESS));
    std::wstring value(size / sizeof(wchar_t), L'\0');
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr,
                           value.data(), &size),
              static_cast<LONG>(ERROR_SUCCESS));
    std::vector<std::string> entries;
    // The strings come in pairs of source and target, each ended by a NUL, and an empty target
    // asks for deletion. Both are stepped over in one round: a source of 10 characters with an
    // empty target moves the position by 11 and then by 1. Stopping at the first empty string
    // works only at the start of a pair, since an empty target is normal.
    for (std::size_t at_ = 0; at_ < value.size() && value[at_] != L'\0';) {
        std::wstring entry(value.c_str() + at_);
        at_ += entry.size() + 1;
        std::wstring target(value.c_str() + at_);
        at_ += target.size() + 1;
        std::u16string utf16(entry.begin(), entry.end());
        entries.push_back(text::utf16_to_utf8(utf16));
    }
    auto found = std::ranges::find_if(entries, [&](const std::string& e) {
        return equals_ignore_case(e, "\\??\\" + at("later.txt"));
    });
    EXPECT_NE(found, entries.end());
}

// scripts/test-windows maps drive V: to a small image (sector i filled with byte i, the NTFS
// OEM name in sector 0) through Wine's "v::" device link.
TEST(Win32Volume, ReadsAFileBackedVolumeBySector)
{
    auto volume = Volume::open("\\\\.\\V:");
    if (!volume) GTEST_SKIP() << "no image-backed drive V: here (" << volume.error() << ")";
    // Three sectors from sector 5 on, so the bytes are 512 times 5, then 6, then 7, as 5 + i / 512
    // computes.
    std::vector<std::byte> buffer(3 * 512);
    ASSERT_EQ(volume->read_at(5 * 512, buffer).value(), buffer.size());
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(static_cast<int>(buffer[i]), static_cast<int>(5 + i / 512)) << "byte " << i;
    // Reads stop at the end of the volume: a partial last read, then nothing.
    EXPECT_EQ(volume->read_at(63 * 512, buffer).value(), 512u);
    // The image has 64 sectors, so sector 63 was the last and offset 64 * 512 is exactly the end.
    EXPECT_EQ(volume->read_at(64 * 512, buffer).value(), 0u);
    // Threads share one volume: each read names its own offset.
    std::atomic<bool> wrong{false};
    {
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                std::vector<std::byte> own(512);
                for (int round = 0; round < 50; ++round) {
                    // Gives sectors 1 to 60, which avoids sector 0 with its OEM name and stays
                    // within the image. Thread 3 in round 49 reads 1 + (39 + 49) % 60 = 29. The
                    // threads start 13 sectors apart, so a position shared between them would
                    // return another sector's byte.
                    const int sector = 1 + (t * 13 + round) % 60;
                    // A failed read counts as 0 bytes and therefore as wrong. The flag is atomic
                    // and checked once the threads have joined.
                    if (volume->read_at(static_cast<std::uint64_t>(sector) * 512, own).value_or(0) != 512 ||
                        static_cast<int>(own[100]) != sector)
                        wrong = true;
                }
            });
    }
    EXPECT_FALSE(wrong);
    // The NTFS control call fails on Wine (50); the boot sector then names the file system.
    EXPECT_EQ(volume_file_system('V').value(), "NTFS");
}
