// Directory walks of the simulated file system against `find` over the same tree, and the
// cost of Windows-to-host path lookups (exact spelling and case-insensitive).
#include "platform/drive_map.h"
#include "platform/fs.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern::platform;

// 40 folders x 25 subfolders x 20 files = 20,000 files, built once per run.
const std::string& tree_root()
{
    static const std::string root = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-walk").string();
        fs::remove_all(base);
        for (int a = 0; a < 40; ++a)
            for (int b = 0; b < 25; ++b) {
                auto folder = fs::path(base) / "Tree" / ("Folder" + std::to_string(a)) / ("Sub" + std::to_string(b));
                fs::create_directories(folder);
                for (int c = 0; c < 20; ++c) std::ofstream(folder / ("File" + std::to_string(c) + ".dat")) << c;
            }
        MachineProfile profile = default_machine_profile();
        profile.drives = {DriveConfig{'C', base, DriveType::Fixed, "", "", "", 0}};
        install_machine(profile);
        return base;
    }();
    return root;
}

void BM_Walk(benchmark::State& state)
{
    tree_root();
    WalkOptions options;
    options.metadata = state.range(0) != 0;
    for (auto _ : state) {
        std::size_t files = 0;
        walk("C:\\Tree", options, [&](const WalkEntry& e) {
            files += e.kind == EntryKind::File;
            return WalkControl::Continue;
        });
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_Walk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WalkParallel(benchmark::State& state)
{
    tree_root();
    WalkOptions options;
    options.metadata = state.range(0) != 0;
    for (auto _ : state) {
        std::size_t files = 0;
        walk_parallel("C:\\Tree", options, {}, [&](const WalkEntry& e) {
            files += e.kind == EntryKind::File;
            return WalkControl::Continue;
        });
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_WalkParallel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The serial walk's order and answers, with folders read ahead on the pool.
void BM_WalkListAhead(benchmark::State& state)
{
    tree_root();
    WalkOptions options;
    options.metadata = state.range(0) != 0;
    options.stored_attributes = false;
    options.list_ahead = true;
    for (auto _ : state) {
        std::size_t files = 0;
        walk("C:\\Tree", options, [&](const WalkEntry& e) {
            files += e.kind == EntryKind::File;
            return WalkControl::Continue;
        });
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_WalkListAhead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: find listing the same tree (with -size forcing a stat per entry for the metadata case).
void BM_Find(benchmark::State& state)
{
    auto command = "find '" + tree_root() + "/Tree' " + (state.range(0) ? "-size -1G " : "") + "> /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToHostPath(benchmark::State& state)
{
    tree_root();
    const char* path = state.range(0) ? "C:\\TREE\\FOLDER7\\SUB3\\FILE9.DAT" : "C:\\Tree\\Folder7\\Sub3\\File9.dat";
    for (auto _ : state) benchmark::DoNotOptimize(to_host_path(path));
}
BENCHMARK(BM_ToHostPath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
