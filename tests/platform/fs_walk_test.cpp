/*
 * Checks the folder walks and the wildcard path expansion against small trees built on a fixture
 * machine. Faults are set before install(), while files, folders and links are made after it. The
 * visitors turn entries into text or names, so a whole walk can be compared as one list or set.
 * Some tests compare with fixed lists; others take the plain sequential walk as the reference and
 * require the parallel or list-ahead walk to match it. Cases that need simulated faults,
 * separately stored attributes or real links are skipped or trimmed where the platform lacks them.
 */
#include "platform/fs.h"
#include "platform/win_path.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace tolvaskern;
using namespace tolvaskern::platform;
using test_support::FixtureMachine;
namespace stdfs = std::filesystem;

namespace {

// Sorting by name is switched on here because the tests compare against lists in a fixed order.
// The defaults give an unlimited walk that does not enter links and asks for no metadata.
WalkOptions options(std::size_t max_depth = SIZE_MAX, FollowLinks follow = FollowLinks::No, bool metadata = false)
{
    WalkOptions o;
    o.max_depth = max_depth;
    o.follow = follow;
    o.metadata = metadata;
    o.sort_by_name = true;
    return o;
}

// Records one line per visit: depth, path, and " !" when the entry carries an error. The walk
// itself must succeed, even when a folder inside it cannot be listed, so a missing root has to be
// tested by calling walk directly.
std::vector<std::string> walked(std::string_view root, const WalkOptions& options)
{
    std::vector<std::string> out;
    auto result = walk(root, options, [&](const WalkEntry& e) {
        out.push_back(std::to_string(e.depth) + " " + e.path + (e.error ? " !" : ""));
        return WalkControl::Continue;
    });
    EXPECT_TRUE(result);
    return out;
}

}  // namespace

TEST(Walk, VisitsParentsFirstWithinDepthAndNeverEntersLinks)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\T\\a.txt", "a");
    m.write_file("C:\\T\\B\\b.txt", "b");
    m.write_file("C:\\T\\B\\C\\c.txt", "c");
    m.make_link("C:\\T\\link", "C:\\T\\B");

    // Wine makes no links: the walks are compared without the link.
    const bool links = !test_support::under_wine();
    // Removes the link's line from the expected list when no link could be made, so the remaining
    // entries and their order are still checked.
    auto with_link = [links](std::vector<std::string> entries) {
        if (!links) std::erase_if(entries, [](const std::string& e) { return e.ends_with("\\link"); });
        return entries;
    };
    // The tree was made under C:\T but is walked as C:\t. The root is found all the same, and
    // every path below it keeps the caller's spelling of the root.
    EXPECT_EQ(walked("C:\\t", options()), with_link({"0 C:\\t", "1 C:\\t\\B", "2 C:\\t\\B\\C", "3 C:\\t\\B\\C\\c.txt",
                                                   "2 C:\\t\\B\\b.txt", "1 C:\\t\\a.txt", "1 C:\\t\\link"}));
    // The root counts as depth 0, so a limit of 1 still visits folder B but none of its contents.
    EXPECT_EQ(walked("C:\\T", options(1)), with_link({"0 C:\\T", "1 C:\\T\\B", "1 C:\\T\\a.txt", "1 C:\\T\\link"}));
    // A missing root fails the walk as a whole, instead of being passed to the visitor as an entry
    // with an error.
    EXPECT_EQ(walk("C:\\Missing", options(), [](const WalkEntry&) { return WalkControl::Continue; }).error(),
              win32::kFileNotFound);

    // Following links reaches the linked folder's entries under the link's name.
    SKIP_UNDER_WINE("no symbolic links (CreateSymbolicLinkW); walked without the link");
    // The link is at depth 1 and its target's files at depth 2, so 2 is the smallest limit that
    // lets b.txt appear under the link.
    auto followed = walked("C:\\T", options(2, FollowLinks::Yes));
    EXPECT_NE(std::ranges::find(followed, "2 C:\\T\\link\\b.txt"), followed.end());
}

