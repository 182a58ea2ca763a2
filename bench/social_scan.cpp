// The chat-app scan of a generated WeChat-like tree (200,000 files in 20,000 folders) against
// `find -type f -printf '%s %p\n'` over the same tree. Target: within 1.5x of find; the scan also
// classifies every file. The size of the JSON answer (which the interface receives whole) is
// reported as a counter.
#include "platform/machine.h"
#include "scanner/social/core.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;
using namespace tolvaskern;

// One account under Documents\WeChat Files: 4 target folders x 50 months x 100 folders
// = 20,000 folders, 10 files each.
const std::string& tree_root()
{
    static const std::string root = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-social").string();
        fs::remove_all(base);
        const fs::path account = fs::path(base) / "Users/bench/Documents/WeChat Files/wxid_bench";
        const char* targets[] = {"FileStorage/Image", "FileStorage/File", "FileStorage/Cache", "Msg/Multi"};
        const char* extensions[] = {"dat", "jpg", "pdf", "db", "tmp"};
        for (const char* target : targets)
            for (int month = 0; month < 50; ++month)
                for (int folder = 0; folder < 100; ++folder) {
                    auto dir = account / target / fmt::format("2024-{:02}", month) / fmt::format("d{:03}", folder);
                    fs::create_directories(dir);
                    for (int f = 0; f < 10; ++f)
                        std::ofstream(dir / fmt::format("f{}.{}", f, extensions[f % 5])) << std::string(f * 7, 'x');
                }
        platform::MachineProfile profile = platform::default_machine_profile();
        profile.drives = {platform::DriveConfig{'C', base, platform::DriveType::Fixed, "", "", "", 0}};
        profile.env = {{"USERPROFILE", "C:\\Users\\bench"}};
        platform::install_machine(profile);
        return base;
    }();
    return root;
}

void BM_SocialScan(benchmark::State& state)
{
    tree_root();
    scanner::social::SocialScanResult result;
    for (auto _ : state) {
        scanner::social::SocialScanner scanner;
        result = scanner.scan();
        benchmark::DoNotOptimize(result.total_files);
    }
    // The interface receives the answer whole: its size matters, its serialisation is not timed.
    const auto answer_bytes = dump_compact(scanner::social::to_json(result)).size();
    const auto files = result.total_files;
    state.counters["files"] = static_cast<double>(files);
    state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}
BENCHMARK(BM_SocialScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state)
{
    auto command = fmt::format("find '{}/Users/bench/Documents/WeChat Files' -type f -printf '%s %p\\n' > /dev/null", tree_root());
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
