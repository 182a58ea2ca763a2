/*
 * Exercises the file functions through Windows paths and checks the result from the other side,
 * through the fixture or std::filesystem on the host path. The fixture class gives each test a
 * fresh machine with a small folder on drive D, and the tests add whatever else they need. They
 * cover metadata and listing, attributes, removal, rename and copy, whole-file reads and writes,
 * and work through an opened folder handle. The same tests run on the simulated machine, on
 * Windows and under Wine, so checks that one of these cannot meet are skipped or branched. Such a
 * skip usually stands as late as possible, so that the checks above it still run.
 */
#include "platform/fs.h"
#include "platform/open_folder.h"
#include "platform/read_whole.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>


using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureMachine;
namespace stdfs = std::filesystem;

namespace {

// A machine with drive D and a few entries: a file, a folder, links to both and a dangling link.
struct FsFixture : ::testing::Test {
    FixtureMachine m;
    // Runs before each test on a new fixture object, so a test may delete or rename any of this
    // without affecting another. Nothing is ever made at D:\Data\gone, which keeps the dangling
    // link dangling.
    void SetUp() override
    {
        m.drive('D').install();
        m.write_file("D:\\Data\\file.txt", "hello");
        m.make_folder("D:\\Data\\Sub");
        m.make_link("D:\\Data\\to_file", "D:\\Data\\file.txt");
        m.make_link("D:\\Data\\to_sub", "D:\\Data\\Sub");
        m.make_link("D:\\Data\\dangling", "D:\\Data\\gone");
    }
    void make_read_only(std::string_view windows_path) { m.make_read_only(windows_path); }
};

}  // namespace

TEST_F(FsFixture, MetadataTellsKindsAndReportsLinksAsNameSurrogates)
{
    auto file = file_metadata("D:\\data\\FILE.TXT", FollowLinks::No);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->is_file());
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->attributes & file_attribute::kReadOnly, 0u);
    // The code depends on what is missing. Only the last name gone is "file not found"; a missing
    // parent, or a file standing where a parent folder should be, is "path not found".
    EXPECT_EQ(file_metadata("D:\\Data\\missing", FollowLinks::No).error(), win32::kFileNotFound);
    EXPECT_EQ(file_metadata("D:\\Nowhere\\missing", FollowLinks::No).error(), win32::kPathNotFound);
    EXPECT_EQ(file_metadata("D:\\Data\\file.txt\\x", FollowLinks::No).error(), win32::kPathNotFound);
    EXPECT_TRUE(path_exists("D:\\DATA"));

    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW); the link checks were left out");
    auto link = file_metadata("D:\\Data\\to_sub", FollowLinks::No);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_link());
    EXPECT_EQ(link->reparse_tag, kReparseTagSymlink);
    EXPECT_TRUE(is_name_surrogate(link->reparse_tag));
    // Both bits are asked for, since a link to a folder carries the directory bit beside the
    // reparse one. Code that tests only for kDirectory would take it for a real folder.
    EXPECT_EQ(link->attributes & (file_attribute::kReparsePoint | file_attribute::kDirectory),
              file_attribute::kReparsePoint | file_attribute::kDirectory);

    auto followed = file_metadata("D:\\Data\\to_file", FollowLinks::Yes);
    ASSERT_TRUE(followed);
    EXPECT_TRUE(followed->is_file());
    EXPECT_EQ(followed->size, 5u);

    // The same name gives two answers: the link itself exists, while following it ends at a target
    // that does not.
    EXPECT_TRUE(file_metadata("D:\\Data\\dangling", FollowLinks::No));
    EXPECT_EQ(file_metadata("D:\\Data\\dangling", FollowLinks::Yes).error(), win32::kFileNotFound);
    EXPECT_TRUE(is_folder("D:\\Data\\to_sub"));
    EXPECT_TRUE(is_regular_file("D:\\Data\\to_file"));
}

TEST_F(FsFixture, CreationTimeStaysWhenTheFileIsModified)
{
    auto before = file_metadata("D:\\Data\\file.txt", FollowLinks::No);
    ASSERT_TRUE(before);
    // About 400 days back, far enough that the coarse time stamps of some file systems cannot blur
    // the comparison.
    auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    ASSERT_TRUE(set_last_write_time("D:\\Data\\file.txt", old));
    auto after = file_metadata("D:\\Data\\file.txt", FollowLinks::No);
    EXPECT_LT(after->last_write_time, before->last_write_time);
    // With a birth time the creation time does not move; without one it is the write time.
    EXPECT_TRUE(after->creation_time == before->creation_time || after->creation_time == after->last_write_time);
}