TEST(Walk, ReportsUnlistableFoldersAndHonoursSkipAndStop)
{
    SKIP_ON_WINDOWS("profile faults are the simulated machine's");
    FixtureMachine m;
    // Listing this folder fails with error 5, so hidden.txt, written below it, must not appear in
    // any walk.
    m.fault("C:\\T\\Bad", "list", 5).install();
    m.write_file("C:\\T\\Bad\\hidden.txt", "x");
    m.write_file("C:\\T\\Good\\g.txt", "g");
    m.write_file("C:\\T\\Skip\\s.txt", "s");

    // An unlistable folder is visited twice: first as an ordinary entry, then again at the same
    // depth with the error, in the place where its contents would come. The walk then goes on with
    // its siblings.
    EXPECT_EQ(walked("C:\\T", options()), (std::vector<std::string>{"0 C:\\T", "1 C:\\T\\Bad", "1 C:\\T\\Bad !",
                                                             "1 C:\\T\\Good", "2 C:\\T\\Good\\g.txt",
                                                             "1 C:\\T\\Skip", "2 C:\\T\\Skip\\s.txt"}));

    std::vector<std::string> seen;
    walk("C:\\T", options(SIZE_MAX, FollowLinks::No, true), [&](const WalkEntry& e) {
        seen.push_back(e.name);
        EXPECT_TRUE(e.metadata || e.error);
        // The skip is answered on the first visit to Bad, before its listing matters. The name is
        // therefore seen once, without the second visit that would carry the error.
        if (e.name == "Bad") return WalkControl::SkipFolder;
        if (e.name == "g.txt") return WalkControl::Stop;
        return WalkControl::Continue;
    });
    // Stop at g.txt ends the whole walk, not just the folder Good, so the folder Skip that follows
    // in name order is never reached.
    EXPECT_EQ(seen, (std::vector<std::string>{"T", "Bad", "Good", "g.txt"}));
}

TEST(PathPattern, MatchesWildcardComponentsCaseSensitively)
{
    FixtureMachine m;
    m.install();
    // Only the first two names fit "Profile *": "profile 3" differs in case and "Default" in text.
    // All four have a Cache folder, so the name alone decides.
    for (auto folder : {"Profile 1", "Profile 2", "profile 3", "Default"})
        m.make_folder(std::string("C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\") + folder + "\\Cache");
    // This name fits the wildcard, but a file has no Cache below it, so it must drop out without
    // causing an error.
    m.write_file("C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 9", "a file, not a folder");

    auto found = expand_path_pattern("C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\Profile *\\Cache");
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> paths;
    for (const auto& item : *found) {
        // Each match is a result of its own, apart from the result of the whole call, so it has to
        // be checked before it is read.
        ASSERT_TRUE(item);
        paths.push_back(*item);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 1\\Cache",
                         "C:\\Users\\tester\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 2\\Cache"}));

    // Literal components are found in any case, as on NTFS; a missing one yields nothing.
    auto literal = expand_path_pattern("C:\\users\\*\\appdata\\local\\google");
    ASSERT_TRUE(literal);
    ASSERT_EQ(literal->size(), 1u);
    // Literal components keep the spelling of the pattern, and only the wildcard component takes
    // the name found on disk, here "tester".
    EXPECT_EQ(*literal->front(), "C:\\users\\tester\\appdata\\local\\google");
    EXPECT_TRUE(expand_path_pattern("C:\\Nowhere\\*\\x")->empty());
    // The dot is literal, so only names that start with a dot could match. Zero results also means
    // that "." and ".." are not offered as matches.
    EXPECT_EQ(expand_path_pattern("C:\\Users\\tester\\.*")->size(), 0u);
    // A pattern that is relative or empty is an error, unlike a valid pattern without matches,
    // which succeeds with an empty list.
    EXPECT_FALSE(expand_path_pattern("relative\\*"));
    EXPECT_FALSE(expand_path_pattern(""));
}

TEST(WalkParallel, SeesWhatTheSequentialWalkSeesWithFoldersFirst)
{
    FixtureMachine m;
    m.install();
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 3; ++c)
                m.write_file("C:\\W\\d" + std::to_string(a) + "\\e" + std::to_string(b) + "\\f" + std::to_string(c), "x");
    // The link points back to the root, so a walk that entered it would start over inside itself.
    m.make_link("C:\\W\\d0\\loop", "C:\\W");

    // With the link present, depth 2 gives 22 entries: the root, 4 + 16 folders and the link.
    // Without a limit the 4 * 4 * 3 = 48 files are added, which makes 70.
    for (std::size_t depth : {std::size_t{2}, SIZE_MAX}) {
        std::vector<std::string> sequential = walked("C:\\W", options(depth));
        std::vector<std::string> parallel;
        std::set<std::string> seen;
        // The visitor changes seen and parallel without a lock, so this test relies on its calls
        // not overlapping, even though the walk is parallel.
        auto result = walk_parallel("C:\\W", options(depth, FollowLinks::No, true), {}, [&](const WalkEntry& e) {
            if (e.depth > 0) {  // its folder came first
                EXPECT_TRUE(seen.contains(*path_parent(e.path))) << e.path;
            }
            EXPECT_TRUE(e.metadata);
            seen.insert(e.path);
            parallel.push_back(std::to_string(e.depth) + " " + e.path);
            return WalkControl::Continue;
        });
        ASSERT_TRUE(result);
        // Only a folder before its contents is required of the parallel order, so both lists are
        // sorted before they are compared.
        std::ranges::sort(sequential);
        std::ranges::sort(parallel);
        EXPECT_EQ(parallel, sequential);
    }
}

