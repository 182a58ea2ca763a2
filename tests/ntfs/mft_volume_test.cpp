#include "ntfs/mft_core.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace tolvaskern;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;

namespace {

std::vector<std::uint8_t> boot_sector(std::uint16_t bytes_per_sector, std::uint8_t sectors_per_cluster,
                                      std::uint8_t clusters_per_record)
{
    std::vector<std::uint8_t> boot(512, 0);
    boot[0x0B] = bytes_per_sector & 0xFF;
    boot[0x0C] = bytes_per_sector >> 8;
    boot[0x0D] = sectors_per_cluster;
    boot[0x30] = 4;
    boot[0x40] = clusters_per_record;
    return boot;
}

}  // namespace

TEST(NtfsBootSector, GeometryFromSectorClusterAndRecordFields)
{
    struct Case { std::uint16_t bps; std::uint8_t spc; std::uint8_t cpr; std::uint64_t cluster; std::uint64_t record; };
    const Case cases[] = {
        {512, 8, 0xF6, 4096, 1024},
        {512, 8, 1, 4096, 4096},
        {4096, 1, 0xF4, 4096, 4096},
        {512, 0x80, 0xF6, 65536, 1024},
        // Clusters above 64 KiB: the byte is a negative power of two (mkntfs -c 131072 writes 0xF8).
        {512, 0xF8, 0xF6, 131072, 1024},
        {4096, 0xF7, 0xF6, 2097152, 1024},
        // Zero clusters per record asks for 1-byte records, which record 0 then fails.
        {512, 8, 0, 4096, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bps << "/" << int(c.spc) << "/" << int(c.cpr));
        auto g = parse_ntfs_boot_sector(boot_sector(c.bps, c.spc, c.cpr));
        ASSERT_TRUE(g.has_value()) << g.error();
        EXPECT_EQ(g->cluster_size, c.cluster);
        EXPECT_EQ(g->record_size, c.record);
        EXPECT_EQ(g->mft_lcn, 4u);
    }
}

TEST(NtfsBootSector, RefusesSectorSizesAndRecordSizesItCannotHold)
{
    struct Case { std::uint16_t bps; std::uint8_t spc; std::uint8_t cpr; };
    const Case cases[] = {
        {0, 8, 0xF6},     // would divide by zero
        {100, 8, 0xF6},   // not a power of two
        {128, 8, 0xF6},   // below 256
        {8192, 1, 0xF6},  // above 4096
        {512, 8, 0xD8},   // 2^40-byte records
        {512, 8, 0xEF},   // 128 KiB records
        {512, 0x80, 2},   // two 64 KiB clusters per record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bps << "/" << int(c.spc) << "/" << int(c.cpr));
        auto g = parse_ntfs_boot_sector(boot_sector(c.bps, c.spc, c.cpr));
        ASSERT_FALSE(g.has_value());
        EXPECT_TRUE(g.error().starts_with("NTFS 引导扇区无效")) << g.error();
    }
}

