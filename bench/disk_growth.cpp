// Disk growth against its limits, measured in one run:
//   1. save_snapshot of 1,000,000 file records and 100,000 folder records against `cat`
//      writing the same bytes (target: no slower), and how far peak RSS grows while saving;
//   2. the comparison step of a scan (load the previous snapshot, compare, build the usage
//      list) on two snapshots of the same tree (files / 10 folder records, 10 % changed)
//      against `ncdu -0 -f export.json -o /dev/null` importing an export of that tree, folders
//      and files (target: no slower), and its peak memory;
//   3. the details of those two snapshots with their file shards: a directory page, a file
//      page, the export tree a report is built from (target: each under 200 ms);
//   4. a whole scan of a synthetic NTFS image: the stages after the read against the read
//      stage (target: within 1.5x), and peak RSS against the bytes the snapshot writes.
// Each figure is also printed as a tab-separated "ROW" line for bench/compare, with the resident
// peak during the step (what the process held before it included).
// Usage: bench_disk_growth [work folder (default /tmp)] [files (default 1000000)]
//                          [image records (default 1000000, 0 leaves the scan out)]
#include "support/ntfs_image.h"

#include "data_dir/data_dir.h"
#include "disk_growth/details.h"
#include "disk_growth/growth.h"
#include "disk_growth/mft_scan.h"
#include "disk_growth/snapshot.h"
#include "host/app.h"
#include "platform/drive_map.h"
#include "platform/machine.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/resource.h>  // for getrusage
#include <unistd.h>        // for fsync and getpid
#include <random>

