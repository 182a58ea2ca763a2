// The delete engines against `rm -rf` of the same trees, every safety check on:
// delete_files and enhanced_delete_files of 100,000 small files named one by one, and the
// permanent delete of 20 leftover folders of 5,000 files each.
#include "cleaner/delete_engine.h"
#include "cleaner/enhanced_delete.h"
#include "cleaner/permanent_delete.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tolvaskern;

// The static initialiser runs once, at the first call from build_tree, so the scratch folder is
// emptied and the machine profile installed before an engine sees any path. Later calls only
// return the stored root.
const std::string& base()
{
    static const std::string root = [] {
        std::string dir = (fs::temp_directory_path() / "tolvaskern-bench-delete").string();
        fs::remove_all(dir);
        fs::create_directories(dir + "/c/Users/u/AppData/Local/Temp");
        platform::MachineProfile profile = platform::default_machine_profile();
        profile.drives = {platform::DriveConfig{'C', dir + "/c", platform::DriveType::Fixed, "", "", "", 0}};
        profile.env = {{"USERPROFILE", "C:\\Users\\u"}, {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                       {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"}, {"SYSTEMDRIVE", "C:"}};
        profile.elevated = false;
        platform::install_machine(profile);
        return dir;
    }();
    return root;
}

// Builds `folders` x `files` small files under Temp\<name>, or (leftovers) in folders named
// <name>-Folder<n> directly in the local application-data folder, where the leftover scan
// reports from; returns the Windows paths of the files (or of the folders) and the host path of
// the folder holding them.
struct Tree {
    std::string host;
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

enum class Place { Temp, LocalAppData };

Tree build_tree(const std::string& name, int folders, int files, Place place = Place::Temp)
{
    Tree tree;
    const bool temp = place == Place::Temp;
    // With Place::LocalAppData the host path is the shared Local folder itself, not a folder made
    // for this tree. That is why only the Temp case may remove tree.host as a whole; here it would
    // take Temp along with it.
    tree.host = base() + "/c/Users/u/AppData/Local" + (temp ? "/Temp/" + name : "");
    const std::string windows_parent = "C:\\Users\\u\\AppData\\Local" + (temp ? "\\Temp\\" + name : "");
    if (temp) fs::remove_all(tree.host);
    for (int a = 0; a < folders; ++a) {
        // For name "leftovers" and a = 3 this gives "leftovers-Folder3" in the shared Local
        // folder. In Temp the name is already part of the parent path, so plain "Folder3" is
        // enough.
        std::string folder = (temp ? "" : name + "-") + "Folder" + std::to_string(a);
        fs::remove_all(tree.host + "/" + folder);
        fs::create_directories(tree.host + "/" + folder);
        std::string windows_folder = windows_parent + "\\" + folder;
        tree.folders.push_back(windows_folder);
        for (int c = 0; c < files; ++c) {
            std::string file = "f" + std::to_string(c) + ".tmp";
            std::ofstream(tree.host + "/" + folder + "/" + file) << "junk";
            tree.files.push_back(windows_folder + "\\" + file);
        }
    }
    return tree;
}

// 100 folders of 1,000 files make the 100,000 files of the small-file benchmarks.
constexpr int kFolders = 100, kFiles = 1000;

void BM_DeleteFiles(benchmark::State& state)
{
    for (auto _ : state) {
        // Each iteration consumes its tree, so a new one is built every time, with the clock
        // stopped.
        state.PauseTiming();
        auto tree = build_tree("basic", kFolders, kFiles);
        state.ResumeTiming();
        auto result = cleaner::safe_delete_paths(tree.files);
        benchmark::DoNotOptimize(result.success_count);
        // A run that left files behind would have done less work than the others, so it is
        // reported as an error instead of a time.
        if (result.success_count != tree.files.size()) state.SkipWithError("not every file was deleted");
    }
}
BENCHMARK(BM_DeleteFiles)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhancedDeleteFiles(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = build_tree("enhanced", kFolders, kFiles);
        state.ResumeTiming();
        // The engine is constructed after the timer resumes, so its set-up cost counts towards the
        // result.
        cleaner::EnhancedDeleteEngine engine;
        auto result = cleaner::enhanced_delete(engine, tree.files);
        benchmark::DoNotOptimize(result.success_count);
        if (result.success_count != tree.files.size()) state.SkipWithError("not every file was deleted");
    }
}
BENCHMARK(BM_EnhancedDeleteFiles)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RmRf100k(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = build_tree("rm", kFolders, kFiles);
        std::string command = "rm -rf '" + tree.host + "'";
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
// The deleting happens in a child process, which this process's CPU time does not include, so
// wall-clock time is the figure to compare.
BENCHMARK(BM_RmRf100k)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PermanentDelete(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = build_tree("leftovers", 20, 5000, Place::LocalAppData);
        state.ResumeTiming();
        cleaner::PermanentDeleteEngine engine{std::vector<scanner::LeftoverWhitelistEntry>{}, true};
        // The engine gets the 20 folders rather than their 100,000 files, so success_count is
        // checked against the number of folders.
        auto result = cleaner::permanent_delete_paths(engine, tree.folders, false);
        benchmark::DoNotOptimize(result.success_count);
        if (result.success_count != tree.folders.size()) state.SkipWithError("not every folder was deleted");
    }
}
BENCHMARK(BM_PermanentDelete)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RmRfLeftovers(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = build_tree("rm-leftovers", 20, 5000, Place::LocalAppData);
        std::string command = "rm -rf";
        // The leftovers share their parent with other data, so each folder is named separately.
        // The text after the last backslash is its name, for example "rm-leftovers-Folder3", which
        // is then appended to the host path.
        for (const auto& folder : tree.folders) command += " '" + tree.host + "/" + folder.substr(folder.rfind('\\') + 1) + "'";
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
BENCHMARK(BM_RmRfLeftovers)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
