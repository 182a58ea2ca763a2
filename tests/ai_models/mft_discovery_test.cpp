// Deep model discovery: the name and path rules as tables, and whole drives read from a
// synthetic NTFS image whose tree also lies in the drive's folder.
#include "ai_models/mft_discovery.h"
#include "host/app.h"
#include "support/fixture_machine.h"
#include "support/ntfs_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace tolvaskern;
using namespace tolvaskern::ai_models;
using namespace tolvaskern::test_support;
namespace fs = std::filesystem;

namespace {

// The 64-bit type matters for the sizes below: 3 * kGiB is 3221225472, which does not fit a signed
// 32-bit integer.
constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kGiB = 1ULL << 30;

}  // namespace

TEST(MftDiscoveryRules, Exclusions)
{
    // Folder names match whole and without regard to case: WINDOWS is excluded, windowsx is not. A
    // match deeper in the path, such as node_modules, is enough, whatever the extension of the
    // file.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Program Files\\App\\model.onnx", true},
        {"D:\\SteamLibrary\\steamapps\\common\\g\\m.bin", true},
        {"D:\\proj\\node_modules\\x\\m.onnx", true},
        {"D:\\Bench\\3DMark 11\\m.onnx", true},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data\\OptGuideOnDeviceModel\\w.bin", true},
        {"D:\\WINDOWS\\m.gguf", true},
        {"D:\\windowsx\\m.gguf", false},
        {"D:\\AI\\llama3\\m.gguf", false},
    };
    for (const auto& [path, excluded] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_excluded_model_path(path), excluded);
    }
}

TEST(MftDiscoveryRules, MarkersAreAskedOnlyOfGenericExtensions)
{
    // Generic extensions such as .bin, .plan and .dlc need a hint in the file name or a folder, as
    // in models, weights, ML or Qwen2. The result is also true where no hint is required, which is
    // why data.gguf and a name without an extension pass. Both kinds of slash work.
    const std::pair<const char*, bool> cases[] = {
        {"D:\\backup\\data.bin", false},
        {"D:\\backup\\models\\data.bin", true},
        {"D:\\backup\\weights.bin", true},
        {"D:/backup/ML/data.plan", true},
        {"D:\\backup\\Qwen2.dlc", true},
        {"D:\\backup\\data.gguf", true},
        {"D:\\backup\\noextension", true},
    };
    for (const auto& [path, marked] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(has_model_marker(path), marked);
    }
}

TEST(MftDiscoveryRules, ShardNames)
{
    // Name and extension come back in lower case and leading zeros vanish, so 00001 of 00003 reads
    // as 1 of 3.
    EXPECT_EQ(parse_shard_name("Model-00001-of-00003.SafeTensors"), (ShardName{"model", 1, 3, "safetensors"}));
    // The stem may contain dashes itself; the numbers are taken from the end of the name.
    EXPECT_EQ(parse_shard_name("a-b-2-of-2.gguf"), (ShardName{"a-b", 2, 2, "gguf"}));
    // Rejected in turn: an index above the total, index zero, a set of one, an extension that does
    // not take part, an index that is not a number, a missing total, a missing stem, and a total
    // too large for 64 bits.
    for (const char* name : {"model-00004-of-00003.gguf", "model-00000-of-00003.gguf", "model-1-of-1.gguf",
                             "model-1-of-3.bin", "model-x-of-3.gguf", "model-1-of-.gguf", "1-of-3.gguf",
                             "model-1-of-99999999999999999999999.gguf"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_shard_name(name));
    }
}

TEST(MftDiscoveryRules, CoveringPrefixesRespectFolderBoundaries)
{
    // One prefix ends with a backslash and the other does not; both must behave the same. The
    // folder itself is covered too, but models2 is not, although it starts with the same letters.
    const std::vector<CoveredPrefix> prefixes = {{"d:\\models\\", "ComfyUI"}, {"d:\\hf", "HuggingFace"}};
    EXPECT_EQ(find_covering_source("d:\\models\\x.gguf", prefixes), "ComfyUI");
    EXPECT_EQ(find_covering_source("d:\\models", prefixes), "ComfyUI");
    EXPECT_EQ(find_covering_source("d:\\models2\\x.gguf", prefixes), std::nullopt);
    EXPECT_EQ(find_covering_source("d:\\hf\\hub\\m", prefixes), "HuggingFace");
}

