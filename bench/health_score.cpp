// The health score runs on the dispatcher's thread, so it must stay close to a bare listing:
// with 20,000 files in the temporary folders it is compared with `find <folder> -maxdepth 1
// -type f -printf '%s\n'` over the same folders, in the same order and with the same repeats.
// Target: within 1.5x of find.
#include "health_score/health_score.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern;

// C:\Users\b\AppData\Local\Temp (named by TEMP, TMP and USERPROFILE) and C:\Windows\Temp,
// 10,000 files each, plus a few subfolders the score must not enter.
const std::string& machine_root()
{
    static const std::string root = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-health").string();
        fs::remove_all(base);
        for (const char* folder : {"Users/b/AppData/Local/Temp", "Windows/Temp", "Windows/Prefetch"}) {
            fs::create_directories(fs::path(base) / folder);
            if (std::string_view(folder) == "Windows/Prefetch") continue;
            for (int i = 0; i < 10000; ++i) std::ofstream(fs::path(base) / folder / ("f" + std::to_string(i) + ".tmp")) << i;
            for (int i = 0; i < 20; ++i) fs::create_directories(fs::path(base) / folder / ("sub" + std::to_string(i)));
        }
        platform::MachineProfile profile = platform::default_machine_profile();
        platform::DriveConfig c;
        c.letter = 'C';
        c.root = base;
        profile.drives = {c};
        profile.env = {{"SYSTEMDRIVE", "C:"}, {"SYSTEMROOT", "C:\\Windows"}, {"USERPROFILE", "C:\\Users\\b"},
                       {"TEMP", "C:\\Users\\b\\AppData\\Local\\Temp"}, {"TMP", "C:\\Users\\b\\AppData\\Local\\Temp"}};
        platform::install_machine(profile);
        return base;
    }();
    return root;
}

void BM_HealthScore(benchmark::State& state)
{
    machine_root();
    for (auto _ : state) benchmark::DoNotOptimize(health_score::calculate_health_score(std::nullopt));
}
BENCHMARK(BM_HealthScore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindSameFolders(benchmark::State& state)
{
    const auto& root = machine_root();
    const std::string temp = root + "/Users/b/AppData/Local/Temp";
    std::string command;
    for (const auto& folder : {temp, temp, temp, root + "/Windows/Temp", root + "/Windows/Prefetch"})
        command += "find '" + folder + "' -maxdepth 1 -type f -printf '%s\\n' > /dev/null; ";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_FindSameFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
