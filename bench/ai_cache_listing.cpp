// The AI tool cache dialog's "view all" of a folder over the cap (50,001 files): the listing
// itself, against `find` reading the same folder, and its answer written straight as text
// against the JSON tree it replaced (built, then dumped). Both answers give the same bytes.
#include "platform/machine.h"
#include "scanner/ai_tools/core.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern;

constexpr const char* kLogs = "C:\\Users\\bench\\AppData\\Roaming\\Cursor\\logs";

const std::string& logs_folder()
{
    static const std::string host = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-ai-cache").string();
        fs::remove_all(base);
        auto logs = fs::path(base) / "Users" / "bench" / "AppData" / "Roaming" / "Cursor" / "logs";
        fs::create_directories(logs);
        for (std::size_t i = 0; i <= scanner::ai_tools::kMaxListedFiles; ++i)
            std::ofstream(logs / ("l" + std::to_string(i))) << (i % 7 ? "" : "line\n");
        platform::MachineProfile profile = platform::default_machine_profile();
        profile.drives = {platform::DriveConfig{'C', base, platform::DriveType::Fixed, "", "", "", 0}};
        platform::install_machine(profile);
        return logs.string();
    }();
    return host;
}

const scanner::ai_tools::AiCacheFileList& listed()
{
    logs_folder();
    static const auto list = scanner::ai_tools::list_cache_files(kLogs);
    return list;
}

void BM_ListCacheFiles(benchmark::State& state)
{
    logs_folder();
    for (auto _ : state) {
        auto list = scanner::ai_tools::list_cache_files(kLogs);
        benchmark::DoNotOptimize(list.files.data());
    }
}
BENCHMARK(BM_ListCacheFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// What reading the folder's names and lengths costs without the program around it.
void BM_FindPrintingSizes(benchmark::State& state)
{
    const std::string command = "find '" + logs_folder() + "' -type f -printf '%p %s\\n' > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindPrintingSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingAnswerWritten(benchmark::State& state)
{
    for (auto _ : state) {
        auto answer = scanner::ai_tools::to_answer(listed());
        benchmark::DoNotOptimize(answer.text().data());
    }
}
BENCHMARK(BM_ListingAnswerWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingAnswerTreeDumped(benchmark::State& state)
{
    for (auto _ : state) {
        auto text = dump_compact(scanner::ai_tools::to_json(listed()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ListingAnswerTreeDumped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