TEST(MftDiscoveryRules, Families)
{
    // The label 未归类 means unclassified. A models\Checkpoints layout without a ComfyUI folder is
    // not enough for that family, and llama3 must not be mistaken for llama.cpp.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\ComfyUI\\models\\loras\\x.safetensors", "ComfyUI"},
        {"D:\\sd\\models\\Checkpoints\\x.safetensors", "未归类"},
        {"D:\\cache\\hub\\models--a--b\\blobs\\x", "HuggingFace"},
        {"C:\\Users\\u\\.lmstudio\\models\\x.gguf", "LM Studio"},
        {"C:\\Users\\u\\.ollama\\models\\blobs\\x", "Ollama"},
        {"D:\\src\\llama.cpp\\x.gguf", "llama.cpp"},
        {"D:\\AI\\llama3\\x.gguf", "未归类"},
    };
    for (const auto& [path, family] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(model_family_for_path(path), family);
    }
}

namespace {

// One drive's tree, written both into the drive's folder (sizes as sparse files) and into a
// synthetic master file table.
struct TreeFile {
    std::string path;  // below the drive root, with "\"
    std::uint64_t size;
};

class DeepDiscoveryImage : public ::testing::Test {
protected:
    // Must run before the discovery, since it also installs the drive. Each path needs at least
    // one folder, because a name without a backslash would be registered as a folder as well.
    void build(const std::vector<TreeFile>& files)
    {
        SyntheticNtfsImage image;
        // Record 5 is the root directory in NTFS. Having it in the map under the empty path is
        // what ends the recursion below.
        std::map<std::string, std::uint64_t> folders{{"", 5}};
        // Starts well above the low record numbers that NTFS keeps for its own metadata files.
        std::uint64_t next = 64;
        // Returns the record of a folder and creates missing parents first, because an entry needs
        // its parent's number. The lambda receives itself as an argument since it cannot name
        // itself. For AI\llama3 as the first folder, AI gets 64 with parent 5, llama3 gets 65 with
        // parent 64, and the file then gets 66.
        const auto folder_record = [&](const std::string& folder, auto& self) -> std::uint64_t {
            if (auto found = folders.find(folder); found != folders.end()) return found->second;
            const auto cut = folder.rfind('\\');
            const std::string parent = cut == std::string::npos ? "" : folder.substr(0, cut);
            const std::uint64_t parent_record = self(parent, self);
            const std::uint64_t record = next++;
            image.add_file({record, parent_record, folder.substr(cut == std::string::npos ? 0 : cut + 1), 0, true, 0});
            return folders[folder] = record;
        };
        for (const auto& file : files) {
            const auto cut = file.path.rfind('\\');
            const std::uint64_t parent = folder_record(file.path.substr(0, cut), folder_record);
            image.add_file({next++, parent, file.path.substr(cut + 1), file.size, false, 0});
        }
        image_path_ = machine_.root() + "/d.img";
        image.write_to(image_path_);
        machine_.drive('D', FixtureDrive{}.image(image_path_)).elevated(true).install();
        for (const auto& file : files) {
            const std::string host = machine_.write_file("D:\\" + file.path, "");
            // Growing an empty file sets the size without writing gigabytes of data.
            fs::resize_file(host, file.size);
        }
    }

    // Groups the paths by source name in the order found, so a test that expects a fixed order has
    // to sort first.
    std::map<std::string, std::vector<std::string>> by_family(const DeepDiscoveryOutput& output)
    {
        std::map<std::string, std::vector<std::string>> families;
        for (const auto& source : output.sources)
            for (const auto& model : source.models) families[source.name].push_back(model.path);
        return families;
    }

    FixtureMachine machine_;
    std::string image_path_;
};

}  // namespace

