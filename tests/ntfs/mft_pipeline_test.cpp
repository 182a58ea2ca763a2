/*
 * Runs the table reader over images built in memory, so that the place of each run, the content of
 * each slot, the end of the device and the failing read can be chosen. A test fills a synthetic
 * image, opens it through open_image() and compares the entries, progress calls or error text with
 * what one serial pass in record order would give. Two global hooks let tests refuse a reader
 * thread or throw while a record is parsed. They outlive a single read, so they are cleared right
 * after it, before an assertion can leave the test.
 */
#include "ntfs/mft_core.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

using namespace tolvaskern;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;

namespace {

// A device_size of 0 means the full size of the image. fail_read counts from 0: 0 fails the first
// read after opening, 1 the second. The downcast holds because the handle is the MemoryVolume made
// here.
NtfsVolume open_image(const SyntheticNtfsImage& image, std::uint64_t device_size = 0,
                      std::optional<int> fail_read = std::nullopt)
{
    auto device = std::make_unique<MemoryVolume>(image.bytes());
    device->device_size = device_size ? device_size : image.image_size();
    auto volume = open_ntfs_volume(std::move(device));
    EXPECT_TRUE(volume.has_value()) << volume.error();
    // Failures are counted from the first chunk read: the boot sector and record 0 come first.
    if (fail_read) static_cast<MemoryVolume&>(*volume->handle).fail_read = *fail_read + 2;
    return std::move(*volume);
}

std::vector<std::uint64_t> numbers(const std::vector<MftEntry>& entries)
{
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.record_no);
    return out;
}

//! A table of `records` 1 KiB slots in one run; only zeros beyond the records put in it.
SyntheticNtfsImage large_table(std::uint64_t records)
{
    SyntheticVolumeOptions options;
    // Runs are given as first cluster and length in clusters. A 4 KiB cluster holds four records,
    // so `records` should be a multiple of 4: 250,000 records become 62,500 clusters, while a
    // remainder would be cut off by the division.
    options.mft_runs = {{4, records / 4}};
    return SyntheticNtfsImage(options);
}

}  // namespace

TEST(ReadMftRecords, ReadsEveryRunInRecordOrder)
{
    SyntheticVolumeOptions options;
    // The third run lies before the second on the device, so reading in device order would put
    // record 127 ahead of record 32. The files sit on the borders: 31 is the last slot of the
    // first run, 32 the first of the second, 127 the last of the third.
    options.mft_runs = {{4, 8}, {100, 16}, {40, 8}};  // 32 + 64 + 32 records
    SyntheticNtfsImage image(options);
    image.add_file({.record_no = 26, .parent = 5, .name = "first", .size = 3});
    image.add_file({.record_no = 31, .parent = 5, .name = "Dir", .is_dir = true});
    image.add_file({.record_no = 32, .parent = 31, .name = "in second run.bin", .size = 1 << 20, .modified = 1600000000});
    image.add_file({.record_no = 127, .parent = 31, .name = "last slot", .size = 7});
    image.add_file({.record_no = 20, .parent = 5, .name = "metadata", .size = 7});
    auto torn = MftRecordBuilder().standard_information(0).file_name(5, "torn").build();
    // The last two bytes of a sector must match the update sequence number. Byte 1023 ends the
    // second sector, so this record is dropped without failing the pass.
    torn[1023] ^= 1;
    image.put_record(60, torn);

    auto volume = open_image(image);
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    // Records 20 and 60 are absent: the first is below 26, where ordinary files begin, and the
    // second is torn.
    EXPECT_EQ(numbers(output->entries), (std::vector<std::uint64_t>{26, 31, 32, 127}));
    EXPECT_EQ(output->mft_fragments, 3u);
    const auto& big = output->entries[2];
    EXPECT_EQ(big.name, "in second run.bin");
    EXPECT_EQ(big.parent_no, 31u);
    EXPECT_EQ(big.size, 1u << 20);
    EXPECT_EQ(big.modified, 1600000000);
}