TEST_F(FsFixture, ListsEntriesWithKinds)
{
    auto entries = list_folder("d:\\data");
    ASSERT_TRUE(entries);
    // Keyed by name because the order of a listing is not fixed. Comparing whole maps also catches
    // an entry that should not be there, such as "." or "..".
    std::map<std::string, EntryKind> kinds;
    for (const auto& e : *entries) kinds[e.name] = e.kind;
    std::map<std::string, EntryKind> expected{{"file.txt", EntryKind::File},
                                              {"Sub", EntryKind::Folder},
                                              {"to_file", EntryKind::Link},
                                              {"to_sub", EntryKind::Link},
                                              {"dangling", EntryKind::Link}};
    if (test_support::under_wine()) std::erase_if(expected, [](const auto& e) { return e.second == EntryKind::Link; });
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(list_folder("D:\\Data\\file.txt").error(), win32::kDirectory);
    // FindFirstFile names a missing folder a missing path.
    EXPECT_EQ(list_folder("D:\\Missing").error(),
              test_support::windows_fixture() ? win32::kPathNotFound : win32::kFileNotFound);
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW); listed without the links");
}

TEST_F(FsFixture, SocketsPipesAndDevicesAreNeverListedMeasuredOpenedOrDeleted)
{
    SKIP_ON_WINDOWS("a Windows file system has no named pipes or sockets among its files");
    m.make_fifo("D:\\Data\\pipe");
    m.make_socket("D:\\Data\\display.sock");
    m.make_link("D:\\Data\\to_pipe", "D:\\Data\\pipe");
    auto entries = list_folder("D:\\Data");
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) {
        EXPECT_NE(e.name, "pipe");
        EXPECT_NE(e.name, "display.sock");
    }
    std::vector<std::string> walked;
    // The walk is checked apart from the listing, so that the two cannot drift into different
    // ideas of what is an entry.
    ASSERT_TRUE(walk("D:\\Data", {}, [&](const WalkEntry& e) {
        walked.push_back(e.name);
        return WalkControl::Continue;
    }));
    EXPECT_EQ(std::count(walked.begin(), walked.end(), "pipe"), 0);
    EXPECT_EQ(std::count(walked.begin(), walked.end(), "display.sock"), 0);
    for (const char* path : {"D:\\Data\\pipe", "D:\\Data\\display.sock"}) {
        SCOPED_TRACE(path);
        // To the program these entries do not exist, so the operations give the code of a missing
        // file. The last check in the loop shows that the refused removal really left them on the
        // host.
        EXPECT_EQ(file_metadata(path, FollowLinks::No).error(), win32::kFileNotFound);
        EXPECT_EQ(read_file(path).error(), win32::kFileNotFound);  // never blocks on the pipe
        EXPECT_FALSE(ReadFile::open(path));
        EXPECT_EQ(remove_file(path).error(), win32::kFileNotFound);
        EXPECT_TRUE(m.exists(path));
    }
    // Following a link must not be a way around the rule: the link is an entry, but its target
    // still counts as missing.
    EXPECT_EQ(file_metadata("D:\\Data\\to_pipe", FollowLinks::Yes).error(), win32::kFileNotFound);
}

