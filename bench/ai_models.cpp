// The AI model scan, measured in one run against its limits:
//   1. deep discovery of one drive (mft_discover_drive) on a synthetic image of at least
//      1,000,000 records with a realistic name mix, against read_mft_records alone on the same
//      image (target: within 1.25x);
//   2. the quick scan of fixture stores (a HuggingFace hub of 20 models with three snapshots
//      each, an Ollama root of 30 manifests and 2,000 blobs) against `du -sb` over the same
//      folders (target: within 1.5x).
// Usage: bench_ai_models [records (default 1000000)] [work folder]
#include "support/ntfs_image.h"

#include "ai_models/mft_discovery.h"
#include "ai_models/model_scan.h"
#include "ai_models/recognition.h"
#include "platform/machine.h"

#include "timing.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

using namespace tolvaskern;
using namespace tolvaskern::ai_models;
using namespace tolvaskern::test_support;
using tolvaskern::bench::seconds_of;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Makes a file that reports a length of `bytes` although no data is written: the stream only
// creates it, or empties an existing one, and resize_file then extends it. The path must exist
// before resize_file, hence the create and close first. This lets the fixtures hold files of 2 GiB
// where the file system supports holes.
void sparse(const fs::path& path, std::uint64_t bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, bytes);
}

// Replaces the machine that the platform calls see. It has to run before the code being measured,
// which finds drives, folders and environment through that machine. A profile that does not parse
// throws with the parser's message, so no timing is taken on the wrong drives.
void install(const json& profile_document)
{
    auto profile = platform::parse_machine_profile(profile_document);
    if (!profile) throw std::runtime_error(profile.error());
    platform::install_machine(std::move(*profile));
}

// Folders of 200 entries: mostly documents, sources and images, one model-like name in about
// 500 records (half below their size minimum, some generic .bin files without a marker), and a
// few shard sets. Model files also lie in the drive's folder so that their sizes can be read.
std::size_t write_drive(const std::string& image_path, const fs::path& root, std::uint64_t records)
{
    SyntheticVolumeOptions options;
    // The table lies in two separate runs, so reading it has to cross a gap. The second run takes
    // what the halving leaves over: 1,000,000 records give 250,000 / 2 = 125,000 and 125,000,
    // while a quarter of 250,001 gives 125,000 and 125,001.
    options.mft_runs = {{16, records / 4 / 2}, {400000, records / 4 - records / 4 / 2}};
    SyntheticNtfsImage image(options);
    static const char* kPlain[] = {"report.docx", "photo.jpg", "main.cpp", "index.js", "notes.txt", "song.mp3",
                                   "setup.exe", "data.csv", "readme.md", "style.css"};
    std::uint64_t folder = 0;
    std::string folder_name;
    std::size_t model_files = 0;
    // The first pass, r = 26, meets the folder test below, so `folder` and `folder_name` are set
    // before a file needs them. The next folder comes at 226, which leaves 199 files in each full
    // folder.
    for (std::uint64_t r = 26; r < image.record_capacity(); ++r) {
        if (r % 200 == 26 % 200) {
            folder = r;
            // One folder in seven gets a name with "models" in it: r = 26 gives 0 and "models 26",
            // r = 226 gives 1 and "folder 226", and r = 1426 gives 7 and "models 1426".
            folder_name = (r / 200) % 7 == 0 ? fmt::format("models {}", r) : fmt::format("folder {}", r);
            // Record 5 is the root directory on NTFS, so these folders lie directly under the
            // drive.
            image.add_file({.record_no = r, .parent = 5, .name = folder_name, .is_dir = true});
            continue;
        }
        std::string name;
        std::uint64_t size = 4096;
        if (r % 509 == 0) {
            static const char* kModels[] = {"llama-7b.Q4_K_M.gguf", "model.safetensors", "pytorch_model.bin",
                                            "data.bin", "encoder.onnx", "tiny.gguf"};
            // The name index runs modulo 6 and the size modulo 2 from the same quotient, so each
            // name keeps one size. Record 509 gives 1, a model.safetensors of 2 GiB; record 1018
            // gives 2, a pytorch_model.bin of 1 MiB. Reordering kModels changes which names fall
            // below their minimum.
            name = fmt::format("{}-{}", r, kModels[(r / 509) % 6]);
            size = (r / 509) % 2 ? (2ULL << 30) : (1ULL << 20);
        } else if (r % 2003 == 0) {
            // Three neighbouring hits make one set: record 6009 gives shard1 part 1, 8012 gives
            // shard1 part 2 and 10015 gives shard1 part 3. They are 2003 records apart, so the
            // parts lie in different folders.
            name = fmt::format("shard{}-0000{}-of-00003.safetensors", r / 6000, (r / 2003) % 3 + 1);
            size = 64ULL << 20;
        } else {
            name = fmt::format("{}-{}", r, kPlain[r % 10]);
        }
        image.add_file({.record_no = r, .parent = folder, .name = name, .size = size, .modified = 1600000000});
        // The host file must have the same folder, name and size as its record in the image, or a
        // path found through the image would lead nowhere under `root`. The test goes by name
        // alone, so files below the size minimum are created and counted too.
        if (model_file_threshold(name) || parse_shard_name(name)) {
            sparse(root / folder_name / name, size);
            ++model_files;
        }
    }
    image.write_to(image_path);
    return model_files;
}

// Reads the whole file once so that its pages are cached before the first timing. The last short
// read fails the stream but still has gcount() > 0, so the loop goes round once more and ends on a
// read of nothing.
void warm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(16 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {}
}

