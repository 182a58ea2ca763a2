/*
 * Checks what the drive commands report about capacity, volume names and the system drive, both
 * through call_command and by calling the command and platform functions directly. Each test
 * describes its drives and environment on a FixtureMachine and calls install before asking,
 * because the answers come from the machine installed last. Failures are injected per drive, with
 * one code for the volume query and another for the capacity query. Some answers are compared as
 * dumped JSON text, so key order and number format count too.
 */
#include "commands/command_call.h"
#include "commands/disk.h"
#include "platform/drive_map.h"
#include "platform/fs.h"
#include "support/fixture_machine.h"

#include <gtest/gtest.h>

using namespace tolvaskern;
using namespace tolvaskern::test_support;

namespace {
// The ull suffix keeps the products in 64 bits; 200 * kGiB would not fit in 32.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
}

TEST(LocalDrives, ListsOnlyFixedDrivesSortedWithTheirCapacity)
{
    SKIP_ON_WINDOWS("drive types, capacities, volume names and their failures are set by the simulated machine");
    FixtureMachine m;
    // The drives are added as E, D, C, F, so the order C, D in the answer must come from sorting.
    // The removable E: and the remote F: have to drop out.
    m.drive('E', FixtureDrive{}.type("removable").capacity(8 * kGiB, 4 * kGiB));
    m.drive('D', FixtureDrive{}.fs("exFAT").label("Data").capacity(100 * kGiB, 25 * kGiB).available_bytes(20 * kGiB));
    m.drive('C', FixtureDrive{}.fs("NTFS").label("System").capacity(200 * kGiB, 50 * kGiB));
    m.drive('F', FixtureDrive{}.type("remote"));
    m.install();

    auto answer = call_command("get_local_drives");
    ASSERT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(answer.value.size(), 2u);
    // With 200 GiB in total and 50 GiB free, 150 GiB or 161061273600 bytes are used, which is 75.0
    // percent.
    EXPECT_EQ(answer.value[0].dump(),
              R"({"drive_letter":"C:","root_path":"C:\\","volume_name":"System","file_system":"NTFS",)"
              R"("total_space":214748364800,"used_space":161061273600,"free_space":53687091200,)"
              R"("usage_percent":75.0,"is_system":true,"is_ntfs":true})");
    const auto& d = answer.value[1];
    EXPECT_EQ(d["drive_letter"], "D:");
    EXPECT_EQ(d["free_space"], 25 * kGiB);  // the volume's free bytes, not the caller's 20 GiB
    EXPECT_EQ(d["used_space"], 75 * kGiB);
    EXPECT_FALSE(d["is_system"].get<bool>());
    EXPECT_FALSE(d["is_ntfs"].get<bool>());
}

