// The quick scan's answer for 200,000 files: written straight as text against the JSON tree it
// replaced (built, then dumped). Both give the same bytes.
#include "scanner/junk/junk_records.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvaskern;

// The function-local static is built on the first call and kept until the process ends, so both
// benchmarks serialise the same record and differ only in how they produce the text.
const scanner::JunkCategory& category()
{
    static const scanner::JunkCategory record = [] {
        auto made = scanner::category_display_info(scanner::CleanupCategory::WindowsTemp);
        for (int i = 0; i < 200000; ++i) {
            scanner::JunkFile file;
            file.name = "tmp" + std::to_string(i % 20) + ".tmp";
            // Each inner folder holds 20 files and each outer one 100 inner folders: i = 4321
            // gives d2\d216\tmp1.tmp under Temp.
            file.path = "\\\\?\\C:\\Users\\bench\\AppData\\Local\\Temp\\d" + std::to_string(i / 2000) + "\\d" +
                        std::to_string(i / 20) + "\\" + file.name;
            // Multiples of 97 (0, 97, 194 and so on) get 64 bytes, the rest 1.
            file.size = i % 97 ? 1 : 64;
            file.modified_time = 1765700000 + i;
            made.files.push_back(std::move(file));
        }
        made.file_count = made.files.size();
        return made;
    }();
    return record;
}

void BM_AnswerWritten(benchmark::State& state)
{
    for (auto _ : state) {
        auto answer = scanner::to_answer(category());
        benchmark::DoNotOptimize(answer.text().data());
    }
}
BENCHMARK(BM_AnswerWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnswerTreeDumped(benchmark::State& state)
{
    for (auto _ : state) {
        // Building the tree and dumping it both happen inside the timed loop.
        auto text = dump_compact(scanner::to_json(category()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_AnswerTreeDumped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