TEST(WalkParallel, FilterSkipAndStop)
{
    FixtureMachine m;
    m.install();
    m.write_file("C:\\W\\keep\\a.txt", "a");
    m.write_file("C:\\W\\$drop\\b.txt", "b");
    m.write_file("C:\\W\\skip\\c\\d.txt", "d");
    // The filter edits a folder's listing before the visitor sees it. Erasing $drop must also keep
    // b.txt below it from being visited.
    FolderFilter no_dollars = [](std::vector<WalkEntry>& listing) {
        std::erase_if(listing, [](const WalkEntry& e) { return e.name.starts_with("$"); });
    };
    std::set<std::string> names;
    ASSERT_TRUE(walk_parallel("C:\\W", options(), no_dollars, [&](const WalkEntry& e) {
        names.insert(e.name);
        return e.name == "skip" ? WalkControl::SkipFolder : WalkControl::Continue;
    }));
    // The skipped folder itself is still visited; only c and d.txt below it are missing.
    EXPECT_EQ(names, (std::set<std::string>{"W", "keep", "a.txt", "skip"}));

    std::size_t visits = 0;
    ASSERT_TRUE(walk_parallel("C:\\W", options(), {}, [&](const WalkEntry&) {
        ++visits;
        return visits == 2 ? WalkControl::Stop : WalkControl::Continue;
    }));
    // The count must be exactly 2: no visit may follow the one that answered Stop, and a stopped
    // walk still counts as a success.
    EXPECT_EQ(visits, 2u);

    // A filter that drops the root yields nothing at all.
    visits = 0;
    FolderFilter drop_all = [](std::vector<WalkEntry>& listing) { listing.clear(); };
    ASSERT_TRUE(walk_parallel("C:\\W", options(), drop_all, [&](const WalkEntry&) {
        ++visits;
        return WalkControl::Continue;
    }));
    EXPECT_EQ(visits, 0u);
}

TEST(Walk, WithoutStoredAttributesOnlyTheHiddenAndSystemBitsReadClear)
{
    SKIP_ON_WINDOWS("attributes come with every listed entry there; only the simulation stores some apart");
    FixtureMachine m;
    m.install();
    m.write_file("C:\\T\\plain.txt", "abc");
    m.write_file("C:\\T\\marked.txt", "abcd");
    m.write_file("C:\\T\\Sub\\x.txt", "x");
    using namespace file_attribute;
    // Three bits are set so that the two kinds can be told apart: without stored attributes,
    // read-only must survive while hidden and system read clear.
    ASSERT_TRUE(set_attributes("C:\\T\\marked.txt", kReadOnly | kHidden | kSystem));
    ASSERT_TRUE(set_attributes("C:\\T\\Sub", kHidden));

    // Both runs sort by name, so entries at the same index can be compared as pairs.
    auto read = [](bool stored) {
        auto o = options(SIZE_MAX, FollowLinks::No, true);
        o.stored_attributes = stored;
        std::vector<std::pair<std::string, FileMetadata>> out;
        EXPECT_TRUE(walk("C:\\T", o, [&](const WalkEntry& e) {
            EXPECT_FALSE(e.error);
            out.emplace_back(e.path, *e.metadata);
            return WalkControl::Continue;
        }));
        return out;
    };
    auto full = read(true);
    auto bare = read(false);
    ASSERT_EQ(full.size(), bare.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        SCOPED_TRACE(full[i].first);
        EXPECT_EQ(full[i].first, bare[i].first);
        EXPECT_EQ(bare[i].second.attributes, full[i].second.attributes & ~(kHidden | kSystem));
        EXPECT_EQ(bare[i].second.size, full[i].second.size);
        EXPECT_EQ(bare[i].second.last_write_time, full[i].second.last_write_time);
        EXPECT_EQ(bare[i].second.file_id, full[i].second.file_id);
    }
    // The marked file keeps its read-only bit (that one is the entry's own mode).
    auto marked = std::ranges::find(bare, std::string("C:\\T\\marked.txt"), &std::pair<std::string, FileMetadata>::first);
    ASSERT_NE(marked, bare.end());
    EXPECT_EQ(marked->second.attributes & (kReadOnly | kHidden | kSystem), kReadOnly);
}