TEST(ReadMftRecords, ProgressEveryHundredThousandSlotsAndStopCancels)
{
    auto image = large_table(250000);
    image.add_file({.record_no = 30, .name = "a", .size = 1});
    auto volume = open_image(image);
    std::vector<std::uint64_t> calls;
    // The calls count slots, not entries: one file among 250,000 slots still gives two calls. The
    // remaining 50,000 slots bring no closing call.
    auto output = read_mft_records(volume, [&](std::uint64_t handled) {
        calls.push_back(handled);
        return ReadControl::Continue;
    });
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{100000, 200000}));
    EXPECT_EQ(output->entries.size(), 1u);

    // Exactly 100,000 slots: the one call comes after the last slot, and a stop still discards all.
    auto exact = large_table(100000);
    exact.add_file({.record_no = 30, .name = "a", .size = 1});
    auto exact_volume = open_image(exact);
    calls.clear();
    // The entry of record 30 has been parsed by the time of this call, yet the result is an error
    // and holds no entries.
    output = read_mft_records(exact_volume, [&](std::uint64_t handled) {
        calls.push_back(handled);
        return ReadControl::Stop;
    });
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "扫描已取消");
    EXPECT_EQ(calls, (std::vector<std::uint64_t>{100000}));
}

TEST(ReadMftRecords, ReadErrorOnALaterChunkDiscardsEverything)
{
    auto image = large_table(40000);  // three chunks
    image.add_file({.record_no = 30, .name = "a", .size = 1});
    // Fails the second read after opening. Record 30 lies in the first chunk, so its entry must be
    // given up along with the rest.
    auto volume = open_image(image, 0, 1);
    auto output = read_mft_records(volume, nullptr);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "读取 $MFT data run 失败: " + describe_os_error(23));
}

TEST(ReadMftRecords, ShortReadNeverReparsesAnOlderChunksBytes)
{
    // Four runs of 32 records; the device ends ten records into the fourth, whose buffer is a
    // reused one that held a full chunk with a valid record at slot 30.
    SyntheticVolumeOptions options;
    // Each run of 8 clusters holds 32 records, so slot 30 of the first three is record 30, 62 and
    // 94. The fourth run starts at record 96, and parsing the old bytes left in its buffer would
    // add a false record 126.
    options.mft_runs = {{4, 8}, {20, 8}, {36, 8}, {52, 8}};
    SyntheticNtfsImage image(options);
    for (std::uint64_t run = 0; run < 3; ++run)
        image.add_file({.record_no = 32 * run + 30, .name = "slot30", .size = 1});
    image.add_file({.record_no = 96 + 5, .name = "read", .size = 1});
    auto volume = open_image(image, 52 * 4096 + 10 * 1024);
    // The bytes are cut to the same length as the declared size, 223,232. Records 96 to 105 remain
    // readable, which includes 101, and reaching the end is not an error.
    static_cast<MemoryVolume&>(*volume.handle).data.resize(52 * 4096 + 10 * 1024);
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(numbers(output->entries), (std::vector<std::uint64_t>{30, 62, 94, 101}));
}

TEST(ReadMftRecords, EmptyPlanReadsNothing)
{
    SyntheticNtfsImage image;
    auto volume = open_image(image);
    // Replaces the runs found on opening with two of length zero. They still count as fragments,
    // but there is nothing to read or parse, so both times stay exactly 0.
    volume.runs = {{4, 0}, {9, 0}};
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value());
    EXPECT_TRUE(output->entries.empty());
    EXPECT_EQ(output->mft_fragments, 2u);
    EXPECT_EQ(output->mft_io_ms, 0u);
    EXPECT_EQ(output->mft_parse_ms, 0u);
}

TEST(ReadMftRecords, FailingCallbackIsAnAbnormalParserEndEvenWhileTheReaderWaits)
{
    auto image = large_table(200000);  // 13 chunks: the reader is waiting for a buffer
    auto volume = open_image(image);
    // The table is empty, but the callback is still reached at slot 100,000. Its exception must
    // not leave read_mft_records(); it comes back as the error text.
    auto output = read_mft_records(volume, [](std::uint64_t) -> ReadControl { throw std::runtime_error("boom"); });
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "解析 $MFT 线程异常退出");
}

