#include "data_dir/local_data.h"

#include <gtest/gtest.h>

using namespace tolvaskern::data_dir;

TEST(SnapshotNames, BelongToTheirDriveWhateverTheCase)
{
    struct Case { std::string_view name; std::optional<char> drive; };
    const Case cases[] = {
        {"disk_growth_snapshot.json", 'C'},
        {"disk_growth_shards.files", 'C'},
        {"d_disk_growth_snapshot.json", 'D'},
        {"D_DISK_GROWTH_SNAPSHOT.JSON", 'D'},
        {"e_disk_growth_x.files", 'E'},
        {"readme.txt", std::nullopt},
        {"d_disk_growth_x.txt", std::nullopt},
        {"1_disk_growth_x.json", std::nullopt},
        {"dd_disk_growth_x.json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshot_drive_of_name(c.name), c.drive);
    }
}

TEST(ClearIds, ResolveExactlyAndCaseSensitively)
{
    auto logs = resolve_clear_id("logs");
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->spec->relative_path, "logs");
    EXPECT_EQ(resolve_clear_id("ai_sessions")->kind, ClearTarget::Kind::AiSessions);
    EXPECT_EQ(resolve_clear_id("disk_growth_snapshots")->drive, 'C');
    EXPECT_EQ(resolve_clear_id("disk_growth_snapshots_d")->drive, 'D');
    EXPECT_EQ(resolve_clear_id("disk_growth_snapshots_E")->drive, 'E');
    for (std::string_view unknown : {"Logs", "DISK_GROWTH_SNAPSHOTS_d", "disk_growth_snapshots_de",
                                     "disk_growth_snapshots_1", "disk_growth_snapshots_", ""})
        EXPECT_FALSE(resolve_clear_id(unknown)) << unknown;
}
