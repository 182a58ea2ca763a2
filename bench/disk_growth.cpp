// Disk growth against its limits, measured in one run:
//   1. save_snapshot of 1,000,000 file records and 100,000 folder records against plain buffered
//      writes of the same bytes to the same files with the same fsync (target: within 1.5x),
//      and how far peak RSS grows while saving (target: the 256 shard buffers beyond the
//      folder record);
//   2. the comparison step of a scan (load the previous snapshot, compare, build the usage
//      list) on two snapshots of 200,000 folder records, 10 % changed, against
//      `ncdu -0 -f export.json -o /dev/null` on an export of as many entries, per byte
//      (target: no slower), and its peak memory (target: at most 3x the two files' bytes);
//   3. a whole scan of a synthetic NTFS image: the stages after the read against the read
//      stage (target: within 1.5x), and peak RSS against the bytes the snapshot writes.
// Usage: bench_disk_growth [work folder (default /tmp)] [files (default 1000000)]
//                          [image records (default 1000000)]
#include "support/ntfs_image.h"

#include "data_dir/data_dir.h"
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

#include <unistd.h>  // for fsync and getpid
#include <random>

using namespace tolvaskern;
using namespace tolvaskern::disk_growth;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident set since the last reset, in bytes (VmHWM; reset through clear_refs).
std::uint64_t peak_rss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

std::uint64_t current_rss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint64_t folder_bytes(const fs::path& folder)
{
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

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

DriveScanOutput synthetic_scan(std::size_t folders, std::size_t files, std::uint64_t seed, double changed)
{
    std::mt19937_64 random(seed);
    DriveScanOutput scan;
    scan.root_path = "D:\\";
    for (std::size_t i = 0; i < folders; ++i) {
        std::uint64_t size = 1000 + (i * 7919) % 100000000;
        if (changed > 0 && (random() % 1000) < changed * 1000) size += 1 + random() % 50000000;
        scan.entries.push_back({fmt::format("d:/projects/group {:03}/folder-{:06}", i % 997, i), size,
                                static_cast<std::uint8_t>(3), 1600000000 + static_cast<std::int64_t>(i)});
    }
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t folder = i % std::max<std::size_t>(folders, 1);
        scan.file_entries.push_back({fmt::format("d:/projects/group {:03}/folder-{:06}/file-{:07}.dat", folder % 997,
                                                 folder, i),
                                     folder, 1 + (i * 104729) % 10000000, 1600000000});
        scan.total_size += scan.file_entries.back().size;
    }
    scan.total_files_scanned = files;
    return scan;
}

void bench_save(const std::string& work, std::size_t files)
{
    install(work + "/save", "");
    auto location = *snapshot_location("D");
    DriveScanOutput scan = synthetic_scan(100000, files, 1, 0);
    auto file_entries = std::move(scan.file_entries);
    scan.file_entries = {};
    // Warm: one save first, then the measured one.
    (void)save_snapshot(location, scan, file_entries);
    const std::uint64_t before = current_rss();
    reset_peak_rss();
    auto start = Clock::now();
    auto saved = save_snapshot(location, scan, std::move(file_entries));
    const double save_seconds = since(start);
    const std::uint64_t peak = peak_rss();
    if (!saved) throw std::runtime_error(saved.error());

    // The same bytes to the same files: snapshot text first (with its fsync), then the shards.
    const std::string host_json = platform::to_host_path(*saved).value();
    const std::string host_shards = platform::to_host_path(shard_folder_of(*saved)).value();
    std::vector<std::pair<std::string, std::string>> contents;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    contents.emplace_back(host_json, slurp(host_json));
    for (const auto& entry : fs::directory_iterator(host_shards))
        contents.emplace_back(entry.path().string(), slurp(entry.path().string()));
    start = Clock::now();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::FILE* out = std::fopen(contents[i].first.c_str(), "wb");
        std::setvbuf(out, nullptr, _IOFBF, 8192);
        std::fwrite(contents[i].second.data(), 1, contents[i].second.size(), out);
        std::fflush(out);
        if (i == 0) ::fsync(::fileno(out));
        std::fclose(out);
    }
    const double plain_seconds = since(start);
    std::uint64_t written = 0;
    for (const auto& [path, bytes] : contents) written += bytes.size();
    fmt::print("save_snapshot: {} files, {} folders, {:.1f} MB written in {:.3f}s; plain writes {:.3f}s; "
               "ratio {:.2f} (target <= 1.5)\n",
               files, scan.entries.size(), written / 1e6, save_seconds, plain_seconds, save_seconds / plain_seconds);
    fmt::print("save_snapshot: peak RSS grew {:.1f} MB during the save (256 x 8 KiB buffers = 2.1 MB)\n",
               (peak > before ? peak - before : 0) / 1e6);
}

void write_ncdu_export(const std::string& path, std::size_t entries)
{
    std::ofstream out(path);
    out << "[1,2,{\"progname\":\"bench\",\"progver\":\"1\",\"timestamp\":1},[{\"name\":\"/d\"}";
    for (std::size_t group = 0; group < 997 && entries > 0; ++group) {
        out << fmt::format(",[{{\"name\":\"group {:03}\"}}", group);
        for (std::size_t i = group; i < entries; i += 997)
            out << fmt::format(",[{{\"name\":\"folder-{:06}\"}},{{\"name\":\"f\",\"asize\":{},\"dsize\":{}}}]", i,
                               1000 + i, 4096);
        out << "]";
    }
    out << "]]";
}