// Times the bare table read first and the full discovery second, on the same image. The image is
// warmed beforehand; otherwise the first timing would pay for the disk and make the ratio look
// better than it is.
void deep_against_reader(const fs::path& folder, std::uint64_t records)
{
    const fs::path root = folder / "d";
    fs::create_directories(root);
    const std::string image = (folder / "d.img").string();
    const std::size_t model_files = write_drive(image, root, records);
    warm(image);
    // Drive D has both a folder and an image: the image supplies the MFT records, the folder the
    // files written beside it.
    install(json{{"drives", json::array({json{{"letter", "C"}, {"root", "/"}},
                                         json{{"letter", "D"}, {"root", root.string()}, {"image", image}}})},
                 {"elevated", true}});

    std::size_t entries = 0;
    // The callback answers Continue each time, so the table is read to its end. Errors throw,
    // since a read that stopped early would otherwise pass for a fast one.
    const double reader = seconds_of([&] {
        auto volume = ntfs::open_ntfs_volume('D');
        if (!volume) throw std::runtime_error(volume.error());
        auto table = ntfs::read_mft_records(*volume, [](std::uint64_t) { return ntfs::ReadControl::Continue; });
        if (!table) throw std::runtime_error(table.error());
        entries = table->entries.size();
    });
    std::size_t found = 0;
    // Discovery is timed with its own reading of the table included, which is why the target is a
    // ratio a little above 1.
    const double deep = seconds_of([&] {
        std::vector<AiModelPhase> phases;
        auto models = mft_discover_drive('D', {}, Clock::now(), nullptr, phases);
        if (!models) throw std::runtime_error(models.error());
        found = models->size();
    });
    fmt::print("synthetic drive: {} record slots, {} entries, {} model-like files, {} models found\n", records, entries,
               model_files, found);
    fmt::print("  read_mft_records      {:8.3f} s\n", reader);
    fmt::print("  deep discovery        {:8.3f} s\n", deep);
    fmt::print("  ratio deep/reader     {:8.2f}x  (target <= 1.25)\n", deep / reader);
}

void quick_against_du(const fs::path& folder)
{
    const fs::path c = folder / "c";
    const fs::path profile = c / "Users" / "b";
    const fs::path hub = profile / ".cache" / "huggingface" / "hub";
    for (int m = 0; m < 20; ++m) {
        const fs::path model = hub / fmt::format("models--org--model{}", m);
        // The four blobs of a model are 100, 200, 300 and 400 MiB long, all sparse.
        for (int b = 0; b < 4; ++b) sparse(model / "blobs" / fmt::format("blob{}", b), (100ULL << 20) * (b + 1));
        for (int s = 0; s < 3; ++s) {
            const fs::path snapshot = model / "snapshots" / fmt::format("rev{}", s);
            fs::create_directories(snapshot);
            // Snapshots share blobs: snapshot 0 links blobs 0, 1, 2, snapshot 1 links 1, 2, 3 and
            // snapshot 2 links 2, 3, 0. Nine links thus lead to four files, as when revisions of a
            // model have files in common.
            for (int f = 0; f < 3; ++f)
                fs::create_symlink(model / "blobs" / fmt::format("blob{}", (s + f) % 4), snapshot / fmt::format("file{}.safetensors", f));
            std::ofstream(snapshot / "config.json") << "{}";
        }
    }
    const fs::path ollama = profile / ".ollama" / "models";
    // The blob's file name has a dash after sha256 where the manifests below have a colon; the 64
    // hex digits must agree for a digest to lead to its blob.
    for (int b = 0; b < 2000; ++b) sparse(ollama / "blobs" / fmt::format("sha256-{:064x}", b), (b + 1) * 4096);
    for (int m = 0; m < 30; ++m) {
        const fs::path manifest = ollama / "manifests" / "registry.ollama.ai" / "library" / fmt::format("model{}", m) / "latest";
        fs::create_directories(manifest.parent_path());
        // Manifest m takes digests 3m to 3m + 2, so no two manifests share a blob. The last, m =
        // 29, reaches 89, well inside the 2,000 blobs; the rest are named by no manifest.
        std::ofstream(manifest) << fmt::format(R"({{"config":{{"digest":"sha256:{:064x}"}},"layers":[{{"digest":"sha256:{:064x}"}},{{"digest":"sha256:{:064x}"}}]}})",
                                               m * 3, m * 3 + 1, m * 3 + 2);
    }
    // Takes the place of the machine from the deep run. The profile folder and USERPROFILE both
    // lead to the `profile` folder filled above.
    install(json{{"drives", json::array({json{{"letter", "C"}, {"root", c.string()}}})},
                 {"known_folders", {{"Profile", "C:\\Users\\b"}}},
                 {"env", {{"USERPROFILE", "C:\\Users\\b"}, {"APPDATA", "C:\\Users\\b\\AppData\\Roaming"}}}});

    AiModelScanResult result;
    const double quick = seconds_of([&] { result = discover_ai_models(false, nullptr); });
    // This time includes starting the du process, and du gets just the two store folders.
    const double du = seconds_of([&] { run_program({"du", "-sb", hub.string(), ollama.string()}); });
    fmt::print("fixture stores: {} sources, {} models\n", result.source_count, result.total_model_count);
    fmt::print("  quick scan            {:8.3f} s\n", quick);
    fmt::print("  du -sb                {:8.3f} s\n", du);
    fmt::print("  ratio quick/du        {:8.2f}x  (target <= 1.5)\n", quick / du);
}

}  // namespace

int main(int argc, char** argv)
{
    // A records argument that is not a number throws here, before a folder is touched.
    const std::uint64_t records = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tolvaskern-bench-ai-models";
    // The work folder is deleted whole, here and at the end, so an argument must not name a folder
    // with anything worth keeping. What a run stopped by an exception leaves behind goes at the
    // next start with the same folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    deep_against_reader(folder, records);
    quick_against_du(folder);
    fs::remove_all(folder);
    return 0;
}
