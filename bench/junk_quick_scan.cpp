// The quick junk scan of one category against `find <same roots> -type f` over the same tree.
// The scan reads each file's metadata (size and time), so the peer is asked for the same with
// -printf "%s %T@".
#include "platform/machine.h"
#include "scanner/junk/scan_engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern;

// The user's temp folder and the Windows temp folder: 2 x 20 folders x 25 subfolders x 20 files
// = 20,000 files, built once per run.
const std::string& tree_root()
{
    static const std::string root = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-junk").string();
        fs::remove_all(base);
        for (auto temp : {"Users/u/AppData/Local/Temp", "Windows/Temp"})
            for (int a = 0; a < 20; ++a)
                for (int b = 0; b < 25; ++b) {
                    auto folder = fs::path(base) / temp / ("Folder" + std::to_string(a)) / ("Sub" + std::to_string(b));
                    fs::create_directories(folder);
                    for (int c = 0; c < 20; ++c) std::ofstream(folder / ("File" + std::to_string(c) + ".tmp")) << c;
                }
        platform::MachineProfile profile = platform::default_machine_profile();
        profile.drives = {platform::DriveConfig{'C', base, platform::DriveType::Fixed, "", "", "", 0}};
        profile.env = {{"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
                       {"TMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
                       {"SYSTEMROOT", "C:\\Windows"}};
        platform::install_machine(profile);
        return base;
    }();
    return root;
}

void BM_QuickScanWindowsTemp(benchmark::State& state)
{
    tree_root();
    for (auto _ : state) {
        auto record = scanner::scan_category_files(scanner::CleanupCategory::WindowsTemp,
                                                   {{scanner::CleanupCategory::WindowsTemp}, 10});
        if (record.file_count != 20000) state.SkipWithError("unexpected file count");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_QuickScanWindowsTemp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindSameRoots(benchmark::State& state)
{
    const auto& base = tree_root();
    auto command = "find '" + base + "/Users/u/AppData/Local/Temp' '" + base +
                   "/Windows/Temp' -type f -printf '%s %T@\\n' > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindSameRoots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
