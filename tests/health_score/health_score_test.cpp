/*
 * Checks a health score that is the sum of disk, hibernation and junk points, at most 40, 30 and
 * 30. The point functions are tested alone at their tier edges, then the whole calculation runs on
 * a simulated machine, and last the command is called through its JSON interface. In the machine
 * tests, drives and environment are set before install, and the files to be measured are added
 * after it.
 */
#include "commands/command_call.h"
#include "health_score/health_score.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::health_score;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A file of the given length that occupies no space (sparse).
void sparse_file(const std::string& host_path, std::uint64_t size)
{
    fs::create_directories(fs::path(host_path).parent_path());
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(host_path, std::ios::binary).close();
    fs::resize_file(host_path, size);
}

}  // namespace

TEST(HealthScore, DiskPointsFollowTheFreeShare)
{
    struct Case { double percent; std::uint32_t points; };
    // From 10 to 30 percent a point is lost per percent, below 10 two points. Fractions are cut,
    // not rounded: 25.7 gives 30 + 5.7, hence 35. Values outside the range stay at 40 or 0.
    const Case cases[] = {
        {100, 40}, {30, 40}, {29.99, 39}, {25.7, 35}, {20, 30}, {10, 20}, {7.5, 15},
        {5, 10}, {2.5, 5}, {0, 0}, {-1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(disk_score_for(c.percent), c.points);
    }
}

TEST(HealthScore, HibernationAndJunkTiers)
{
    struct Case { std::uint64_t size; std::uint32_t points; };
    // A boundary size already belongs to the lower tier: 4 GiB gives 15, one byte less gives 20.
    // Even size 0 gets only 20 here; the full 30 points are for a machine without a hibernation
    // file.
    const Case hibernation[] = {
        {0, 20}, {4 * kGiB - 1, 20}, {4 * kGiB, 15}, {6 * kGiB + 400 * kMiB, 15},
        {8 * kGiB, 10}, {16 * kGiB - 1, 10}, {16 * kGiB, 5},
    };
    for (const auto& c : hibernation) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(hibernation_score_for(c.size), c.points);
    }
    const Case junk[] = {
        {0, 30}, {500 * kMiB - 1, 30}, {500 * kMiB, 25}, {kGiB, 20}, {2 * kGiB, 15},
        {5 * kGiB - 1, 15}, {5 * kGiB, 10}, {10 * kGiB, 5},
    };
    for (const auto& c : junk) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(junk_score_for(c.size), c.points);
    }
}

TEST(HealthScore, CountsEachTemporaryFolderNameOnceEachButOnlyItsOwnFiles)
{
    SKIP_ON_WINDOWS("drive capacities are set by the simulated machine");
    FixtureMachine m;
    m.drive('C', FixtureDrive{}.capacity(1000, 250));
    m.install();
    // TEMP, TMP and USERPROFILE\AppData\Local\Temp are one folder here: counted three times.
    auto temp = m.host("C:\\Users\\tester\\AppData\\Local\\Temp");
    sparse_file(temp + "/a.tmp", 200 * kMiB);
    sparse_file(temp + "/b.tmp", 100 * kMiB);
    sparse_file(temp + "/sub/deep.tmp", 5 * kGiB);                  // below the listing: not counted
    fs::create_symlink(temp + "/sub/deep.tmp", temp + "/link.tmp");  // a link: not counted
    sparse_file(m.host("C:\\Windows\\Prefetch\\X.pf"), 1 * kMiB);
    fs::create_directories(m.host("C:\\$Recycle.Bin"));
    sparse_file(m.host("C:\\$Recycle.Bin\\big"), 50 * kGiB);        // never measured

    auto score = calculate_health_score(std::nullopt);
    // Three passes over 300 MiB, 1 MiB of Prefetch and a flat 100 MiB for the recycle bin make
    // 1001 MiB. The 50 GiB file in the bin does not change the sum.
    EXPECT_EQ(score.junk_size, 3 * 300 * kMiB + kMiB + 100 * kMiB);
    EXPECT_EQ(score.junk_score, 25);  // 1001 MiB with the recycle-bin allowance: below 1 GiB
    // 250 of 1000 bytes free is 25 percent, 5 points above the 30 given at 20 percent.
    EXPECT_EQ(score.disk_score, 30 + 5);
    EXPECT_DOUBLE_EQ(score.disk_free_percent, 25.0);
    EXPECT_FALSE(score.has_hibernation);
    EXPECT_EQ(score.hibernation_score, 30);
    EXPECT_EQ(score.score, score.disk_score + 30 + score.junk_score);
}

TEST(HealthScore, NamedDriveMeasuresOnlyTheDiskComponent)
{
    SKIP_ON_WINDOWS("drive capacities are set by the simulated machine");
    FixtureMachine m;
    m.drive('C', FixtureDrive{}.capacity(1000, 900));
    // The volume has 500 bytes free but the caller may use only 75, which is 7.5 percent and 15
    // points.
    m.drive('D', FixtureDrive{}.capacity(1000, 500).available_bytes(75));
    m.install();
    sparse_file(m.host("C:\\hiberfil.sys"), 16 * kGiB);

    struct Case { std::optional<std::string> drive; std::uint32_t disk; double percent; };
    // The first letter found in the text names the drive, so "1D" means D. An unknown drive gets a
    // fixed 20 points and 50 percent; disk_score_for(50) would give 40, so the pair does not come
    // from the usual formula.
    const Case cases[] = {
        {"d:", 15, 7.5},       // the caller's free bytes, not the volume's
        {"1D", 15, 7.5},
        {"", 40, 90},          // no letter: the system drive
        {"::", 40, 90},
        {std::nullopt, 40, 90},
        {"Q", 20, 50},         // no such drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive.value_or("(none)"));
        auto score = calculate_health_score(c.drive);
        EXPECT_EQ(score.disk_score, c.disk);
        EXPECT_DOUBLE_EQ(score.disk_free_percent, c.percent);
        EXPECT_TRUE(score.has_hibernation);  // always C:\hiberfil.sys
        EXPECT_EQ(score.hibernation_size, 16 * kGiB);
        // 16 GiB is exactly the start of the lowest tier, and the result is the same whichever
        // drive is asked for.
        EXPECT_EQ(score.hibernation_score, 5);
    }
}

TEST(HealthScore, CommandAnswersTheRecordInFieldOrder)
{
    SKIP_ON_WINDOWS("drive capacities are set by the simulated machine");
    FixtureMachine m;
    // A capacity of zero allows no free share to be computed, so the same fixed 20 points and 50
    // percent are expected as for an unknown drive.
    m.drive('C', FixtureDrive{}.capacity(0, 0));
    m.unset_env("TEMP").unset_env("TMP");
    m.install();
    auto answer = call_command("get_health_score", {{"driveLetter", nullptr}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // The total is 20 + 30 + 30. Comparing the dumped text also fixes the order of the keys and
    // the form 50.0 of the percentage.
    EXPECT_EQ(answer.value.dump(),
              R"({"score":80,"disk_score":20,"hibernation_score":30,"junk_score":30,"disk_free_percent":50.0,)"
              R"("has_hibernation":false,"hibernation_size":0,"junk_size":0})");
    // A null drive letter is accepted as no choice, but a number is refused.
    answer = call_command("get_health_score", {{"driveLetter", 3}});
    EXPECT_FALSE(answer.ok);
}
