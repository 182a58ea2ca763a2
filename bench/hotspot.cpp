// The hotspot engines against their peers:
//   1. the parallel walk (warm cache) against `du -b`, `gdu -np` (when installed) and
//      `find -type f -printf '%s %h\n'` on a generated tree (500,000 files in 50,000 folders,
//      depth <= 6) and on /usr; the walk must be no slower than the fastest peer;
//   2. the MFT engine on a synthetic image of 1,000,000 records: index + metadata + aggregate
//      against the read stage (target <= 0.5x), and end to end against walking the same tree
//      through an ntfs-3g mount (target >= 10x).
// Usage: bench_hotspot [files (default 500000)] [records (default 1000000)] [work folder] [mft]
#include "support/ntfs_image.h"

#include "platform/machine.h"
#include "scanner/hotspot/hotspot_engine/fallback_scanner.h"
#include "scanner/hotspot/hotspot_engine/mft_scanner.h"

#include "timing.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::scanner;
using tolvaskern::ntfs::MftEntry;
using namespace tolvaskern::test_support;
using tolvaskern::bench::seconds_of;
namespace fs = std::filesystem;

namespace {

// Replaces the machine profile with one that has C at the host's root and the given drive at
// `root`. The image key is left out when `image` is empty, which makes the drive a plain host
// folder that can only be walked.
void install_drive(char letter, const std::string& root, const std::string& image, bool elevated)
{
    json drive = {{"letter", std::string(1, letter)}, {"root", root}};
    if (!image.empty()) drive["image"] = image;
    auto profile = platform::parse_machine_profile(
        json{{"drives", json::array({json{{"letter", "C"}, {"root", "/"}}, drive})}, {"elevated", elevated}});
    if (!profile) throw std::runtime_error(profile.error());
    platform::install_machine(std::move(*profile));
}

// 10 files per folder, folders nested 5 deep under 10 top folders (50,000 folders for 500,000 files).
void generate_tree(const std::string& tree, int files)
{
    // An existing tree is used as it is, whatever its size, so another file count takes effect
    // only in a fresh work folder.
    if (fs::exists(tree)) return;
    const int folders = std::max(files / 10, 1);
    // The path spells the decimal digits of f from the lowest up: folder 12345 becomes
    // t5/a4/b3/c2/d1. Since all digits are used, no two values of f share a folder.
    for (int f = 0; f < folders; ++f) {
        fs::path dir = tree;
        dir /= fmt::format("t{}", f % 10);
        dir /= fmt::format("a{}", (f / 10) % 10);
        dir /= fmt::format("b{}", (f / 100) % 10);
        dir /= fmt::format("c{}", (f / 1000) % 10);
        dir /= fmt::format("d{}", f / 10000);
        fs::create_directories(dir);
        // The sizes run in steps of 37 from 0 to 333 bytes, so each folder has one empty file and
        // 1,665 bytes in total.
        for (int i = 0; i < 10; ++i) std::ofstream(dir / fmt::format("f{}.bin", i)) << std::string(static_cast<std::size_t>(i * 37 % 400), 'x');
    }
}

// Times the walk of drive E, which is mapped to host_root, and the peer programs on the same host
// folder. The drive must be installed before the walk can resolve its path.
void walk_against_peers(const std::string& label, const std::string& host_root)
{
    install_drive('E', host_root, "", false);
    std::atomic<bool> never{false};
    // The walk is timed first, so without this pass it alone would pay for reading the folders
    // from disk.
    run_program({"find", host_root, "-type", "f", "-printf", "%s %h\n"});  // warm the caches
    std::size_t rows = 0;
    const double walk = seconds_of([&] { rows = parallel_walk_directory_sizes("E:\\", 255, false, never, false).folders.size(); });
    const double du = seconds_of([&] { run_program({"du", "-b", host_root}); });
    const double find = seconds_of([&] { run_program({"find", host_root, "-type", "f", "-printf", "%s %h\n"}); });
    double fastest = std::min(du, find);
    fmt::print("{} ({} folders with files)\n", label, rows);
    fmt::print("  parallel walk       {:8.3f} s\n", walk);
    fmt::print("  du -b               {:8.3f} s\n", du);
    fmt::print("  find -printf        {:8.3f} s\n", find);
    // The shell's `command -v` succeeds only if gdu can be found. Otherwise the fastest peer is
    // chosen from du and find alone.
    if (run_program({"sh", "-c", "command -v gdu"})) {
        const double gdu = seconds_of([&] { run_program({"gdu", "-np", host_root}); });
        fmt::print("  gdu -np             {:8.3f} s\n", gdu);
        fastest = std::min(fastest, gdu);
    } else {
        fmt::print("  gdu                 not installed\n");
    }
    fmt::print("  ratio walk/fastest  {:8.2f}x  (target <= 1.0)\n", walk / fastest);
}

void write_synthetic(const std::string& path, std::uint64_t records)
{
    SyntheticVolumeOptions options;
    // The table is split into two runs, so the reader has to cross a gap. For 1,000,000 records
    // they are 125,000 clusters each, the first ending well before 400000 where the second starts.
    // The subtraction gives the second run the remainder when the number is odd.
    options.mft_runs = {{16, records / 4 / 2}, {400000, records / 4 - records / 4 / 2}};
    SyntheticNtfsImage image(options);
    // Folders of 20 entries in a tree with eight subfolders per folder (depth about 6, as on a
    // real drive), files of varied sizes, a few free slots.
    std::vector<std::uint64_t> folders = {5};
    for (std::uint64_t r = 26; r < image.record_capacity(); ++r) {
        if (r % 20 == 0) {
            // The list starts with the root, record 5. While it holds 1 to 8 entries the index is
            // 0, so the first eight folders go into the root; with 9 entries it is 1, and the next
            // eight go into the first of those folders.
            const std::uint64_t parent = folders[(folders.size() - 1) / 8];
            image.add_file({.record_no = r, .parent = parent, .name = fmt::format("folder {}", r), .is_dir = true});
            folders.push_back(r);
        } else if (r % 97 == 0) {
            // These records are skipped and stay free, so the reader also meets slots without an
            // entry.
            continue;
        } else {
            image.add_file({.record_no = r, .parent = folders.back(), .name = fmt::format("file-{}.dat", r),
                            .size = (r * 7919) % (8ULL << 20), .modified = 1600000000});
        }
    }
    image.write_to(path);
}

// Opens the image directly, so no drive has to be installed. The entries produced by the read
// stage are the input of the aggregate stage, which makes the order of the two timings fixed.
void mft_stages(const std::string& image, std::uint64_t records)
{
    auto volume = open_ntfs_volume(std::make_unique<ImageFileVolume>(image));
    if (!volume) throw std::runtime_error(volume.error());
    std::vector<MftEntry> entries;
    const double read = seconds_of([&] {
        auto output = read_mft_records(*volume, nullptr);
        if (!output) throw std::runtime_error(output.error());
        // The entries are assigned, not appended, so calling the lambda more than once would not
        // add them up.
        entries = std::move(output->entries);
    });
    std::size_t folders = 0;
    const double aggregate = seconds_of([&] { folders = aggregate_mft_entries(entries, 'D', {}).size(); });
    fmt::print("MFT engine on a synthetic image of {} record slots ({} entries, {} folders)\n", records, entries.size(), folders);
    fmt::print("  read stage          {:8.3f} s\n", read);
    fmt::print("  index+meta+aggregate{:8.3f} s\n", aggregate);
    fmt::print("  ratio               {:8.2f}x  (target <= 0.5)\n", aggregate / read);
}

// Each missing requirement, whether the tools, the image or the mount, prints its reason and
// returns, so the rest of the benchmark still counts as successful.
void mft_against_fuse_walk(const std::string& folder, int files)
{
    const std::string image = folder + "/real.img";
    if (auto missing = ntfs_tools_missing()) {
        fmt::print("ntfs-3g comparison skipped: {}\n", *missing);
        return;
    }
    if (!fs::exists(image)) {
        // The image is 1 GiB in size and its tree comes from generate_tree, run on the root folder
        // handed to the callback. An image from an earlier run is reused.
        auto made = make_ntfs_image(image, 1ULL << 30, [&](const fs::path& root) { generate_tree(root / "tree", files); });
        if (!made) {
            fmt::print("ntfs-3g comparison skipped: {}\n", made.error());
            return;
        }
    }
    const std::string mount = folder + "/mounted";
    fs::create_directories(mount);
    if (!run_program({"ntfs-3g", "-o", "ro", image, mount})) {
        fmt::print("ntfs-3g comparison skipped: cannot mount\n");
        return;
    }
    // Drive D gets both the mount point and the image, so the walk goes through ntfs-3g while the
    // MFT engine works on the same volume's image. This has to follow the mount.
    install_drive('D', mount, image, true);
    std::atomic<bool> never{false};
    const double mft = seconds_of([&] { (void)mft_hotspot_scan('D', {}); });
    const double walk = seconds_of([&] { (void)parallel_walk_directory_sizes("D:\\", 255, false, never, false); }, 1);
    // The mount is needed until the walk has been timed, and releasing it lets a later run mount
    // the image at the same place.
    run_program({"umount", mount});
    fmt::print("the same tree of {} files on an NTFS image\n", files);
    fmt::print("  MFT engine          {:8.3f} s\n", mft);
    fmt::print("  walk over ntfs-3g   {:8.3f} s\n", walk);
    fmt::print("  ratio walk/MFT      {:8.1f}x  (target >= 10)\n", walk / mft);
}

}  // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::stoi(argv[1]) : 500000;
    const std::uint64_t records = argc > 2 ? std::stoull(argv[2]) : 1000000;
    const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tolvaskern-bench-hotspot").string();
    const bool mft_only = argc > 4 && std::string_view(argv[4]) == "mft";
    fs::create_directories(folder);
    if (!mft_only) {
        generate_tree(folder + "/tree", files);
        walk_against_peers(fmt::format("generated tree of {} files", files), folder + "/tree");
        walk_against_peers("/usr", "/usr");
    }
    const std::string synthetic = folder + "/synthetic.img";
    // The synthetic image stays in the work folder and is written only when absent, so a new
    // record count needs another folder or the old image removed.
    if (!fs::exists(synthetic)) write_synthetic(synthetic, records);
    mft_stages(synthetic, records);
    // The tree for the mounted image is limited to 100,000 files, even when the walk above used
    // the default of 500,000.
    if (!mft_only) mft_against_fuse_walk(folder, std::min(files, 100000));
    return 0;
}
