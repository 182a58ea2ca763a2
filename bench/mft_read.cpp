// The MFT read pipeline on a large table, measured in one run against its limits and peers:
//   1. read_mft_records on a synthetic image of at least 500,000 records (warm page cache)
//      against a plain sequential read of the same $MFT extents (target: within 1.2x);
//   2. read_mft_records against sleuthkit's `fls -r -p` on an mkntfs image filled through
//      ntfs-3g (target: far faster).
// Usage: bench_mft_read [records (default 600000)] [fls files (default 20000)] [work folder]
#include "../tests/support/ntfs_image.cpp"  // the synthetic writer lives with the tests

#include <fmt/format.h>

#include <chrono>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work, int runs = 3)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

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

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t records = argc > 1 ? std::stoull(argv[1]) : 600000;
    const int fls_files = argc > 2 ? std::stoi(argv[2]) : 20000;
    const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tolvaskern-bench-mft").string();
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
        }
    }
    if (!std::getenv("TOLVASKERN_BENCH_KEEP")) fs::remove_all(folder);  // kept for a closer look with mft_list
    return 0;
}