TEST_F(FsFixture, ConcurrentWritersOfANewFileNeverMixOrLoseContent)
{
    constexpr int kWriters = 16;
    std::vector<std::thread> threads;
    std::atomic<int> created{0}, refused{0};
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            // Each writer fills its 4096 bytes with a letter of its own, from 'a' for writer 0 to
            // 'p' for writer 15, so content mixed from two writers can be told apart.
            auto written = write_new_file("D:\\Data\\session.json", std::string(4096, static_cast<char>('a' + i)));
            if (written) ++created;
            else if (written.error() == win32::kFileExists) ++refused;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(refused.load(), kWriters - 1);
    auto content = read_file("D:\\Data\\session.json");
    ASSERT_TRUE(content);
    // Must stop the test on a wrong size, because the next line calls front(), which is undefined
    // on an empty string.
    ASSERT_EQ(content->size(), 4096u);
    EXPECT_EQ(std::count(content->begin(), content->end(), content->front()), 4096);
    // Looks at the host folder directly, so a temporary file left by any of the sixteen writers is
    // seen even if the program's own listing were to hide it.
    for (const auto& e : stdfs::directory_iterator(m.host("D:\\Data")))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(FsFixture, AttributesRoundTripThroughModeBitsAndXattr)
{
    using namespace file_attribute;
    // kArchive is set as well but left out of the masks below, so the test makes no claim about
    // reading it back.
    ASSERT_TRUE(set_attributes("D:\\Data\\file.txt", kReadOnly | kHidden | kSystem | kArchive));
    auto attrs = get_attributes("D:\\Data\\file.txt");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(*attrs & (kReadOnly | kHidden | kSystem), kReadOnly | kHidden | kSystem);
    // Read-only may take away the write permission but not all access: the owner must still be
    // able to read the file.
    EXPECT_FALSE(stdfs::status(m.host("D:\\Data\\file.txt")).permissions() == stdfs::perms::none);
    EXPECT_EQ(stdfs::status(m.host("D:\\Data\\file.txt")).permissions() & stdfs::perms::owner_write,
              stdfs::perms::none);

    // Setting attributes replaces the whole set. Passing kHidden alone therefore also clears
    // read-only and system, and passing 0 clears all three.
    ASSERT_TRUE(set_attributes("D:\\Data\\file.txt", kHidden));
    EXPECT_EQ(*get_attributes("D:\\Data\\file.txt") & (kReadOnly | kHidden | kSystem), kHidden);
    ASSERT_TRUE(set_attributes("D:\\Data\\file.txt", 0));
    EXPECT_EQ(*get_attributes("D:\\Data\\file.txt") & (kReadOnly | kHidden | kSystem), 0u);

    // A host file made read-only outside the program reads as READONLY.
    make_read_only("D:\\Data\\file.txt");
    EXPECT_TRUE(*get_attributes("D:\\Data\\file.txt") & kReadOnly);
    EXPECT_EQ(get_attributes("D:\\Data\\missing").error(), win32::kFileNotFound);

    // A folder keeps its read-only flag in the xattr: its children stay writable.
    SKIP_UNDER_WINE("a folder's READONLY attribute is not kept (SetFileAttributesW)");
    ASSERT_TRUE(set_attributes("D:\\Data\\Sub", kReadOnly));
    EXPECT_EQ(*get_attributes("D:\\Data\\Sub") & (kReadOnly | kDirectory), kReadOnly | kDirectory);
    // Mapping a folder's flag to its mode bits would make this write fail, since on Linux a folder
    // without write permission takes no new entries.
    EXPECT_TRUE(write_file("D:\\Data\\Sub\\child.txt", "x"));
}

TEST_F(FsFixture, ReadOnlyFileRefusesChangeUntilCleared)
{
    make_read_only("D:\\Data\\file.txt");
    EXPECT_EQ(remove_file("D:\\Data\\file.txt").error(), win32::kAccessDenied);
    EXPECT_EQ(write_file("D:\\Data\\file.txt", "x").error(), win32::kAccessDenied);
    // Refused as well, although on Linux a rename over the file would need write permission on its
    // folder only. The read below shows that none of the three attempts touched the content.
    EXPECT_EQ(replace_file("D:\\Data\\file.txt", "x").error(), win32::kAccessDenied);
    EXPECT_EQ(read_file("D:\\Data\\file.txt"), "hello");

    ASSERT_TRUE(set_attributes("D:\\Data\\file.txt", 0));
    EXPECT_TRUE(remove_file("D:\\Data\\file.txt"));
    EXPECT_FALSE(m.exists("D:\\Data\\file.txt"));

    m.write_file("D:\\Tree\\locked.txt", "x");
    make_read_only("D:\\Tree\\locked.txt");
    // Removing a tree does not clear the flag on the way down; the caller has to do that first.
    EXPECT_EQ(remove_tree("D:\\Tree").error(), win32::kAccessDenied);  // inside a tree as well
    EXPECT_TRUE(m.exists("D:\\Tree\\locked.txt"));

    SKIP_UNDER_WINE("a folder's READONLY attribute is not kept (SetFileAttributesW)");
    ASSERT_TRUE(set_attributes("D:\\Data\\Sub", file_attribute::kReadOnly));
    EXPECT_EQ(remove_folder("D:\\Data\\Sub").error(), win32::kAccessDenied);
    EXPECT_EQ(remove_tree("D:\\Data\\Sub").error(), win32::kAccessDenied);
}

TEST_F(FsFixture, FileLockedByAnotherHolderRefusesDeleteAndRename)
{
    {
        // The lock lives as long as this object. The inner block ends it, so the removal after the
        // block succeeds on the very file that was refused inside.
        auto lock = m.lock_file("D:\\Data\\file.txt");
        EXPECT_EQ(remove_file("D:\\Data\\file.txt").error(), win32::kSharingViolation);
        EXPECT_EQ(rename_path("D:\\Data\\file.txt", "D:\\Data\\moved.txt", ReplaceExisting::No).error(),
                  win32::kSharingViolation);
        // One locked file deep inside is enough to make the removal of the whole tree report the
        // sharing violation.
        EXPECT_EQ(remove_tree("D:\\Data").error(), win32::kSharingViolation);
        // Reading is shared by a flock; the Windows fixture's holder shares nothing.
        if (!test_support::windows_fixture()) {
            EXPECT_EQ(read_file("D:\\Data\\file.txt"), "hello");
        }
    }
    EXPECT_TRUE(remove_file("D:\\Data\\file.txt"));
}

TEST_F(FsFixture, ImmutableFileRefusesDeletion)
{
    if (!m.set_immutable(m.host("D:\\Data\\file.txt"), true)) GTEST_SKIP() << "no chattr +i here";
    EXPECT_EQ(remove_file("D:\\Data\\file.txt").error(), win32::kAccessDenied);
    EXPECT_EQ(write_file("D:\\Data\\file.txt", "x").error(), win32::kAccessDenied);
    // Has to be undone before the test ends: an immutable file cannot be deleted, so the fixture's
    // folder could not be cleaned up either.
    m.set_immutable(m.host("D:\\Data\\file.txt"), false);
    EXPECT_TRUE(remove_file("D:\\Data\\file.txt"));
}

TEST_F(FsFixture, RemovalsHaveWindowsCodesAndNeverFollowLinks)
{
    m.write_file("D:\\Outside\\keep.txt", "keep");
    // A link inside the tree that leads out of it. The tree removal at the end must drop the link
    // and leave keep.txt alone.
    m.make_link("D:\\Data\\Sub\\link_out", "D:\\Outside");
    m.write_file("D:\\Data\\Sub\\deep\\er\\x.bin", "x");

    // A removal function meeting the wrong kind gets a code of its own: access denied for a file
    // removal on a folder, "directory" for a folder removal on a file.
    EXPECT_EQ(remove_file("D:\\Data\\Sub").error(), win32::kAccessDenied);
    EXPECT_EQ(remove_folder("D:\\Data\\Sub").error(), win32::kDirNotEmpty);
    EXPECT_EQ(remove_folder("D:\\Data\\file.txt").error(), win32::kDirectory);
    EXPECT_EQ(remove_file("D:\\Data\\missing").error(), win32::kFileNotFound);
    EXPECT_EQ(remove_tree("D:\\Missing\\x").error(), win32::kPathNotFound);

    if (!test_support::under_wine()) {  // Wine makes no links
        EXPECT_TRUE(remove_file("D:\\Data\\to_file"));  // the link goes, its target stays
        EXPECT_TRUE(m.exists("D:\\Data\\file.txt"));
        // A link to a folder is removed as a folder, even though the folder behind it is not empty
        // by now.
        EXPECT_TRUE(remove_folder("D:\\Data\\to_sub"));
        EXPECT_TRUE(m.exists("D:\\Data\\Sub"));
    }

    ASSERT_TRUE(remove_tree("D:\\data"));
    EXPECT_FALSE(m.exists("D:\\Data"));
    EXPECT_EQ(m.read_file("D:\\Outside\\keep.txt"), "keep");
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW); the link removals were left out");
}