TEST(ReadMftRecords, AThreadThatCannotStartIsAnErrorNotAPartialResult)
{
    auto image = large_table(40000);
    image.add_file({.record_no = 30, .name = "a", .size = 1});
    auto volume = open_image(image);
    // The first reader, and a later one while the first is already reading.
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        // Static, so the hook below can use them without capturing anything. They are set again
        // for each round because they keep their values.
        static std::atomic<int> refuse, starts;
        refuse = which;
        starts = 0;
        detail::mft_thread_start_hook = [](int thread) {
            ++starts;
            if (thread == refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        auto output = read_mft_records(volume, nullptr);
        detail::mft_thread_start_hook = nullptr;
        // The hook counts the threads as they start. If the count has not passed `which`, the
        // thread to be refused was never asked for, and the read must have succeeded.
        if (starts <= which) {  // a one-core machine starts one reader only
            EXPECT_TRUE(output.has_value());
            continue;
        }
        ASSERT_FALSE(output.has_value());
        EXPECT_TRUE(output.error().starts_with("启动 $MFT 读取线程失败")) << output.error();
    }
    // The same volume can be read again after a refused start, once the hook is gone.
    EXPECT_TRUE(read_mft_records(volume, nullptr).has_value());
}

TEST(ReadMftRecords, ParallelParsingHandsRecordsOnInRecordOrder)
{
    // Files spread over many pieces and chunks, so several readers parse at once.
    auto image = large_table(60000);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t record = 26; record < 60000; record += 37) {
        // Name and size both derive from the record number, so an entry that took its fields from
        // another record shows up in the loop below.
        image.add_file({.record_no = record, .parent = 5, .name = "f" + std::to_string(record), .size = record});
        expected.push_back(record);
    }
    auto volume = open_image(image);
    std::vector<std::uint64_t> calls;
    auto output = read_mft_records(volume, [&](std::uint64_t handled) {
        calls.push_back(handled);
        return ReadControl::Continue;
    });
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(numbers(output->entries), expected);
    for (const auto& entry : output->entries) {
        EXPECT_EQ(entry.name, "f" + std::to_string(entry.record_no));
        EXPECT_EQ(entry.size, entry.record_no);
    }
    // 60,000 slots stay below the first progress step of 100,000.
    EXPECT_TRUE(calls.empty());
}

TEST(ReadMftRecords, AFailureWhileParsingOnAReaderThreadEndsTheParserAbnormally)
{
    auto image = large_table(60000);
    for (std::uint64_t record = 26; record < 60000; record += 11)
        image.add_file({.record_no = record, .parent = 5, .name = "f", .size = 1});
    auto volume = open_image(image);
    detail::mft_record_parse_hook = [](std::uint64_t record_no) {
        // 30001 is 26 + 11 * 2725, so it is one of the files put in above and not an empty slot.
        if (record_no == 30001) throw std::runtime_error("boom");  // inside a piece, on a reader thread
    };
    auto output = read_mft_records(volume, nullptr);
    detail::mft_record_parse_hook = nullptr;
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "解析 $MFT 线程异常退出");
    EXPECT_TRUE(read_mft_records(volume, nullptr).has_value());
}

TEST(ReadMftRecords, EntriesAndProgressCallsComeAsFromOneSerialPass)
{
    // Progress falls between the entries of slot 99,999 and slot 100,000, inside a read piece;
    // the calls never overlap, though the pieces are parsed on several threads.
    auto image = large_table(250000);
    std::vector<std::string> expected;
    for (std::uint64_t record : {26, 99998, 99999, 100000, 100001, 150000, 199999, 200000, 249999}) {
        image.add_file({.record_no = record, .parent = 5, .name = "f", .size = 1});
        expected.push_back(std::to_string(record));
        // Record 99,999 fills the 100,000th slot, so "progress 100000" comes right after its entry
        // and before that of record 100,000. The same holds at 200,000.
        if (record == 99999 || record == 199999) expected.push_back("progress " + std::to_string(record + 1));
    }
    auto volume = open_image(image);
    std::vector<std::string> events;
    std::atomic<int> inside = 0;
    bool overlapped = false;
    // Both callbacks go through this counter, so an entry that arrives during a progress call is
    // noticed as well as two entries at once. The events vector has no lock and relies on the
    // calls not overlapping.
    auto enter = [&] {
        if (++inside != 1) overlapped = true;
    };
    auto stats = stream_mft_records(
        volume,
        [&](std::uint64_t handled) {
            enter();
            events.push_back("progress " + std::to_string(handled));
            --inside;
            return ReadControl::Continue;
        },
        [&](MftEntry&& entry) {
            enter();
            events.push_back(std::to_string(entry.record_no));
            --inside;
        });
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(overlapped);
}

