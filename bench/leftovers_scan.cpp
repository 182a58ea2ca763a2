// The uninstall-leftovers scan of a generated AppData-like tree (over 200,000 files: deep
// browser-style profiles, plain application folders, large sparse virtual disks and loose
// installers) against `find <roots> -maxdepth 6 -type f -printf '%s\n'` on the same tree, warm
// cache. Target: within 2x of find; the scan walks the roots twice (folders, then disks).
#include "platform/machine.h"
#include "scanner/leftovers/leftovers.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;
using namespace tolvaskern;

// Sizes cycle with the index through 13 steps of 17 bytes: f = 0 and f = 13 give empty files, f =
// 12 gives 204 bytes, f = 14 gives 17.
void write_files(const fs::path& folder, int count, const char* stem)
{
    fs::create_directories(folder);
    for (int f = 0; f < count; ++f) std::ofstream(folder / fmt::format("{}{}", stem, f)) << std::string(f % 13 * 17, 'x');
}

// The file is created empty and closed first, because resize_file needs an existing file.
// Extending it sets the length without writing data, so where the host file system supports sparse
// files a 20 GiB disk takes almost no space.
void sparse(const fs::path& file, std::uintmax_t length)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file).close();
    fs::resize_file(file, length);
}

const std::string& tree_root()
{
    static const std::string root = [] {
        std::string base = (fs::temp_directory_path() / "tolvaskern-bench-leftovers").string();
        // Clears what an earlier run left behind, so file counts do not build up between runs.
        fs::remove_all(base);
        const fs::path app_data = fs::path(base) / "Users/bench/AppData";
        // Local: 100 browser-style profiles, 1,040 files each, most of them six levels down.
        for (int i = 0; i < 100; ++i) {
            const fs::path user_data = app_data / "Local" / fmt::format("Vendor{:03} Browser", i) / "User Data";
            write_files(user_data, 2, "Local State");
            write_files(user_data / "Default", 8, "pref");
            // Counted from Local, these files sit at depth 6 (vendor, User Data, Default, Cache,
            // Cache_Data, file), the last level that find's -maxdepth 6 still prints.
            write_files(user_data / "Default/Cache/Cache_Data", 600, "f_");
            write_files(user_data / "Default/Code Cache/js", 300, "c_");
            // One level deeper: the folder 0a1b is at depth 6 and its files at 7, so find does not
            // print these 130 files per profile.
            write_files(user_data / "Default/Service Worker/CacheStorage/0a1b", 130, "sw_");
        }
        // Roaming: 100 application folders, 500 files in 10 subfolders.
        for (int i = 0; i < 100; ++i)
            for (int s = 0; s < 10; ++s)
                write_files(app_data / "Roaming" / fmt::format("App{:03}", i) / fmt::format("data{}", s), 50, "r");
        // LocalLow and ProgramData.
        for (int i = 0; i < 20; ++i) write_files(app_data / "LocalLow" / fmt::format("Game{:02}/cache", i), 1000, "l");
        // 50 x 600 = 30,000 files, which brings the small files to 204,000 in all.
        for (int i = 0; i < 50; ++i) write_files(fs::path(base) / "ProgramData" / fmt::format("Vendor{:02}/logs", i), 600, "p");
        // Large sparse virtual disks and loose installers.
        for (int i = 0; i < 4; ++i) sparse(app_data / "Local/VMs" / fmt::format("disk{}.vhdx", i), std::uintmax_t{20} << 30);
        // The shift is done in uintmax_t because 8 << 30 does not fit a 32-bit int; the 4 << 20
        // below does.
        sparse(app_data / "Local/Android/avd/pixel.avd/userdata-qemu.img", std::uintmax_t{8} << 30);
        for (int i = 0; i < 3; ++i) sparse(app_data / "Roaming" / fmt::format("setup{}.exe", i), 4 << 20);

        platform::MachineProfile profile = platform::default_machine_profile();
        platform::DriveConfig drive;
        drive.root = base;
        profile.drives = {drive};
        // These Windows paths must match the folders created under base: C:\Users\bench stands for
        // base/Users/bench.
        profile.env = {{"USERPROFILE", "C:\\Users\\bench"},
                       {"LOCALAPPDATA", "C:\\Users\\bench\\AppData\\Local"},
                       {"APPDATA", "C:\\Users\\bench\\AppData\\Roaming"},
                       {"PROGRAMDATA", "C:\\ProgramData"}};
        platform::install_machine(profile);
        return base;
    }();
    return root;
}

const std::vector<scanner::leftovers::LeftoverRoot>& roots()
{
    using scanner::leftovers::LeftoverSource;
    // The same four folders are named as host paths in the find command below; change both
    // together, or the two timings no longer cover the same tree.
    static const std::vector<scanner::leftovers::LeftoverRoot> list = {
        {"C:\\Users\\bench\\AppData\\Local", LeftoverSource::LocalAppData},
        {"C:\\Users\\bench\\AppData\\LocalLow", LeftoverSource::LocalLowAppData},
        {"C:\\Users\\bench\\AppData\\Roaming", LeftoverSource::RoamingAppData},
        {"C:\\ProgramData", LeftoverSource::ProgramData},
    };
    return list;
}

// The scan's work on its four roots: no registrations, an empty whitelist.
void BM_LeftoverScan(benchmark::State& state)
{
    // Called for its side effects, and before the loop so that creating the files is not timed.
    tree_root();
    scanner::leftovers::LeftoverContext context;
    context.known_folder_rules = scanner::leftovers::known_folder_names();
    // Declared outside the loop so the counters can be read from the last iteration's result after
    // timing ends.
    scanner::leftovers::LeftoverScanResult result;
    for (auto _ : state) {
        result = scanner::leftovers::analyze_leftover_roots(context, roots(), {});
        benchmark::DoNotOptimize(result.total_size);
    }
    state.counters["items"] = static_cast<double>(result.leftovers.size());
    state.counters["scanned_directories"] = static_cast<double>(result.scanned_directories);
}
BENCHMARK(BM_LeftoverScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindMaxDepth6(benchmark::State& state)
{
    const std::string base = tree_root();
    // The doubled backslash leaves \n for find itself to expand, and %s makes it fetch every
    // file's size. The output is discarded, so no terminal or disk writing is timed.
    auto command = fmt::format(
        "find '{0}/Users/bench/AppData/Local' '{0}/Users/bench/AppData/LocalLow' '{0}/Users/bench/AppData/Roaming' "
        "'{0}/ProgramData' -maxdepth 6 -type f -printf '%s\\n' > /dev/null",
        base);
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
// find runs in a child process, whose CPU time is not charged to this one, so wall-clock time is
// the measure that includes its work. It also includes starting the shell.
BENCHMARK(BM_FindMaxDepth6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