TEST_F(FsFixture, ProfileFaultsFailTheNamedOperation)
{
    SKIP_ON_WINDOWS("profile faults are the simulated machine's");
    m.fault("D:\\Data\\file.txt", "delete", 32)
        .fault("D:\\Data\\file.txt", "read", 5)
        .fault("D:\\Data\\Sub\\inner.txt", "delete", 5);
    // SetUp has already installed the machine without these faults, so it is installed again
    // before the calls that should meet them.
    m.install();
    m.write_file("D:\\Data\\Sub\\inner.txt", "x");
    // The fault was named with backslashes and another case, so this also shows that faults match
    // by the file meant and not by its spelling.
    EXPECT_EQ(remove_file("d:/data/FILE.txt").error(), 32u);
    EXPECT_EQ(read_file("D:\\Data\\file.txt").error(), 5u);
    EXPECT_TRUE(file_metadata("D:\\Data\\file.txt", FollowLinks::No));  // other operations unaffected
    EXPECT_EQ(remove_tree("D:\\Data\\Sub").error(), 5u);  // reached inside a tree as well
}

TEST_F(FsFixture, RenameAndCopyRespectExistingTargets)
{
    m.write_file("D:\\Data\\other.txt", "other");
    // The same situation has two codes: a rename onto an existing name reports "already exists", a
    // copy reports "file exists". Callers that compare codes have to know which call they made.
    EXPECT_EQ(rename_path("D:\\Data\\file.txt", "D:\\Data\\other.txt", ReplaceExisting::No).error(),
              win32::kAlreadyExists);
    EXPECT_EQ(copy_file("D:\\Data\\file.txt", "D:\\Data\\other.txt", ReplaceExisting::No).error(),
              win32::kFileExists);
    // ReplaceExisting::Yes covers files only; a folder at the target is never replaced by a file.
    EXPECT_EQ(rename_path("D:\\Data\\file.txt", "D:\\Data\\Sub", ReplaceExisting::Yes).error(), win32::kAccessDenied);

    ASSERT_TRUE(set_attributes("D:\\Data\\file.txt", file_attribute::kHidden));
    ASSERT_TRUE(copy_file("D:\\Data\\file.txt", "D:\\Data\\copy.txt", ReplaceExisting::No));
    EXPECT_EQ(m.read_file("D:\\Data\\copy.txt"), "hello");
    EXPECT_TRUE(*get_attributes("D:\\Data\\copy.txt") & file_attribute::kHidden);
    // A copy carries over the write time as well as the attributes, so the two times must be
    // equal, not merely close.
    EXPECT_EQ(file_metadata("D:\\Data\\copy.txt", FollowLinks::No)->last_write_time,
              file_metadata("D:\\Data\\file.txt", FollowLinks::No)->last_write_time);

    ASSERT_TRUE(rename_path("D:\\Data\\file.txt", "D:\\Data\\other.txt", ReplaceExisting::Yes));
    EXPECT_EQ(m.read_file("D:\\Data\\other.txt"), "hello");
    // Looked up without regard to case, the target name is the source itself. That must not count
    // as an existing target, or a change of case would be impossible with ReplaceExisting::No.
    ASSERT_TRUE(rename_path("D:\\Data\\other.txt", "D:\\Data\\OTHER.txt", ReplaceExisting::No));  // case only
    EXPECT_TRUE(m.exists("D:\\Data\\OTHER.txt"));
    EXPECT_EQ(rename_path("D:\\Data\\missing", "D:\\Data\\x", ReplaceExisting::No).error(), win32::kFileNotFound);
}

