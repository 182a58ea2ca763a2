// The record parser alone, on in-memory record buffers: records per second on one thread.
// Target: at least 1.5 million.
#include "support/ntfs_image.h"

#include <cstring>

#include <benchmark/benchmark.h>

using namespace tolvaskern;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;

namespace {

//! A mix as a user volume has it: files with 8.3 and long names, resident and non-resident
//! data, folders, and free slots.
std::vector<std::vector<std::uint8_t>> sample_records(std::size_t count)
{
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t i = 0; i < count; ++i) {
        MftRecordBuilder b;
        b.standard_information(ntfs_time(1600000000 + static_cast<std::int64_t>(i)));
        const std::string name = "document-" + std::to_string(i) + (i % 3 ? ".docx" : ".jpeg");
        switch (i % 8) {
        case 0: b.flags(kRecordInUse | kRecordDirectory).file_name(5, "Folder " + std::to_string(i)); break;
        case 1: b.flags(0); break;  // free slot
        case 2: b.file_name(40, "DOCUME~" + std::to_string(i % 9), kDosName).file_name(40, name).resident_data(300); break;
        default: b.file_name(40, "DOCUME~1.DOC", kDosName).file_name(40, name).nonresident_data(1 << 20, {0x11, 0x10, 0x20, 0}); break;
        }
        records.push_back(b.build());
    }
    return records;
}

void ParseRecords(benchmark::State& state)
{
    const auto records = sample_records(4096);
    std::vector<std::uint8_t> slot(1024);
    std::size_t entries = 0;
    std::uint64_t number = 26;
    for (auto _ : state) {
        for (const auto& record : records) {
            std::memcpy(slot.data(), record.data(), slot.size());  // the fix-up works in place
            if (accept_mft_record(slot, 512, number) && parse_mft_record(slot, number)) ++entries;
        }
        ++number;
    }
    benchmark::DoNotOptimize(entries);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(ParseRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
