// The volume scan's pieces on hand-made entry lists: drive texts, path keys, path rebuilding,
// candidates and aggregation.
#include "disk_growth/mft_scan.h"
#include "disk_growth/mft_scan_stages.h"

#include "support/fixture_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace tolvaskern::disk_growth {
namespace {

using ntfs::MftEntry;
using test_support::FixtureMachine;

// Size and time are zero, so a total or a date a folder shows after aggregation comes from the
// files below it. The two flags at the end are the reverse of those in file().
MftEntry dir(std::uint64_t record, std::uint64_t parent, std::string name)
{
    return MftEntry{std::move(name), record, parent, 0, 0, true, false};
}

// The time defaults to 0 for entries whose date no check looks at.
MftEntry file(std::uint64_t record, std::uint64_t parent, std::string name, std::uint64_t size, std::int64_t modified = 0)
{
    return MftEntry{std::move(name), record, parent, size, modified, false, true};
}

TEST(ResolveGrowthDrive, AcceptsALetterWithAnOptionalColon)
{
    FixtureMachine machine;
    machine.env("SystemDrive", "E:").install();
    struct Case { std::optional<std::string> text; std::string_view answer; };
    // A blank or absent text falls back on SystemDrive, E: here. One closing slash of either kind
    // is accepted, and the blanks trimmed include the ideographic space U+3000.
    const Case accepted[] = {
        {"d", "D"}, {"D:", "D"}, {"d:\\", "D"}, {"D:/", "D"}, {"  D: \u3000", "D"}, {"", "E"}, {std::nullopt, "E"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(resolve_growth_drive(c.text).value_or("error"), c.answer);
    }
    // Two letters, a digit, a path below the root and a lone separator are refused; the message
    // quotes the text as it was given.
    const std::string_view refused[] = {"CD", "1:", "C:\\Windows", "\\"};
    for (auto text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(resolve_growth_drive(std::string(text)).error(), fmt::format("无效的磁盘盘符: {}", text));
    }
    // Set but empty differs from unset: the empty value is refused like a bad letter, while an
    // unset variable falls back on C.
    machine.env("SystemDrive", "").install();
    EXPECT_EQ(resolve_growth_drive(std::nullopt).error(), "无效的磁盘盘符: ");
    machine.unset_env("SystemDrive").install();
    EXPECT_EQ(resolve_growth_drive(std::nullopt).value(), "C");
}

TEST(GrowthPaths, LowerCaseWithForwardSlashes)
{
    struct Case { std::string_view path, key; };
    // A closing separator is kept, so a root stays "c:/". The lower case of sigma depends on what
    // follows it, which is why a separator has to count as the end of a word.
    const Case normalized[] = {
        {"C:\\Users\\", "c:/users/"},
        {"c:/users/a", "c:/users/a"},
        {"C:\\Users\\ÄBC", "c:/users/äbc"},
        {"D:\\ΟΔΟΣ\\ΣΟΦΙΑ", "d:/οδος/σοφια"},  // final sigma before a separator
    };
    for (const auto& c : normalized) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalize_growth_path(c.path), c.key);
    }
    struct Join { std::string_view parent, name, path; };
    // A slash goes between the two only if the parent lacks one: "c:/" takes "Windows" as it is,
    // "c:/users" gets a slash first, and an empty parent yields "/x".
    const Join joined[] = {
        {"c:/", "Windows", "c:/windows"},
        {"c:/users", "ÄBC", "c:/users/äbc"},
        {"", "x", "/x"},
        {"d:/greek", "ΟΔΟΣ", "d:/greek/οδος"},  // final before the end
        {"d:/greek", "ΣΑΣ.txt", "d:/greek/σασ.txt"},  // "." is case-ignorable: not final
    };
    for (const auto& c : joined) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join_growth_path(c.parent, c.name), c.path);
        // Joining name by name must give the same key as normalizing the whole path at once;
        // otherwise one file would have two keys, depending on how it was reached.
        EXPECT_EQ(join_growth_path(c.parent, c.name), normalize_growth_path(fmt::format("{}{}{}", c.parent,
                                                                                       c.parent.ends_with('/') ? "" : "/", c.name)));
    }
}