TEST(DecodeDataRuns, RelativeSignedDeltasAndRefusals)
{
    using Runs = std::optional<std::vector<MftRun>>;
    struct Case { std::vector<std::uint8_t> bytes; Runs runs; };
    const Case cases[] = {
        {{0x21, 0x18, 0x34, 0x56, 0x00}, std::vector<MftRun>{{0x5634, 24}}},
        {{0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x00}, std::vector<MftRun>{{0x5634, 24}, {0x5634 - 16, 8}}},
        // No terminator: the runs decoded so far stand.
        {{0x21, 0x18, 0x34, 0x56}, std::vector<MftRun>{{0x5634, 24}}},
        {{0x31, 0x00, 0x01, 0x02, 0x03, 0x00}, std::vector<MftRun>{{0x030201, 0}}},
        {{}, std::nullopt},
        {{0x00}, std::nullopt},
        {{0x21, 0x18, 0x34, 0x56, 0x01, 0x08, 0x00}, std::nullopt},  // sparse run
        {{0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, std::nullopt},  // delta wider than 8
        {{0x20, 0x01, 0x02, 0x00}, std::nullopt},                    // no length field
        {{0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, std::nullopt},  // length wider than 8
        {{0x11, 0x01, 0xF0, 0x00}, std::nullopt},                    // negative cluster
        {{0x21, 0x18, 0x34}, std::nullopt},                          // truncated
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decode_data_runs(cases[i].bytes), cases[i].runs);
    }
}

TEST(MftReadPlan, CutsRunsIntoWholeRecordChunksNumberedAcrossRuns)
{
    NtfsVolume volume;
    volume.cluster_size = 4096;
    volume.record_size = 1024;
    // 40 MiB gives 16, 16 and 8 MiB; the next run numbers on from 40960.
    volume.runs = {{100, 10240}, {50000, 2}};
    auto plan = build_mft_read_plan(volume);
    ASSERT_TRUE(plan.has_value());
    const std::vector<MftReadChunk> expected = {
        {100 * 4096, 0x1000000, 0},
        {100 * 4096 + 0x1000000, 0x1000000, 16384},
        {100 * 4096 + 0x2000000, 0x800000, 32768},
        {50000ULL * 4096, 8192, 40960},
    };
    EXPECT_EQ(*plan, expected);

    // 3 KiB records: a 8 KiB run holds two, and the next run numbers on from 2.
    volume.record_size = 3072;
    volume.runs = {{10, 2}, {20, 3}};
    plan = build_mft_read_plan(volume);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(*plan, (std::vector<MftReadChunk>{{10 * 4096, 6144, 0}, {20 * 4096, 12288, 2}}));
}

TEST(MftReadPlan, ErrorsForZeroRecordsAndOverflowingRuns)
{
    NtfsVolume volume;
    volume.cluster_size = 4096;
    volume.runs = {{1, 1}};
    EXPECT_EQ(build_mft_read_plan(volume).error(), "$MFT 记录大小非法");
    volume.record_size = 1024;
    volume.runs = {{1, 1}, {1ULL << 60, 1}};
    EXPECT_EQ(build_mft_read_plan(volume).error(), "$MFT data run 起始位置溢出");
    volume.runs = {{1, 1ULL << 60}};
    EXPECT_EQ(build_mft_read_plan(volume).error(), "$MFT data run 大小溢出");
    volume.record_size = 0x2000000;  // above a whole chunk: nothing fits
    volume.runs = {{1, 10000}};
    EXPECT_TRUE(build_mft_read_plan(volume)->empty());
}

TEST(OpenNtfsVolume, TakesTheFragmentedRunListFromRecordZero)
{
    SyntheticVolumeOptions options;
    options.mft_runs = {{4, 8}, {40, 16}, {20, 4}};
    SyntheticNtfsImage image(options);
    auto volume = open_memory_volume(image.bytes());
    ASSERT_TRUE(volume.has_value()) << volume.error();
    EXPECT_EQ(volume->runs, options.mft_runs);
    EXPECT_EQ(volume->bytes_per_sector, 512u);
    EXPECT_EQ(volume->cluster_size, 4096u);
    EXPECT_EQ(volume->record_size, 1024u);
}

TEST(OpenNtfsVolume, LargeClustersFromTheNegativeExponentByte)
{
    SyntheticVolumeOptions options;
    options.sectors_per_cluster = 0xF8;  // 128 KiB clusters
    options.mft_runs = {{2, 1}};
    SyntheticNtfsImage image(options);
    auto volume = open_memory_volume(image.bytes());
    ASSERT_TRUE(volume.has_value()) << volume.error();
    EXPECT_EQ(volume->cluster_size, 131072u);
    EXPECT_EQ(volume->runs, options.mft_runs);
}

TEST(OpenNtfsVolume, RecordZeroThatDoesNotDecodeIsAnErrorNotAGuess)
{
    const std::string undecodable = "$MFT 记录 0 无法解析，无法确定主文件表的位置";
    SyntheticVolumeOptions options;
    options.mft_runs = {{4, 8}, {40, 8}};
    auto with_record_zero = [&](std::vector<std::uint8_t> record) {
        SyntheticNtfsImage image(options);
        image.set_record_zero(std::move(record));
        return open_memory_volume(image.bytes());
    };
    MftRecordBuilder base(1024, 512);
    base.standard_information(0).file_name(5, "$MFT");

    auto bad_signature = MftRecordBuilder(base).nonresident_data(16384, encode_data_runs(options.mft_runs), 65536).build();
    bad_signature[0] = 'B';
    auto torn = MftRecordBuilder(base).nonresident_data(16384, encode_data_runs(options.mft_runs), 65536).build();
    torn[1022] ^= 0xFF;  // the second sector's check bytes no longer match
    auto sparse = MftRecordBuilder(base).nonresident_data(16384, {0x01, 0x08, 0x00}, 32768).build();
    auto no_data = MftRecordBuilder(base).build();
    auto resident = MftRecordBuilder(base).resident_data(64).build();
    // The rest of the table would sit behind an attribute list: its runs cover half.
    auto partial = MftRecordBuilder(base).nonresident_data(16384, encode_data_runs({{4, 8}}), 65536).build();

    for (auto* record : {&bad_signature, &torn, &sparse, &no_data, &resident, &partial}) {
        SCOPED_TRACE(record - &bad_signature);
        auto volume = with_record_zero(*record);
        ASSERT_FALSE(volume.has_value());
        EXPECT_EQ(volume.error(), undecodable);
    }
}

TEST(OpenNtfsVolume, BootSectorReadFailureCarriesTheSystemError)
{
    SyntheticNtfsImage image;
    auto device = std::make_unique<MemoryVolume>(image.bytes());
    device->fail_read = 0;
    device->fail_code = 21;
    auto volume = open_ntfs_volume(std::move(device));
    ASSERT_FALSE(volume.has_value());
    EXPECT_EQ(volume.error(), "读取 NTFS 引导扇区失败: " + describe_os_error(21));
}

TEST(OpenNtfsVolume, AVolumeThatIsNotNtfsIsNamedSo)
{
    SyntheticNtfsImage fat;
    std::memcpy(fat.boot_sector().data() + 3, "MSDOS5.0", 8);
    SyntheticNtfsImage blank;
    std::fill(blank.boot_sector().begin(), blank.boot_sector().end(), 0);
    for (auto* image : {&fat, &blank}) {
        auto volume = open_memory_volume(image->bytes());
        ASSERT_FALSE(volume.has_value());
        EXPECT_EQ(volume.error(), kNotNtfs);
    }
}

// An elevated scan of a folder-backed drive meets what Windows shows for a volume holding
// another file system, not an access error.
TEST(OpenNtfsVolume, AFolderBackedDriveIsNotNtfsEvenWhenItsProfileSaysSo)
{
    SKIP_ON_WINDOWS("every Wine drive reports NTFS and its device cannot be read");
    FixtureMachine machine;
    machine.drive('D', FixtureDrive{}.fs("NTFS")).elevated(true).install();
    auto volume = open_ntfs_volume('D');
    ASSERT_FALSE(volume.has_value());
    EXPECT_EQ(volume.error(), kNotNtfs);
}

// A record 0 whose runs reach past the volume (or describe more records than NTFS can hold) would
// size the read plan: 2 KiB of crafted image once asked for 800 MB of chunks.
TEST(OpenNtfsVolume, RefusesAnMftThatDoesNotFitTheVolume)
{
    SyntheticNtfsImage image;  // $MFT at clusters 4..67 of 4 KiB
    ASSERT_TRUE(open_memory_volume(image.bytes()).has_value());

    const std::uint64_t mft_end_sectors = (4 + 64) * 8;
    struct Case { std::uint64_t total_sectors; bool opens; };
    const Case cases[] = {{mft_end_sectors, true}, {mft_end_sectors - 1, true}, {mft_end_sectors - 2, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total_sectors);
        for (int i = 0; i < 8; ++i) image.boot_sector()[0x28 + i] = static_cast<std::uint8_t>(c.total_sectors >> (8 * i));
        auto volume = open_memory_volume(image.bytes());
        EXPECT_EQ(volume.has_value(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(volume.error(), "$MFT 的 data run 超出卷的范围");
        }
    }

    // Inside a volume that claims to be vast, but more records than NTFS can number.
    SyntheticVolumeOptions vast;
    vast.mft_runs = {{4, std::uint64_t{1} << 31}};  // 2^31 clusters of 4 KiB: 2^33 records
    auto refused = open_memory_volume(SyntheticNtfsImage(vast).bytes());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "$MFT 的 data run 超出卷的范围");
}