TEST_F(FsFixture, WholeFileReadsWritesAndAtomicReplace)
{
    ASSERT_TRUE(write_file("D:\\Data\\new.txt", "one"));
    ASSERT_TRUE(append_file("D:\\Data\\new.txt", "+two"));
    EXPECT_EQ(read_file("D:\\Data\\new.txt"), "one+two");
    ASSERT_TRUE(set_attributes("D:\\Data\\new.txt", file_attribute::kHidden));
    ASSERT_TRUE(replace_file("D:\\Data\\new.txt", "three"));
    EXPECT_EQ(read_file("D:\\Data\\new.txt"), "three");
    // The replacing content arrives in the same name but must not bring fresh attributes: the
    // hidden flag set before the replacement is still there after it.
    EXPECT_TRUE(*get_attributes("D:\\Data\\new.txt") & file_attribute::kHidden);
    // There is nothing to replace here, and the file is simply made. Callers need no separate path
    // for the first write.
    ASSERT_TRUE(replace_file("D:\\Data\\fresh.txt", "made"));
    EXPECT_EQ(read_file("D:\\Data\\fresh.txt"), "made");
    for (const auto& e : stdfs::directory_iterator(m.host("D:\\Data")))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    EXPECT_EQ(write_file("D:\\Nowhere\\x.txt", "x").error(), win32::kPathNotFound);
    EXPECT_EQ(read_file("D:\\Data\\Sub").error(), win32::kAccessDenied);

    auto reader = ReadFile::open("D:\\Data\\new.txt");
    ASSERT_TRUE(reader);
    char buffer[8] = {};
    // Eight bytes are asked for at offset 2 of the five in "three", so three come back. Reading up
    // to the end is a short count, not an error.
    EXPECT_EQ(reader->read_at(2, buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string_view(buffer, 3), "ree");
}

// A whole-file read takes no more than its reader's bound: a larger file (gigabytes of a sparse
// one, costing no disk) is refused at once with 223, on the path road and on an opened file's,
// and a file that grew past the bound after it was opened is refused where the read reaches it.
TEST_F(FsFixture, WholeFileReadsStopAtTheirBound)
{
    m.write_file("D:\\Data\\eight.bin", "12345678");
    m.write_file("D:\\Data\\huge.bin", "");
    stdfs::resize_file(m.host("D:\\Data\\huge.bin"), 3ull << 30);
    // The bound is inclusive: eight bytes pass a bound of 8 and fail a bound of 7. A refused read
    // gives an error and no partial content.
    EXPECT_EQ(read_file("D:\\Data\\eight.bin", 8), "12345678");
    EXPECT_EQ(read_file("D:\\Data\\eight.bin", 7).error(), win32::kFileTooLarge);
    // No bound is passed, so this shows that the default one lies below 3 GiB.
    EXPECT_EQ(read_file("D:\\Data\\huge.bin").error(), win32::kFileTooLarge);
    auto data = OpenFolder::open("D:\\Data");
    ASSERT_TRUE(data);
    auto huge = data->read_child("huge.bin");
    ASSERT_TRUE(huge);
    // Uses a handle obtained through the folder, so the size has to be judged on the opened file
    // and not by a path.
    EXPECT_EQ(read_whole(*huge, 1 << 20).error(), win32::kFileTooLarge);

    auto growing = ReadFile::open("D:\\Data\\eight.bin");
    ASSERT_TRUE(growing);
    // The handle was opened while the file had eight bytes. The ninth arrives afterwards, so a
    // size remembered from the opening would let the first read below pass.
    ASSERT_TRUE(append_file("D:\\Data\\eight.bin", "9"));
    EXPECT_EQ(read_whole(*growing, 8).error(), win32::kFileTooLarge);
    // The refused read before this does not spoil the handle: with room for nine bytes, the same
    // one returns all of them from the start.
    EXPECT_EQ(read_whole(*growing, 9), "123456789");
    EXPECT_NE(describe_read_failure(win32::kFileTooLarge, 8).find("8 字节"), std::string::npos);
}

// Windows never makes a volume: on a drive whose root folder is gone (the stick out, its letter
// still listed) nothing is created, the root least of all, and the answer is "not ready".
TEST_F(FsFixture, NothingIsCreatedOnADriveWhoseRootIsGone)
{
    SKIP_ON_WINDOWS("a drive of the simulated machine whose host folder is removed");
    // Taken before the folder is removed, so the last check looks at the place the drive used to
    // have.
    const std::string root = m.host("D:\\");
    stdfs::remove_all(root);
    EXPECT_EQ(create_folders("D:\\TData").error(), win32::kNotReady);
    EXPECT_EQ(create_folders("D:\\TData\\logs", FolderAccess::OwnerOnly).error(), win32::kNotReady);
    EXPECT_EQ(create_folder("D:\\TData").error(), win32::kNotReady);
    EXPECT_EQ(create_folder("D:\\").error(), win32::kNotReady);
    // The checks above cover the error codes; this one shows that none of the four calls brought
    // the root back on its way to failing.
    EXPECT_FALSE(stdfs::exists(root));
}

TEST_F(FsFixture, CreatesFoldersAndFindsFinalSpelling)
{
    EXPECT_EQ(create_folder("D:\\Data").error(), win32::kAlreadyExists);
    EXPECT_EQ(create_folder("D:\\A\\B").error(), win32::kPathNotFound);
    // The existing Data is matched whatever its case, so the new folders go inside it and no
    // second "data" appears beside it.
    ASSERT_TRUE(create_folders("D:\\data\\New\\Deeper"));
    EXPECT_TRUE(m.exists("D:\\Data\\New\\Deeper"));
    // For create_folders a folder that is already there is success, unlike for create_folder
    // above. A file at the name is still an error.
    EXPECT_TRUE(create_folders("D:\\Data\\New"));
    EXPECT_EQ(create_folders("D:\\Data\\file.txt").error(), win32::kAlreadyExists);

    // The answer uses the names as stored, not as typed, and the two checks below show that a link
    // is replaced by its target or fails with it.
    EXPECT_EQ(final_path("d:\\DATA\\sub"), "D:\\Data\\Sub");
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    EXPECT_EQ(final_path("D:\\Data\\TO_FILE"), "D:\\Data\\file.txt");
    EXPECT_EQ(final_path("D:\\Data\\dangling").error(), win32::kFileNotFound);
}

// Holding the way to an entry: the hold leads to the folder opened by handle and to the entry
// judged there, or is refused; the path it gives is the verbatim one of the names as stored.
TEST_F(FsFixture, HeldPathLeadsOnlyToTheFolderAndEntryOpened)
{
    m.write_file("D:\\Data\\Box\\old.", "dot");
    m.write_file("D:\\Data\\Box\\old", "plain");
    auto box = OpenFolder::open_without_links("D:\\data\\BOX").value();
    const auto dotted = box.entry("old.");
    const auto plain = box.entry("old").value();
    if (dotted) {  // a file system that keeps names ending in a dot
        auto held = box.hold_path("old.", dotted->file_id);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->verbatim_path(), "\\\\?\\D:\\Data\\Box\\old.");
    }
    EXPECT_EQ(box.hold_path("old", plain.file_id)->verbatim_path(), "\\\\?\\D:\\Data\\Box\\old");
    // An id of 0 asks for no particular entry, so whatever bears the name is accepted. The missing
    // name below shows that an entry must still be there.
    EXPECT_TRUE(box.hold_path("old", 0));
    EXPECT_EQ(box.hold_path("missing", 0).error(), win32::kFileNotFound);
    if (dotted) {
        // The name exists but belongs to a different entry than the one judged, which counts as
        // not found. This protects a caller whose entry was swapped between the look and the act.
        EXPECT_EQ(box.hold_path("old", dotted->file_id).error(), win32::kFileNotFound);  // another entry
    }

    // The folder moves away and another takes its name: its path no longer leads to it.
    ASSERT_TRUE(rename_path("D:\\Data\\Box", "D:\\Data\\Moved", ReplaceExisting::No));
    m.write_file("D:\\Data\\Box\\old", "newcomer");
    // Even with id 0, and with an "old" present at the path, the hold is refused: the path now
    // leads to another folder than the one opened.
    EXPECT_EQ(box.hold_path("old", 0).error(), win32::kPathNotFound);
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW); the link on the way was left out");
    // A link on the way is never passed, even one leading back to the folder itself.
    ASSERT_TRUE(remove_tree("D:\\Data\\Box"));
    m.make_link("D:\\Data\\Box", "D:\\Data\\Moved");
    EXPECT_EQ(box.hold_path("old", 0).error(), win32::kStoppedOnSymlink);
}