TEST(GrowthStages, RebuildsReachableFoldersAndAggregatesWithinTheDepthLimit)
{
    // Record 5 is the root. Record 40 names a parent, 999, that is not in the list, so 40, 41 and
    // file 52 hang from nothing. The chain from 31 to 36 runs down to depth 7, past the limit
    // applied further down.
    std::vector<MftEntry> entries = {
        dir(5, 5, "."),  // the root lists itself
        dir(30, 5, "Temp"),
        dir(31, 30, "Deep"),
        dir(32, 31, "l2"), dir(33, 32, "l3"), dir(34, 33, "l4"), dir(35, 34, "l5"), dir(36, 35, "l6"),
        dir(40, 999, "Orphan"),
        dir(41, 40, "Below"),
        dir(42, 5, "Empty"),
        file(50, 30, "a.bin", 10, 100),
        file(51, 36, "deep.bin", 5, 200),
        file(52, 41, "lost.bin", 7),
        file(53, 42, "zero.bin", 0),
        file(54, 5, "Top.SYS", 10, 50),
    };
    const auto directories = rebuild_growth_paths(entries, "C:\\");
    // Collected in a map sorted by path, so the check does not depend on the order of the rebuilt
    // folders, and an orphan that slipped in would show as an extra key.
    std::map<std::string, int> depths;
    for (const auto& [record, node] : directories) depths[node.path] = node.depth;
    EXPECT_EQ(depths, (std::map<std::string, int>{{"c:/", 0}, {"c:/temp", 1}, {"c:/temp/deep", 2},
                                                  {"c:/temp/deep/l2", 3}, {"c:/temp/deep/l2/l3", 4},
                                                  {"c:/temp/deep/l2/l3/l4", 5}, {"c:/temp/deep/l2/l3/l4/l5", 6},
                                                  {"c:/temp/deep/l2/l3/l4/l5/l6", 7}, {"c:/empty", 1}}));

    auto candidates = collect_file_candidates(entries, directories);
    // Five files less the lost one. The file of size 0 is still a candidate here, and the list
    // order is kept.
    ASSERT_EQ(candidates.size(), 4u);  // the orphan's file is not reachable
    EXPECT_EQ(candidates[0].path, "c:/temp/a.bin");
    EXPECT_EQ(candidates[3].path, "c:/top.sys");

    std::vector<GrowthFileEntry> files;
    // Leaves out zero.bin, the one file in c:/empty, so that folder has nothing to add up.
    for (const auto& c : candidates)
        if (c.size > 0) files.push_back({c.path, c.parent_record, c.size, c.modified});
    // A file counts towards each listed folder above it, even from below the limit: deep.bin lies
    // at depth 7, yet its 5 bytes are in c:/ (10 + 5 + 10 = 25) and in c:/temp (10 + 5 = 15). The
    // time is the newest of the files counted, 200 from deep.bin.
    auto folders = aggregate_directory_sizes(files, directories, kGrowthDepthLimit);
    std::vector<std::tuple<std::string, std::uint64_t, int, std::int64_t>> got;
    for (const auto& f : folders) got.emplace_back(f.path, f.size, f.depth, f.modified);
    // Depths 5 to 7 get no entry; the empty folder gets none; equal sizes go by path.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::uint64_t, int, std::int64_t>>{
                       {"c:/", 25, 0, 200},
                       {"c:/temp", 15, 1, 200},
                       {"c:/temp/deep", 5, 2, 200},
                       {"c:/temp/deep/l2", 5, 3, 200},
                       {"c:/temp/deep/l2/l3", 5, 4, 200},
                   }));
}

// The number given is used as it is between the bounds: 6 stays 6, while 1 is raised to 4 and 16
// cut to 8.
TEST(GrowthStages, MetadataPoolHasFourToEightThreads)
{
    EXPECT_EQ(metadata_pool_threads(1), 4u);
    EXPECT_EQ(metadata_pool_threads(2), 4u);
    EXPECT_EQ(metadata_pool_threads(6), 6u);
    EXPECT_EQ(metadata_pool_threads(16), 8u);
}

}  // namespace
}  // namespace tolvaskern::disk_growth