TEST_F(DeepDiscoveryImage, FindsModelsOutsideEveryStoreWithTheDrivesFourPhases)
{
    SKIP_ON_WINDOWS("drives are found by probing their roots, and the test run links more drives than this test names");
    // The sizes sit around the lower limit: 40 MiB is left out, 60 MiB is kept. Shards are judged
    // as a set, so the 30 MiB third part of q stays with its two 1 GiB siblings, while the two 1
    // MiB parts of t are too small together. The other absentees are in excluded folders, carry no
    // model marker or lie below a covered path.
    build({
        {"AI\\llama3\\Meta-Llama-3-8B.Q8_0.gguf", 3 * kGiB},
        {"Program Files\\App\\model.onnx", 3 * kGiB},
        {"SteamLibrary\\steamapps\\common\\g\\w.safetensors", kGiB},
        {"backup\\data.bin", 2 * kGiB},
        {"backup\\models\\data.bin", 2 * kGiB},
        {"backup\\weights.bin", 2 * kGiB},
        {"x\\small.safetensors", 40 * kMiB},
        {"x\\enough.safetensors", 60 * kMiB},
        {"q\\model-00001-of-00003.safetensors", kGiB},
        {"q\\model-00002-of-00003.safetensors", kGiB},
        {"q\\model-00003-of-00003.safetensors", 30 * kMiB},
        {"t\\tiny-00001-of-00002.gguf", kMiB},
        {"t\\tiny-00002-of-00002.gguf", kMiB},
        {"store\\models\\covered.gguf", kGiB},
        {"ComfyUI\\models\\loras\\l.safetensors", 100 * kMiB},
    });
    host::App app;
    std::mutex mutex;
    std::vector<json> events;
    app.add_sink([&](const std::string& event, const json& payload) -> std::expected<void, std::string> {
        // The sink can be called from a thread that reads a drive, so the list is guarded.
        std::lock_guard lock(mutex);
        if (event == "ai-models:progress") events.push_back(payload);
        return {};
    });
    // The second covered path does not exist on the drive, and the check for no warnings shows
    // that this is accepted.
    const std::vector<CoveredPath> covered = {{"LM Studio", "D:\\store\\models"}, {"Ollama", "D:\\gone"}};
    auto output = run_deep_discovery(covered, std::chrono::steady_clock::now(), &app);

    EXPECT_TRUE(output.warnings.empty());
    // A family that was not found yields an empty list through the map's operator, so the
    // comparison fails with a readable message.
    auto families = by_family(output);
    EXPECT_EQ(families["ComfyUI"], (std::vector<std::string>{"D:\\ComfyUI\\models\\loras\\l.safetensors"}));
    auto unclassified = families["未归类"];
    std::sort(unclassified.begin(), unclassified.end());
    EXPECT_EQ(unclassified, (std::vector<std::string>{
                                "D:\\AI\\llama3\\Meta-Llama-3-8B.Q8_0.gguf",
                                "D:\\backup\\models\\data.bin",
                                "D:\\backup\\weights.bin",
                                "D:\\q\\model-00001-of-00003.safetensors",
                                "D:\\q\\model-00002-of-00003.safetensors",
                                "D:\\q\\model-00003-of-00003.safetensors",
                                "D:\\x\\enough.safetensors",
                            }));
    std::vector<std::string> stages;
    for (const auto& phase : output.phases) stages.push_back(phase.stage);
    EXPECT_EQ(stages, (std::vector<std::string>{"mftEnumerate", "mftFilter", "mftPaths", "mftMetadata"}));
    // Just the start of the label is compared; what follows it is left open.
    EXPECT_TRUE(output.phases[0].label.starts_with("D 盘 MFT 读取（分段 1 · 读盘 ")) << output.phases[0].label;
    // The list is indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) EXPECT_EQ(event["drive_label"], "D");
    EXPECT_EQ(events[0]["message"], "正在读取 D 盘 NTFS 主文件表");
}

TEST_F(DeepDiscoveryImage, ADriveWithoutModelNamesEndsAfterTheFilter)
{
    build({{"docs\\report.docx", 5 * kMiB}});
    // Without an app there is nobody to receive progress, and the discovery still has to finish.
    auto output = run_deep_discovery({}, std::chrono::steady_clock::now(), nullptr);
    EXPECT_TRUE(output.sources.empty());
    // With no candidate left after the filter, the path and metadata phases are not run.
    ASSERT_EQ(output.phases.size(), 2u);
    EXPECT_EQ(output.phases[1].label, "D 盘候选筛选");
}

TEST(DeepDiscoveryDrives, ADriveThatCannotBeReadWarnsAndOthersGoOn)
{
    SKIP_ON_WINDOWS("drives are found by probing their roots, and the test run links more drives than this test names");
    FixtureMachine machine;
    // The drive claims to be NTFS but has no image behind it, so reading it fails. That must end
    // as a warning starting with the drive letter, with no phase recorded.
    machine.drive('E', FixtureDrive{}.fs("NTFS")).elevated(true).install();
    auto output = run_deep_discovery({}, std::chrono::steady_clock::now(), nullptr);
    ASSERT_EQ(output.warnings.size(), 1u);
    EXPECT_TRUE(output.warnings[0].starts_with("E: ")) << output.warnings[0];
    EXPECT_TRUE(output.phases.empty());
}

TEST(DeepDiscoveryDrives, ADriveThreadThatFailsAbnormallyBecomesItsWarning)
{
    SKIP_ON_WINDOWS("drives are found by probing their roots, and the test run links more drives than this test names");
    FixtureMachine machine;
    machine.drive('E', FixtureDrive{}.fs("NTFS")).elevated(true).install();
    // The hook throws in the middle of a drive's work. An exception that escaped a thread would
    // end the process, so it has to be caught there and turned into a warning made of the drive
    // letter and its message.
    detail::drive_discovery_hook = [](char) { throw std::runtime_error("boom"); };
    auto output = run_deep_discovery({}, std::chrono::steady_clock::now(), nullptr);
    // The hook outlives this test, so it is cleared before the checks; otherwise later discoveries
    // in the same process would throw too.
    detail::drive_discovery_hook = nullptr;
    EXPECT_EQ(output.warnings, (std::vector<std::string>{"E: boom"}));
}