// What the program makes in its own folders is new: made through the folder's handle, never
// over an entry or through a link at the name, and moved into place within that folder.
TEST_F(FsFixture, OpenFolderMakesFilesNewAndRenamesWithinItself)
{
    m.write_file("D:\\Elsewhere\\mine.txt", "mine");
    auto folder = OpenFolder::open("D:\\Data").value();
    ASSERT_TRUE(folder.write_new_child("made.txt", "new"));
    EXPECT_EQ(read_file("D:\\Data\\made.txt"), "new");
    EXPECT_EQ(folder.write_new_child("made.txt", "again").error(), win32::kFileExists);
    // Any kind of entry takes the name; a folder is refused with the same code as a file.
    EXPECT_EQ(folder.write_new_child("Sub", "x").error(), win32::kFileExists);
    EXPECT_EQ(read_file("D:\\Data\\made.txt"), "new");
    // A content written piece by piece is made new the same way.
    auto streamed = folder.create_new_child("streamed.txt", 4);
    ASSERT_TRUE(streamed);
    ASSERT_TRUE(streamed->write("piece "));
    ASSERT_TRUE(streamed->write("by piece"));
    // Closed before the file is read back, and checked, because a write error may only show when
    // the file is closed.
    ASSERT_TRUE(streamed->close());
    EXPECT_EQ(read_file("D:\\Data\\streamed.txt"), "piece by piece");
    EXPECT_EQ(folder.create_new_child("made.txt").error(), win32::kFileExists);
    EXPECT_EQ(read_file("D:\\Data\\made.txt"), "new");

    ASSERT_TRUE(folder.write_new_child("next.txt", "next"));
    EXPECT_EQ(folder.rename_child("next.txt", "made.txt", ReplaceExisting::No).error(), win32::kAlreadyExists);
    ASSERT_TRUE(folder.rename_child("next.txt", "made.txt", ReplaceExisting::Yes));
    EXPECT_EQ(read_file("D:\\Data\\made.txt"), "next");
    EXPECT_FALSE(path_exists("D:\\Data\\next.txt"));
    ASSERT_TRUE(folder.write_new_child("onto_sub", "x"));
    // Replacing stops at folders here too, as it does for rename_path.
    EXPECT_EQ(folder.rename_child("onto_sub", "Sub", ReplaceExisting::Yes).error(), win32::kAccessDenied);

    // The folder moves away and another takes its name: the open one is still where both go.
    ASSERT_TRUE(rename_path("D:\\Data", "D:\\Moved", ReplaceExisting::No));
    m.make_folder("D:\\Data");
    ASSERT_TRUE(folder.write_new_child("late.txt", "late"));
    EXPECT_EQ(read_file("D:\\Moved\\late.txt"), "late");
    // Wine renames by the name the folder had when it was opened, and finds nothing there now.
    if (!test_support::under_wine()) {
        ASSERT_TRUE(folder.rename_child("late.txt", "later.txt", ReplaceExisting::No));
        EXPECT_EQ(read_file("D:\\Moved\\later.txt"), "late");
    }
    EXPECT_FALSE(path_exists("D:\\Data\\later.txt"));
    EXPECT_FALSE(path_exists("D:\\Data\\late.txt"));

    // A file with a second name is someone else's too: nothing is appended to it.
    stdfs::create_hard_link(m.host("D:\\Elsewhere\\mine.txt"), m.host("D:\\Moved\\day.jsonl"));
    EXPECT_EQ(folder.append_child("day.jsonl").error(), win32::kAccessDenied);
    EXPECT_EQ(m.read_file("D:\\Elsewhere\\mine.txt"), "mine");

    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW)");
    // A link at the name, leading somewhere or nowhere, is a name taken; renamed over, the link
    // itself goes and what it leads to keeps its content.
    m.make_link("D:\\Moved\\planted", "D:\\Elsewhere\\mine.txt");
    EXPECT_EQ(folder.write_new_child("planted", "theirs").error(), win32::kFileExists);
    EXPECT_EQ(folder.write_new_child("dangling", "theirs").error(), win32::kFileExists);
    EXPECT_EQ(folder.create_new_child("planted").error(), win32::kFileExists);
    EXPECT_EQ(folder.create_new_child("dangling").error(), win32::kFileExists);
    ASSERT_TRUE(folder.write_new_child("fresh", "fresh"));
    ASSERT_TRUE(folder.rename_child("fresh", "planted", ReplaceExisting::Yes));
    // Asked without following links: the entry is a plain file now, so the link was replaced
    // rather than written through. The last check shows its old target unchanged.
    EXPECT_EQ(file_metadata("D:\\Moved\\planted", FollowLinks::No).value().kind, EntryKind::File);
    EXPECT_EQ(read_file("D:\\Moved\\planted"), "fresh");
    EXPECT_EQ(m.read_file("D:\\Elsewhere\\mine.txt"), "mine");
}