using namespace tolvaskern;
using namespace tolvaskern::disk_growth;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is monotonic, so an adjustment of the system time during a run cannot distort
// the seconds.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident set since the last reset, in bytes (VmHWM; reset through clear_refs).
std::uint64_t peak_rss()
{
    // The kernel gives the value in kB. substr(6) drops the "VmHWM:" label, stoull skips the
    // blanks and stops at the unit, and the factor 1024 turns it into bytes. If the line cannot be
    // found the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Resident set at this moment, in bytes. The benchmarks take it just before resetting the peak, as
// the base from which growth is counted.
std::uint64_t current_rss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Writing 5 to clear_refs sets VmHWM back to the present resident set, so the next peak_rss()
// covers only what follows, on top of the memory already held.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Adds up the sizes of regular files at every depth. The iterator throws if the folder does not
// exist, which ends the run through the handler in main.
std::uint64_t folder_bytes(const fs::path& folder)
{
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// One figure for bench/compare: job, our seconds, reference name, its seconds, our peak bytes.
void print_row(std::string_view job, double ours, std::string_view reference, double theirs, std::uint64_t peak)
{
    fmt::print("ROW\t{}\t{:.6f}\t{}\t{:.6f}\t{}\n", job, ours, reference, theirs, peak);
    std::fflush(stdout);
}

// Installs a machine whose drive D lies under `work` and whose LOCALAPPDATA is work/local, so each
// benchmark has its own data folder. Calling it again with the same `work` leads back to the same
// files. The data directory is reset last, once the new profile is in place.
void install(const std::string& work, const std::string& image)
{
    json drive = {{"letter", "D"}, {"root", work + "/d"}};
    if (!image.empty()) drive["image"] = image;
    fs::create_directories(work + "/d");
    auto profile = platform::parse_machine_profile(json{
        {"drives", json::array({json{{"letter", "C"}, {"root", "/"}}, drive})},
        {"env", {{"LOCALAPPDATA", work + "/local"}}},
        {"elevated", true}});
    if (!profile) throw std::runtime_error(profile.error());
    platform::install_machine(std::move(*profile));
    data_dir::reset_data_dir_for_tests();
}

// Builds a scan result in memory without touching a disk. Paths and base sizes depend on the index
// alone, so two calls with equal counts describe the same tree; `seed` and `changed` only decide
// which sizes differ.
DriveScanOutput synthetic_scan(std::size_t folders, std::size_t files, std::uint64_t seed, double changed)
{
    std::mt19937_64 random(seed);
    DriveScanOutput scan;
    scan.root_path = "D:\\";
    for (std::size_t i = 0; i < folders; ++i) {
        std::uint64_t size = 1000 + (i * 7919) % 100000000;
        // With changed = 0.10 the limit is 100 out of draws from 0 to 999, so about one entry in
        // ten grows, by 1 to 50,000,000 bytes. No size shrinks. With changed = 0 the condition
        // stops early and no random number is drawn.
        if (changed > 0 && (random() % 1000) < changed * 1000) size += 1 + random() % 50000000;
        scan.entries.push_back({fmt::format("d:/projects/group {:03}/folder-{:06}", i % 997, i), size,
                                static_cast<std::uint8_t>(3), 1600000000 + static_cast<std::int64_t>(i)});
    }
    for (std::size_t i = 0; i < files; ++i) {
        // Files are dealt out in turn: with 100,000 folders, files 1, 100001 and 200001 all land
        // in folder 1. The lower bound of 1 avoids a division by zero when there are no folders.
        // write_ncdu_export relies on the same rule.
        const std::size_t folder = i % std::max<std::size_t>(folders, 1);
        std::uint64_t size = 1 + (i * 104729) % 10000000;
        if (changed > 0 && (random() % 1000) < changed * 1000) size += 1 + random() % 5000000;
        scan.file_entries.push_back({fmt::format("d:/projects/group {:03}/folder-{:06}/file-{:07}.dat", folder % 997,
                                                 folder, i),
                                     folder, size, 1600000000});
        scan.total_size += scan.file_entries.back().size;
    }
    scan.total_files_scanned = files;
    return scan;
}

// A snapshot is its main file plus a folder of shards, and both count as written. The snapshot
// path is a Windows path, so it is translated before the file system is asked.
std::uint64_t written_bytes(const std::string& snapshot)
{
    return fs::file_size(*platform::to_host_path(snapshot)) + folder_bytes(*platform::to_host_path(shard_folder_of(snapshot)));
}

void bench_save(const std::string& work, std::size_t files)
{
    install(work + "/save", "");
    auto location = *snapshot_location("D");
    DriveScanOutput scan = synthetic_scan(files / 10, files, 1, 0);
    // The file records are passed to save_snapshot separately from the scan. They are kept in a
    // named vector so that the warm-up save can use them first and the measured save can then take
    // them by move.
    auto file_entries = std::move(scan.file_entries);
    scan.file_entries = {};
    // Warm: one save first, then the measured one.
    (void)save_snapshot(location, scan, file_entries);
    // Where the save's time goes: the store's own step names mark the stages (the shards'
    // steps come from the thread that writes them beside the snapshot file).
    static std::vector<std::pair<std::string, Clock::time_point>> marks;
    // Marks arrive from the saving thread and from the thread writing the shards, so each append
    // to the vector must hold this mutex.
    static std::mutex marks_mutex;
    marks.clear();
    // The hook returns an empty expected, which means success; an error value here would report a
    // failed step to the save. Its lambda can use the marks and the mutex without a capture
    // because both are static.
    detail::save_step_hook = [](std::string_view step) -> std::expected<void, std::string> {
        std::lock_guard lock(marks_mutex);
        marks.emplace_back(std::string(step), Clock::now());
        return {};
    };
    const std::uint64_t before = current_rss();
    reset_peak_rss();
    // RUSAGE_SELF adds up all threads of the process, so CPU time can exceed the elapsed time when
    // shards are written in parallel. The result is in milliseconds: 2 s and 500,000 us become
    // 2500.
    auto cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return std::pair(ms(usage.ru_utime), ms(usage.ru_stime));
    };
    const auto cpu_before = cpu();
    auto start = Clock::now();
    auto saved = save_snapshot(location, scan, std::move(file_entries));
    const double save_seconds = since(start);
    const auto cpu_after = cpu();
    // The hook is removed before the marks are read, so the saves made by the later benchmarks do
    // not append to this list.
    detail::save_step_hook = nullptr;
    std::string stages;
    auto previous = std::pair<std::string, Clock::time_point>{"start", start};
    // Each figure is the time since the previous mark, whichever thread set it. Marks at 40 ms and
    // 100 ms after the start print as 40 ms and 60 ms. Steps of the two threads may interleave, so
    // a figure is not always the cost of one step alone.
    for (const auto& mark : marks) {
        stages += fmt::format(" {}->{} {:.0f} ms;", previous.first, mark.first,
                              std::chrono::duration<double, std::milli>(mark.second - previous.second).count());
        previous = mark;
    }
    stages += fmt::format(" {}->end {:.0f} ms", previous.first,
                          std::chrono::duration<double, std::milli>(Clock::now() - previous.second).count());
    const std::uint64_t peak = peak_rss();
    // Failure is checked only after the clocks and the memory peak have been read; from here on
    // *saved may be used.
    if (!saved) throw std::runtime_error(saved.error());

    // The same bytes written by cat into one file beside the snapshots, from a warm copy.
    const std::string host_json = platform::to_host_path(*saved).value();
    const std::string host_shards = platform::to_host_path(shard_folder_of(*saved)).value();
    std::string sources = fmt::format("'{}'", host_json);
    // Every shard becomes one more quoted argument, so cat reads the main file and the shards and
    // joins them into a single target.
    for (const auto& entry : fs::directory_iterator(host_shards)) sources += fmt::format(" '{}'", entry.path().string());
    const std::string target = host_json + ".cat";
    // The sync makes the measured time include flushing the target to the disk, not just filling
    // the page cache. The command runs twice: the first run brings the sources into the cache, the
    // second is timed.
    const std::string command = fmt::format("cat {} > '{}' && sync '{}'", sources, target, target);
    (void)std::system(command.c_str());
    start = Clock::now();
    (void)std::system(command.c_str());
    const double cat_seconds = since(start);
    fs::remove(target);
    const std::uint64_t written = written_bytes(*saved);
    fmt::print("save_snapshot: {} files, {} folders, {:.1f} MB written in {:.3f}s; cat of the same bytes {:.3f}s; "
               "ratio {:.2f} (target <= 1.0)\n",
               files, scan.entries.size(), written / 1e6, save_seconds, cat_seconds, save_seconds / cat_seconds);
    // A peak below the starting value would wrap around in unsigned arithmetic, so it is shown as
    // no growth.
    fmt::print("save_snapshot: peak RSS grew {:.1f} MB during the save\n", (peak > before ? peak - before : 0) / 1e6);
    fmt::print("save_snapshot: stages{}\n", stages);
    fmt::print("save_snapshot: CPU of all threads: user {:.0f} ms, system {:.0f} ms\n", cpu_after.first - cpu_before.first,
               cpu_after.second - cpu_before.second);
    print_row(fmt::format("snapshot save ({} files)", files), save_seconds, "cat of the same bytes", cat_seconds,
              peak);
}

// ncdu's own export of the tree the snapshots describe: `folders` folders, `files` files.
void write_ncdu_export(const std::string& path, std::size_t folders, std::size_t files)
{
    // In this format a folder is an array whose first element describes the folder itself and
    // whose other elements are its children, while a file is a plain object. The brackets opened
    // here for the list, "/d" and "projects" are closed together at the end.
    std::ofstream out(path);
    out << "[1,2,{\"progname\":\"bench\",\"progver\":\"1\",\"timestamp\":1},[{\"name\":\"/d\"},[{\"name\":\"projects\"}";
    for (std::size_t group = 0; group < 997 && group < folders; ++group) {
        out << fmt::format(",[{{\"name\":\"group {:03}\"}}", group);
        // Stepping by 997 visits just the folders whose index modulo 997 is `group`: group 1 gets
        // folders 1, 998, 1995 and so on. This reproduces the grouping in synthetic_scan's paths.
        for (std::size_t i = group; i < folders; i += 997) {
            out << fmt::format(",[{{\"name\":\"folder-{:06}\"}}", i);
            // Stepping by the folder count finds the files dealt to folder i, the inverse of the
            // modulo in synthetic_scan. The sizes use the same formula too, so file 1 has 104730
            // bytes in both.
            for (std::size_t f = i; f < files; f += folders)
                out << fmt::format(",{{\"name\":\"file-{:07}.dat\",\"asize\":{},\"dsize\":{}}}", f,
                                   1 + (f * 104729) % 10000000, 4096);
            out << "]";
        }
        out << "]";
    }
    out << "]]]";
}

// Both members are the paths returned by save_snapshot, in Windows form, so they need to_host_path
// before direct file access.
struct SnapshotPair {
    std::string older;
    std::string newer;
};

// Saves the unchanged tree first and the changed one second, so the latter is the newest snapshot
// of drive D. Both scans use the same seed and counts, which leaves sizes as the only difference
// between their records.
SnapshotPair save_pair(std::size_t files)
{
    auto location = *snapshot_location("D");
    const std::size_t folders = std::max<std::size_t>(files / 10, 1);
    auto older = synthetic_scan(folders, files, 2, 0);
    auto older_files = std::move(older.file_entries);
    older.file_entries = {};
    auto saved_old = save_snapshot(location, older, std::move(older_files));
    auto newer = synthetic_scan(folders, files, 2, 0.10);
    auto newer_files = std::move(newer.file_entries);
    newer.file_entries = {};
    auto saved_new = save_snapshot(location, newer, std::move(newer_files));
    if (!saved_old || !saved_new) throw std::runtime_error("saving the snapshot pair failed");
    return {*saved_old, *saved_new};
}

void bench_compare(const std::string& work, std::size_t files)
{
    install(work + "/compare", "");
    const auto pair = save_pair(files);
    const std::size_t folders = std::max<std::size_t>(files / 10, 1);
    // Only the two main files are counted, since the comparison step reads no shards; the memory
    // ratio below is relative to these bytes.
    const std::uint64_t bytes =
        fs::file_size(*platform::to_host_path(pair.older)) + fs::file_size(*platform::to_host_path(pair.newer));

    const std::uint64_t before = current_rss();
    reset_peak_rss();
    auto start = Clock::now();
    // The read result has two layers, and value() throws if either is empty. A snapshot that
    // cannot be loaded therefore stops the whole run instead of being timed as an empty
    // comparison.
    auto previous = read_snapshot_file(pair.older).value().value();
    auto current = read_snapshot_file(pair.newer).value().value();  // stands for the scan's own records
    auto growth = compare_snapshots(current, &previous, 300, "D 盘");
    auto usage = build_usage_entries(growth, current.entries);
    // The clock covers both loads, the comparison and the usage list. Printing and the ncdu part
    // come after it.
    const double seconds = since(start);
    const std::uint64_t peak = peak_rss();
    const std::uint64_t grown = peak > before ? peak - before : 0;
    fmt::print("comparison: 2 x {} folders ({:.1f} MB) loaded and compared in {:.3f}s, {} changes, {} usage rows\n",
               folders, bytes / 1e6, seconds,
               growth.significant_count + growth.fast_count + growth.new_count + growth.decreased_count, usage.size());
    fmt::print("comparison: peak memory {:.1f} MB above the start, {:.2f}x the two files\n", grown / 1e6,
               static_cast<double>(grown) / bytes);

    // Without ncdu the function returns before print_row, so the comparison leaves no ROW line,
    // only the text above.
    if (!run_program({"ncdu", "--version"})) {
        fmt::print("comparison: ncdu not found, peer comparison skipped\n");
        return;
    }
    const std::string ncdu_export = work + "/ncdu-export.json";
    // Writing the export is preparation and stays outside the timing. ncdu is then run once to
    // warm the caches and once for the measurement.
    write_ncdu_export(ncdu_export, folders, files);
    (void)run_program({"ncdu", "-0", "-f", ncdu_export, "-o", "/dev/null"});  // warm
    start = Clock::now();
    auto imported = run_program({"ncdu", "-0", "-f", ncdu_export, "-o", "/dev/null"});
    const double ncdu_seconds = since(start);
    fmt::print("comparison: ncdu import of {} folders and {} files ({:.1f} MB) {:.3f}s{}; ratio {:.2f} (target <= 1)\n",
               folders, files, fs::file_size(ncdu_export) / 1e6, ncdu_seconds, imported ? "" : " (ncdu failed)",
               seconds / ncdu_seconds);
    print_row(fmt::format("snapshot compare ({} files)", files), seconds, "ncdu -f of its export", ncdu_seconds, peak);
}

// The detail pages read the two newest snapshots of the drive the comparison left behind.
void bench_details(const std::string& work, std::size_t files)
{
    // The same work folder as in bench_compare gives the same data directory, so the pair saved
    // there is found again. This function therefore has to run after bench_compare.
    install(work + "/compare", "");
    const std::string drive = "D";
    // Times one call and takes its memory peak from a fresh reset. An error result is thrown with
    // the job's name, so a page that failed quickly is not recorded as a fast one. The "-" and 0.0
    // in the row stand for having no reference program.
    auto measure = [](std::string_view job, auto&& call) {
        reset_peak_rss();
        auto start = Clock::now();
        auto result = call();
        const double seconds = since(start);
        const std::uint64_t peak = peak_rss();
        if (!result) throw std::runtime_error(fmt::format("{}: {}", job, result.error()));
        fmt::print("{} {:.1f} ms\n", job, seconds * 1e3);
        print_row(job, seconds, "-", 0.0, peak);
    };
    // Folder 1 belongs to group 001 because 1 % 997 is 1. With the default 1,000,000 files it
    // holds ten of them: 1, 100001 and so on up to 900001.
    const std::string folder = "d:/projects/group 001/folder-000001";
    measure(fmt::format("details: directory page of the root ({} files)", files),
            [&] { return load_directory_changes("d:/", std::nullopt, std::nullopt, drive); });
    measure(fmt::format("details: directory page of a group ({} files)", files),
            [&] { return load_directory_changes("d:/projects/group 001", std::nullopt, std::nullopt, drive); });
    measure(fmt::format("details: file page of a folder ({} files)", files),
            [&] { return load_file_changes(folder, std::nullopt, std::nullopt, drive); });
    measure(fmt::format("details: file page of a group ({} files)", files),
            [&] { return load_file_changes("d:/projects/group 001", std::nullopt, std::nullopt, drive); });
    measure(fmt::format("details: export tree for the report ({} files)", files),
            [&] { return build_export_tree({"d:/projects"}, std::nullopt, drive); });
}

// Scans a generated image once, then saves the result to learn how many bytes its snapshot takes.
// The image has to be written before install() names it as the source of drive D.
void bench_scan(const std::string& work, std::uint64_t records)
{
    const std::string image_path = work + "/scan.img";
    SyntheticVolumeOptions options;
    options.mft_runs = {{16, records / 4}};
    SyntheticNtfsImage image(options);
    // Record 5 is the root directory of an NTFS volume, and the loop starts at 26 to stay clear of
    // the system records at the front of the table.
    std::uint64_t folder = 5;
    for (std::uint64_t r = 26; r < image.record_capacity(); ++r) {
        // Record 26 is a folder, so every file already has a parent when it is added. Records 27
        // to 125 go into folder 26, record 126 opens the next one, and so on. The folders all lie
        // directly in the root.
        if (r % 100 == 26) {
            folder = r;
            image.add_file({.record_no = r, .parent = 5, .name = fmt::format("Folder {}", r), .is_dir = true});
        } else {
            image.add_file({.record_no = r, .parent = folder, .name = fmt::format("file-{}.dat", r),
                            .size = 1 + (r * 7919) % (64ULL << 20), .modified = 1600000000});
        }
    }
    image.write_to(image_path);
    install(work + "/scan", image_path);
    const std::uint64_t before = current_rss();
    reset_peak_rss();
    auto scan = scan_drive_mft("D", host::app());
    // The peak is read before the snapshot is saved, so the memory used by the save does not count
    // towards the scan.
    const std::uint64_t peak = peak_rss();
    if (!scan) throw std::runtime_error(scan.error());
    std::uint64_t read_ms = 0, after_ms = 0;
    // The conditional yields a reference to one of the two sums, so the "mft" stage is added to
    // the read time and every other stage to the time after it.
    for (const auto& phase : scan->phase_durations) (phase.stage == "mft" ? read_ms : after_ms) += phase.duration_ms;
    auto location = *snapshot_location("D");
    auto files = std::move(scan->file_entries);
    auto saved = *save_snapshot(location, *scan, std::move(files));
    const std::uint64_t written = fs::file_size(*platform::to_host_path(saved)) +
                                  folder_bytes(*platform::to_host_path(shard_folder_of(saved)));
    // On a small image the read can take 0 whole milliseconds; the ratio is then printed as 0
    // instead of dividing by zero.
    fmt::print("scan: {} records, {} files; read {} ms, path+metadata+aggregate {} ms, ratio {:.2f} (target <= 1.5)\n",
               records, scan->total_files_scanned, read_ms, after_ms,
               read_ms ? static_cast<double>(after_ms) / read_ms : 0.0);
    fmt::print("scan: peak RSS {:.1f} MB above the start (reader buffers up to 48 MB); snapshot writes {:.1f} MB; "
               "ratio {:.2f} beyond the buffers (target <= 2)\n",
               (peak - before) / 1e6, written / 1e6,
               (static_cast<double>(peak - before) - 48e6) / static_cast<double>(written));
}

}  // namespace

// Runs the benchmarks in a fixed order, because the detail pages need the snapshots left by the
// comparison. An exception from any of them skips the rest and gives exit code 1.
int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const std::size_t files = argc > 2 ? std::stoull(argv[2]) : 1000000;
    const std::uint64_t records = argc > 3 ? std::stoull(argv[3]) : 1000000;
    // The process id gives each run a folder of its own, so runs can share a base folder, and the
    // final remove_all deletes nothing else in it.
    const std::string work = fmt::format("{}/bench-disk-growth-{}", base, ::getpid());
    fs::create_directories(work);
    try {
        bench_save(work, files);
        bench_compare(work, files);
        bench_details(work, files);
        if (records > 0) bench_scan(work, records);
    } catch (const std::exception& error) {
        fmt::print("bench failed: {}\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