TEST(LocalDrives, UsageEdgesAndShortestFloatForm)
{
    SKIP_ON_WINDOWS("drive types, capacities, volume names and their failures are set by the simulated machine");
    // The percentage is held as text so that the printed form of the float is compared, not a
    // rounded value.
    struct Case { std::uint64_t total, free; std::uint64_t used; std::string_view percent; };
    const Case cases[] = {
        {0, 0, 0, "0.0"},                  // no capacity: no division
        {1000, 5000, 0, "0.0"},            // free above total saturates
        {3, 2, 1, "33.333332"},            // 33.33333333 narrowed, written as the float's shortest form
        {1000, 0, 1000, "100.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        FixtureMachine m;
        m.drive('C', FixtureDrive{}.capacity(c.total, c.free)).install();
        // The letter goes in as lower case and comes back as "C:", so it is raised to upper case
        // on the way.
        auto drive = commands::drive_info_for_letter('c');
        ASSERT_TRUE(drive) << drive.error();
        EXPECT_EQ(drive->drive_letter, "C:");
        EXPECT_EQ(drive->used_space, c.used);
        EXPECT_EQ(to_json(*drive)["usage_percent"].dump(), c.percent);
    }
}

TEST(LocalDrives, CapacityAndVolumeQueriesFailApart)
{
    SKIP_ON_WINDOWS("drive types, capacities, volume names and their failures are set by the simulated machine");
    FixtureMachine m;
    m.drive('C');
    // The two failures differ in weight. D: loses its label and file system but still gives a
    // record with its capacity, while E: has no capacity and gives an error instead of a record.
    m.drive('D', FixtureDrive{}.fs("NTFS").label("Data").volume_error(21).capacity(10 * kGiB, 5 * kGiB));
    m.drive('E', FixtureDrive{}.space_error(21));
    m.install();

    auto d = commands::drive_info_for_letter('D');
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->volume_name, "");
    EXPECT_EQ(d->file_system, "");
    EXPECT_FALSE(d->is_ntfs);
    EXPECT_EQ(d->total_space, 10 * kGiB);

    EXPECT_EQ(commands::drive_info_for_letter('E').error(), "无法获取 E:\\ 磁盘容量信息");
    // A character that is not a letter is refused with its own message, distinct from a drive
    // whose capacity cannot be read.
    EXPECT_EQ(commands::drive_info_for_letter('7').error(), "无效的磁盘盘符: 7");
    auto drives = commands::get_local_drives();
    ASSERT_TRUE(drives);
    ASSERT_EQ(drives->size(), 2u);  // E: is skipped with a warning
    EXPECT_EQ((*drives)[1].drive_letter, "D:");

    // The platform record keeps its names when only the capacity fails.
    auto e = platform::drive_info('E');
    ASSERT_TRUE(e);
    EXPECT_EQ(e->capacity_error, 21u);
    EXPECT_EQ(platform::disk_space("E:\\").error(), 21u);
}

TEST(LocalDrives, SystemDriveAndNtfsNames)
{
    SKIP_ON_WINDOWS("drive types, capacities, volume names and their failures are set by the simulated machine");
    struct Case { std::optional<std::string> system_drive; bool c_is_system; };
    // Lower case and trailing backslashes still match C:, and an unset variable falls back to C:.
    // A value of backslashes alone is set but names no drive, so it does not fall back.
    const Case cases[] = {{"c:\\\\", true}, {std::nullopt, true}, {"\\\\", false}, {"D:", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system_drive.value_or("(unset)"));
        FixtureMachine m;
        m.drive('C', FixtureDrive{}.fs("ntfs"));
        if (c.system_drive) m.env("SystemDrive", *c.system_drive);
        else m.unset_env("SYSTEMDRIVE");
        m.install();
        auto drive = commands::drive_info_for_letter('C');
        ASSERT_TRUE(drive);
        EXPECT_EQ(drive->is_system, c.c_is_system);
        EXPECT_TRUE(drive->is_ntfs);
    }
    // The file system name must match as a whole but in any case: "ntfs" passes above and "NTFSX"
    // fails here. The empty name is paired with a volume error, as when the query fails.
    for (std::string_view fs : {"NTFSX", "", "ReFS"}) {
        FixtureMachine m;
        m.drive('C', FixtureDrive{}.fs(std::string(fs)).volume_error(fs.empty() ? 21 : 0)).install();
        EXPECT_FALSE(commands::drive_info_for_letter('C')->is_ntfs) << fs;
    }
}

TEST(DiskInfo, AnswersTheSystemDriveAndItsFailure)
{
    SKIP_ON_WINDOWS("drive types, capacities, volume names and their failures are set by the simulated machine");
    FixtureMachine m;
    m.drive('C');
    m.drive('D', FixtureDrive{}.capacity(4000, 1000));
    // The command follows the variable, not a fixed C:. The value "d:" selects the drive with 4000
    // bytes in total and 1000 free, so 3000 are used and the letter is reported as "D:".
    m.env("SYSTEMDRIVE", "d:");
    m.install();
    auto answer = call_command("get_disk_info");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.dump(),
              R"({"total_space":4000,"used_space":3000,"free_space":1000,"usage_percent":75.0,"drive_letter":"D:"})");

    // Installing the second machine takes over from the first, so its C: with the failing capacity
    // is asked and not the D: above.
    FixtureMachine broken;
    broken.drive('C', FixtureDrive{}.space_error(5)).install();
    answer = call_command("get_disk_info");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "无法获取 C:\\ 磁盘容量信息");
}