void bench_compare(const std::string& work)
{
    install(work + "/compare", "");
    auto location = *snapshot_location("D");
    constexpr std::size_t kFolders = 200000;
    auto older = synthetic_scan(kFolders, 0, 2, 0);
    auto saved_old = *save_snapshot(location, older, {});
    auto newer = synthetic_scan(kFolders, 0, 2, 0.10);
    auto saved_new = *save_snapshot(location, newer, {});
    const std::uint64_t bytes = fs::file_size(*platform::to_host_path(saved_old)) +
                                fs::file_size(*platform::to_host_path(saved_new));

    const std::uint64_t before = current_rss();
    reset_peak_rss();
    auto start = Clock::now();
    auto previous = read_snapshot_file(saved_old).value().value();
    auto current = read_snapshot_file(saved_new).value().value();  // stands for the scan's own records
    auto growth = compare_snapshots(current, &previous, 300, "D 盘");
    auto usage = build_usage_entries(growth, current.entries);
    const double seconds = since(start);
    const std::uint64_t peak = peak_rss();
    fmt::print("comparison: 2 x {} folders ({:.1f} MB) loaded and compared in {:.3f}s, {} changes; "
               "{:.1f} ns/byte\n",
               kFolders, bytes / 1e6, seconds, growth.significant_count + growth.fast_count + growth.new_count +
                                                   growth.decreased_count + usage.size() * 0,
               seconds * 1e9 / bytes);
    fmt::print("comparison: peak memory {:.1f} MB above the start, {:.2f}x the two files (target <= 3)\n",
               (peak > before ? peak - before : 0) / 1e6, static_cast<double>(peak > before ? peak - before : 0) / bytes);

    const std::string ncdu_export = work + "/ncdu-export.json";
    write_ncdu_export(ncdu_export, kFolders);
    if (!run_program({"ncdu", "--version"})) {
        fmt::print("comparison: ncdu not found, peer comparison skipped\n");
        return;
    }
    const auto ncdu_bytes = fs::file_size(ncdu_export);
    start = Clock::now();
    auto imported = run_program({"ncdu", "-0", "-f", ncdu_export, "-o", "/dev/null"});
    const double ncdu_seconds = since(start);
    fmt::print("comparison: ncdu import of {} entries ({:.1f} MB) {:.3f}s, {:.1f} ns/byte{}; ours/ncdu per byte {:.2f} "
               "(target <= 1)\n",
               kFolders * 2, ncdu_bytes / 1e6, ncdu_seconds, ncdu_seconds * 1e9 / ncdu_bytes,
               imported ? "" : " (ncdu failed)", (seconds / bytes) / (ncdu_seconds / ncdu_bytes));
}

void bench_scan(const std::string& work, std::uint64_t records)
{
    const std::string image_path = work + "/scan.img";
    SyntheticVolumeOptions options;
    options.mft_runs = {{16, records / 4}};
    SyntheticNtfsImage image(options);
    std::uint64_t folder = 5;
    for (std::uint64_t r = 26; r < image.record_capacity(); ++r) {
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
    const std::uint64_t peak = peak_rss();
    if (!scan) throw std::runtime_error(scan.error());
    std::uint64_t read_ms = 0, after_ms = 0;
    for (const auto& phase : scan->phase_durations) (phase.stage == "mft" ? read_ms : after_ms) += phase.duration_ms;
    auto location = *snapshot_location("D");
    auto files = std::move(scan->file_entries);
    auto saved = *save_snapshot(location, *scan, std::move(files));
    const std::uint64_t written = fs::file_size(*platform::to_host_path(saved)) +
                                  folder_bytes(*platform::to_host_path(shard_folder_of(saved)));
    fmt::print("scan: {} records, {} files; read {} ms, path+metadata+aggregate {} ms, ratio {:.2f} (target <= 1.5)\n",
               records, scan->total_files_scanned, read_ms, after_ms,
               read_ms ? static_cast<double>(after_ms) / read_ms : 0.0);
    fmt::print("scan: peak RSS {:.1f} MB above the start (reader buffers up to 48 MB); snapshot writes {:.1f} MB; "
               "ratio {:.2f} beyond the buffers (target <= 2)\n",
               (peak - before) / 1e6, written / 1e6,
               (static_cast<double>(peak - before) - 48e6) / static_cast<double>(written));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const std::size_t files = argc > 2 ? std::stoull(argv[2]) : 1000000;
    const std::uint64_t records = argc > 3 ? std::stoull(argv[3]) : 1000000;
    const std::string work = fmt::format("{}/bench-disk-growth-{}", base, ::getpid());
    fs::create_directories(work);
    try {
        bench_save(work, files);
        bench_compare(work);
        bench_scan(work, records);
    } catch (const std::exception& error) {
        fmt::print("bench failed: {}\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
