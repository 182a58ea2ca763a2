// The MFT read pipeline on a large table, measured in one run against its limits and peers:
//   1. read_mft_records on a synthetic image of at least 500,000 records (warm page cache)
//      against a plain sequential read of the same $MFT extents (target: within 1.2x);
//   2. read_mft_records against sleuthkit's `fls -r -p` on an mkntfs image filled through
//      ntfs-3g (target: far faster);
//   3. the large-file scan by MFT against the walk of the same tree mounted through ntfs-3g;
//   4. the walk against `find -type f -printf '%s %p\n'` on a large ordinary tree (target:
//      within 1.3x).
// Usage: bench_mft_read [records (default 600000)] [fls files (default 20000)]
//                       [walk files (default 200000)] [work folder]
#include "support/ntfs_image.h"

#include "host/app.h"
#include "platform/machine.h"
#include "scanner/large_files/big_files.h"

#include "timing.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::ntfs;
using namespace tolvaskern::test_support;
using tolvaskern::bench::seconds_of;
namespace fs = std::filesystem;

namespace {

//! A synthetic volume: folders of 200 files each, names and sizes varied, some free slots.
void write_synthetic(const std::string& path, std::uint64_t records)
{
    SyntheticVolumeOptions options;
    options.mft_runs = {{16, records / 4 / 3}, {200000, records / 4 / 3}, {100000, records / 4 - 2 * (records / 4 / 3)}};
    SyntheticNtfsImage image(options);
    std::uint64_t folder = 0;
    for (std::uint64_t r = 26; r < image.record_capacity(); ++r) {
        if (r % 200 == 26 % 200) {
            folder = r;
            image.add_file({.record_no = r, .parent = 5, .name = fmt::format("folder {}", r), .is_dir = true});
        } else if (r % 97 == 0) {
            continue;  // a free slot
        } else {
            image.add_file({.record_no = r, .parent = folder, .name = fmt::format("file-{}.dat", r),
                            .size = (r * 7919) % (64ULL << 20), .modified = 1600000000});
        }
    }
    image.write_to(path);
}

void warm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(16 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {}
}

NtfsVolume open_image(const std::string& path)
{
    auto volume = open_ntfs_volume(std::make_unique<ImageFileVolume>(path));
    if (!volume) throw std::runtime_error(volume.error());
    return std::move(*volume);
}

struct ReadFigures {
    std::size_t entries = 0;
    std::uint64_t io_ms = 0;
    std::uint64_t parse_ms = 0;
};

ReadFigures read_all(const std::string& path)
{
    auto volume = open_image(path);
    auto output = read_mft_records(volume, nullptr);
    if (!output) throw std::runtime_error(output.error());
    return {output->entries.size(), output->mft_io_ms, output->mft_parse_ms};
}

void sequential_read(const std::string& path)
{
    auto volume = open_image(path);
    auto plan = build_mft_read_plan(volume);
    std::vector<std::uint8_t> buffer(kMaxMftChunkBytes);
    for (const auto& chunk : *plan) (void)volume.handle->read_at(chunk.offset, std::span(buffer.data(), chunk.length));
}

void install_drive(char letter, const std::string& root, const std::string& image, bool elevated)
{
    json drive = {{"letter", std::string(1, letter)}, {"root", root}};
    if (!image.empty()) drive["image"] = image;
    auto profile = platform::parse_machine_profile(
        json{{"drives", json::array({json{{"letter", "C"}, {"root", "/"}}, drive})}, {"elevated", elevated}});
    if (!profile) throw std::runtime_error(profile.error());
    platform::install_machine(std::move(*profile));
}

//! The large-file scan on an image: from its table (elevated) and by walking its ntfs-3g mount.
void scan_through_fuse(const std::string& image, const std::string& folder)
{
    const std::string mount = folder + "/mounted";
    fs::create_directories(mount);
    if (!run_program({"ntfs-3g", "-o", "ro", image, mount})) {
        fmt::print("scan comparison skipped: cannot mount\n");
        return;
    }
    install_drive('D', mount, image, true);
    std::size_t listed = 0;
    const double mft = seconds_of([&] { listed = scanner::scan_big_files(host::app(), 50, 'D').size(); });
    install_drive('D', mount, image, false);
    const double walk = seconds_of([&] { scanner::scan_big_files(host::app(), 50, 'D'); }, 1);
    run_program({"umount", mount});
    fmt::print("large-file scan of the same image ({} listed)\n", listed);
    fmt::print("  by MFT              {:8.3f} s\n", mft);
    fmt::print("  by walk over ntfs-3g{:8.3f} s\n", walk);
    fmt::print("  ratio walk/MFT      {:8.1f}x\n", walk / mft);
}

//! The walk engine against find on an ordinary tree.
void walk_against_find(const std::string& folder, int files)
{
    const std::string tree = folder + "/tree";
    for (int i = 0; i < files; ++i) {
        const fs::path dir = fs::path(tree) / fmt::format("d{:03}", i / 1000) / fmt::format("s{:02}", (i / 50) % 20);
        if (i % 50 == 0) fs::create_directories(dir);
        std::ofstream(dir / fmt::format("file{}.bin", i)) << i;
    }
    install_drive('E', tree, "", false);
    run_program({"find", tree, "-type", "f", "-printf", "%s %p\n"});  // warm the dentry cache
    const double walk = seconds_of([&] { scanner::scan_big_files(host::app(), 50, 'E'); });
    const double find = seconds_of([&] { run_program({"find", tree, "-type", "f", "-printf", "%s %p\n"}); });
    fmt::print("walk of an ordinary tree of {} files\n", files);
    fmt::print("  large-file walk     {:8.3f} s\n", walk);
    fmt::print("  find -printf        {:8.3f} s\n", find);
    fmt::print("  ratio walk/find     {:8.2f}x  (target <= 1.3)\n", walk / find);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t records = argc > 1 ? std::stoull(argv[1]) : 600000;
    const int fls_files = argc > 2 ? std::stoi(argv[2]) : 20000;
    const int walk_files = argc > 3 ? std::stoi(argv[3]) : 200000;
    const std::string folder = argc > 4 ? argv[4] : (fs::temp_directory_path() / "tolvaskern-bench-mft").string();
    fs::create_directories(folder);

    const std::string synthetic = folder + "/synthetic.img";
    write_synthetic(synthetic, records);
    warm(synthetic);
    ReadFigures figures;
    const double pipeline = seconds_of([&] { figures = read_all(synthetic); });
    const double sequential = seconds_of([&] { sequential_read(synthetic); });
    fmt::print("synthetic $MFT: {} record slots, {} entries (last run: reads {} ms, parsing {} ms)\n", records,
               figures.entries, figures.io_ms, figures.parse_ms);
    fmt::print("  read_mft_records    {:8.3f} s  ({:.2f} M records/s)\n", pipeline, records / pipeline / 1e6);
    fmt::print("  sequential read     {:8.3f} s\n", sequential);
    fmt::print("  ratio pipeline/read {:8.2f}x  (target <= 1.2)\n", pipeline / sequential);

    if (auto missing = ntfs_tools_missing()) {
        fmt::print("fls comparison skipped: {}\n", *missing);
    } else {
        const std::string real = folder + "/populated.img";
        auto made = make_ntfs_image(real, 512ULL << 20, [&](const fs::path& root) {
            for (int d = 0; d < fls_files / 100; ++d) {
                const fs::path dir = root / fmt::format("dir{:04}", d);
                fs::create_directory(dir);
                for (int f = 0; f < 100; ++f) std::ofstream(dir / fmt::format("f{:03}.bin", f)) << f;
            }
        });
        if (!made) {
            fmt::print("fls comparison skipped: {}\n", made.error());
        } else {
            warm(real);
            std::size_t real_entries = 0;
            const double ours = seconds_of([&] { real_entries = read_all(real).entries; });
            const double fls = seconds_of([&] { run_program({"fls", "-r", "-p", real}); }, 1);
            fmt::print("mkntfs image with {} files: {} entries\n", fls_files, real_entries);
            fmt::print("  read_mft_records    {:8.3f} s\n", ours);
            fmt::print("  fls -r -p           {:8.3f} s\n", fls);
            fmt::print("  ratio fls/ours      {:8.1f}x  (target: far faster)\n", fls / ours);
            scan_through_fuse(real, folder);
        }
    }
    walk_against_find(folder, walk_files);
    if (!std::getenv("TOLVASKERN_BENCH_KEEP")) fs::remove_all(folder);  // kept for a closer look with mft_list
    return 0;
}