TEST(ReadMftRecords, DeviceEndingInsideALongRunStillReadsTheRunsBeforeItOnTheDevice)
{
    // Run 1 (records 0..4095, 4 MiB: many read pieces) lies last on the device, which ends
    // inside it; run 2 (records 4096..4127) lies near the start and is read whole.
    SyntheticVolumeOptions options;
    // 1,024 clusters hold records 0 to 4095, so record 4100 is the fifth of the second run, in
    // cluster 9. That is well before the end of the device, though its number is higher than those
    // cut off.
    options.mft_runs = {{100, 1024}, {8, 8}};
    SyntheticNtfsImage image(options);
    for (std::uint64_t record : {30, 1500, 1999, 2000, 4095, 4100, 4127})
        image.add_file({.record_no = record, .parent = 5, .name = "f", .size = 1});
    // 409,600 + 2,048,000 = 2,457,600 bytes. Record 1999 ends exactly there and is kept; 2000 and
    // 4095 are lost.
    const std::uint64_t end = 100 * 4096 + 2000 * 1024;  // just before record 2000
    auto volume = open_image(image, end);
    static_cast<MemoryVolume&>(*volume.handle).data.resize(end);
    auto output = read_mft_records(volume, nullptr);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(numbers(output->entries), (std::vector<std::uint64_t>{30, 1500, 1999, 4100, 4127}));
}

TEST(ReadMftRecord, OneRecordAsThePassParsesIt)
{
    // 1 KiB records on 4 KiB sectors: a record starts inside a sector, so whole sectors are read.
    for (std::uint16_t sector : {512, 4096}) {
        SCOPED_TRACE(sector);
        SyntheticVolumeOptions options;
        options.bytes_per_sector = sector;
        options.mft_runs = {{4, 8}, {100, 8}};  // 32 + 32 records
        SyntheticNtfsImage image(options);
        image.add_file({.record_no = 27, .parent = 5, .name = "first run", .size = 5ULL << 32, .modified = 1600000000});
        // Slot 13 of the second run: cluster 103, 1 KiB in. With 4096-byte sectors that is no
        // sector border, so the record has to be cut out of a larger read.
        image.add_file({.record_no = 45, .parent = 27, .name = "second run", .size = 3});
        auto gone = MftRecordBuilder(1024, sector).flags(0).standard_information(0).file_name(5, "deleted").build();
        image.put_record(46, gone);
        image.add_file({.record_no = 20, .parent = 5, .name = "metadata", .size = 7});
        auto volume = open_image(image);
        auto pass = read_mft_records(volume, nullptr);
        ASSERT_TRUE(pass.has_value()) << pass.error();
        for (const auto& entry : pass->entries) {
            // The outer result tells whether the read worked, the inner one whether the record
            // gives an entry. The size of record 27, 20 GiB, does not fit in 32 bits.
            auto one = read_mft_record(volume, entry.record_no);
            ASSERT_TRUE(one.has_value() && one->has_value()) << entry.record_no;
            EXPECT_EQ((*one)->name, entry.name);
            EXPECT_EQ((*one)->parent_no, entry.parent_no);
            EXPECT_EQ((*one)->size, entry.size);
            EXPECT_EQ((*one)->modified, entry.modified);
        }
        EXPECT_EQ(numbers(pass->entries), (std::vector<std::uint64_t>{27, 45}));
        // None of these is an error: 20 is a metadata record, 30 an empty slot, 46 not in use, and
        // 64 and 1000 lie past the 64 records of the table.
        for (std::uint64_t nothing : {20, 30, 46, 64, 1000}) {
            auto one = read_mft_record(volume, nothing);
            ASSERT_TRUE(one.has_value()) << nothing;
            EXPECT_FALSE(one->has_value()) << nothing;
        }
    }
    SyntheticNtfsImage image;
    image.add_file({.record_no = 27, .parent = 5, .name = "a", .size = 1});
    // Here the first read after opening fails, which must be an error and not be taken for a
    // record without an entry.
    auto failing = open_image(image, 0, 0);
    auto failed = read_mft_record(failing, 27);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("读取 $MFT data run 失败")) << failed.error();
}