namespace {

// Everything a visitor can see of one entry, as text.
std::string seen_text(const WalkEntry& e)
{
    std::string out = std::to_string(e.depth) + " " + e.path + " " + e.name + " " +
                      std::to_string(static_cast<int>(e.kind));
    // The "!" keeps an error code from being mistaken for one of the metadata numbers that may
    // follow.
    if (e.error) out += " !" + std::to_string(*e.error);
    if (e.metadata)
        out += " " + std::to_string(e.metadata->size) + " " + std::to_string(e.metadata->attributes) + " " +
               std::to_string(e.metadata->file_id);
    return out;
}

}  // namespace

TEST(Walk, ListingAheadVisitsExactlyWhatTheSerialWalkVisitsInItsOrder)
{
    FixtureMachine m;
    m.fault("C:\\W\\d2\\e1", "list", 5);
    m.install();
    // File sizes are a + b + c, from 0 to 12 bytes, so metadata attached to the wrong file is
    // likely to show in the comparison.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 5; ++b)
            for (int c = 0; c < 4; ++c)
                m.write_file("C:\\W\\d" + std::to_string(a) + "\\e" + std::to_string(b) + "\\f" + std::to_string(c) +
                                 ".txt",
                             std::string(static_cast<std::size_t>(a + b + c), 'x'));
    m.write_file("C:\\W\\top.txt", "t");
    m.make_link("C:\\W\\d1\\loop", "C:\\W");

    // The visitor skips one folder, and (in some runs) stops part way, as a cancel does.
    auto run = [](const WalkOptions& o, std::size_t stop_after) {
        std::vector<std::string> out;
        EXPECT_TRUE(walk("C:\\W", o, [&](const WalkEntry& e) {
            out.push_back(seen_text(e));
            // The size is at least 1 here, so a stop_after of 0 never matches and lets the walk
            // run to its end.
            if (out.size() == stop_after) return WalkControl::Stop;
            return e.name == "e3" ? WalkControl::SkipFolder : WalkControl::Continue;
        }));
        return out;
    };
    for (bool metadata : {false, true})
        for (auto follow : {FollowLinks::No, FollowLinks::Yes})
            for (std::size_t depth : {std::size_t{2}, SIZE_MAX})
                for (std::size_t stop_after : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{101}}) {
                    SCOPED_TRACE(testing::Message() << metadata << " " << (follow == FollowLinks::Yes) << " " << depth
                                                    << " " << stop_after);
                    WalkOptions o = options(depth, follow, metadata);
                    o.sort_by_name = false;  // the listing's own order must carry over too
                    const auto serial = run(o, stop_after);
                    o.list_ahead = true;
                    EXPECT_EQ(run(o, stop_after), serial);
                    // At depth 2 there are at most 39 visits (the root, 6 + 30 folders, top.txt
                    // and the link), so stops at 40 and 101 are not reached there. Only the
                    // unlimited walks are long enough.
                    if (stop_after != 0 && depth == SIZE_MAX) {
                        EXPECT_EQ(serial.size(), stop_after);  // the stop was reached
                    }
                }
    // The fault shows in place of the folder's entries, as in the serial walk.
    if (test_support::windows_fixture()) return;  // profile faults are the simulated machine's
    WalkOptions o = options();
    o.list_ahead = true;
    auto all = run(o, 0);
    // The text reads depth 2, path, name, kind 1 and error 5. No metadata was asked for, so
    // nothing follows the error.
    EXPECT_NE(std::ranges::find(all, "2 C:\\W\\d2\\e1 e1 1 !5"), all.end());
}

TEST(Walk, ListingAheadRethrowsWhatTheVisitorThrowsAfterThePoolIsDone)
{
    FixtureMachine m;
    m.install();
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 3; ++b) m.write_file("C:\\W\\d" + std::to_string(a) + "\\f" + std::to_string(b), "x");
    WalkOptions o = options();
    o.list_ahead = true;
    std::size_t visits = 0;
    EXPECT_THROW((void)walk("C:\\W", o,
                            [&](const WalkEntry&) -> WalkControl {
                                // The tree holds 81 entries, so the throw comes while most of the
                                // walk is still ahead.
                                if (++visits == 5) throw std::runtime_error("visitor");
                                return WalkControl::Continue;
                            }),
                 std::runtime_error);
    // No visit may come after the throw, since the visitor refers to locals of this test.
    EXPECT_EQ(visits, 5u);
}