// On Linux what the program makes for its own data is its user's alone, whatever the umask.
TEST_F(FsFixture, OwnFilesAndFoldersAreForTheirOwnerAlone)
{
    SKIP_ON_WINDOWS("modes are the simulated machine's; Windows files inherit their folder's access list");
    auto folder = OpenFolder::open("D:\\Data").value();
    ASSERT_TRUE(folder.write_new_child("made.txt", "x"));
    ASSERT_TRUE(folder.create_new_child("streamed.txt"));
    auto child = folder.create_child_folder("Own");
    ASSERT_TRUE(child);
    // The file does not exist yet, so appending also creates it; its mode is checked with the
    // others below.
    ASSERT_TRUE(child->append_child("day.jsonl"));
    ASSERT_TRUE(create_folders("D:\\Mine\\Deeper", FolderAccess::OwnerOnly));
    // The mask leaves the nine permission bits and the set-id and sticky bits, and drops anything
    // else, so the comparisons below are exact: read and write for the owner on files, all three
    // rights on folders.
    auto mode = [&](std::string_view path) { return stdfs::status(m.host(path)).permissions() & stdfs::perms::all; };
    using stdfs::perms;
    EXPECT_EQ(mode("D:\\Data\\made.txt"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode("D:\\Data\\streamed.txt"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode("D:\\Data\\Own\\day.jsonl"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode("D:\\Data\\Own"), perms::owner_all);
    // Both levels are checked, because the access asked for has to reach each folder made on the
    // way and not just the last.
    EXPECT_EQ(mode("D:\\Mine"), perms::owner_all);
    EXPECT_EQ(mode("D:\\Mine\\Deeper"), perms::owner_all);
}

TEST_F(FsFixture, DiskSpaceUsesTheDrivesClusterSize)
{
    auto space = disk_space("D:\\Data");
    ASSERT_TRUE(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_GT(space->cluster_size, 0u);
    if (test_support::windows_fixture()) return;  // a drive's cluster size is the simulation's to set
    // Describes D anew and installs the machine again; the value then comes from the profile and
    // no longer from the host, so it can be checked exactly.
    m.drive('D', test_support::FixtureDrive{}.cluster_size(65536)).install();
    EXPECT_EQ(disk_space("D:\\")->cluster_size, 65536u);
}
